#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program with the tests' own Secret Service (secretservice.py: slow, or asking
# the user, as each key says) in a private D-Bus session, removed afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- bash -c '
  /usr/bin/python3 "$0/secretservice.py" > "$HOME/service.out" 2>&1 &
  for _ in $(seq 100); do
    grep -q ready "$HOME/service.out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q ready "$HOME/service.out" || { cat "$HOME/service.out" >&2; exit 1; }
  TELORIA_KEYRING=slow "$@"' "$here" "$@"
