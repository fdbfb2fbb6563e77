#!/usr/bin/env bash
# Installation and the Debian package: the desktop entry and the AppStream file pass their
# validators, `cmake --install` lays out exactly the expected tree and the installed program
# starts, and the package carries that tree with its dependencies.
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
usr/share/doc/teloria/help.htm
usr/share/icons/hicolor/scalable/apps/teloria.svg
usr/share/metainfo/$appstream_id.metainfo.xml"
if DESTDIR="$root" cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
  ok "cmake --install"
  installed=$(cd "$root" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  check "installed files are exactly the expected five" diff <(echo "$expected") <(echo "$installed")
  check "usr/bin/teloria is an executable program" \
    bash -c 'test -x "$1" && file -b "$1" | grep -q ELF' _ "$root/usr/bin/teloria"
  check "installed tree passes appstreamcli validate-tree" appstreamcli validate-tree --no-net "$root"
  check "installed help page is the project's" cmp "$top/help.htm" "$root/usr/share/doc/teloria/help.htm"
  check "installed icon is the program's" cmp "$top/res/teloria.svg" \
    "$root/usr/share/icons/hicolor/scalable/apps/teloria.svg"
  # Still running after two seconds means it started and runs its event loop.
  QT_QPA_PLATFORM=offscreen timeout 2 "$root/usr/bin/teloria" >"$tmp/run.log" 2>&1
  rc=$?
  if [[ $rc -eq 124 ]]; then ok "installed teloria starts"; else fail "installed teloria starts (exit $rc)"; sed 's/^/       /' "$tmp/run.log"; fi
else
  fail "cmake --install"; sed 's/^/       /' "$tmp/install.log"
fi

echo "--- Debian package"
if [[ -n "$deb" ]]; then
  version=$(sed -n 's/^project(teloria VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
  arch=$(dpkg --print-architecture)
  check "file name is teloria_${version}_${arch}.deb" test "$(basename "$deb")" = "teloria_${version}_${arch}.deb"
  check "Package: teloria" test "$(dpkg-deb -f "$deb" Package)" = teloria
  check "Version: $version" test "$(dpkg-deb -f "$deb" Version)" = "$version"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "       Depends: $depends"
  dep_names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
  for need in libqt6svg6 fonts-liberation qt6-translations-l10n libqt6widgets6 libqt6gui6 libqt6core6 libc6 libstdc++6; do
    check "Depends names $need" grep -qxF "$need" <<<"$dep_names"
  done
  packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | LC_ALL=C sort)
  check "package holds exactly the installed files" diff <(echo "$expected") <(echo "$packaged")
  # Only a dry run: apt resolves the dependencies without touching the machine.
  check "apt-get would install it" apt-get install --simulate -q "$deb"
fi

echo "package: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
