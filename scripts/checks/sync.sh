#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The link to an address book server used as a person uses it: the real program on a display
# of its own (Xvfb, openbox, xdotool) against Debian's Radicale on a free port of 127.0.0.1,
# with a user of its own. F5 on a book without a link opens "Сервер адресной книги", whose
# first sync makes the address book "Teloria" and puts the book's records there. Then a record
# typed in the window and a card put by a second client (curl, the phone's side) meet in the
# next F5. The program is closed, the same record is changed in the book file and on the
# server, and after a restart F5 asks for the password (none is stored: no Secret Service)
# and shows the conflict's box. Last, a new book saved over the linked file ("Сохранить как")
# is synced by content: nothing on the server is deleted. Screenshots go to the build's sync-check/ folder.
#   scripts/checks/sync.sh [repo]   TELORIA_CHECK_BUILDS=<folder> for the build (default build/)
set -uo pipefail
# Bounded in time: two minutes at most, whatever hangs.
if [[ -z "${TELORIA_SYNC_CHECK_BOUNDED:-}" ]]; then
  TELORIA_SYNC_CHECK_BOUNDED=1 exec timeout --kill-after=10 120 bash "$0" "$@"
fi
trap 'exit 1' TERM
top=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
builds=${TELORIA_CHECK_BUILDS:-$top/build}

check=sync
jobs=4
wait_polls=300
# shellcheck source=../lib/windowcheck.sh
. "$top/scripts/lib/windowcheck.sh"
windowcheck_tools Xvfb openbox xdotool setxkbmap iconv radicale curl import

windowcheck_build teloria
server=
windowcheck_begin sync-check server
windowcheck_fail_more() {
  [[ -s "$tmp/radicale.log" ]] && { echo "sync: the server said:"; tail -20 "$tmp/radicale.log"; }
}

# The server: a free port, plain passwords in a file of the check's own.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'anna:secret\n' >"$tmp/users"
cat >"$tmp/radicale.conf" <<CONF
[server]
hosts = 127.0.0.1:$port
[auth]
type = htpasswd
htpasswd_filename = $tmp/users
htpasswd_encryption = plain
delay = 0
[rights]
type = owner_only
[storage]
filesystem_folder = $tmp/collections
[web]
type = none
[logging]
level = warning
CONF
radicale --config "$tmp/radicale.conf" >"$tmp/radicale.log" 2>&1 &
server=$!
root=http://127.0.0.1:$port
step="Radicale starts"
wait_until curl -s -o /dev/null "$root/" || fail "Radicale does not answer"
dav() { curl -s -u anna:secret "$@"; }
collection=$tmp/collections/collection-root/anna/teloria
# The card whose FN is $1, as the server stores it (its file is named by its href).
card_of() { grep -l "^FN:$1" "$collection"/*.vcf 2>/dev/null | grep -v '/\.' | head -1; }

windowcheck_display us,ru
# No D-Bus session: no Secret Service, so the password lives for one run only. The system's
# temporary folder, as this check has always run it.
windowcheck_home
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/teloria-bus
unset TMPDIR

book >"$work/book.tlx" <<'BOOK'
Иван|+7-111|друг
Анна|222|
BOOK
cd "$work" || fail "no work folder"

main_active() { [[ "$(active)" == "$main" ]]; }
in_book() { iconv -f WINDOWS-1251 -t UTF-8 <"$work/book.tlx" | tr -d '\r' | grep -qx -- "$1"; }
cards() { find "$collection" -maxdepth 1 -name '*.vcf' 2>/dev/null | wc -l; }
cards_are() { [[ $(cards) -eq $1 ]]; }

step="F5 without a link opens the server dialog"
start_program "$work/book.tlx"
key F5
wait_window "Сервер адресной книги"
typed "$root/"
key Tab
typed anna
key Tab
typed secret
shot server-dialog
key Return
step="the first sync puts both records on the server"
wait_until cards_are 2 || fail "the server holds $(cards) cards"
wait_until main_active || fail "the window is not back"
ls "$tmp/state/teloria/sync/"*.link >/dev/null 2>&1 || fail "no link state"
[[ $(stat -c %a "$tmp/state/teloria/sync") == 700 ]] || fail "the state folder is not 0700"
shot first-sync

step="a change on each side"
key ctrl+Home
typed "Oleg"; key Tab; typed "333"; key Return
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-1\r\nFN:Boris\r\nN:;Boris;;;\r\nTEL;TYPE=CELL:444\r\nEMAIL:boris@example.org\r\nEND:VCARD\r\n' \
  | dav -X PUT -H 'Content-Type: text/vcard' --data-binary @- -o /dev/null -w '%{http_code}' \
    "$root/anna/teloria/phone-1.vcf" | grep -q '^20' || fail "the phone's PUT was refused"
key F5
wait_until in_book 'Boris' || fail "the phone's card did not come into the book file"
wait_until cards_are 4 || fail "the typed record did not go up ($(cards) cards)"
wait_until main_active || fail "the window is not back"
shot second-sync
grep -q 'EMAIL:boris@example.org' "$(card_of Boris)" || fail "the phone's e-mail was lost"

step="a conflict over a restart"
# Анна's number changed in the window (picked in the names list from the keyboard) and
# saved, the program closed, and the same number changed on the phone.
key Tab Tab Tab Home Down
key shift+Tab shift+Tab ctrl+a
typed 666
key Return
key ctrl+s
wait_until in_book 666 || fail "the changed number was not saved"
quit_program
anna=$(card_of 'Анна')
[[ -n "$anna" ]] || fail "no card of Анна on the server"
href=/anna/teloria/$(basename "$anna")
dav "$root$href" | sed 's/TEL\(.*\):222/TEL\1:555/' \
  | dav -X PUT -H 'Content-Type: text/vcard' --data-binary @- -o /dev/null "$root$href"
start_program "$work/book.tlx"
key F5
wait_window "Пароль"
typed secret
shot password
key Return
wait_window "Teloria"
shot conflict
key Return
wait_until main_active || fail "the window is not back after the conflict's box"
in_book 666 && in_book 555 || fail "the book does not keep both numbers"
grep -q ':666' "$anna" && grep -q ':555' "$anna" || fail "the server's card does not keep both numbers"
key F5
sleep 1
wait_until main_active || fail "a sync with nothing new asked something"
shot after

step="another book saved over the linked file deletes nothing on the server"
before=$(cards)
key ctrl+n
typed "Pyotr"; key Tab; typed "777"; key Return
save_as
typed "$work/book.tlx"
key Return
wait_until main_active || fail "the window is not back after Сохранить как"
wait_until in_book Pyotr || fail "the other book was not saved"
key F5
wait_window "Teloria" # matched by content: the box says so
shot another-book
key Return
wait_until main_active || fail "the window is not back after the box"
wait_until cards_are $((before + 1)) || fail "the server holds $(cards) cards, not $before and Pyotr's"
wait_until in_book Boris || fail "the server's cards did not come back into the book"
in_book Pyotr || fail "the typed record is gone"
quit_program
echo "sync: OK (screenshots in $logs)"
