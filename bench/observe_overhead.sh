#!/usr/bin/env bash
# What the trace and the cycle profile cost a running firmware; prints
# figures, asserts nothing.
#   bench/observe_overhead.sh [BUILD] [RUNS]
# bench_compute for 400,000,000 cycles at a clock far above what the host
# reaches, so nothing sleeps: the rate of the totals line without anything,
# with --profile, and with --trace-last (a ring of 100,000 lines).
set -u
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
fw=$build/firmware/bench_compute.elf
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

rate() { sed -n 's/.*(\([0-9.]*\) MIPS.*/\1/p'; }
run() { "$build/corvane" -f 2000000000 -c 400000000 "$@" "$fw" </dev/null 2>/dev/null | rate; }

for ((i = 1; i <= runs; i++)); do
  plain=$(run)
  profile=$(run --profile "$out/profile.out")
  trace=$(run --trace "$out/trace.txt" --trace-last 100000)
  echo "run $i: plain ${plain} MHz, --profile ${profile} MHz, --trace-last ${trace} MHz" \
       "(profile $(awk -v a="$plain" -v b="$profile" 'BEGIN { printf "%.1f", a / b }')x the time)"
done
