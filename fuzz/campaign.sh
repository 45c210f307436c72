#!/usr/bin/env bash
# A fuzzing campaign: every fuzz target of the build at once, for MINUTES of
# wall time, in libFuzzer's fork mode over all cores (each target gets cores
# in proportion to its share in targets.conf). Afterwards each target's seed
# corpus in fuzz/corpus/ is replaced by a minimised merge of itself and what
# the campaign found, and a table shows per target: executions, executions
# per second, coverage (edges, features) and findings (crash, leak, timeout
# and out-of-memory inputs, kept under BUILD/fuzz/campaign/TARGET/artifacts/).
#   fuzz/campaign.sh BUILD MINUTES [TARGET...]
# CORES (default: all) sets the number of processes in all.
# Exits non-zero when a target found something.
# The body is one block, read whole before it runs, so that editing this file
# during a campaign does not change the running one.
{
set -u
build=$(cd "${1:?build directory}" && pwd) || exit 2
minutes=${2:?minutes}
shift 2
src=$(cd "$(dirname "$0")" && pwd)
. "$src/targets.sh"
fuzz_chosen "$build" "$@"
cores=${CORES:-$(nproc)}
seconds=$((minutes * 60))
[ "$seconds" -gt 0 ] || { echo "MINUTES must be a positive whole number"; exit 2; }

out="$build/fuzz/campaign"
total_share=0
for t in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$t" ] || { echo "missing $build/fuzz/fuzz_$t (make fuzz)"; exit 2; }
  fuzz_settings "$t"
  total_share=$((total_share + share))
done

# Cores in proportion to the shares: whole parts first, then one more each
# for the largest remainders, at least one per target.
declare -A jobs pids remainder
given=0
for t in "${targets[@]}"; do
  fuzz_settings "$t"
  jobs[$t]=$(( cores * share / total_share ))
  remainder[$t]=$(( cores * share % total_share ))
  given=$((given + jobs[$t]))
done
for t in $(for t in "${targets[@]}"; do echo "${remainder[$t]} $t"; done | sort -rn | cut -d' ' -f2); do
  [ "$given" -lt "$cores" ] || break
  jobs[$t]=$((jobs[$t] + 1))
  given=$((given + 1))
done
for t in "${targets[@]}"; do [ "${jobs[$t]}" -ge 1 ] || jobs[$t]=1; done

echo "campaign: ${#targets[@]} targets, ${minutes} min, $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for t in "${targets[@]}"; do
  fuzz_settings "$t"
  w="$out/$t"
  rm -rf "$w"
  mkdir -p "$w/corpus" "$w/artifacts"
  seeds=()
  [ -d "$src/corpus/$t" ] && seeds=("$src/corpus/$t")
  echo "  $t: ${jobs[$t]} processes, max_len $max_len ${options[*]}"
  # Fork mode goes on after a finding and keeps every failing input. Each
  # target is a process group of its own, its jobs included, so that an
  # interrupted campaign leaves nothing running.
  (cd "$w" && exec setsid "$build/fuzz/fuzz_$t" -fork="${jobs[$t]}" -ignore_crashes=1 -ignore_timeouts=1 \
     -ignore_ooms=1 -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
     -artifact_prefix="$w/artifacts/" "${options[@]}" "$w/corpus" "${seeds[@]}" > "$w/fuzz.log" 2>&1) &
  pids[$t]=$!
done
stop() {
  local pass t
  for pass in 1 2; do
    for t in "${targets[@]}"; do kill -TERM -- "-${pids[$t]}" 2>/dev/null; done
    sleep 1
  done
  echo "campaign interrupted"
  exit 130
}
trap stop INT TERM
for t in "${targets[@]}"; do wait "${pids[$t]}"; done
trap - INT TERM

# Minimised seed corpora: a merge into a fresh directory replaces the old one.
for t in "${targets[@]}"; do
  fuzz_settings "$t"
  w="$out/$t"
  rm -rf "$w/merged"
  mkdir -p "$w/merged"
  seeds=()
  [ -d "$src/corpus/$t" ] && seeds=("$src/corpus/$t")
  before=$(find "${seeds[@]}" -type f 2>/dev/null | wc -l)
  if "$build/fuzz/fuzz_$t" -merge=1 -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 "${options[@]}" \
       "$w/merged" "${seeds[@]}" "$w/corpus" > "$w/merge.log" 2>&1 &&
     [ -n "$(ls -A "$w/merged")" ]; then
    rm -rf "$src/corpus/$t"
    mkdir -p "$src/corpus/$t"
    cp "$w/merged"/* "$src/corpus/$t/"
    echo "corpus $t: $before -> $(ls "$src/corpus/$t" | wc -l) inputs, $(cat "$src/corpus/$t"/* | wc -c) bytes"
  else
    echo "corpus $t: merge failed, kept as it was (see $w/merge.log)"
  fi
done

# The last status line of fork mode: "#RUNS: cov: N ft: N corp: N exec/s N ...".
echo
printf '%-14s %15s %10s %7s %8s  %s\n' target executions execs/s cov ft findings
found=0
for t in "${targets[@]}"; do
  w="$out/$t"
  line=$(grep -E '^#[0-9]+: cov: ' "$w/fuzz.log" | tail -n 1)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<< "$line")
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<< "$line")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<< "$line")
  findings=()
  for kind in crash leak timeout oom; do
    n=$(find "$w/artifacts" -name "$kind-*" | wc -l)
    [ "$n" -eq 0 ] || findings+=("$n $kind")
  done
  if [ ${#findings[@]} -gt 0 ]; then found=1; f=$(IFS=,; echo "${findings[*]}"); else f=none; fi
  printf '%-14s %15s %10s %7s %8s  %s\n' "$t" "${execs:-?}" "$(( ${execs:-0} / seconds ))" \
    "${cov:-?}" "${ft:-?}" "$f"
done
if [ $found -ne 0 ]; then
  echo
  echo "failing inputs:"
  find "$out"/*/artifacts -type f | sort
fi
exit $found
}
