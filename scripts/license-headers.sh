#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts the one-line licence notice on every tracked C++ source and header
# (first line), shell script (after the shebang) and CMakeLists.txt (first
# line). A file that names a licence already near its top is left as it is.
#   bash scripts/license-headers.sh [--check] [FOLDER]
# FOLDER is anywhere in the repository (default: here). --check changes
# nothing, lists the files without the notice and fails if there are any.
set -euo pipefail
check=0
if [ "${1:-}" = --check ]; then check=1; shift; fi
[ $# -le 1 ] || { echo "usage: $0 [--check] [FOLDER]" >&2; exit 2; }
cd "$(git -C "${1:-.}" rev-parse --show-toplevel)"

tmp=
trap 'rm -f "$tmp"' EXIT
id='SPDX-License-Identifier: GPL-3.0-or-later'
added=0 present=0 missing=0 other=0

while IFS= read -r -d '' file; do
  # Deleted in the work tree, or a link to elsewhere: not ours to write.
  [ -f "$file" ] && [ ! -L "$file" ] || continue
  case $file in
    *.h | *.cpp) comment='//' ;;
    *) comment='#' ;;
  esac
  head=$(head -n 5 "$file" | tr -d '\0')
  if grep -q "SPDX-License-Identifier:" <<<"$head"; then
    if grep -Fq "$id" <<<"$head"; then
      present=$((present + 1))
    else
      echo "license-headers: $file names another licence; left as it is" >&2
      other=$((other + 1))
    fi
    continue
  fi
  if [ "$check" -eq 1 ]; then
    echo "license-headers: no notice in $file"
    missing=$((missing + 1))
    continue
  fi

  first=
  IFS= read -r first <"$file" || true
  # The line ends as the file's lines do.
  eol=$'\n'
  [[ $first == *$'\r' ]] && eol=$'\r\n'
  notice="$comment $id$eol"
  tmp=$(mktemp "$file.XXXXXX")
  if [[ $file == *.sh && $first == '#!'* ]]; then
    { printf '%s\n' "$first"; printf '%s' "$notice"; tail -n +2 "$file"; } >"$tmp"
  elif [ "$(head -c 3 "$file")" = $'\xef\xbb\xbf' ]; then
    # A byte-order mark stays the first thing in the file.
    { printf '\xef\xbb\xbf%s' "$notice"; tail -c +4 "$file"; } >"$tmp"
  else
    { printf '%s' "$notice"; cat "$file"; } >"$tmp"
  fi
  chmod --reference="$file" "$tmp"
  mv -f "$tmp" "$file"
  added=$((added + 1))
done < <(git ls-files -z -- '*.h' '*.cpp' '*.sh' 'CMakeLists.txt' '*/CMakeLists.txt')

if [ "$check" -eq 1 ]; then
  echo "license-headers: $present with the notice, $missing without, $other with another licence"
  [ "$missing" -eq 0 ]
else
  echo "license-headers: added to $added, $present had it, $other with another licence"
fi
