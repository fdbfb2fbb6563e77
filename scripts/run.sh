#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds Teloria and starts it in the project folder, where
# its help page (Ctrl+F1) lies.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELORIA_BUILD_TESTS=OFF
cmake --build "$top/build/release"
cd "$top"
exec "$top/build/release/app/teloria"
