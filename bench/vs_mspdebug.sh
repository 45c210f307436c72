#!/usr/bin/env bash
# Runs the bench firmware (firmware/bench/bench_compute.c, 3000 rounds) and
# the assembly loop (bench/mixed.s, 5 x 65,536 rounds) unpaced, the whole
# program as a user runs it, side by side with the MSP430 simulator of the
# mspdebug package when it is installed. Both images end by jumping to 0 and
# write their output without waiting for the serial flags, which that
# simulator does not model. Prints the median wall time of RUNS runs (5) of
# each and the ratio, and the same for the CPU time (user + system), which a
# busy machine disturbs less; the same for Corvane's block engine alone
# (--no-jit). Every run is pinned to the core CPU (5) when taskset is there.
# Asserts nothing.
#   bench/vs_mspdebug.sh [BUILD]
set -eu
build=${1:-build}
runs=${RUNS:-5}
pin=()
command -v taskset > /dev/null && pin=(taskset -c "${CPU:-5}")
corvane=$build/corvane
images=("compute:$build/firmware/bench_compute_peer.hex" "mixed:$build/bench/mixed_peer.hex")

for img in "${images[@]}"; do
  [ -f "${img#*:}" ] || { echo "missing ${img#*:} (make build)"; exit 2; }
done
have_peer=0
command -v mspdebug > /dev/null && have_peer=1

# Wall and CPU seconds of one run of a command, output discarded.
seconds() {
  local TIMEFORMAT='%R %U %S' t
  t=$( { time "$@" > /dev/null 2>&1; } 2>&1 ) || true
  echo "$t" | awk '{printf "%.3f %.3f\n", $1, $2 + $3}'
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

for img in "${images[@]}"; do
  name=${img%%:*}
  hex=${img#*:}
  ours=() ours_cpu=() blocks=() blocks_cpu=() theirs=() theirs_cpu=()
  for ((i = 0; i < runs; i++)); do
    read -r w c < <(seconds "${pin[@]}" "$corvane" -f 2000000000 "$hex")
    ours+=("$w") ours_cpu+=("$c")
    read -r w c < <(seconds "${pin[@]}" "$corvane" --no-jit -f 2000000000 "$hex")
    blocks+=("$w") blocks_cpu+=("$c")
    if [ $have_peer = 1 ]; then
      read -r w c < <(seconds "${pin[@]}" mspdebug -n -q sim "prog $hex" "setbreak 0" "run")
      theirs+=("$w") theirs_cpu+=("$c")
    fi
  done
  cyc=$("$corvane" -f 2000000000 "$hex" 2>/dev/null | grep -a 'Total:' | awk '{print $2}')
  a=$(median "${ours[@]}") ac=$(median "${ours_cpu[@]}")
  k=$(median "${blocks[@]}") kc=$(median "${blocks_cpu[@]}")
  line=$(printf '%-8s corvane %6.3f s wall %6.3f s CPU (%s cycles), --no-jit %6.3f s wall %6.3f s CPU' \
    "$name" "$a" "$ac" "$cyc" "$k" "$kc")
  if [ $have_peer = 1 ]; then
    b=$(median "${theirs[@]}") bc_=$(median "${theirs_cpu[@]}")
    line+=$(printf ', mspdebug sim %7.3f s wall %7.3f s CPU, ratio %5.1fx wall %5.1fx CPU' \
      "$b" "$bc_" "$(echo "scale=3; $b / $a" | bc)" "$(echo "scale=3; $bc_ / $ac" | bc)")
    line+=$(printf ' (--no-jit %5.1fx CPU)' "$(echo "scale=3; $bc_ / $kc" | bc)")
  else
    line+=", mspdebug not installed"
  fi
  echo "$line"
done
