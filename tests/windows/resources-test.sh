#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the resources linked into a Windows program: the icon group 1 as
# res/windows/korvanta.ico has it, the version information carrying VERSION
# in both its number and its text form, and the manifest (run as the
# invoking user, per-monitor DPI aware, no UTF-8 code page).
#   bash resources-test.sh EXE VERSION        e.g. korvanta.exe 1.0.0
# Needs wrestool and icotool (Debian's icoutils).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 EXE VERSION" >&2; exit 2; }
exe=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
ico=$here/../../res/windows/korvanta.ico
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "resources-test: FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$exe" ] || { echo "resources-test: no file $exe" >&2; exit 1; }

# The icon group that Explorer shows is the first one; ours is id 1.
if wrestool -x --type=14 --name=1 -o "$work/group.ico" "$exe" 2>"$work/err" && [ -s "$work/group.ico" ]; then
  icotool -l "$work/group.ico" >"$work/have.txt"
  icotool -l "$ico" >"$work/want.txt"
  diff -u "$work/want.txt" "$work/have.txt" >"$work/diff.txt" ||
    fail "icon group 1 differs from res/windows/korvanta.ico: $(cat "$work/diff.txt")"
else
  fail "no icon group 1 ($(cat "$work/err"))"
fi
groups=$(wrestool -l --type=14 "$exe" 2>/dev/null | wc -l)
[ "$groups" -eq 1 ] || fail "$groups icon groups, expected 1"

# Version: VS_FIXEDFILEINFO's numbers and the strings.
IFS=. read -r major minor patch tweak <<<"$version"
want_numbers="${major:-0}.${minor:-0}.${patch:-0}.${tweak:-0}"
wrestool -x --raw --type=16 --name=1 "$exe" >"$work/version.bin" 2>/dev/null || true
if [ ! -s "$work/version.bin" ]; then
  fail "no version resource 1"
else
  # The fixed part starts with the signature FEEF04BD (little-endian); file
  # version MS and LS words follow the structure version.
  offset=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$work/version.bin" | head -1 | cut -d: -f1)
  if [ -z "$offset" ]; then
    fail "version resource has no fixed file information"
  else
    read -r ms ls pms pls < <(od -An -tu4 -j $((offset + 8)) -N16 "$work/version.bin")
    file_numbers="$((ms >> 16)).$((ms & 0xffff)).$((ls >> 16)).$((ls & 0xffff))"
    product_numbers="$((pms >> 16)).$((pms & 0xffff)).$((pls >> 16)).$((pls & 0xffff))"
    [ "$file_numbers" = "$want_numbers" ] || fail "FILEVERSION is $file_numbers, expected $want_numbers"
    [ "$product_numbers" = "$want_numbers" ] || fail "PRODUCTVERSION is $product_numbers, expected $want_numbers"
  fi
  # The string table in UTF-16: key, padding, value; one line per string.
  iconv -f UTF-16LE -t UTF-8 <"$work/version.bin" 2>/dev/null | tr -c '[:print:]' '\n' | grep -v '^$' >"$work/strings.txt" || true
  while IFS='|' read -r key value; do
    got=$(grep -A1 -x "$key" "$work/strings.txt" | sed -n 2p || true)
    [ "$got" = "$value" ] || fail "version string $key is '$got', expected '$value'"
  done <<EOT
CompanyName|Korvanta developers
ProductName|Korvanta
OriginalFilename|korvanta.exe
FileVersion|$version
ProductVersion|$version
EOT
fi

# The manifest Windows reads at process start: RT_MANIFEST id 1, only one.
manifests=$(wrestool -l --type=24 "$exe" 2>/dev/null | wc -l)
[ "$manifests" -eq 1 ] || fail "$manifests manifests, expected 1"
wrestool -x --raw --type=24 --name=1 "$exe" >"$work/manifest.xml" 2>/dev/null || true
if [ ! -s "$work/manifest.xml" ]; then
  fail "no manifest with id 1"
else
  # Comments removed, so that only what Windows reads is checked.
  sed -z 's/<!--[^>]*-->//g' "$work/manifest.xml" >"$work/read.xml"
  grep -q 'requestedExecutionLevel level="asInvoker"' "$work/read.xml" || fail "manifest does not run as invoker"
  grep -q '<dpiAwareness[^>]*>PerMonitorV2, *PerMonitor</dpiAwareness>' "$work/read.xml" ||
    fail "manifest lacks dpiAwareness PerMonitorV2 with PerMonitor fallback"
  grep -q '<dpiAware[^>]*>true/pm</dpiAware>' "$work/read.xml" || fail "manifest lacks dpiAware true/pm"
  grep -q '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' "$work/read.xml" || fail "manifest does not name Windows 10/11"
  if grep -q 'activeCodePage' "$work/read.xml"; then fail "manifest sets an active code page"; fi
fi

if [ "$failures" -ne 0 ]; then
  echo "resources-test: $failures failure(s) in $exe" >&2
  exit 1
fi
echo "resources-test: $exe has its icon, version $version and manifest"
