#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, all at once, each on its own
# corpus (grown under BUILD/fuzz/corpus/) seeded from fuzz/corpus/.
#   fuzz/run.sh BUILD SECONDS [TARGET...]
# Without targets it runs every fuzz_* executable that BUILD/fuzz holds, with
# the settings of targets.conf.
# Prints each target's executions; exits non-zero when a target found a
# failure (its input is saved as BUILD/fuzz/artifacts/TARGET-*).
set -u
build=${1:?build directory}
seconds=${2:?seconds per target}
shift 2
src=$(cd "$(dirname "$0")" && pwd)
. "$src/targets.sh"
fuzz_chosen "$build" "$@"

out="$build/fuzz"
mkdir -p "$out/artifacts" "$out/logs"
pids=()
for t in "${targets[@]}"; do
  exe="$out/fuzz_$t"
  [ -x "$exe" ] || { echo "missing $exe (make fuzz)"; exit 2; }
  mkdir -p "$out/corpus/$t"
  seeds=()
  [ -d "$src/corpus/$t" ] && seeds=("$src/corpus/$t")
  fuzz_settings "$t"
  "$exe" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" "${options[@]}" \
    "$out/corpus/$t" "${seeds[@]}" > "$out/logs/$t.log" 2>&1 &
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
