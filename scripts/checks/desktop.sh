#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Uses the real program as a person does: on a display of its own (Xvfb) under a window
# manager (openbox), with real key presses and clicks (xdotool). It types records, saves
# through "Сохранить как", loads through "Загрузить" by typing a full path and Enter and goes
# on typing in the main window at once, opens each dialog several times and cancels with Esc.
# After every dialog only the main window may be left, and it must have the keyboard. The
# outcome is checked in the book files on disk (Windows-1251, CR LF), and the program must
# leave no settings behind. Then it starts the program with books and a vCard file named on
# its command line, and with one that is not there, whose error box must stand over the window,
# and drops a book and a vCard file on its name field from a stand-in file manager.
#   scripts/checks/desktop.sh [repo]   TELORIA_CHECK_BUILDS=<folder> for the build (default build/)
set -uo pipefail
top=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
builds=${TELORIA_CHECK_BUILDS:-$top/build}
jobs=$(nproc)

check=desktop
# shellcheck source=../lib/windowcheck.sh
. "$top/scripts/lib/windowcheck.sh"
windowcheck_tools Xvfb openbox xdotool setxkbmap iconv cmp import

windowcheck_build teloria drag_source
drag_source=$build/tests/forms/drag_source
source_app=
windowcheck_begin desktop source_app

# A display of its own, a window manager on it, and a Russian layout beside the US one; the
# program runs with a home, settings and a temporary folder of its own, in the folder that
# holds the books.
windowcheck_display us,ru
windowcheck_home
book >"$work/other.tlx" <<<'Пётр|112|работа'
book >"$work/third.tlx" <<<'Анна|333|'

cd "$work" || fail "no work folder"
step="the main window shows"
start_program

# The name field's completion list: a second window beside the dialog.
completion_shown() { [[ $(others | wc -l) -ge 2 ]]; }
wait_completion() { wait_until completion_shown || fail "no completion list for the typed name"; }
# The records the window's book holds, as name|number|comment lines, in order: a typed
# record goes at the end, a loaded book after them.
held=()
record() {
  typed "$1"; key Tab; typed "$2"; key Tab; typed "$3"; key Return
  held+=("$1|$2|$3")
}
# The file comes to hold the records given as name|number|comment lines (the command may
# still be running when its dialog has gone).
expect_file() {
  local want=$tmp/want
  book >"$want"
  wait_until cmp -s "$want" "$1" || fail "$(basename "$1") holds $(od -c "$1" | head -20) instead of $(od -c "$want" | head -20)"
}
# The file comes to hold the window's book.
expect_held() { printf '%s\n' "${held[@]}" | expect_file "$1"; }
# "Загрузить" of the book $1 by its full path, typed while the completion list shows, and
# Enter: its records, $2…, come after those held, and the main window has the keyboard again.
load_typed() {
  key ctrl+o
  wait_dialog
  typed "$1"
  wait_completion
  key Return
  back_in_main
  held+=("${@:2}")
}

step="type a record"
record "Иван" "+7-111" "друг"

step="Сохранить как, typing a path without the suffix"
save_as
typed "$work/book1"
key Return
back_in_main
expect_held "$work/book1.tlx"

step="Загрузить by a full path while the completion list shows, then type at once"
load_typed "$work/other.tlx" 'Пётр|112|работа'
record "Олег" "444" ""
key ctrl+s
expect_held "$work/other.tlx"

step="Загрузить again: the offered name is replaced by the typed path"
load_typed "$work/third.tlx" 'Анна|333|'
record "Юля" "555" "сестра"
key ctrl+s
expect_held "$work/third.tlx"

step="Загрузить, Esc"
key ctrl+o
wait_dialog
key Escape
back_in_main
record "Эдик" "666" ""
key ctrl+s
expect_held "$work/third.tlx"

step="Загрузить, a partial name, Esc twice (the completion list, then the dialog)"
key ctrl+o
wait_dialog
typed "$work/th"
wait_completion
key Escape
wait_until one_other || fail "Esc did not close the completion list"
key Escape
back_in_main

step="Сохранить как again: the offered name is replaced"
save_as
typed "$work/book2.tlx"
key Return
back_in_main
expect_held "$work/book2.tlx"

step="Сохранить как, Esc"
save_as
key Escape
back_in_main
record "Зоя" "777" ""
key ctrl+s # the book goes to the file of the last confirmed choice
expect_held "$work/book2.tlx"

# Undo and redo from the keyboard while an entry field has it: Ctrl+Z is the book's undo, not
# the field's, and the book on disk shows each step.
step="Ctrl+Z and Ctrl+Y in the name field"
record "Лишний" "999" ""
key ctrl+z
unset 'held[-1]'
key ctrl+s
expect_held "$work/book2.tlx"
key ctrl+y
held+=('Лишний|999|')
key ctrl+s
expect_held "$work/book2.tlx"

