#!/usr/bin/env bash
# Installs the Debian packages that Teloria needs, only when some are missing.
#   scripts/setup.sh          what building and running the program needs
#   scripts/setup.sh --test   and what the tests, checks and benchmarks need
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config qt6-base-dev libqt6svg6 fonts-liberation
          qt6-translations-l10n)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(xvfb xauth imagemagick libbenchmark-dev clang libclang-rt-14-dev valgrind
             cppcheck clang-tidy desktop-file-utils appstream dpkg-dev file acl attr
             fusefat dosfstools)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
