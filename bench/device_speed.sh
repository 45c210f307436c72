#!/usr/bin/env bash
# Device mode against the specified chip on the same compiled workload:
# bench_device_loop (msp430f149, a 1 kHz timer request, MCLK 1, 4 and
# 8 MHz) against bench_run_loop, measured back to back in one process RUNS
# times; prints the median ratio of each clock and its spread. Pairs of short
# measurements keep a host that changes speed from tilting the ratio.
#   bench/device_speed.sh [BUILD] [RUNS]   (CPU=N pins to that core)
set -u
build=$(cd "${1:-build}" && pwd)
runs=${2:-15}
cpu=${CPU:-0}
rate() { sed -n 's/.*instructions=\([0-9.]*\)\([kMG]\)\/s.*/\1 \2/p' | awk '{ print $1 * ($2 == "G" ? 1000 : $2 == "k" ? 0.001 : 1) }'; }
for mhz in 1 4 8; do
  ratios=()
  for ((i = 1; i <= runs; i++)); do
    out=$(taskset -c "$cpu" "$build/bench/cpu_bench" --benchmark_min_time=0.2 \
          --benchmark_filter="run_loop/compute\$|device_loop/compute_${mhz}MHz" 2>/dev/null)
    plain=$(grep '^bench_run_loop' <<<"$out" | rate)
    dev=$(grep '^bench_device_loop' <<<"$out" | rate)
    ratios+=("$(awk -v a="$dev" -v b="$plain" 'BEGIN { printf "%.3f", a / b }')")
  done
  printf '%s\n' "${ratios[@]}" | sort -n |
    awk -v mhz="$mhz" '{ r[NR] = $1 } END { printf "MCLK %d MHz: device mode at %.0f%% of the speed without -m (median of %d, %.0f-%.0f%%)\n", mhz, 100 * r[int((NR + 1) / 2)], NR, 100 * r[1], 100 * r[NR] }'
done