step="New undone with Ctrl+Z: the book and Save's file come back"
key ctrl+n
key ctrl+z
key ctrl+s
expect_held "$work/book2.tlx"

# A name and a comment, the number forgotten: Enter keeps both and hands the keyboard to the
# number field, where the number typed next completes the record.
step="typing kept when the number is missing"
typed "Яков"; key Tab Tab; typed "сосед"; key Return
typed "1010"; key Return
held+=('Яков|1010|сосед')
key ctrl+s
expect_held "$work/book2.tlx"

step="quit"
quit_program
files=$(cd "$work" && ls -A | tr '\n' ' ')
[[ "$files" == "book1.tlx book2.tlx other.tlx third.tlx " ]] || fail "the folder holds: $files"

# The files named on the command line: two books and a phone's cards, opened in order
# (relative names against the folder the program starts in), then Ctrl+S writes the last
# book loaded; a file that is not there shows its error box over the window.
step="teloria FILE…"
mkdir -p "$tmp/named"
book >"$tmp/named/first.tlx" <<<'Анна|111|'
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Борис\r\nTEL;TYPE=CELL:222\r\nEND:VCARD\r\n' >"$tmp/named/phone.vcf"
book >"$tmp/named/last.tlx" <<<'Вера|333|'
cd "$tmp/named" || fail "no folder of named files"
start_program first.tlx phone.vcf "$tmp/named/last.tlx"
shot named-files
key ctrl+s
expect_file "$tmp/named/last.tlx" <<'BOOK'
Анна|111|
Борис|222|мобильный
Вера|333|
BOOK
quit_program

# A drop from a file manager (a stand-in that drags as one does, proposing a move) onto the
# name field: the book and the cards come in, the files stay where they are, and the field
# did not take their names, so the record typed next has just the typed name.
step="a drop of files on the name field"
book >"$tmp/named/dropped.tlx" <<<'Глеб|444|'
start_program
"$drag_source" "$tmp/named/dropped.tlx" "$tmp/named/phone.vcf" >"$tmp/drag.out" 2>&1 &
source_app=$!
source_window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$source_app" --name '^drag source$' | head -1)
[[ -n "$source_window" ]] || fail "no drag source window"
eval "$(xdotool getwindowgeometry --shell "$source_window")"
from_x=$((X + 60)) from_y=$((Y + 40))
eval "$(xdotool getwindowgeometry --shell "$main")"
to_x=$((X + 60)) to_y=$((Y + 20))
xdotool mousemove "$from_x" "$from_y" sleep 0.2 mousedown 1 sleep 0.2
for i in 1 2 3 4 5 6 7 8 9; do
  xdotool mousemove $((from_x + (to_x - from_x) * i / 10)) $((from_y + (to_y - from_y) * i / 10)) sleep 0.05
done
# The last steps over the name field, just under the menu bar.
xdotool mousemove --window "$main" 60 28 sleep 0.1 mousemove --window "$main" 62 30 sleep 0.2 mouseup 1
wait_until grep -qx copy "$tmp/drag.out" || fail "the drop came to: $(cat "$tmp/drag.out")"
# Back to the window, whose keyboard is still in the name field.
xdotool windowactivate --sync "$main"
wait_until main_has_keyboard || fail "the main window did not take the keyboard back"
shot drop
record "Юрий" "888" ""
key ctrl+s
expect_file "$tmp/named/dropped.tlx" <<'BOOK'
Глеб|444|
Борис|222|мобильный
Юрий|888|
BOOK
[[ -f "$tmp/named/phone.vcf" ]] || fail "the dropped vCard file was moved away"
stop "$source_app"
source_app=
quit_program

step="teloria with a file that is not there"
launch "$tmp/named/нет.tlx" "$tmp/named/phone.vcf"
wait_dialog
box=$(active)
[[ "$(xdotool getwindowname "$box")" == Teloria ]] || fail "the box is titled $(xdotool getwindowname "$box")"
shot missing-file
key Return
back_in_main
# After the box the cards came in, and Save creates the missing book, as after "Загрузить".
key ctrl+s
expect_file "$tmp/named/нет.tlx" <<<'Борис|222|мобильный'
quit_program
[[ -z "$(ls -A "$TMPDIR")" ]] || fail "left in the temporary folder: $(ls -A "$TMPDIR")"
[[ ! -e "$XDG_CONFIG_HOME/QtProject.conf" ]] || fail "Qt's shared settings were written"

echo "desktop: the real program, driven by keys and clicks under openbox, did what was typed"
