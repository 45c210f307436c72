#!/usr/bin/env bash
# Runs the bench firmware (firmware/bench/bench_compute.c, 3000 rounds) and
# the assembly loop (bench/mixed.s, 5 x 65,536 rounds) unpaced, the whole
# program as a user runs it, side by side with the MSP430 simulator of the
# mspdebug package when it is installed. Both images end by jumping to 0 and
# write their output without waiting for the serial flags, which that
# simulator does not model. Prints the median wall time of RUNS runs (3) of
# each and the ratio; asserts nothing.
#   bench/vs_mspdebug.sh [BUILD]
set -eu
build=${1:-build}
runs=${RUNS:-3}
corvane=$build/corvane
images=("compute:$build/firmware/bench_compute_peer.hex" "mixed:$build/bench/mixed_peer.hex")

for img in "${images[@]}"; do
  [ -f "${img#*:}" ] || { echo "missing ${img#*:} (make build)"; exit 2; }
done
have_peer=0
command -v mspdebug > /dev/null && have_peer=1

# Wall seconds of one run of a command, output discarded.
seconds() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" > /dev/null 2>&1 || true
  t1=$(date +%s%N)
  echo "scale=3; ($t1 - $t0) / 1000000000" | bc
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

for img in "${images[@]}"; do
  name=${img%%:*}
  hex=${img#*:}
  ours=()
  theirs=()
  for ((i = 0; i < runs; i++)); do
    ours+=("$(seconds "$corvane" -f 2000000000 "$hex")")
    if [ $have_peer = 1 ]; then
      theirs+=("$(seconds mspdebug -n -q sim "prog $hex" "setbreak 0" "run")")
    fi
  done
  cyc=$("$corvane" -f 2000000000 "$hex" 2>/dev/null | grep -a 'Total:' | awk '{print $2}')
  a=$(median "${ours[@]}")
  line=$(printf '%-8s corvane %6.3f s (%s cycles)' "$name" "$a" "$cyc")
  if [ $have_peer = 1 ]; then
    b=$(median "${theirs[@]}")
    line+=$(printf ', mspdebug sim %7.3f s, ratio %5.1fx' "$b" "$(echo "scale=3; $b / $a" | bc)")
  else
    line+=", mspdebug not installed"
  fi
  echo "$line"
done
