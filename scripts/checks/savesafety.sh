#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program under a window manager (Xvfb, openbox, xdotool) in the two cases where
# saving has to ask the user:
#  - a rewrite in place (a hard-linked book) killed with SIGKILL half way: the next
#    "Загрузить" of the book asks "Сохранение этого файла было прервано. Восстановить прежнюю
#    версию?", and "Да" (Enter, the default) gives the old book back and removes its backup;
#  - a book changed by another program after the load: Ctrl+S asks "Файл изменён другой
#    программой после загрузки. Заменить его?", and "Нет" (Enter, the default) writes nothing.
# Screenshots of both questions go to the build's savesafety/ folder.
#   scripts/checks/savesafety.sh [repo]   TELORIA_CHECK_BUILDS=<folder> for the build (default build/)
set -uo pipefail
top=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
builds=${TELORIA_CHECK_BUILDS:-$top/build}
jobs=$(nproc)

check=savesafety
wait_polls=1000
wait_step=0.02
# shellcheck source=../lib/windowcheck.sh
. "$top/scripts/lib/windowcheck.sh"
windowcheck_tools Xvfb openbox xdotool import cmp iconv

windowcheck_build teloria
windowcheck_begin savesafety
windowcheck_display
windowcheck_home

# The program has the file open: a load still reading it.
holds() { ls -l "/proc/$app/fd" 2>/dev/null | grep -q -- "$1"; }
let_go() { ! holds "$1"; }
open_file() {
  key ctrl+o
  wait_dialog
  typed "$1"
  sleep 0.3
  key Return
}
# Loads "$1" and waits until the program has read it.
load_file() {
  open_file "$1"
  back_in_main
  sleep 0.2
  wait_until let_go "$1" || fail "the load never ended"
  back_in_main
}

# Two books that differ from their first byte: a big one to be saved, and the hard-linked
# book it is saved over, so that the save rewrites the file in place.
yes 'AAAAAAAAAAAAAAA' | head -c 150M >"$work/big.tlx"
yes 'BBBBBBBBBBBBBBB' | head -c 100M >"$work/book.tlx"
ln "$work/book.tlx" "$work/link.tlx"
cp "$work/book.tlx" "$tmp/old.tlx"

step="load the big book, then the hard-linked one after it"
start_program
load_file "$work/big.tlx"
load_file "$work/book.tlx"

step="Ctrl+S: the two books over the hard-linked one, killed half way"
key ctrl+s
tied() { compgen -G "$work/.teloria-interrupted.*" >/dev/null; }
wait_until tied || fail "the rewrite never began"
rewriting() { head -c 15 "$work/book.tlx" | grep -q AAAA; }
wait_until rewriting || fail "the book's first bytes were never written"
kill -KILL "$app"
wait "$app" 2>/dev/null
app=
tied || fail "the save had ended before it was killed"
cmp -s "$work/book.tlx" "$tmp/old.tlx" && fail "the book was whole"
cmp -s "$work"/.teloria-interrupted.* "$tmp/old.tlx" || fail "the backup does not hold the old book"

step="Загрузить asks about the interrupted save; Да gives the old book back"
start_program
open_file "$work/link.tlx" # through its other name
wait_until is_active Teloria || fail "no question box titled Teloria"
sleep 0.5
shot interrupted-question
key Return
back_in_main
sleep 0.2
wait_until let_go "$work/" || fail "the load never ended"
wait_until cmp -s "$work/book.tlx" "$tmp/old.tlx" || fail "the old book did not come back"
untied() { ! tied; }
wait_until untied || fail "the backup is still there"
sleep 1 # the load that follows the restore
wait_until let_go "$work/" || fail "the load never ended"
back_in_main
shot interrupted-restored
[[ -z "$(ls -A "$tmp/state/teloria/recovered" 2>/dev/null)" ]] || fail "the backup was put aside instead"
quit_program

step="Загрузить of a pipe whose writer is idle: the progress dialog, Esc, then typing at once"
printf 'Anna\r\n111\r\n\r\n' >"$work/small.tlx"
mkfifo "$work/pipe.tlx"
exec 7<>"$work/pipe.tlx" # a writer that never writes
start_program
load_file "$work/small.tlx"
open_file "$work/pipe.tlx"
wait_until is_active Teloria || fail "no progress dialog"
sleep 0.3
shot progress-dialog
key Escape
back_in_main
typed "Oleg"; key Tab; typed "222"; key Return
key ctrl+s
printf 'Anna\r\n111\r\n\r\nOleg\r\n222\r\n\r\n' >"$tmp/both.tlx"
wait_until cmp -s "$work/small.tlx" "$tmp/both.tlx" || fail "the record typed after the cancel was not saved to the loaded book"
exec 7>&-

step="Ctrl+S on a book another program changed after the load: Нет writes nothing"
printf 'Changed elsewhere\r\n333\r\n\r\n' >"$work/small.tlx"
cp "$work/small.tlx" "$tmp/theirs.tlx"
key ctrl+s
wait_until is_active Teloria || fail "no question box on Ctrl+S"
sleep 0.5
shot changed-question
key Return
back_in_main
sleep 0.3
cmp -s "$work/small.tlx" "$tmp/theirs.tlx" || fail "Нет wrote the book over the other program's file"
quit_program
[[ -z "$(ls -A "$TMPDIR")" ]] || fail "left in the temporary folder: $(ls -A "$TMPDIR")"

echo "savesafety: the killed save came back with Да, and Нет left the changed book alone (screenshots in $logs)"
