#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, all at once, each on its own
# corpus (grown under BUILD/fuzz/corpus/) seeded from fuzz/corpus/.
#   fuzz/run.sh BUILD SECONDS [TARGET...]
# Prints each target's executions; exits non-zero when a target found a
# failure (its input is saved as BUILD/fuzz/artifacts/TARGET-*).
set -u
build=${1:?build directory}
seconds=${2:?seconds per target}
shift 2
src=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(hex_load opt_parse term_putc keydecode cpu_step elf_load)

declare -A max_len=([cpu_step]=65568 [hex_load]=16384 [term_putc]=8192 [elf_load]=16384)
out="$build/fuzz"
mkdir -p "$out/artifacts" "$out/logs"
pids=()
for t in "${targets[@]}"; do
  exe="$out/fuzz_$t"
  [ -x "$exe" ] || { echo "missing $exe (make fuzz)"; exit 2; }
  mkdir -p "$out/corpus/$t"
  "$exe" -max_total_time="$seconds" -max_len="${max_len[$t]:-4096}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" \
    "$out/corpus/$t" "$src/corpus/$t" > "$out/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
bad=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$t.log")
  echo "fuzz $t: $status, ${execs:-?} executions in ${seconds}s"
  [ $status = ok ] || { tail -n 40 "$out/logs/$t.log"; bad=$((bad + 1)); }
done
echo "fuzz-smoke: $(( ${#targets[@]} - bad )) passed, $bad failed"
exit $failed
