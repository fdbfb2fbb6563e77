#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Interoperability: a generated book exported as vCard 3.0 is read by an independent parser,
# Debian's python3-vobject, and every card's name and every number must be the book's own,
# in the book's order (a record without a number as an empty TEL).
#   scripts/checks/vcard.sh [repo]   TELORIA_CHECK_BUILDS=<folder> for the build (default build/)
set -uo pipefail
top=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
build=${TELORIA_CHECK_BUILDS:-$top/build}/test
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1 \
    || { cat "$work/configure.log"; echo "vcard: configuring failed"; exit 1; }
fi
cmake --build "$build" --target vcard_sample >"$work/build.log" 2>&1 \
  || { cat "$work/build.log"; echo "vcard: building failed"; exit 1; }
"$build/tests/vcard/vcard_sample" 3000 "$work/book.tlx" "$work/cards.vcf" || { echo "vcard: export failed"; exit 1; }

/usr/bin/python3 - "$work/book.tlx" "$work/cards.vcf" <<'PY'
import sys
import vobject

book = open(sys.argv[1], "rb").read().decode("cp1251").split("\r\n")
records = [tuple(book[i:i + 3]) for i in range(0, len(book) - 1, 3)]
want = [(name, number) for name, number, _ in records]

got = []
cards = 0
for card in vobject.readComponents(open(sys.argv[2], encoding="utf-8").read()):
    cards += 1
    name = card.fn.value
    given = card.n.value.given
    if given != name:
        sys.exit(f"vcard: card {cards}: N's given name {given!r} is not FN {name!r}")
    for tel in card.contents.get("tel", []):
        got.append((name, tel.value))

if got != want:
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            sys.exit(f"vcard: record {i}: vobject read {g!r}, the book holds {w!r}")
    sys.exit(f"vcard: vobject read {len(got)} numbers, the book holds {len(want)}")
print(f"vcard: vobject read {cards} cards, all {len(got)} names and numbers as the book holds them")
PY
