#!/usr/bin/env bash
# Builds Teloria in release mode in build/package and makes its Debian package there;
# prints the package's path. Install it with: sudo apt-get install ./build/package/teloria_*.deb
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/package"
bash "$top/scripts/setup.sh"
# dpkg-shlibdeps (dpkg-dev) works out the library dependencies; CPack finds the program's
# libraries with `file`.
for tool in dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing (bash scripts/setup.sh --test installs it)" >&2; exit 1; }
done
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELORIA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" >&2
rm -f "$build"/teloria_*.deb
cpack --config "$build/CPackConfig.cmake" -B "$build" >/dev/null
debs=("$build"/teloria_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { echo "package.sh: no package was made in $build" >&2; exit 1; }
echo "${debs[0]}"
