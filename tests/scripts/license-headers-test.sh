#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/license-headers.sh on a small repository: each kind of file gets
# the notice in its place, files that have one (or another licence) and
# files it does not cover stay byte for byte, modes stay, and a second run
# changes nothing.
set -euo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/license-headers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$work/repo
mkdir -p "$repo"
git -C "$repo" init -q
failures=0
fail() { echo "license-headers-test: FAIL: $*" >&2; failures=$((failures + 1)); }

cpp='// SPDX-License-Identifier: GPL-3.0-or-later'
sh='# SPDX-License-Identifier: GPL-3.0-or-later'
# path | content before | content after (printf formats; %s is the notice)
cases=(
  "a/plain.h|#pragma once\n|$cpp\n#pragma once\n"
  "a/plain.cpp|#include \"plain.h\"\nint f() { return 1; }\n|$cpp\n#include \"plain.h\"\nint f() { return 1; }\n"
  "a/has.cpp|$cpp\nint g;\n|$cpp\nint g;\n"
  "a/later.h|// Seven-bit helpers.\n$cpp\n|// Seven-bit helpers.\n$cpp\n"
  "a/mit.h|// SPDX-License-Identifier: MIT\nint h;\n|// SPDX-License-Identifier: MIT\nint h;\n"
  "a/crlf.cpp|int a;\r\nint b;\r\n|$cpp\r\nint a;\r\nint b;\r\n"
  "a/bom.h|\xef\xbb\xbfint c;\n|\xef\xbb\xbf$cpp\nint c;\n"
  "a/empty.h||$cpp\n"
  "a/no-newline.cpp|int d;|$cpp\nint d;"
  "a/with space.cpp|int e;\n|$cpp\nint e;\n"
  "run.sh|#!/usr/bin/env bash\nset -e\necho hi\n|#!/usr/bin/env bash\n$sh\nset -e\necho hi\n"
  "only-shebang.sh|#!/bin/sh|#!/bin/sh\n$sh\n"
  "plain.sh|echo hi\n|$sh\necho hi\n"
  "has.sh|#!/bin/sh\n$sh\necho\n|#!/bin/sh\n$sh\necho\n"
  "CMakeLists.txt|cmake_minimum_required(VERSION 3.25)\n|$sh\ncmake_minimum_required(VERSION 3.25)\n"
  "a/CMakeLists.txt|add_library(a plain.cpp)\n|$sh\nadd_library(a plain.cpp)\n"
  "notes.txt|int x;\n|int x;\n"
  "a/other.cmake|set(X 1)\n|set(X 1)\n"
  "a/plain.cpp.in|int y;\n|int y;\n"
)
for row in "${cases[@]}"; do
  IFS='|' read -r path before _ <<<"$row"
  mkdir -p "$repo/$(dirname "$path")"
  printf -- "$before" >"$repo/$path"
done
chmod 755 "$repo/run.sh"
chmod 640 "$repo/a/plain.h"
git -C "$repo" add -A
# Untracked files are not the project's.
printf 'int z;\n' >"$repo/a/untracked.cpp"
printf 'echo\n' >"$repo/untracked.sh"

# --check lists what lacks the notice and fails; it writes nothing.
if out=$(bash "$script" --check "$repo/a" 2>/dev/null); then fail "--check passes before the notices are added"; fi
grep -q 'no notice in a/plain.h' <<<"$out" || fail "--check does not list a/plain.h: $out"
grep -q 'untracked' <<<"$out" && fail "--check lists an untracked file: $out"
[ "$(cat "$repo/a/plain.h")" = '#pragma once' ] || fail "--check changed a/plain.h"

# From a subfolder: the whole repository is covered.
bash "$script" "$repo/a" >"$work/first.txt" 2>"$work/first.err" || fail "the first run failed: $(cat "$work/first.err")"
grep -q 'a/mit.h names another licence' "$work/first.err" || fail "another licence is not reported"
for row in "${cases[@]}"; do
  IFS='|' read -r path _ after <<<"$row"
  printf -- "$after" >"$work/want"
  cmp -s "$work/want" "$repo/$path" ||
    fail "$path is $(od -c "$repo/$path" | head -3 | tr -s ' '), expected $(od -c "$work/want" | head -3 | tr -s ' ')"
done
[ "$(cat "$repo/a/untracked.cpp")" = 'int z;' ] || fail "an untracked .cpp was changed"
[ "$(cat "$repo/untracked.sh")" = 'echo' ] || fail "an untracked .sh was changed"
[ "$(stat -c %a "$repo/run.sh")" = 755 ] || fail "run.sh lost its mode: $(stat -c %a "$repo/run.sh")"
[ "$(stat -c %a "$repo/a/plain.h")" = 640 ] || fail "a/plain.h lost its mode: $(stat -c %a "$repo/a/plain.h")"
leftovers=$(git -C "$repo" status --porcelain --untracked-files=all | grep '^??' | grep -v 'untracked' || true)
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"

# Once more: nothing changes, and --check passes.
(cd "$repo" && find . -path ./.git -prune -o -type f -exec sha256sum {} +) | sort >"$work/sums1"
bash "$script" "$repo" >"$work/second.txt" 2>/dev/null || fail "the second run failed"
(cd "$repo" && find . -path ./.git -prune -o -type f -exec sha256sum {} +) | sort >"$work/sums2"
diff -u "$work/sums1" "$work/sums2" >&2 || fail "the second run changed files"
grep -q 'added to 0,' "$work/second.txt" || fail "the second run reports: $(cat "$work/second.txt")"
bash "$script" --check "$repo" >/dev/null 2>&1 || fail "--check fails after the notices are added"

if [ "$failures" -ne 0 ]; then
  echo "license-headers-test: $failures failure(s)" >&2
  exit 1
fi
echo "license-headers-test: ${#cases[@]} cases as expected"
