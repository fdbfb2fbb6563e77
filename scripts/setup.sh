#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that Teloria needs, only when some are missing; with all of
# them there it changes nothing and asks for no privileges. Only the installing itself runs
# as root: through sudo when the caller is not root.
#   scripts/setup.sh            what building and running the program needs
#   scripts/setup.sh --package  and what making its Debian package needs
#   scripts/setup.sh --test     and what the tests, checks and benchmarks need
set -euo pipefail

# qt6-base-private-dev: type-ahead hands held keys back through Qt's platform interface.
packages=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-private-dev libqt6svg6
          fonts-liberation qt6-translations-l10n qtkeychain-qt6-dev libphonenumber-dev)
# dpkg-shlibdeps and dpkg-buildflags (dpkg-dev), `file` for CPack, rsvg-convert for the icons.
package=(dpkg-dev file librsvg2-bin)
case "${1:-}" in
  "") ;;
  --package) packages+=("${package[@]}") ;;
  --test)
    packages+=("${package[@]}" xvfb xauth imagemagick libbenchmark-dev clang
               libclang-rt-14-dev valgrind cppcheck clang-tidy clang-format desktop-file-utils appstream
               lintian xdotool at-spi2-core dbus-x11 python3-pyatspi
               acl attr fusefat dosfstools openbox x11-xkb-utils
               python3-vobject
               # The sync's tests: address book servers, the password store, certificates,
               # the other client its benchmark compares with, and the phone's side of the sync check.
               radicale xandikos gnome-keyring libsecret-tools dbus openssl vdirsyncer curl
               # A Secret Service of the tests' own that answers late (tests/sync/secretservice.py).
               python3-dbus python3-gi) ;;
  *) echo "usage: scripts/setup.sh [--package | --test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || {
    echo "setup.sh: missing ${missing[*]}; install them as root (apt-get install), or install sudo" >&2
    exit 1
  }
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update
# Through env, so that sudo, which clears the environment, still passes it on.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
