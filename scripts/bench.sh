#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them: each figure of Teloria on books of
# 10k, 100k and 1M records beside the machine's own baselines, as one table on stdout
# (Google Benchmark's own lines go to stderr). Extra arguments go to the benchmark program,
# e.g. --benchmark_filter=Load. Exits non-zero when a goal is missed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/bench"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTELORIA_BUILD_BENCH=ON -DTELORIA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target teloria_bench
export QT_QPA_PLATFORM=offscreen
exec "$build/bench/teloria_bench" "$@"
