// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace forms::benchlog {

/// True when TELORIA_BENCH_LOG names a file: a benchmark from outside wants the steps of
/// long work timed.
bool enabled();

/// Appends "<CLOCK_MONOTONIC in ms> <step>" to that file, from any thread; nothing without it.
/// The clock is the one a script outside reads (Python's time.monotonic()), so the window's
/// steps line up with the moment a key was sent.
void mark(const char *step);

} // namespace forms::benchlog
