#!/usr/bin/env bash
# What the trace and the cycle profile cost a running firmware; prints
# figures, asserts nothing.
#   bench/observe_overhead.sh [BUILD] [RUNS]
# Two workloads for 400,000,000 cycles at a clock far above what the host
# reaches, so nothing sleeps: bench_compute (recursion, CRC and sorting, a
# call every 30 instructions) and bench_calls (small functions called in a
# loop and a recursive fib, a call every 13 instructions). Per workload the
# rate of the totals line without anything, with --profile, with --profile
# and --no-jit (the block engine), and with --trace-last (a ring of 100,000
# lines, compute only).
set -u
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

rate() { sed -n 's/.*(\([0-9.]*\) MIPS.*/\1/p'; }
run() { "$build/corvane" -f 2000000000 -c 400000000 "$@" </dev/null 2>/dev/null | rate; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "?" }'; }

for name in compute calls; do
  fw=$build/firmware/bench_$name.elf
  for ((i = 1; i <= runs; i++)); do
    plain=$(run "$fw")
    profile=$(run --profile "$out/profile.out" "$fw")
    engine=$(run --no-jit --profile "$out/profile.out" "$fw")
    line="$name run $i: plain ${plain} MHz, --profile ${profile} MHz ($(ratio "$plain" "$profile")x the time),"
    line="$line --no-jit --profile ${engine} MHz ($(ratio "$plain" "$engine")x)"
    if [ "$name" = compute ]; then
      trace=$(run --trace "$out/trace.txt" --trace-last 100000 "$fw")
      line="$line, --trace-last ${trace} MHz"
    fi
    echo "$line"
  done
done
