#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The sync through the real window (bench/window_sync.py), in a D-Bus session of its own with
# gnome-keyring unlocked for the password, a home made for this run and removed afterwards.
# Builds build/bench (release) first. Arguments go to window_sync.py.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTELORIA_BUILD_BENCH=ON -DTELORIA_BUILD_TESTS=OFF >/dev/null
cmake --build "$top/build/bench" --target teloria teloria_window_link >&2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- bash -c '
  printf "bench-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  /usr/bin/python3 "$0/bench/window_sync.py" "$@"' "$top" "$@"
