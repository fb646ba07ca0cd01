#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The WinMM end-to-end test: builds the Windows test program with the MinGW
# toolchain and the Linux peer natively, makes a Wine prefix on the host
# (once), then runs both inside the ALSA VM (scripts/alsa-vm.sh), where
# Wine's MIDI driver offers the sequencer's ports as WinMM devices.
#
#   bash scripts/winmm-test.sh [BUILD_DIR]     (default build-windows/winmm-tests)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-windows/winmm-tests}
toolchain=${KV_MINGW_TOOLCHAIN:-$here/scripts/windows/mingw-w64-x86_64.cmake}
mkdir -p "$build"
build=$(cd "$build" && pwd)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

t0=$(date +%s)
cmake -G Ninja -S "$here/tests/windows/winmm" -B "$build/exe" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
nice -n 10 cmake --build "$build/exe" -j 2
nice -n 10 g++ -std=c++20 -O1 -Wall -Wextra -I"$here/tests/support" \
  "$here/tests/windows/winmm/WinMmPeer.cpp" "$here/tests/support/AlsaPeer.cpp" -lasound -pthread \
  -o "$build/winmm_peer"
bash "$here/tests/windows/wine-prefix.sh" "$build/prefix"
t1=$(date +%s)
echo "winmm-test: built in $((t1 - t0)) s"
status=0
# Wine returns to its code with iretq from user mode, which QEMU's TCG
# faults on when the emulated processor has SMAP. The source tree is kept
# too: the VM has a /tmp of its own, and a clone may lie there.
(cd "$here" && KV_VM_CPU=${KV_VM_CPU:-max,-smap} bash scripts/alsa-vm.sh --keep "$here" --keep "$build" -- \
  bash tests/windows/winmm-in-vm.sh "$build/prefix" "$build/winmm_peer" "$build/exe/korvanta_winmm_tests.exe") || status=$?
t2=$(date +%s)
echo "winmm-test: VM run took $((t2 - t1)) s"
exit "$status"
