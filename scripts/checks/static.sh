#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Static analysis of every product folder (fileio/, book/, vcard/, commands/, sync/, forms/, app/): clang-tidy with the checks in .clang-tidy, over
# the compile commands of a build of its own (build/static, configured only, plus Qt's
# generated sources), and cppcheck with .cppcheck-suppressions. Any finding in our code fails.
#   scripts/checks/static.sh [repo]   TELORIA_CHECK_BUILDS=<folder> for the build (default build/)
set -uo pipefail
top=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
build=${TELORIA_CHECK_BUILDS:-$top/build}/static
jobs=$(nproc)
folders=(fileio book vcard commands sync forms app)

mkdir -p "$build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DTELORIA_BUILD_TESTS=OFF >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; echo "static: configuring failed"; exit 1; }
# moc's output, which the sources' compile commands include.
mapfile -t generated < <(ninja -C "$build" -t targets all | sed -n 's/^\([A-Za-z0-9_]*_autogen\): phony$/\1/p')
if [[ ${#generated[@]} -gt 0 ]]; then
  ninja -C "$build" "${generated[@]}" >"$build/autogen.log" 2>&1 \
    || { cat "$build/autogen.log"; echo "static: generating Qt's sources failed"; exit 1; }
fi

sources=()
for folder in "${folders[@]}"; do
  for f in "$top/$folder"/*.cpp; do [[ -e "$f" ]] && sources+=("$f"); done
done
[[ ${#sources[@]} -gt 0 ]] || { echo "static: no sources found"; exit 1; }
ours="^$top/($(IFS='|'; echo "${folders[*]}"))/"

echo "static: clang-tidy over ${#sources[@]} files"
tidy_log=$build/clang-tidy.log
printf '%s\n' "${sources[@]}" \
  | xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet --use-color=false --header-filter="$ours" \
    >"$tidy_log" 2>&1
# A finding is "file:line:col: warning|error: text [check]"; headers repeat across files.
tidy_findings=$(grep -E '^/[^:]+:[0-9]+:[0-9]+: (warning|error):' "$tidy_log" | sort -u)
tidy_count=$(grep -c . <<<"$tidy_findings")

echo "static: cppcheck"
cppcheck_log=$build/cppcheck.log
includes=()
for folder in "${folders[@]}"; do includes+=(-I "$top/$folder"); done
cppcheck --enable=warning,style,performance,portability --std=c++20 --language=c++ --library=qt \
  --inline-suppr --suppressions-list="$top/.cppcheck-suppressions" -j "$jobs" -q \
  --template='{file}:{line}:{column}: {severity}: {message} [{id}]' \
  "${includes[@]}" "${folders[@]/#/$top/}" >"$cppcheck_log" 2>&1
cppcheck_rc=$?
cppcheck_count=$(grep -c . "$cppcheck_log")

if [[ $tidy_count -gt 0 ]]; then
  echo "static: clang-tidy findings:"
  grep -E -A3 '^/[^:]+:[0-9]+:[0-9]+: (warning|error):' "$tidy_log" | grep -v "warnings generated" | head -n 200
fi
if [[ $cppcheck_count -gt 0 || $cppcheck_rc -ne 0 ]]; then
  echo "static: cppcheck findings (exit $cppcheck_rc):"
  head -n 100 "$cppcheck_log"
fi
echo "static: clang-tidy ${tidy_count} findings in ${#sources[@]} files, cppcheck ${cppcheck_count} findings"
[[ $tidy_count -eq 0 && $cppcheck_count -eq 0 && $cppcheck_rc -eq 0 ]]
