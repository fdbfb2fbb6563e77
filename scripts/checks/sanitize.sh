#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Teloria and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (-DTELORIA_SANITIZE=ON, build/sanitize) and runs every CTest test under them, leak
# detection on. Any sanitizer report fails the test it happens in, and so this check.
#   scripts/checks/sanitize.sh [repo]   TELORIA_CHECK_BUILDS=<folder> for the build (default build/)
set -uo pipefail
top=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
build=${TELORIA_CHECK_BUILDS:-$top/build}/sanitize
jobs=$(nproc)

mkdir -p "$build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELORIA_SANITIZE=ON \
  -DTELORIA_BUILD_TESTS=ON >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; echo "sanitize: configuring failed"; exit 1; }
cmake --build "$build" -j "$jobs" || { echo "sanitize: building failed"; exit 1; }

export QT_QPA_PLATFORM=offscreen
# A report ends the test program with a failing exit code; UBSan's too (halt_on_error).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=print_suppressions=0${LSAN_SUPPRESSIONS:+:suppressions=$LSAN_SUPPRESSIONS}

log=$build/ctest.log
ctest --test-dir "$build" --output-on-failure -j "$jobs" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
tests=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' "$log" | tail -n 1)
reports=$(grep -c -e '^==[0-9]*==ERROR' -e 'runtime error:' "$log")
if [[ $rc -ne 0 || $reports -ne 0 || -z "$tests" || "$tests" -eq 0 ]]; then
  echo "sanitize: FAILED (ctest exit $rc, ${tests:-no} tests, $reports sanitizer reports)"
  exit 1
fi
echo "sanitize: ${tests} test programs clean under ASan+UBSan with leak detection"
