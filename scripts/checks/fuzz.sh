#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes the book reader, the vCard reader, the card model, the record commands, the
# sync's readers of server answers and the number reading (fuzz/), a minute each, with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer (clang). Fails on any
# crash, leak, sanitizer report or broken invariant; the input that did it is kept under
# build/fuzz/artifacts/.
#   scripts/checks/fuzz.sh [repo]   TELORIA_FUZZ_SECONDS=60 per target,
#                                   TELORIA_CHECK_BUILDS=<folder> for the build (default build/)
set -uo pipefail
top=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
build=${TELORIA_CHECK_BUILDS:-$top/build}/fuzz
seconds=${TELORIA_FUZZ_SECONDS:-60}
targets=(bookreader vcardreader cardmodel commands davanswer phonenumber)

mkdir -p "$build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTELORIA_BUILD_FUZZ=ON -DTELORIA_BUILD_TESTS=OFF >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; echo "fuzz: configuring failed"; exit 1; }
cmake --build "$build" --target "${targets[@]/#/fuzz_}" || { echo "fuzz: building failed"; exit 1; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
summary=()
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  artifacts=$build/artifacts
  log=$build/$target.log
  mkdir -p "$corpus" "$artifacts"
  echo "fuzz: $target for ${seconds}s"
  # The first folder collects what the fuzzer finds; the checked-in seeds are only read.
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$corpus" "$top/fuzz/corpus/$target" \
    >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n 1)
  if [[ $rc -ne 0 || -z "$runs" ]] || grep -q -e '^==[0-9]*==ERROR' -e 'runtime error:' "$log"; then
    failed+=("$target")
    summary+=("$target: FAILED (exit $rc) after ${runs:-?} executions; log $log")
    grep -v '^#[0-9]' "$log" | tail -n 60
    ls "$artifacts"/"$target"-* 2>/dev/null | sed 's/^/fuzz: input kept: /'
  else
    summary+=("$target: ${runs} executions (${rate}/s, peak ${rss} MB), no crash")
  fi
done

printf 'fuzz: %s\n' "${summary[@]}"
[[ ${#failed[@]} -eq 0 ]] || { echo "fuzz: failed: ${failed[*]}"; exit 1; }
