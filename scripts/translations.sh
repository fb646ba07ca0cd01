#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The English catalogue and the sources, kept in step with Qt's lupdate.
#   bash scripts/translations.sh update   brings res/translations/korvanta_en.ts
#                                         up to date (new texts come in unfinished)
#   bash scripts/translations.sh check    fails, naming the texts, when a text of
#                                         the sources has no finished English, or
#                                         the .ts holds a text the sources lost
set -euo pipefail
cd "$(dirname "$0")/.."
shipped=res/translations/korvanta_en.ts
lupdate=${LUPDATE:-}
if [ -z "$lupdate" ]; then
  for candidate in /usr/lib/qt6/bin/lupdate "$(command -v lupdate6 || true)" "$(command -v lupdate || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then lupdate=$candidate; break; fi
  done
fi
[ -n "$lupdate" ] || { echo "translations: no lupdate (Debian: qt6-l10n-tools)" >&2; exit 1; }

# Every room that holds texts; the rooms without Qt mark theirs with
# KV_TRANSLATE_NOOP (routing/TranslatableText.h).
run_lupdate() {
  "$lupdate" -silent -locations none -no-ui-lines -source-language ja_JP -target-language en_US \
    -tr-function-alias QT_TRANSLATE_NOOP+=KV_TRANSLATE_NOOP -I . \
    routing midi desktop monitor persist editor app -ts "$1"
}

case ${1:-} in
  update)
    run_lupdate "$shipped"
    ;;
  check)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cp "$shipped" "$work/korvanta_en.ts"
    run_lupdate "$work/korvanta_en.ts"
    # One record a message: "state<TAB>context<TAB>source", newlines as \n.
    awk 'BEGIN { RS = "</message>" }
         /<name>/ { n = $0; sub(/.*<name>/, "", n); sub(/<\/name>.*/, "", n); context = n }
         /<source>/ {
           s = $0; sub(/.*<source>/, "", s); sub(/<\/source>.*/, "", s); gsub(/\n/, "\\n", s)
           state = "done"
           if ($0 ~ /type="unfinished"/) state = "unfinished"
           if ($0 ~ /type="(vanished|obsolete)"/) state = "vanished"
           print state "\t" context "\t" s
         }' "$work/korvanta_en.ts" >"$work/messages.tsv"
    failed=0
    while IFS=$'\t' read -r state context source; do
      case $state in
        unfinished)
          echo "translations: no finished English for \"$source\" ($context)" >&2; failed=1 ;;
        vanished)
          echo "translations: \"$source\" ($context) is no longer in the sources; remove it from $shipped" >&2
          failed=1 ;;
      esac
    done <"$work/messages.tsv"
    total=$(wc -l <"$work/messages.tsv")
    if [ "$failed" -ne 0 ]; then
      echo "translations: run 'bash scripts/translations.sh update', then translate in $shipped" >&2
      exit 1
    fi
    echo "translations: all $total texts have English"
    ;;
  *)
    echo "usage: bash scripts/translations.sh update|check" >&2
    exit 2
    ;;
esac
