#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installation and the Debian package: the desktop entry, the AppStream file and the book's
# file type (shared-mime-info) pass their validators and a MIME database built from them
# names *.tlx a Teloria book, `cmake --install` lays out exactly the expected tree, the
# installed program starts and opens its installed help page from an empty folder, and the
# package carries that tree with its dependencies, leaves the databases to Debian's
# triggers and passes lintian.
#   scripts/checks/package.sh <repo root>
set -uo pipefail
top=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
build="$top/build/package"
desktop_id=teloria
appstream_id=example.teloria.teloria
desktop="$top/dist/$desktop_id.desktop"
metainfo="$top/dist/$appstream_id.metainfo.xml"

passed=0
failed=0
failures=()
ok() { echo "  ok   $1"; passed=$((passed + 1)); }
fail() { echo "  FAIL $1"; failed=$((failed + 1)); failures+=("$1"); }
check() { # check <what> <command...>: runs the command, shows its output on failure
  local what=$1 out
  shift
  if out=$("$@" 2>&1); then ok "$what"; else fail "$what"; printf '%s\n' "$out" | sed 's/^/       /'; fi
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "--- data files"
# Hints count too: the entry is small enough to have none.
check "desktop-file-validate $desktop_id.desktop, no hints" \
  bash -c 'out=$(desktop-file-validate "$1" 2>&1); rc=$?; printf "%s" "$out"; [[ $rc -eq 0 && -z $out ]]' _ "$desktop"
check "appstreamcli validate $appstream_id.metainfo.xml" appstreamcli validate --no-net "$metainfo"

# The book's file type: valid for shared-mime-info, *.tlx is that type in a MIME database
# built from it (as Debian's trigger builds it), and the entry opens it and vCard files.
mime_xml="$top/dist/teloria.xml"
check "xmllint teloria.xml" xmllint --noout "$mime_xml"
mime_db() { # builds a MIME database of Debian's base types and ours in $tmp/share/mime
  mkdir -p "$tmp/share/mime/packages" &&
    cp /usr/share/mime/packages/freedesktop.org.xml "$mime_xml" "$tmp/share/mime/packages/" &&
    out=$(update-mime-database -V "$tmp/share/mime" 2>&1) &&
    ! grep -iE 'warning|error|unknown' <<<"$out" &&
    grep -qx 'application/x-teloria-book:\*.tlx' "$tmp/share/mime/globs" &&
    grep -q 'x-teloria-book.*text/plain' "$tmp/share/mime/subclasses"
}
check "update-mime-database takes teloria.xml without a word, *.tlx a text file" mime_db
check "the entry opens books and vCard files with %F" \
  bash -c 'grep -qx "Exec=teloria %F" "$1" && grep -qx "MimeType=application/x-teloria-book;text/vcard;" "$1"' _ "$desktop"
# How a desktop (GLib's file type guess) names a book, in English and in Russian.
if /usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null; then
  gio_type() {
    LANGUAGE=$1 XDG_DATA_DIRS="$tmp/share" XDG_DATA_HOME="$tmp/none" /usr/bin/python3 -c '
from gi.repository import Gio
kind, uncertain = Gio.content_type_guess("друзья.tlx", None)
print(kind, Gio.content_type_get_description(kind), sep="|")'
  }
  check "a desktop takes друзья.tlx for a Teloria phone book" \
    test "$(gio_type en)" = "application/x-teloria-book|Teloria phone book"
  check "in Russian: Телефонная книга Teloria" \
    test "$(gio_type ru)" = "application/x-teloria-book|Телефонная книга Teloria"
fi
if command -v xdg-mime >/dev/null; then
  : >"$tmp/друзья.tlx"
  check "xdg-mime query filetype друзья.tlx" \
    test "$(XDG_DATA_DIRS="$tmp/share" xdg-mime query filetype "$tmp/друзья.tlx")" = application/x-teloria-book
fi

# The desktop finds the window's entry by the name the program gives it.
app_id=$(sed -n 's/.*setDesktopFileName(QStringLiteral("\([^"]*\)")).*/\1/p' "$top/app/teloria.cpp")
check "the program's desktop file name ($app_id) is the entry's ($desktop_id)" test "$app_id" = "$desktop_id"
check "the AppStream file launches $desktop_id.desktop" \
  grep -q "<launchable type=\"desktop-id\">$desktop_id.desktop</launchable>" "$metainfo"
check "the help page declares UTF-8 and is UTF-8" \
  bash -c 'grep -qi "<meta charset=\"utf-8\">" "$1" && iconv -f UTF-8 -t UTF-8 "$1" >/dev/null' _ "$top/help.htm"

echo "--- release build and package (build/package)"
if deb=$(bash "$top/scripts/package.sh" 2>"$tmp/package.log"); then
  ok "scripts/package.sh made $(basename "$deb")"
else
  fail "scripts/package.sh"; sed 's/^/       /' "$tmp/package.log" | tail -30
  deb=
fi

echo "--- cmake --install into a temporary root"
root="$tmp/root"
expected="usr/bin/teloria
usr/share/applications/$desktop_id.desktop
usr/share/doc/teloria/changelog.Debian.gz
usr/share/doc/teloria/copyright
usr/share/icons/hicolor/128x128/apps/teloria.png
usr/share/icons/hicolor/48x48/apps/teloria.png
usr/share/icons/hicolor/scalable/apps/teloria.svg
usr/share/man/man1/teloria.1.gz
usr/share/man/ru/man1/teloria.1.gz
usr/share/metainfo/$appstream_id.metainfo.xml
usr/share/mime/packages/teloria.xml
usr/share/teloria/help.htm"
# The package adds its lintian overrides.
expected_in_package=$(printf '%s\nusr/share/lintian/overrides/teloria\n' "$expected" | LC_ALL=C sort)
if DESTDIR="$root" cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
  ok "cmake --install"
  installed=$(cd "$root" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  check "installed files are exactly the expected $(wc -l <<<"$expected")" diff <(echo "$expected") <(echo "$installed")
  check "usr/bin/teloria is an executable program" \
    bash -c 'test -x "$1" && file -b "$1" | grep -q ELF' _ "$root/usr/bin/teloria"
  check "installed tree passes appstreamcli validate-tree" appstreamcli validate-tree --no-net "$root"
  check "installed help page is the project's" cmp "$top/help.htm" "$root/usr/share/teloria/help.htm"
  check "installed icon is the program's" cmp "$top/res/teloria.svg" \
    "$root/usr/share/icons/hicolor/scalable/apps/teloria.svg"
  for px in 48 128; do
    check "installed ${px}x${px} icon is a ${px} x ${px} PNG" \
      bash -c 'file -b "$1" | grep -q "^PNG image data, $2 x $2,"' _ \
      "$root/usr/share/icons/hicolor/${px}x${px}/apps/teloria.png" "$px"
  done
  check "installed copyright file is Debian's machine-readable format 1.0" \
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$root/usr/share/doc/teloria/copyright"
  for page in man1/teloria.1.gz ru/man1/teloria.1.gz; do
    check "man page $page reads without warnings" \
      bash -c 'out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null); printf "%s" "$out"; [[ -z $out ]]' \
      _ "$root/usr/share/man/$page"
  done
  # Still running after two seconds means it started and runs its event loop.
  QT_QPA_PLATFORM=offscreen timeout 2 "$root/usr/bin/teloria" >"$tmp/run.log" 2>&1
  rc=$?
  if [[ $rc -eq 124 ]]; then ok "installed teloria starts"; else fail "installed teloria starts (exit $rc)"; sed 's/^/       /' "$tmp/run.log"; fi
else
  fail "cmake --install"; sed 's/^/       /' "$tmp/install.log"
fi

echo "--- the installed program's help page (Ctrl+F1 on an X display of its own)"
# A stand-in for the desktop's opener, first on PATH: Qt hands the page to xdg-open.
mkdir -p "$tmp/opener"
cat >"$tmp/opener/xdg-open" <<'OPENER'
#!/bin/sh
printf '%s\n' "$1" >>"$TELORIA_OPENED"
OPENER
chmod +x "$tmp/opener/xdg-open"
# ctrl_f1 <folder>: starts the installed program in <folder>, presses Ctrl+F1, and prints
# what it handed to the opener.
# shellcheck source=../lib/xvfb.sh
. "$top/scripts/lib/xvfb.sh"
ctrl_f1() {
  local folder=$1 display app wid
  : >"$tmp/opened"
  xvfb_start "$tmp" || return
  display=$xvfb_display
  (cd "$folder" && DISPLAY=$display QT_QPA_PLATFORM=xcb PATH="$tmp/opener:$PATH" \
     TELORIA_OPENED="$tmp/opened" exec "$root/usr/bin/teloria") >"$tmp/run-x.log" 2>&1 &
  app=$!
  wid=$(DISPLAY=$display timeout 10 xdotool search --sync --onlyvisible --name '^Teloria 1.0$' | head -1)
  if [[ -n $wid ]]; then
    DISPLAY=$display xdotool windowfocus --sync "$wid" key ctrl+F1
    for _ in $(seq 100); do [[ -s "$tmp/opened" ]] && break; sleep 0.1; done
  fi
  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  xvfb_stop
  cat "$tmp/opened"
}
if [[ -x "$root/usr/bin/teloria" ]] && command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  mkdir -p "$tmp/empty" "$tmp/with-page"
  opened=$(ctrl_f1 "$tmp/empty")
  check "started in an empty folder, Ctrl+F1 opens the installed page ($opened)" \
    test "$opened" = "file://$root/usr/share/teloria/help.htm"
  echo '<p>here</p>' >"$tmp/with-page/help.htm"
  opened=$(ctrl_f1 "$tmp/with-page")
  check "with a help.htm in the current folder, Ctrl+F1 opens that one ($opened)" \
    test "$opened" = "file://$tmp/with-page/help.htm"
else
  fail "Ctrl+F1 in the installed program: needs the installed program, Xvfb and xdotool (bash scripts/setup.sh --test)"
fi

echo "--- Debian package"
if [[ -n "$deb" ]]; then
  # The program's version and the package's own revision, as the Debian changelog has them.
  version=$(sed -n 's/^project(teloria VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
  release=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE \([0-9]*\))/\1/p' "$top/cmake/packaging.cmake")
  version="$version-$release"
  arch=$(dpkg --print-architecture)
  check "file name is teloria_${version}_${arch}.deb" test "$(basename "$deb")" = "teloria_${version}_${arch}.deb"
  check "Package: teloria" test "$(dpkg-deb -f "$deb" Package)" = teloria
  check "Version: $version" test "$(dpkg-deb -f "$deb" Version)" = "$version"
  check "the Debian changelog's last entry is $version" \
    test "$(dpkg-parsechangelog -l "$top/dist/debian/changelog" -S Version)" = "$version"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "       Depends: $depends"
  dep_names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
  # libphonenumber8's shared library is named by the package it provides for the protobuf
  # it was built against: libphonenumber8-protobuf32.
  for need in libqt6svg6 fonts-liberation qt6-translations-l10n libqt6widgets6 libqt6gui6 libqt6core6 libc6 libstdc++6 \
              libphonenumber8-protobuf32; do
    check "Depends names $need" grep -qxF "$need" <<<"$dep_names"
  done
  packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | LC_ALL=C sort)
  check "package holds exactly the installed files and its lintian overrides" \
    diff <(echo "$expected_in_package") <(echo "$packaged")
  # Debian's shared-mime-info and desktop-file-utils rebuild their databases through dpkg
  # triggers on these folders: the package needs, and has, no maintainer scripts.
  for watcher in shared-mime-info desktop-file-utils; do
    triggers=/var/lib/dpkg/info/$watcher.triggers
    [[ -f $triggers ]] || continue
    for folder in $(sed -n 's/^interest\(-noawait\)\? //p' "$triggers"); do
      check "$watcher's trigger sees the package's files in $folder" \
        grep -q "^${folder#/}/" <<<"$packaged"
    done
  done
  check "no maintainer scripts (the triggers refresh the databases)" \
    bash -c '! dpkg-deb -I "$1" | grep -E "^ +[0-9]+ bytes.* (pre|post)(inst|rm) "' _ "$deb"
  # Errors and warnings fail; info and pedantic tags and the overrides are shown. (With
  # --show-overrides, lintian 2.116 also fails on every override used, so the verdict
  # comes from a run without it.)
  lintian --pedantic --display-info --show-overrides "$deb" 2>&1 |
    grep -v '^running with root privileges' | sed 's/^/       lintian: /'
  check "lintian --pedantic: no error or warning" \
    lintian --pedantic --display-info --fail-on error,warning "$deb"
  # Only a dry run: apt resolves the dependencies without touching the machine.
  check "apt-get would install it" apt-get install --simulate -q "$deb"
fi

echo "package: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
