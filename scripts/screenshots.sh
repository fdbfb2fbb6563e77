#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws the documentation's pictures of Teloria's windows into docs/screenshots/:
# main.png (the main window with a small book, a record picked), search.png (the search by
# name under it after a search) and about.png (the about box). Builds a small program that
# drives the real windows and runs it on a display of its own (Xvfb).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/screenshots"
out="$top/docs/screenshots"
bash "$top/scripts/setup.sh"
for tool in Xvfb iconv; do
  command -v "$tool" >/dev/null || { echo "screenshots.sh: $tool is missing (bash scripts/setup.sh --test installs it)" >&2; exit 1; }
done

cmake -S "$top/docs/tools/screenshots" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target screenshots

# The sample book, written as the program writes a book: three lines a record (name,
# number, comment), CR LF after each, Windows-1251.
sample="$build/sample.tlx"
while IFS='|' read -r name number comment; do
  printf '%s\r\n%s\r\n%s\r\n' "$name" "$number" "$comment"
done <<'BOOK' | iconv -f UTF-8 -t WINDOWS-1251 >"$sample"
Алексей Смирнов|+79161234567|работа
Бабушка|84951234567|
Вера Иванова|+79037654321|соседка
Гараж|2345678|ключи у Пети
Дмитрий Орлов|+79265550102|футбол
Елена|89031112233|
Пётр|112|работа
Пётр Сергеевич|+79857778899|врач
Такси|5556677|круглосуточно
Юлия|+79990001122|день рождения
BOOK

# A display of its own.
tmp=$(mktemp -d)
# shellcheck source=lib/xvfb.sh
. "$top/scripts/lib/xvfb.sh"
cleanup() {
  xvfb_stop
  rm -rf "$tmp"
}
trap cleanup EXIT
xvfb_start "$tmp" 1024x768x24 || { echo "screenshots.sh: Xvfb did not start" >&2; exit 1; }
display=$xvfb_display

mkdir -p "$out"
DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$tmp" "$build/screenshots" "$sample" "$out"
