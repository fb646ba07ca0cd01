#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs one benchmark: bash bench/run.sh engine|delay|jack|flood|follow|startup|typeahead|idle|save|copy|filter|alsa|wine|wine-alsa
# Extra arguments go to the benchmark. Builds in build-bench/ (Release).
set -euo pipefail
cd "$(dirname "$0")/.."

which=${1:-}
[ $# -gt 0 ] && shift
case "$which" in
  engine|delay|jack|flood|follow|startup|typeahead|idle|save|copy|filter|alsa|wine|wine-alsa) ;;
  *) echo "usage: bash bench/run.sh engine|delay|jack|flood|follow|startup|typeahead|idle|save|copy|filter|alsa|wine|wine-alsa [benchmark arguments]" >&2; exit 2 ;;
esac

bash scripts/setup.sh
# Only optional parts need these (the plot, the python3-rtmidi path).
bash bench/setup.sh "$which" || echo "bench: going on without them" >&2

build=${KV_BENCH_BUILD:-build-bench}
jobs=${KV_BENCH_JOBS:-2}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BENCH=ON >/dev/null

case "$which" in
  engine)
    cmake --build "$build" -j "$jobs" --target engine_bench
    # Repetitions of the cases interleave at random, so a shared machine's
    # changing load falls on every case alike and the ratios within a run hold.
    exec "$build/bench/engine_bench" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
      --benchmark_report_aggregates_only=true "$@"
    ;;
  delay)
    cmake --build "$build" -j "$jobs" --target delay_bench
    data="$build/delay-data"
    mkdir -p "$data"
    status=0
    "$build/bench/delay_bench" --data "$data" "$@" || status=$?
    if command -v gnuplot >/dev/null 2>&1; then
      gnuplot -e "dir='$data'; out='$build/delay_cdf.png'" bench/delay_cdf.gp && echo "plot: $build/delay_cdf.png"
    fi
    exit $status
    ;;
  jack)
    cmake --build "$build" -j "$jobs" --target korvanta jack_latency_bench
    exec "$build/bench/jack_latency_bench" --program "$build/korvanta" "$@"
    ;;
  flood)
    cmake --build "$build" -j "$jobs" --target monitor_flood_bench
    QT_QPA_PLATFORM=offscreen exec "$build/bench/monitor_flood_bench" "$@"
    ;;
  follow)
    cmake --build "$build" -j "$jobs" --target monitor_follow_bench
    QT_QPA_PLATFORM=offscreen exec "$build/bench/monitor_follow_bench" "$@"
    ;;
  startup)
    cmake --build "$build" -j "$jobs" --target korvanta startup_bench
    exec "$build/bench/startup_bench" --program "$build/korvanta" "$@"
    ;;
  typeahead)
    cmake --build "$build" -j "$jobs" --target monitor_list_bench
    QT_QPA_PLATFORM=offscreen exec "$build/bench/monitor_list_bench" typeahead "$@"
    ;;
  idle)
    cmake --build "$build" -j "$jobs" --target monitor_list_bench
    QT_QPA_PLATFORM=offscreen exec "$build/bench/monitor_list_bench" idle "$@"
    ;;
  alsa)
    # Inside the VM with a real kernel sequencer (scripts/alsa-vm.sh).
    cmake --build "$build" -j "$jobs" --target alsa_bench
    exec bash scripts/alsa-vm.sh --keep "$build" -- "$build/bench/alsa_bench" --forwarder bench/rtmidi_forwarder.py "$@"
    ;;
  wine)
    # The Windows program and its window driver (build-windows), beside
    # the Linux program built here.
    cmake --build "$build" -j "$jobs" --target korvanta startup_bench timer_lateness_bench
    bash scripts/windows.sh --tests >/dev/null
    exec bash bench/wine.sh "$build" build-windows/korvanta.exe build-windows/tests/windows/kv_window_driver.exe \
      build-windows/bench/timer_lateness_bench.exe "$@"
    ;;
  wine-alsa)
    # korvanta.exe under Wine inside the VM, beside the direct path and the
    # Linux routing; Wine needs an emulated processor without SMAP
    # (scripts/winmm-test.sh).
    cmake --build "$build" -j "$jobs" --target alsa_bench
    bash scripts/windows.sh --tests >/dev/null
    bash tests/windows/wine-prefix.sh "$build/wine-prefix"
    KV_VM_CPU=${KV_VM_CPU:-max,-smap} exec bash scripts/alsa-vm.sh --keep "$PWD" --keep "$build" -- \
      bash bench/wine-alsa-in-vm.sh "$build/wine-prefix" "$build/bench/alsa_bench" build-windows/korvanta.exe \
      --forwarder bench/rtmidi_forwarder.py "$@"
    ;;
  save|copy|filter)
    cmake --build "$build" -j "$jobs" --target monitor_list_bench
    QT_QPA_PLATFORM=offscreen exec "$build/bench/monitor_list_bench" "$which" "$@"
    ;;
esac
