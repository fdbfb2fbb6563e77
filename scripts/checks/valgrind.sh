#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every test program of the core rooms (fileio, book, vcard, commands) under valgrind's memcheck: any invalid read or write, use of
# an uninitialised value, bad free or definite leak fails the check. Uses the test build
# (build/test) when scripts/test.sh has made one, else builds the programs in build/valgrind.
#   scripts/checks/valgrind.sh [repo]   TELORIA_CHECK_BUILDS=<folder> for the builds (default build/)
set -uo pipefail
top=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
builds=${TELORIA_CHECK_BUILDS:-$top/build}
jobs=$(nproc)

programs=()
for source in "$top"/tests/{fileio,book,vcard,commands}/tst_*.cpp; do
  [[ -e "$source" ]] && programs+=("$(basename "$(dirname "$source")")/$(basename "$source" .cpp)")
done
[[ ${#programs[@]} -gt 0 ]] || { echo "valgrind: no core test programs found"; exit 1; }

if [[ -f "$builds/test/CMakeCache.txt" ]]; then
  build=$builds/test
else
  build=$builds/valgrind
  mkdir -p "$build"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; echo "valgrind: configuring failed"; exit 1; }
fi
# Brings the programs up to date (a no-op right after scripts/test.sh built them).
cmake --build "$build" -j "$jobs" --target "${programs[@]##*/}" >"$build/valgrind-build.log" 2>&1 \
  || { cat "$build/valgrind-build.log"; echo "valgrind: building failed"; exit 1; }

logs=$build/valgrind
rm -rf "$logs"
mkdir -p "$logs"
export QT_QPA_PLATFORM=offscreen
# Tests that drop privileges fork a child; only the forking thread lives on in it, so what
# Qt's other threads hold in glib's main contexts would count as lost when the child exits.
# Qt's own event dispatcher keeps no such memory.
export QT_NO_GLIB=1
run() {
  local path=$1 name=${1##*/} start=$SECONDS
  valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
    --show-leak-kinds=definite --num-callers=30 --log-file="$logs/$name.valgrind" \
    "$build/tests/$path" >"$logs/$name.out" 2>&1
  echo "$? $((SECONDS - start))" >"$logs/$name.rc"
}
export -f run
export build logs
printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'run {}'

failed=()
for path in "${programs[@]}"; do
  name=${path##*/}
  read -r rc seconds <"$logs/$name.rc"
  errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$logs/$name.valgrind" | sort -n | tail -n 1)
  if [[ "$rc" -ne 0 || "${errors:-1}" -ne 0 ]]; then
    failed+=("$name")
    echo "valgrind: $name FAILED (exit $rc, ${errors:-?} errors, ${seconds}s)"
    tail -n 40 "$logs/$name.out"
    grep -v '^==[0-9]*== *$' "$logs/$name.valgrind" | tail -n 60
  else
    echo "valgrind: $name clean (${seconds}s)"
  fi
done
[[ ${#failed[@]} -eq 0 ]] || { echo "valgrind: failed: ${failed[*]}"; exit 1; }
echo "valgrind: ${#programs[@]} core test programs clean"
