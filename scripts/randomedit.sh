#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The long run of the sync's random-edit test (tests/sync/tst_randomedits.cpp): thousands of
# rounds of edits on both sides against a Radicale of its own, with restarts and kills, each
# run with a seed of its own, printed first and with every failure, so that a failing run can
# be repeated exactly. CI's ctest runs the same test with a fixed seed and 150 rounds
# (`ctest -L randomedit`). Not one of scripts/checks: a run takes about a quarter of an hour.
#   scripts/randomedit.sh [rounds] [seed]   (3000 rounds and a seed from the clock by default)
#   TELORIA_RANDOMEDIT_EDITS=phone,restart scripts/randomedit.sh   only those edits and rounds
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/test"
rounds=${1:-3000}
seed=${2:-$(( $(date +%s) % 4000000000 ))}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tst_randomedits randomedit_book >&2
echo "randomedit.sh: $rounds rounds, seed $seed (TELORIA_RANDOMEDIT_SEED=$seed to repeat it)"
export QT_QPA_PLATFORM=offscreen
# No password store: the test keeps its password for the run.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/teloria-test-bus
export TELORIA_RANDOMEDIT_SEED=$seed TELORIA_RANDOMEDIT_ROUNDS=$rounds
export TELORIA_RANDOMEDIT_SHOW=${TELORIA_RANDOMEDIT_SHOW:-100}
# Bounded in time whatever hangs: a second a round is far more than a round takes.
exec timeout --kill-after=10 $(( rounds + 120 )) "$build/tests/sync/tst_randomedits" -maxwarnings 0
