#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows program's command line under Wine: a file named in Japanese
# reaches the program whole on a system whose ANSI code page cannot write
# it (Wine's C.UTF-8 gives a Western one), so a damaged mapping file is told
# as damaged and a missing one as missing, each by its own name.
#
#   arguments-test.sh KORVANTA_EXE      (WINEPREFIX set)
set -euo pipefail
exe=$(realpath "$1")
: "${WINEPREFIX:?the shared Wine prefix}"
export WINEDEBUG=-all LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "arguments-test: FAIL: $*" >&2; exit 1; }

printf 'not a mapping file' >"$work/壊れた表.kvm"
windows_dir=$(winepath -w "$work" 2>/dev/null)
[ -n "$windows_dir" ] || fail "no Windows path for $work"

check() {  # file-name expected-words
  local name=$1 expected=$2 status=0
  timeout 120 wine "$exe" --headless --mapping "$windows_dir\\$name" >"$work/out.txt" 2>"$work/err.txt" </dev/null ||
    status=$?
  [ "$status" -eq 2 ] || { cat "$work/err.txt" >&2; fail "$name: exit code $status, not 2"; }
  grep -q -- "$expected" "$work/err.txt" || { cat "$work/err.txt" >&2; fail "$name: not told '$expected'"; }
  echo "arguments-test: ok: $name is told: $expected"
}
check "壊れた表.kvm" "damaged or not a mapping file"
check "無い表.kvm" "no such file"
[ ! -e "$work/AppData" ] || fail "a settings folder was made"
echo "arguments-test: passed"
