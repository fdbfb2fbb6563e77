# SPDX-License-Identifier: GPL-3.0-or-later
# A display of its own for a script that runs the real windows: sourced by the checks that
# drive the program (scripts/checks/*.sh) and by scripts/screenshots.sh.
#
#   xvfb_start <folder> [WxHxD]   starts Xvfb on a display number it picks itself (other
#                                 programs may run theirs at the same time), waits up to 10 s
#                                 until it accepts clients, and sets xvfb_pid and
#                                 xvfb_display (":N"); its messages go to <folder>/xvfb.log.
#                                 Fails, with that log on standard error, when it did not start.
#   xvfb_stop                     ends it again.

xvfb_pid=
xvfb_display=

xvfb_start() {
  local folder=$1 screen=${2:-1280x1024x24} i
  : >"$folder/display"
  # Xvfb writes the display's number to descriptor 3 once it accepts clients.
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$folder/display" >"$folder/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for ((i = 0; i < 100; i++)); do
    if [[ -s "$folder/display" ]]; then
      xvfb_display=":$(tr -d '\n' <"$folder/display")"
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$folder/xvfb.log" >&2
  return 1
}

xvfb_stop() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  fi
  xvfb_pid=
  return 0
}
