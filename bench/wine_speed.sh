#!/usr/bin/env bash
# Runs the bench firmware (firmware/bench/bench_compute.c, 3000 rounds) and
# the assembly loop (bench/mixed.s, 5 x 65,536 rounds) unpaced with the
# 64-bit Windows build under wine, with the translator and with --no-jit, the
# way bench/vs_mspdebug.sh runs the host's program. Every run is pinned to
# the core CPU (5) when taskset is there, in a private prefix whose one wine
# server is started first, unpinned, and kept for all runs. Prints the
# median wall and CPU time (user + system) of RUNS runs (5) of each, and the
# translator's speed-up in CPU time. Asserts nothing.
#   bench/wine_speed.sh [WINBUILD [BUILD]]   (build-win64, build)
set -eu
winbuild=${1:-build-win64}
build=${2:-build}
runs=${RUNS:-5}
exe=$winbuild/corvane.exe
pin=()
command -v taskset > /dev/null && pin=(taskset -c "${CPU:-5}")
command -v wine > /dev/null || { echo "wine not installed"; exit 2; }
[ -f "$exe" ] || { echo "missing $exe (make windows)"; exit 2; }
images=("compute:$build/firmware/bench_compute_peer.hex" "mixed:$build/bench/mixed_peer.hex")
for img in "${images[@]}"; do
  [ -f "${img#*:}" ] || { echo "missing ${img#*:} (make build)"; exit 2; }
done

export WINEPREFIX=${WINEPREFIX:-$PWD/$winbuild/wine-prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p30 </dev/null >/dev/null 2>&1 || true
wineboot -i >/dev/null 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT

# Wall and CPU seconds of one run of a command, output discarded.
seconds() {
  local TIMEFORMAT='%R %U %S' t
  t=$( { time "$@" > /dev/null 2>&1; } 2>&1 ) || true
  echo "$t" | awk '{printf "%.3f %.3f\n", $1, $2 + $3}'
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# What a start of the program alone costs (a run that ends at once).
starts=() starts_cpu=()
for ((i = 0; i < runs; i++)); do
  read -r w c < <(seconds "${pin[@]}" wine "$exe" --help)
  starts+=("$w") starts_cpu+=("$c")
done
printf 'start    wine %s --help %6.3f s wall %6.3f s CPU\n' "$exe" "$(median "${starts[@]}")" \
  "$(median "${starts_cpu[@]}")"

for img in "${images[@]}"; do
  name=${img%%:*}
  hex=${img#*:}
  ours=() ours_cpu=() blocks=() blocks_cpu=()
  for ((i = 0; i < runs; i++)); do
    read -r w c < <(seconds "${pin[@]}" wine "$exe" -f 2000000000 "$hex")
    ours+=("$w") ours_cpu+=("$c")
    read -r w c < <(seconds "${pin[@]}" wine "$exe" --no-jit -f 2000000000 "$hex")
    blocks+=("$w") blocks_cpu+=("$c")
  done
  a=$(median "${ours[@]}") ac=$(median "${ours_cpu[@]}")
  k=$(median "${blocks[@]}") kc=$(median "${blocks_cpu[@]}")
  printf '%-8s corvane.exe %6.3f s wall %6.3f s CPU, --no-jit %6.3f s wall %6.3f s CPU, translator %4.2fx CPU\n' \
    "$name" "$a" "$ac" "$k" "$kc" "$(echo "scale=3; $kc / $ac" | bc)"
done
