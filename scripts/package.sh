#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Teloria in release mode in build/package and makes its Debian package there;
# prints the package's path. Install it with: sudo apt-get install ./build/package/teloria_*.deb
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/package"
# What building needs, and dpkg-dev, file and librsvg2-bin for the package.
bash "$top/scripts/setup.sh" --package >&2
# Debian's compiler and linker flags, with every hardening feature (stack protector,
# fortified functions, read-only relocations, immediate binding).
cd "$top"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELORIA_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" >&2
rm -f "$build"/teloria_*.deb
cpack --config "$build/CPackConfig.cmake" -B "$build" >/dev/null
debs=("$build"/teloria_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { echo "package.sh: no package was made in $build" >&2; exit 1; }
echo "${debs[0]}"
