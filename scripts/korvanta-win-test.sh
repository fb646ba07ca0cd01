#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The end-to-end test of the Windows program: korvanta.exe (built by
# scripts/windows.sh) runs headless under Wine inside the ALSA VM
# (scripts/alsa-vm.sh), between sequencer clients that Wine offers as WinMM
# devices; a Linux driver sets it up, sends, and checks what arrives.
#
#   bash scripts/korvanta-win-test.sh [KORVANTA_EXE] [BUILD_DIR]
#     (defaults build-windows/korvanta.exe and build-win/korvanta-e2e; the
#     program must not lie under /tmp, which the VM replaces with its own)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "${1:-$here/build-windows/korvanta.exe}")
build=${2:-$here/build-win/korvanta-e2e}
[ -f "$exe" ] || { echo "korvanta-win-test: no $exe (bash scripts/windows.sh first)" >&2; exit 1; }
mkdir -p "$build"
build=$(cd "$build" && pwd)

t0=$(date +%s)
nice -n 10 g++ -std=c++20 -O1 -Wall -Wextra -I"$here/tests/support" \
  "$here/tests/windows/korvanta/KorvantaDriver.cpp" "$here/tests/support/AlsaPeer.cpp" -lasound -pthread \
  -o "$build/korvanta_driver"
bash "$here/tests/windows/wine-prefix.sh" "$build/prefix"
t1=$(date +%s)
echo "korvanta-win-test: prepared in $((t1 - t0)) s"
status=0
# Wine needs an emulated processor without SMAP (see scripts/winmm-test.sh).
(cd "$here" && KV_VM_CPU=${KV_VM_CPU:-max,-smap} bash scripts/alsa-vm.sh --keep "$here" --keep "$build" -- \
  bash tests/windows/korvanta-in-vm.sh "$build/prefix" "$build/korvanta_driver" "$exe") || status=$?
t2=$(date +%s)
echo "korvanta-win-test: VM run took $((t2 - t1)) s"
exit "$status"
