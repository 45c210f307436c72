#!/usr/bin/env bash
# What a connected gdb costs a running firmware; prints figures, asserts nothing.
#   bench/gdb_overhead.sh [BUILD] [RUNS]
# burn40m (40,000,000 cycles) at a clock far above what the host reaches, so
# nothing sleeps: the rate of the totals line without -g, and with -g while
# gdb continues to the end (the totals count from the continue on).
set -u
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
fw=$build/firmware/burn40m
gdb=$("$(dirname "$0")/../tools/build-gdb.sh" --check 2>/dev/null) || { echo "no msp430-elf-gdb (tools/build-gdb.sh)"; exit 0; }
port=$((20000 + $$ % 20000))

rate() { sed -n 's/.*(\([0-9.]*\) MIPS.*/\1/p'; }

for ((i = 1; i <= runs; i++)); do
  plain=$("$build/corvane" -f 2000000000 "$fw.hex" </dev/null 2>/dev/null | rate)
  out=$(mktemp)
  "$build/corvane" -f 2000000000 -g "$port" "$fw.hex" </dev/null >"$out" 2>/dev/null &
  pid=$!
  sleep 0.2
  "$gdb" -nx --batch "$fw.elf" -ex "target remote 127.0.0.1:$port" -ex continue >/dev/null 2>&1
  wait "$pid"
  with=$(rate <"$out")
  rm -f "$out"
  echo "run $i: without gdb ${plain} MHz, with gdb attached ${with} MHz"
done
