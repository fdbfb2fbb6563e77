#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every C++ file of Teloria is as the root .clang-format writes it: the program, its tests,
# benchmarks, fuzz targets and tools. Prints what differs; mend it with
#   clang-format -i <file>
set -uo pipefail
top=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
cd "$top" || exit 1
command -v clang-format >/dev/null || { echo "format: clang-format is missing (scripts/setup.sh --test)"; exit 1; }

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o -path ./.git -prune -o \
                       \( -name '*.cpp' -o -name '*.h' \) -type f -print | sed 's|^\./||')
fi
[[ ${#files[@]} -gt 0 ]] || { echo "format: no C++ files found"; exit 1; }

differ=()
for f in "${files[@]}"; do
  clang-format --style=file --dry-run -Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [[ ${#differ[@]} -gt 0 ]]; then
  printf 'format: not as .clang-format writes it: %s\n' "${differ[@]}"
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format writes them"
