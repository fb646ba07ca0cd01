#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows program's text on a console, under Wine on a terminal of its
# own (on-terminal.py): Wine gives a program started there a console whose
# code page is the locale's OEM one (932 in Japanese, 437 in English) and
# draws its screen on the terminal in UTF-8. Every character must show as it
# is: the Japanese messages of the Japanese user interface, a Japanese file
# name in either, --help, and the lines --print writes (through the same
# writer, in a driver: Wine has no MIDI input here to print from).
# Redirected to a file or a pipe the same text comes as UTF-8.
#
#   console-test.sh KORVANTA_EXE TEXT_DRIVER_EXE      (WINEPREFIX set)
#
# Runs in a copy of the shared prefix, as the headless run saves its
# settings. Needs localedef (Debian's locales): Wine takes its language,
# and the terminal's encoding, from the locale.
set -euo pipefail
exe=$(realpath "$1")
driver=$(realpath "$2")
on_terminal=$(dirname "$(realpath "$0")")/on-terminal.py
: "${WINEPREFIX:?the shared Wine prefix}"
shared_prefix=$(realpath "$WINEPREFIX")
work=$(mktemp -d)
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "console-test: FAIL: $*" >&2; failures=$((failures + 1)); }

# Started here, off the terminals, and kept for the whole test.
source "$(dirname "$(realpath "$0")")/own-prefix.sh"
own_wine_prefix "$shared_prefix" "$work" ja_JP en_US || { echo "console-test: no prefix of its own" >&2; exit 1; }

printf 'not a mapping file' >"$work/壊れた表.kvm"
dir=$(winepath -w "$work" 2>/dev/null)
[ -n "$dir" ] || { echo "console-test: no Windows path for $work" >&2; exit 1; }

# What the terminal shows of a run, and its exit code.
run_on_terminal() {  # locale [on-terminal option...] -- arguments...
  local locale=$1; shift
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  status=0
  LC_ALL=$locale timeout 90 python3 "$on_terminal" --timeout 60 "${options[@]}" wine "$@" >"$work/screen.txt" ||
    status=$?
}
expect_screen() {  # what expected-status expected-file
  if [ "$status" -ne "$2" ]; then
    fail "$1: exit code $status, not $2"
  elif ! cmp -s "$work/screen.txt" "$3"; then
    fail "$1: the terminal shows something else"
    diff "$3" "$work/screen.txt" | head -n 20 >&2 || true
  else
    echo "console-test: ok: $1"
  fi
}

# A line with the message after the file's name.
mapping_line() { printf "korvanta: --mapping '%s': %s; nothing was started or saved\n" "$dir\\$1" "$2"; }

# The Japanese user interface: with no output device the headless run
# tells so twice, in Japanese, then Ctrl+C ends it (and it saves).
run_on_terminal ja_JP.UTF-8 --interrupt-after-lines 2 -- "$exe" --headless
head -n 2 "$work/screen.txt" >"$work/two.txt" && mv "$work/two.txt" "$work/screen.txt"
printf '%s\n' "korvanta: MIDI出力デバイスが使用できません！" "korvanta: MIDI出力デバイスが開けません！" >"$work/expected.txt"
expect_screen "Japanese messages, Japanese user interface" 0 "$work/expected.txt"

for case in "ja_JP.UTF-8 壊れた表.kvm damaged or not a mapping file" "en_US.UTF-8 無い表.kvm no such file"; do
  read -r locale name why <<<"$case"
  run_on_terminal "$locale" -- "$exe" --headless --mapping "$dir\\$name"
  mapping_line "$name" "$why" >"$work/expected.txt"
  expect_screen "a Japanese file name on stderr, $locale" 2 "$work/expected.txt"
done

# Help on stdout, many lines in one text: as it comes through a pipe.
timeout 60 wine "$exe" --help </dev/null | tr -d '\r' >"$work/expected.txt"
grep -q '^Usage: korvanta' "$work/expected.txt" || fail "--help through a pipe: no usage"
run_on_terminal en_US.UTF-8 -- "$exe" --help
expect_screen "--help on stdout" 0 "$work/expected.txt"

# Redirected: UTF-8 whatever the code pages, the line ending CRLF.
for locale in ja_JP.UTF-8 en_US.UTF-8; do
  status=0
  LC_ALL=$locale timeout 60 wine "$exe" --headless --mapping "$dir\\無い表.kvm" </dev/null >/dev/null 2>"$work/err.txt" ||
    status=$?
  mapping_line "無い表.kvm" "no such file" | sed 's/$/\r/' >"$work/expected.txt"
  if [ "$status" -ne 2 ] || ! cmp -s "$work/err.txt" "$work/expected.txt"; then
    fail "stderr into a file, $locale: exit code $status, bytes:"
    od -c "$work/err.txt" | head -n 8 >&2
  else
    echo "console-test: ok: stderr into a file is UTF-8, $locale"
  fi
done

# The lines of --print and a message longer than the piece the console is
# written in at a time: the first line's cut falls inside a character, the
# others wherever the writer's chunks put them. On the console only
# characters Wine's console draws (it draws each half of a surrogate pair
# as a character of its own); through a pipe any.
python3 - "$work" <<'EOF'
import sys
lines = ["ab" + "無" * 350]
lines += ["IN %03d [CH01] aé無い表 ｶﾅ — %s." % (i, "x" * (i * 7 % 90)) for i in range(60)]
lines.append("--- 受信できなかったメッセージ: 数は不明 ---")
text = "".join(line + "\n" for line in lines)
open(sys.argv[1] + "/console-text.txt", "w", encoding="utf-8").write(text)
open(sys.argv[1] + "/pipe-text.txt", "w", encoding="utf-8").write(text.replace("表", "表🎹"))
EOF
for mode in lines text; do
  run_on_terminal en_US.UTF-8 -- "$driver" "$mode" "$dir\\console-text.txt"
  expect_screen "long text through '$mode' on a console" 0 "$work/console-text.txt"
  status=0
  if [ "$mode" = lines ]; then
    timeout 60 wine "$driver" lines "$dir\\pipe-text.txt" </dev/null 2>/dev/null | tr -d '\r' >"$work/piped.txt" ||
      status=$?
  else
    timeout 60 wine "$driver" text "$dir\\pipe-text.txt" </dev/null 2>&1 >/dev/null | tr -d '\r' >"$work/piped.txt" ||
      status=$?
  fi
  if [ "$status" -ne 0 ] || ! cmp -s "$work/piped.txt" "$work/pipe-text.txt"; then
    fail "long text through '$mode' into a pipe: exit code $status, or other bytes"
  else
    echo "console-test: ok: long text through '$mode' into a pipe"
  fi
done

[ "$failures" -eq 0 ] || { echo "console-test: $failures failed" >&2; exit 1; }
echo "console-test: passed"
