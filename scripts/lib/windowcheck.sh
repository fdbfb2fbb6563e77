# SPDX-License-Identifier: GPL-3.0-or-later
# What the checks that drive the real program under a window manager share (desktop.sh,
# savesafety.sh, sync.sh): sourced after `top`, `builds` and `check` (the check's name, for
# its messages) are set.
#
#   windowcheck_tools TOOL…       fails when one of the tools is not installed
#   windowcheck_build TARGET…     builds the targets (the program first) in the test build when
#                                 there is one, else in a build of the checks' own; sets
#                                 `build` and `program`
#   windowcheck_begin LOGS [VAR…] a temporary folder `tmp`, the folder `logs` ($build/LOGS,
#                                 emptied) for screenshots, and a trap that at the end stops
#                                 the program, the processes whose ids the variables VAR hold,
#                                 openbox and Xvfb, and removes `tmp`
#   fail MESSAGE…                 says where (`step`) and what failed, keeps a screenshot and
#                                 shows what the program said; windowcheck_fail_more, when the
#                                 check defines it, adds its own; ends the check
#   windowcheck_display [LAYOUT]  Xvfb on a display it picks itself, openbox on it, and with
#                                 LAYOUT (us,ru) that keyboard layout
#   windowcheck_home              the folder `work` and a home, settings, runtime, state and
#                                 temporary folder of the program's own under `tmp`, exported
#   stop PID                      ends a process of the check's and waits for it
#   wait_until COMMAND…           polls the command every wait_step seconds (0.05) up to
#                                 wait_polls times (200): true once it succeeds
#   windowcheck_openbox           starts openbox on $DISPLAY and waits for it; sets wm_pid
#   book                          name|number|comment lines in, a book file out (three lines
#                                 a record, CR LF, Windows-1251)
#   typed TEXT, key KEY…          real key presses
#   shot NAME                     a screenshot, $logs/NAME.png
#   launch [ARG…]                 starts the program in the current folder and waits for its
#                                 main window; sets `app` and `main`
#   start_program [ARG…]          launch, then the main window has the keyboard
#   quit_program                  back in the main window, Ctrl+Q, and the program ends with 0
#   is_active TITLE, wait_window TITLE   the window that has the keyboard is titled TITLE

wait_step=${wait_step:-0.05}
wait_polls=${wait_polls:-200}
wm_pid=
app=
main=
step=start
windowcheck_pids=()

windowcheck_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null \
      || { echo "$check: $tool is missing (bash scripts/setup.sh --test installs it)"; exit 1; }
  done
}

windowcheck_build() {
  if [[ -f "$builds/test/CMakeCache.txt" ]]; then
    build=$builds/test
  else
    build=$builds/desktop
    mkdir -p "$build"
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/configure.log" 2>&1 \
      || { cat "$build/configure.log"; echo "$check: configuring failed"; exit 1; }
  fi
  cmake --build "$build" -j "${jobs:-$(nproc)}" --target "$@" >"$build/$check-build.log" 2>&1 \
    || { cat "$build/$check-build.log"; echo "$check: building failed"; exit 1; }
  program=$build/app/teloria
}

stop() { [[ -n "$1" ]] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null; }

wait_until() {
  local i
  for ((i = 0; i < wait_polls; i++)); do
    "$@" && return 0
    sleep "$wait_step"
  done
  return 1
}

windowcheck_openbox() {
  openbox >"$tmp/openbox.log" 2>&1 &
  wm_pid=$!
  wait_until xdotool get_num_desktops >/dev/null 2>&1
}

windowcheck_begin() {
  logs=$build/$1
  shift
  windowcheck_pids=("$@")
  tmp=$(mktemp -d)
  rm -rf "$logs"
  mkdir -p "$logs"
  # shellcheck source=xvfb.sh
  . "$top/scripts/lib/xvfb.sh"
  trap windowcheck_cleanup EXIT
}

windowcheck_cleanup() {
  local v
  stop "$app"
  for v in "${windowcheck_pids[@]}"; do stop "${!v}"; done
  stop "$wm_pid"
  xvfb_stop
  rm -rf "$tmp"
}

