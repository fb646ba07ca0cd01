#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows program under Wine beside the Linux one, on this machine
# (bash bench/run.sh wine): launch to main window mapped, CPU time while
# idle with the window shown, and the timer thread's lateness.
#
#   bench/wine.sh BUILD KORVANTA_EXE DRIVER_EXE TIMER_BENCH_EXE [--runs N] [--cpu S]
#
# BUILD is the Linux benchmark build (korvanta, startup_bench,
# timer_lateness_bench); the three .exe come from scripts/windows.sh --tests.
# Outside the test VM Wine finds no MIDI device (its MIDI driver is left
# out, so the machine's own sequencer does not count either): the program
# shows its two boxes about the missing output while its main window is
# being made, so what the user first sees, and what is timed, is the first
# box. On Linux the same case is the program with no JACK server and no
# sequencer; the usual one, a JACK server with a port each way (no box, the
# main window first), is measured beside it.
set -euo pipefail
build=$(realpath "$1")
exe=$(realpath "$2")
driver=$(realpath "$3")
timers=$(realpath "$4")
shift 4
runs=10
cpu=30
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    *) echo "usage: $0 BUILD KORVANTA_EXE DRIVER_EXE TIMER_BENCH_EXE [--runs N] [--cpu S]" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")/.." && pwd)

prefix=$build/wine-prefix
bash "$here/tests/windows/wine-prefix.sh" "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="winealsa.drv,wineoss.drv=d;winemenubuilder.exe=d;mscoree,mshtml="
# Wine's server and service processes do part of every Wine program's work.
helpers=wineserver,explorer.exe,services.exe,winedevice.exe,plugplay.exe,svchost.exe,rpcss.exe,conhost.exe
title="Korvanta MIDI monitor and remapper"
box=korvanta  # start-up's first box, shown before the main window
startup=$build/bench/startup_bench
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Wine's desktop process belongs to the display of the Wine process that
# started its server: every display of its own (each startup_bench has one)
# gets a server of its own.
fresh_server() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
echo
echo "== Wine, cold: its server and services not running (3 starts)"
for _ in 1 2 3; do
  fresh_server
  "$startup" --program /usr/bin/wine --no-jack --runs 1 --title "$box" -- "$exe" | grep '^run'
done
echo
echo "== Wine: run 1 cold, the others with its server still running"
fresh_server
"$startup" --program /usr/bin/wine --no-jack --runs "$runs" --title "$box" --cpu "$cpu" --helpers "$helpers" -- "$exe"
echo
echo "== Wine's own notepad, for what any Wine program's start costs (run 1 cold)"
fresh_server
"$startup" --program /usr/bin/wine --runs "$runs" --no-jack --title "*" -- notepad | tail -n1
echo
echo "== Linux, no MIDI port (the same boxes; to the first)"
"$startup" --program "$build/korvanta" --no-jack --runs "$runs" --title "$box" --cpu "$cpu"
echo
echo "== Linux, a JACK server with a port each way (no box)"
"$startup" --program "$build/korvanta" --runs "$runs" --cpu "$cpu"

# The boxes open cost CPU under Wine (below); the same idle once they are
# answered, as a user does, through the window driver.
echo
echo "== Wine, idle with the boxes answered (OK pressed)"
work=$(mktemp -d)
xvfb_pid=
program_pid=
cleanup() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fresh_server
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
# CPU seconds (user and system) of one process, and of the helpers.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
helper_ticks() {
  local total=0 pid comm name
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    [ "$pid" != "$1" ] || continue
    comm=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
    for name in ${helpers//,/ }; do
      if [[ $comm == "$name"* ]]; then total=$((total + $(ticks "$pid"))); break; fi
    done
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)
wine "$exe" >/dev/null 2>&1 &
program_pid=$!
wine "$driver" boxes 60000 "$title" 2 "$box" >/dev/null && wine "$driver" wait 20000 "$title" "Input simulator" >/dev/null ||
  { echo "the window or its boxes were not as expected"; exit 1; }
sleep 2
a=$(ticks "$program_pid") ha=$(helper_ticks "$program_pid")
sleep "$cpu"
b=$(ticks "$program_pid") hb=$(helper_ticks "$program_pid")
awk -v p=$((b - a)) -v h=$((hb - ha)) -v hz="$hz" -v s="$cpu" 'BEGIN {
  printf "korvanta.exe: %.3f s CPU over %d s (%.2f %% of one core); its helper processes %.3f s more (%.2f %%)\n",
         p / hz, s, 100 * p / hz / s, h / hz, 100 * h / hz / s }'
kill "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=

echo
echo "== the timer thread's lateness, Linux then Wine"
"$build/bench/timer_lateness_bench" 300
wine "$timers" 300
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
