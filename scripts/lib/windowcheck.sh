# SPDX-License-Identifier: GPL-3.0-or-later
# What the checks that drive the real program under a window manager share (desktop.sh,
# savesafety.sh, sync.sh): sourced after `top`, `builds` and `check` (the check's name, for
# its messages) are set.
#
#   windowcheck_tools TOOL…       fails when one of the tools is not installed
#   windowcheck_build TARGET…     builds the targets (the program first) in the test build when
#                                 there is one, else in a build of the checks' own; sets
#                                 `build` and `program`
#   stop PID                      ends a process of the check's and waits for it
#   wait_until COMMAND…           polls the command every wait_step seconds (0.05) up to
#                                 wait_polls times (200): true once it succeeds
#   windowcheck_openbox           starts openbox on $DISPLAY and waits for it; sets wm_pid

wait_step=${wait_step:-0.05}
wait_polls=${wait_polls:-200}
wm_pid=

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