fail() {
  echo "$check: FAIL at '$step': $*"
  import -window root "$logs/failure.png" 2>/dev/null && echo "$check: the screen is in $logs/failure.png"
  [[ -s "$tmp/teloria.log" ]] && { echo "$check: the program said:"; cat "$tmp/teloria.log"; }
  declare -F windowcheck_fail_more >/dev/null && windowcheck_fail_more
  exit 1
}

windowcheck_display() {
  xvfb_start "$tmp" 1280x1024x24 2>&1 || fail "Xvfb did not start"
  export DISPLAY=$xvfb_display
  windowcheck_openbox || fail "openbox did not start"
  # A Russian layout beside the US one types Cyrillic letters as keys of their own instead
  # of keys remapped on the fly.
  if [[ -n "${1:-}" ]]; then setxkbmap -layout "$1" || fail "setxkbmap"; fi
}

windowcheck_home() {
  work=$tmp/work
  mkdir -p "$work" "$tmp/home" "$tmp/run" "$tmp/state" "$tmp/tmpdir"
  chmod 700 "$tmp/run"
  export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/run
  export XDG_STATE_HOME=$tmp/state TMPDIR=$tmp/tmpdir QT_QPA_PLATFORM=xcb LANG=C.UTF-8
  unset QT_QPA_PLATFORMTHEME
}

book() {
  local name number comment
  while IFS='|' read -r name number comment; do
    printf '%s\r\n%s\r\n%s\r\n' "$name" "$number" "$comment"
  done | iconv -f UTF-8 -t WINDOWS-1251
}

typed() { xdotool type --delay 30 "$1"; }
key() { xdotool key --delay 30 "$@"; }
shot() { import -window root "$logs/$1.png" 2>/dev/null || fail "no screenshot $1"; }

launch() {
  "$program" "$@" >>"$tmp/teloria.log" 2>&1 &
  app=$!
  main=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app" --name '^Teloria 1\.0$' | head -1)
  [[ -n "$main" ]] || fail "no main window"
}
start_program() {
  launch "$@"
  wait_until main_has_keyboard || fail "the main window does not have the keyboard"
}
ended() { ! kill -0 "$app" 2>/dev/null; }
quit_program() {
  local status
  back_in_main
  key ctrl+q
  wait_until ended || fail "Ctrl+Q did not end the program"
  wait "$app" 2>/dev/null
  status=$?
  app=
  [[ $status -eq 0 ]] || fail "the program ended with status $status"
}

active_name() { xdotool getactivewindow getwindowname 2>/dev/null; }
is_active() { [[ "$(active_name)" == "$1" ]]; }
wait_window() { wait_until is_active "$1" || fail "no window '$1' (active: $(active_name))"; }

# The program's windows ($app its process, $main its main window), for the checks that
# drive it: which has the keyboard, and the dialogs over the main window.
windows() { xdotool search --onlyvisible --pid "$app" 2>/dev/null; }
others() { windows | grep -vx "$main"; }
active() { xdotool getactivewindow 2>/dev/null; }
main_has_keyboard() { [[ "$(active)" == "$main" ]] && [[ -z "$(others)" ]]; }
dialog_has_keyboard() {
  local a
  a=$(active)
  [[ -n "$a" && "$a" != "$main" ]] && windows | grep -qx "$a"
}
# Only the main window is left and it has the keyboard: no completion list, no dialog.
back_in_main() {
  wait_until main_has_keyboard || fail "after the dialog: windows left: $(others | tr '\n' ' ')," \
    "active: $(active) (main $main)"
}
wait_dialog() { wait_until dialog_has_keyboard || fail "no dialog came up"; }
one_other() { [[ $(others | wc -l) -eq 1 ]]; }

# "Файл" ▸ "Сохранить как": a click on the menu, then on the middle of its third item of
# seven (Новый, Сохранить, Сохранить как, Загрузить, the vCard import and export, Выход).
save_as() {
  xdotool mousemove --window "$main" 15 10 click 1
  wait_until one_other || fail "the Файл menu did not open"
  local X Y WIDTH HEIGHT WINDOW SCREEN
  eval "$(xdotool getwindowgeometry --shell "$(others)")"
  xdotool mousemove $((X + WIDTH / 3)) $((Y + HEIGHT * 5 / 14)) click 1
  wait_dialog
}
