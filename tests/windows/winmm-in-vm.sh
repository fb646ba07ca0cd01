#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Inside the ALSA VM (scripts/alsa-vm.sh): runs the WinMM end-to-end test
# program under Wine against the VM's sequencer.
#
#   tests/windows/winmm-in-vm.sh WINEPREFIX_DIR WINMM_PEER TEST_EXE
#
# The prefix is made on the host and linked into the tmpfs (vm-prefix.sh).
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 WINEPREFIX_DIR WINMM_PEER TEST_EXE" >&2; exit 2; }
prefix_in=$1 peer=$2 exe=$3
[ -e /dev/snd/seq ] || { echo "winmm-in-vm: no ALSA sequencer (not inside scripts/alsa-vm.sh?)" >&2; exit 1; }

start=$(date +%s.%N)
source "$(dirname "$0")/vm-prefix.sh" "$prefix_in"
copied=$(date +%s.%N)
# The program runs from the tmpfs too: Wine reads it as a Windows path.
cp "$exe" /tmp/korvanta_winmm_tests.exe

status=0
"$peer" -- wine /tmp/korvanta_winmm_tests.exe || status=$?
wineserver -k 2>/dev/null || true
end=$(date +%s.%N)
awk -v a="$start" -v b="$copied" -v c="$end" \
  'BEGIN { printf "winmm-in-vm: prefix copied in %.1f s, test under Wine %.1f s\n", b - a, c - b }'
exit "$status"
