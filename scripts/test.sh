#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs every test: the normal build with all tests (the JACK
# end-to-end tests on jackd, then once more on PipeWire's JACK library, ctest
# label "pipewire"), the Windows program and its tests under Wine, then the
# core tests under ThreadSanitizer and under AddressSanitizer with
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 -LE pipewire
# PipeWire's graph never waits for a late client as jackd --sync does, so on
# a loaded machine a cycle can lose a message: a failing test gets up to
# three runs, and a real fault fails all of them.
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 -L pipewire --repeat until-pass:3

# The Windows program, cross-built with MinGW-w64 against the static Qt kit
# (scripts/windows.sh), and its tests under Wine: the Qt-free tests, the
# window on a virtual display, the resources and the installer.
bash scripts/windows.sh --tests
ctest --test-dir build-windows --output-on-failure -j "$jobs" --timeout 600
# WinMM against a real kernel sequencer: Wine inside the ALSA test VM, the
# WinMM room's own test program, then korvanta.exe itself end to end.
bash scripts/winmm-test.sh build-windows/winmm-tests
# Wine inside an emulated machine on a loaded host has lost a delayed note
# once in four runs: a failing run gets one more, and a real fault fails both.
bash scripts/korvanta-win-test.sh build-windows/korvanta.exe build-windows/korvanta-e2e ||
  bash scripts/korvanta-win-test.sh build-windows/korvanta.exe build-windows/korvanta-e2e

for san in thread address,undefined; do
  dir=build-san-${san%%,*}
  fuzz=OFF; [ "$san" = thread ] || fuzz=ON
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_GUI=OFF -DKV_BENCH=OFF \
        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DKV_SANITIZE="$san" -DKV_FUZZ=$fuzz >/dev/null
  cmake --build "$dir" -j "$jobs"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L core --timeout 900
done

# Fuzzing for a bounded time each, from the committed seeds, under
# AddressSanitizer and UndefinedBehaviorSanitizer.
fuzz_seconds=${KV_FUZZ_SECONDS:-60}
for target in FuzzSettingsFile FuzzMappingFile FuzzShortMessage FuzzPortNames; do
  work=build-san-address/fuzz-corpus/$target
  mkdir -p "$work"
  echo "fuzzing $target for ${fuzz_seconds}s"
  build-san-address/tests/fuzz/$target -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    -artifact_prefix=build-san-address/fuzz-corpus/$target- "$work" tests/fuzz/corpus/$target 2>&1 | tail -n 3
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzzing $target found a fault; see build-san-address/fuzz-corpus" >&2; exit 1; }
done
