#!/usr/bin/env bash
# Measures pacing and unpaced speed of the whole program. Prints figures;
# asserts nothing.
#  1. burn40m.hex (about 40 million cycles) at -f 4000000: wall time (10 s
#     expected), reported MHz, and the host CPU time used while paced.
#  2. bench_compute.hex unpaced (-f 2000000000) for a few seconds, ended by
#     SIGINT as Ctrl-X would: the simulated cycles per second, to compare with
#     the cpu_step benchmark (build/bench/cpu_bench).
set -eu
build=${1:-build}
corvane=$build/corvane
secs=${SECS:-5}

totals() { grep -a 'Total:' | sed 's/^.*Total: //'; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# bash's time keyword gives wall, user and system seconds without extra tools.
TIMEFORMAT='%R s wall, %U s user, %S s sys'
{ time "$corvane" -f 4000000 "$build/firmware/burn40m.hex" > "$work/out" 2>/dev/null; } 2> "$work/time"
echo "paced 4 MHz:  $(totals < "$work/out")"
echo "              $(cat "$work/time")"

line=$(timeout -s INT "$secs" "$corvane" -f 2000000000 "$build/firmware/bench_compute.hex" 2>/dev/null | totals || true)
echo "unpaced:      $line"
cycles=$(echo "$line" | awk '{print $1}')
ms=$(echo "$line" | awk '{print $4}')
echo "              $(echo "$cycles / $ms / 1000" | bc -l | xargs printf '%.1f') M cycles/s of wall time"
