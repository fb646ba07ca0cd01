#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows program's window under Wine on a virtual display of its own, as
# a user with no MIDI device meets it: while the main window is being made,
# the two boxes about the missing output come one after the other and go on
# OK; then the main window and the input simulator are shown; the last item
# of the system menu opens the about box; Enter on the default button
# (Exit) ends the program, which has then written
# %APPDATA%\Korvanta\setup_kv.ini, 7,184 bytes; the next start reads that
# file back (a record written before it is saved again unchanged). Once in
# English, once in Japanese (the Windows user interface language follows
# the locale Wine runs in); then once more ended by logging off, which saves
# before the end of the session is answered.
#
#   window-test.sh KORVANTA_EXE DRIVER_EXE [SHOTS_FOLDER]
#
# WINEPREFIX names the prefix that the Windows tests share; this test runs
# in a copy of its own (links to its files), so that its Wine server, and
# with it the desktop process, is started on this test's display and not on
# whatever display another test's Wine process had. Screenshots of each
# start with its first box go to SHOTS_FOLDER (default: none), and of the
# screen at a failure too. Needs Xvfb and localedef (Debian's xvfb, locales).
set -euo pipefail
exe=$(realpath "$1")
driver=$(realpath "$2")
shots=${3:-}
: "${WINEPREFIX:?the shared Wine prefix}"
shared_prefix=$(realpath "$WINEPREFIX")
start_all=$SECONDS

work=$(mktemp -d)
xvfb_pid=
korvanta_pid=
cleanup() {
  [ -z "$korvanta_pid" ] || kill "$korvanta_pid" 2>/dev/null || true
  WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
[ -z "$shots" ] || { mkdir -p "$shots" && rm -f "$shots"/*.bmp; }

step() { echo "window-test: [$((SECONDS - start_all)) s] $*"; }
drive() { timeout 90 wine "$driver" "$@"; }
fail() {
  echo "window-test: FAIL: $*" >&2
  echo "window-test: the windows shown then:" >&2
  drive list >&2 || true
  if [ -n "$shots" ]; then
    drive shot "$(winepath -w "$shots/failure.bmp" 2>/dev/null)" && echo "window-test: the screen: $shots/failure.bmp" >&2
  fi
  exit 1
}

# A display of its own.
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "window-test: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "window-test: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
unset WAYLAND_DISPLAY

# One Wine server, and one desktop process, for the whole test.
source "$(dirname "$(realpath "$0")")/own-prefix.sh"
own_wine_prefix "$shared_prefix" "$work" ja_JP || fail "no prefix of its own"

appdata=$(timeout 60 wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
settings_dir=$(winepath -u "$appdata\\Korvanta" 2>/dev/null)
[ -n "$appdata" ] && [ -n "$settings_dir" ] || fail "no AppData folder in the prefix"
settings=$settings_dir/setup_kv.ini

run_once() {  # locale main-caption simulator-caption about-caption exit|logoff
  local locale=$1 main=$2 simulator=$3 about=$4 ending=$5
  step "$locale: starting korvanta.exe"
  LC_ALL=$locale wine "$exe" >"$work/out-$locale-$ending.txt" 2>&1 &
  korvanta_pid=$!
  # No output device: "not available", then "cannot be opened", while the
  # main window is being made; it is shown once both are answered.
  drive wait 60000 korvanta || fail "$locale: no box about the missing output within 60 s"
  [ -z "$shots" ] || drive shot "$(winepath -w "$shots/start-$locale-$ending.bmp" 2>/dev/null)" || true
  drive boxes 20000 "$main" 2 korvanta || fail "$locale: the boxes about the missing output"
  step "$locale: both boxes at start, before the main window, answered"
  drive wait 20000 "$main" "$simulator" || fail "$locale: the main window and the simulator not shown after the boxes"
  step "$locale: main window and simulator shown"
  local waited=0
  if [ "$ending" = logoff ]; then
    # The settings were read at start; the save at the session's end writes
    # them again before it lets the session go on.
    rm -f "$settings"
    drive endsession "$main" || fail "$locale: the end of the session was not answered"
    [ -f "$settings" ] && [ "$(stat -c %s "$settings")" -eq 7184 ] ||
      fail "$locale: the settings were not saved before the session's end was answered"
    step "$locale: saved at the end of the session"
  else
    # The last item of the system menu (up from the first), as a user picks it.
    drive sysmenu "$main" ur || fail "$locale: the system menu"
    drive wait 20000 "$about" || fail "$locale: the system menu's last item did not open the about box"
    drive enter "$about" || fail "$locale: cannot press Enter in the about box"
    drive gone 10000 "$about" || fail "$locale: the about box did not go on Enter"
    step "$locale: about box from the system menu, closed"
    drive enter "$main" || fail "$locale: cannot press Enter in the main window"
  fi
  while kill -0 "$korvanta_pid" 2>/dev/null; do
    sleep 0.5
    waited=$((waited + 1))
    [ $waited -lt 60 ] || fail "$locale: the program did not end within 30 s ($ending)"
  done
  local status=0
  wait "$korvanta_pid" || status=$?
  korvanta_pid=
  [ "$status" -eq 0 ] || { cat "$work/out-$locale-$ending.txt" >&2; fail "$locale: exit code $status"; }
  step "$locale: ended ($ending)"
}

rm -rf "$settings_dir"
run_once en_US.UTF-8 "Korvanta MIDI monitor and remapper" "Input simulator" "About Korvanta" exit
[ -f "$settings" ] || fail "no settings file at $settings"
size=$(stat -c %s "$settings")
[ "$size" -eq 7184 ] || fail "settings file has $size bytes, not 7184"
# The first start with no device: the simulator as input, the first output.
cmp -s "$settings" <(head -c 7184 /dev/zero) || fail "the first start's settings are not the zero record"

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
cp "$settings" "$work/settings.before"
run_once ja_JP.UTF-8 "Korvantaモニター＆割り当て変更ツール" "入力シミュレーター" "バージョン情報 Korvanta" exit
cmp "$settings" "$work/settings.before" || fail "the record written before the start was not kept"
# Logging off: the record read at start is saved again before the session ends.
run_once en_US.UTF-8 "Korvanta MIDI monitor and remapper" "Input simulator" "About Korvanta" logoff
cmp "$settings" "$work/settings.before" || fail "the record read at start was not saved at the session's end"
echo "window-test: passed in $((SECONDS - start_all)) s"
