#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the benchmarks in release mode (build/bench) and runs them: Teloria's file and
# record commands on books of 10k, 100k and 1M records, each beside the machine's own
# baselines, summed up in one table on stdout (Google Benchmark's own lines go to stderr).
# Extra arguments go to the benchmark program, e.g. --benchmark_filter=LoadBook.
# Exits non-zero when a goal is missed.
#   scripts/bench.sh --sync   the sync against Radicale at 10,000 cards, beside vdirsyncer
#   scripts/bench.sh --duplicates   "Найти повторы…" at 1M records, beside LoadBook
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/bench"
bash "$top/scripts/setup.sh" --test
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTELORIA_BUILD_BENCH=ON -DTELORIA_BUILD_TESTS=OFF >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench.sh: configuring failed" >&2
  exit 1
fi
export QT_QPA_PLATFORM=offscreen
if [[ "${1:-}" == --sync ]]; then
  shift
  cmake --build "$build" --target teloria_sync_bench >&2
  exec "$build/bench/teloria_sync_bench" "$@"
fi
if [[ "${1:-}" == --duplicates ]]; then
  shift
  cmake --build "$build" --target teloria_duplicates_bench >&2
  exec "$build/bench/teloria_duplicates_bench" "$@"
fi
cmake --build "$build" --target teloria_bench >&2
"$build/bench/teloria_bench" "$@"
