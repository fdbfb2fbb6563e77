#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds Teloria with its tests and runs every test and check.
# It also builds once with CMake's default generator. The unit and window tests run under
# CTest; each script in scripts/checks/ is a further check (sanitizers, fuzzing, static
# analysis, packaging) run after them. The cases that need root (files of other users,
# mounts) skip as anyone else, and this says so; TELORIA_REQUIRE_ROOT_CASES=1 (CI, as root)
# makes such a skip a failure.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh" --test || exit 1
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

cmake -S "$top" -B "$top/build/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
cmake --build "$top/build/test" -j "$jobs" || exit 1

passed=0
failed=0
failures=()
# The plain `cmake -S . -B build && cmake --build build` with CMake's default generator
# (Make), once, into a folder of its own: no rule may lean on what only Ninja does.
echo "=== check: default generator"
if env -u CMAKE_GENERATOR cmake -S "$top" -B "$top/build/default" >"$top/build/default.log" 2>&1 &&
   cmake --build "$top/build/default" -j "$jobs" >>"$top/build/default.log" 2>&1; then
  passed=$((passed + 1))
else
  tail -30 "$top/build/default.log"
  failed=$((failed + 1)); failures+=("default generator")
fi

if ctest --test-dir "$top/build/test" --output-on-failure -j "$jobs"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); failures+=("ctest")
fi
# The cases that give files to other users or mount need root; as anyone else they skip
# with "[root only]" in their message. Say how many, and how to run them.
if [[ $(id -u) -ne 0 ]]; then
  root_only=$(grep -c '^SKIP .*\[root only\]' "$top/build/test/Testing/Temporary/LastTest.log" 2>/dev/null)
  [[ ${root_only:-0} -gt 0 ]] &&
    echo "ctest: $root_only root-only cases (tests/fileio/tst_filereplace) were skipped; run them as root: sudo bash scripts/test.sh"
fi

for check in "$top"/scripts/checks/*.sh; do
  [[ -e "$check" ]] || continue
  name=$(basename "$check" .sh)
  echo "=== check: $name"
  if bash "$check" "$top"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); failures+=("$name")
  fi
done

[[ $failed -gt 0 ]] && echo "failed: ${failures[*]}"
echo "checks: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
