#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Inside the ALSA VM (scripts/alsa-vm.sh): runs korvanta.exe headless under
# Wine against the VM's sequencer, driven and checked by the Linux driver.
#
#   tests/windows/korvanta-in-vm.sh WINEPREFIX_DIR DRIVER KORVANTA_EXE
#
# The prefix is made on the host and linked into the tmpfs (vm-prefix.sh).
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 WINEPREFIX_DIR DRIVER KORVANTA_EXE" >&2; exit 2; }
prefix_in=$1 driver=$2 exe=$3
[ -e /dev/snd/seq ] || { echo "korvanta-in-vm: no ALSA sequencer (not inside scripts/alsa-vm.sh?)" >&2; exit 1; }

start=$(date +%s.%N)
source "$(dirname "$0")/vm-prefix.sh" "$prefix_in"
cp "$exe" /tmp/korvanta.exe
# One server for all runs; it also answers where %APPDATA% lies for this user.
wineserver -p
appdata=$(wine cmd /c echo %APPDATA% | tr -d '\r')
data=$(winepath -u "$appdata" | tr -d '\r')/Korvanta
# cp -rs made the folders real: the program may write there.
rm -rf "$data"
mkdir -p "$data" || { echo "korvanta-in-vm: cannot make $data" >&2; exit 1; }
ready=$(date +%s.%N)

status=0
"$driver" "$data" -- wine /tmp/korvanta.exe --headless --print || status=$?
wineserver -k 2>/dev/null || true
end=$(date +%s.%N)
awk -v a="$start" -v b="$ready" -v c="$end" \
  'BEGIN { printf "korvanta-in-vm: prefix ready in %.1f s, runs under Wine %.1f s\n", b - a, c - b }'
exit "$status"
