#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the seed inputs of the fuzz targets into fuzz/corpus/ (they are checked in; run
# this again after changing a case). Each book file seed is one of the reader's cases.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
r="$here/corpus/bookreader"
mkdir -p "$r"
rm -f "$r"/*

two_records='Ivan\r\n+7-000\r\n\r\nPetr\r\n112\r\nwork\r\n'
printf '' >"$r/empty-file"
printf "$two_records" >"$r/cr-lf"
printf 'Ivan\r+7-000\r\rPetr\r112\rwork\r' >"$r/cr-alone"
printf 'Ivan\n+7-000\n\nPetr\n112\nwork\n' >"$r/lf-alone"
printf 'a\n\rb\r\nc\r\n' >"$r/lf-then-cr"
printf 'a\r\nb\r\nc\r\nde\x1af\r\ng\r\nh\r\n' >"$r/ctrl-z-mid-name"
printf '\x1aa\r\nb\r\nc\r\n' >"$r/ctrl-z-first"
printf 'a\r\nb\r\nc\r\nd\r\ne' >"$r/cut-short-last-record"
printf 'a\r\nb\r\nc\r\nd\r\n' >"$r/four-lines"
printf 'a\r\nb\r\nc\r\n\r\n' >"$r/extra-line-end"
printf '\r' >"$r/lone-cr"
printf 'a\0b\r\n\0\r\n\r\n' >"$r/nul-bytes"
# Windows-1251 letters of both cases, as a real book holds them.
printf '\xc8\xe2\xe0\xed\r\n+7-111\r\n\xe4\xf0\xf3\xe3\r\n\xa8\xeb\xea\xe0\r\n2\r\n\xb8\r\n' >"$r/cyrillic"
# Every byte value once, then each as a line of its own.
all=$(for b in $(seq 0 255); do printf '\\x%02x' "$b"; done)
printf "$all" >"$r/all-byte-values"
each=$(for b in $(seq 0 255); do printf '\\x%02x\\r\\n' "$b"; done)
printf "$each" >"$r/each-byte-a-line"

c="$here/corpus/commands"
mkdir -p "$c"
rm -f "$c"/*
# Step sequences for fuzz_commands, written as hex (see the top of fuzz_commands.cpp for
# the encoding): the op byte and its arguments, then the IndexOf probe of each step (a text
# and, once the book has rows, a row).
seed() { local hex=${2// /} out=''; for ((i = 0; i < ${#hex}; i += 2)); do out+="\\x${hex:i:2}"; done; printf "$out" >"$c/$1"; }
# Add "aB" 1+ and "Ab" 11, pick row 0, type a comment, change it, search "a" twice,
# delete, save and load.
seed add-pick-change '00 00 02 00 03 00   00 01 02 0a 0b 00   03 00 01  00 00 02 01 02 00 00  00 01 02 0a 0a 00 00  03 00 00  01 02 00 00 00 02 01 05 00 00 03 00 00  06 01 00 00 00 06 01 00 00 00 04 00 00 0c 00 00'
# Insert two rows into the three lists, select a name, remove row 0, AlignLists(0), New.
seed list-edits '08 02 01 00 01 0a 00 00   08 03 02 00 02 01 0a 00 00 00   0a 00 03 00 00   09 02 00 00   0b 02 00 00   05 00'
# Add a Cyrillic name with number +1, save and load, search the numbers for "+", pick a
# number.
seed save-load-search '00 00 01 04 00   00 01 02 0b 0a 00   03 00 00   0c 00 00   07 01 0b 00 00   02 03 00 00'

v="$here/corpus/vcardreader"
mkdir -p "$v"
rm -f "$v"/*
# Cards the way phones write them, and the reader's harder cases.
printf 'BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=9F=D0=B5=D1=82=D1=80=D0=BE=D0=B2;=D0=98=D0=B2=D0=B0=D0=BD;;;\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=98=D0=B2=D0=B0=D0=BD =D0=9F=D0=B5=D1=\r\n=82=D1=80=D0=BE=D0=\r\n=B2\r\nTEL;CELL:+7 912 345-67-89\r\nTEL;HOME:8 (495) 123-45-67\r\nNOTE;ENCODING=QUOTED-PRINTABLE:a=0D=0Ab\r\nPHOTO;ENCODING=BASE64;JPEG:/9j/4AAQ\r\n /2wBDAAgGBgcG\r\n\r\nEND:VCARD\r\n' >"$v/android-2.1"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;John;;;\r\nFN:John Smith\r\nORG:Apple Inc.;\r\nitem1.TEL;type=CELL;type=VOICE;type=pref:(650) 555-1212\r\nitem1.X-ABLabel:_$!<Mobile>!$_\r\nitem2.TEL;TYPE=HOME,FAX:+1 650 555 1213\r\nNOTE:first\\nsecond\\, third\r\nEND:VCARD\r\n' >"$v/iphone-3.0"
printf 'BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Jane Doe\r\nTEL;VALUE=uri;TYPE="voice,cell";PREF=1:tel:+1-555-555-5555;ext=102\r\nEND:VCARD\r\n' >"$v/tel-uri-4.0"
printf 'BEGIN:VCARD\nVERSION:2.1\nN:\xcf\xb8\xf2\xf0;;;;\nTEL;WORK;VOICE:112\nEND:VCARD\nBEGIN:VCARD\nFN;CHARSET=KOI8-R:\xf3\xc9\xc4\xcf\xd2\xcf\xd7\nTEL:1\nEND:VCARD\n' >"$v/code-pages-lf"
printf '\xef\xbb\xbfBEGIN:VCARD\rFN:Boss\rAGENT:\rBEGIN:VCARD\rFN:Secretary\rTEL:222\rEND:VCARD\rTEL:111\rEND:VCARD\rBEGIN:VCARD\rFN:Cut\r  short\rTEL:9' >"$v/nested-cut-short-cr"

# The card model reads the same cards.
m="$here/corpus/cardmodel"
mkdir -p "$m"
rm -f "$m"/*
cp "$v"/* "$m"/

# Numbers for fuzz_phonenumber: the first byte picks the region (below 192 Russia), the
# rest is the number as a book holds it.
p="$here/corpus/phonenumber"
mkdir -p "$p"
rm -f "$p"/*
printf '\x00+7 916 123-45-67' >"$p/ru-plus7"
printf '\x00''8 (495) 123-45-67' >"$p/ru-8-city"
printf '\x00''79161234567' >"$p/ru-7-digits"
printf '\x00''123-45-67' >"$p/ru-local"
printf '\x00''8 10 375 29 123 45 67' >"$p/ru-abroad-810"
printf '\x00+7 495 123-45-67 \xe4\xee\xe1. 12' >"$p/ru-extension"
printf '\x00''8-800-555-35-35' >"$p/ru-toll-free"
printf '\xc0''8 (727) 123-45-67' >"$p/kz-city"
printf '\xc1''8 029 123-45-67' >"$p/by-mobile"
printf '\xc2''044 123 4567' >"$p/ua-city"
