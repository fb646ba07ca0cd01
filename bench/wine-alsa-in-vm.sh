#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Inside the ALSA VM (bash bench/run.sh wine-alsa): sets up the Wine prefix
# made on the host, then runs alsa_bench with korvanta.exe, headless under
# Wine, as its path (d).
#
#   bench/wine-alsa-in-vm.sh PREFIX ALSA_BENCH KORVANTA_EXE [alsa_bench arguments]
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 PREFIX ALSA_BENCH KORVANTA_EXE [alsa_bench arguments]" >&2; exit 2; }
prefix=$1 bench=$2 exe=$3
shift 3
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tests/windows/vm-prefix.sh" "$prefix"
cp "$exe" /tmp/korvanta.exe
wineserver -p
appdata=$(wine cmd /c echo %APPDATA% | tr -d '\r')
data=$(winepath -u "$appdata" | tr -d '\r')/Korvanta
status=0
"$bench" "$@" --windows-data "$data" -- wine /tmp/korvanta.exe --headless || status=$?
wineserver -k 2>/dev/null || true
exit "$status"
