#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows program's window under Wine on a virtual display: it starts,
# shows the main window and the input simulator, has the about item in its
# system menu, ends by Exit (Enter on its default button) and has then
# written %APPDATA%\Korvanta\setup_kv.ini, 7,184 bytes; the next start reads
# that file back (a record written before it is saved again unchanged).
# Once in English, once in Japanese (the Windows user interface language
# follows the locale Wine runs in).
#
#   window-test.sh KORVANTA_EXE DRIVER_EXE     (WINEPREFIX set, a display running)
set -euo pipefail
exe=$1
driver=$2
: "${WINEPREFIX:?}"
export WINEDEBUG=-all
fail() { echo "FAIL: $*" >&2; exit 1; }

appdata=$(WINEPREFIX=$WINEPREFIX wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
settings_dir=$(WINEPREFIX=$WINEPREFIX winepath -u "$appdata\\Korvanta" 2>/dev/null)
[ -n "$settings_dir" ] || fail "no AppData folder in the prefix"
settings=$settings_dir/setup_kv.ini

run_once() {  # locale main-caption simulator-caption about-text
  local locale=$1 main=$2 simulator=$3 about=$4
  LC_ALL=$locale wine "$exe" &
  local pid=$!
  LC_ALL=$locale wine "$driver" wait 60000 "$main" "$simulator" || { kill $pid; fail "$locale: windows not shown"; }
  LC_ALL=$locale wine "$driver" menu "$main" "$about" || { kill $pid; fail "$locale: no about item in the system menu"; }
  LC_ALL=$locale wine "$driver" enter "$main" || { kill $pid; fail "$locale: cannot press Enter"; }
  local waited=0
  while kill -0 $pid 2>/dev/null; do
    sleep 0.5
    waited=$((waited + 1))
    [ $waited -lt 60 ] || { kill $pid; fail "$locale: Exit did not end the program"; }
  done
  wait $pid || fail "$locale: exit code $?"
}

rm -rf "$settings_dir"
start=$(date +%s.%N)
run_once en_US.UTF-8 "Korvanta MIDI monitor and remapper" "Input simulator" "&About Korvanta..."
end=$(date +%s.%N)
[ -f "$settings" ] || fail "no settings file at $settings"
size=$(stat -c %s "$settings")
[ "$size" -eq 7184 ] || fail "settings file has $size bytes, not 7184"

# A record of our own: velocity 0 as note off, one table entry. Read back,
# it is written again byte for byte.
python3 - "$settings" <<'PY'
import struct, sys
record = bytearray(7184)
struct.pack_into('<ii', record, 0, 0, 0)                       # outDevice, inDevice
struct.pack_into('<7i', record, 8, 0, 2, 60, 0, 3, 64, 250)     # note on ch3 60 -> note on ch4 64, 250 ms
struct.pack_into('<ii', record, 8 + 256 * 28, 1, 1)             # assignCount, vel0AsNoteOff
open(sys.argv[1], 'wb').write(record)
PY
cp "$settings" "$settings.before"
run_once ja_JP.UTF-8 "Korvantaモニター＆割り当て変更ツール" "入力シミュレーター" "バージョン情報 Korvanta(&A)..."
cmp "$settings" "$settings.before" || fail "the record written before the start was not kept"
awk -v s="$start" -v e="$end" 'BEGIN { printf "window test passed; first start to Exit: %.1f s\n", e - s }'
