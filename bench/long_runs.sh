#!/usr/bin/env bash
# Long runs, measured; prints figures and asserts nothing.
#   bench/long_runs.sh [BUILD] [SECONDS]
# 1. Paced past the 32-bit cycle wrap: 100 MHz for SECONDS (6e9 cycles in
#    60 s); the totals' rate against the request, memory over the run.
# 2. Printing without pause into a pipe, and into a terminal (tmux): memory
#    over the run.
# Memory is the resident set (VmRSS) sampled every few seconds. Each run ends
# with SIGTERM, which ends it as Ctrl-X does.
set -u
build=$(cd "${1:-build}" && pwd)
seconds=${2:-60}
export CORVANE=$build/corvane
. "$(dirname "$0")/../tests/e2e/lib.sh"
period=$(( seconds >= 20 ? 5 : 1 ))

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null; }

# sample PID: RSS every $period s for $seconds s; prints "first max last" (KiB).
sample() {
  local pid=$1 t first="" max=0 last=0 kb
  for ((t = period; t <= seconds; t += period)); do
    sleep "$period"
    kb=$(rss_kb "$pid")
    [ -n "$kb" ] || break
    [ -n "$first" ] || first=$kb
    ((kb > max)) && max=$kb
    last=$kb
  done
  echo "${first:-0} $max $last"
}

report_rss() {
  local first max last
  read -r first max last <<< "$2"
  printf '  %-22s RSS %d KiB after %ds, %d KiB at the end, %d KiB at most (growth %+d KiB)\n' \
    "$1" "$first" "$period" "$last" "$max" $((last - first))
}

# The totals line: cycles, ms and MHz.
report_totals() {
  local line want=$2
  line=$(grep -ao 'Total: [0-9]* cycles in [0-9]* ms ([0-9.]* MIPS, MSP@[0-9.]*MHz)' "$1" | tail -n 1)
  if [ -z "$line" ]; then echo "  no totals line"; return; fi
  echo "  $line"
  [ -n "$want" ] || return
  local cycles mhz
  cycles=$(sed 's/Total: \([0-9]*\) .*/\1/' <<< "$line")
  mhz=$(sed 's/.*MSP@\([0-9.]*\)MHz.*/\1/' <<< "$line")
  awk -v c="$cycles" -v m="$mhz" -v w="$want" 'BEGIN {
    printf "  %.2f x 2^32 cycles; rate %.3f MHz for %.3f requested: %+.3f%%\n", c / 4294967296, m, w, (m - w) / w * 100 }'
}

# A line of text sent without pause, forever: mov.b #c, &U0TXBUF per byte,
# then a jump back to the start.
print_fw="$WORK/print.hex"
make_print_firmware() {
  local text=$'corvane long run 0123456789 abcdefghijklmnopqrstuvwxyz\r\n' addr=$((16#F800)) i ch
  : > "$print_fw"
  for ((i = 0; i < ${#text}; i++)); do
    printf -v ch '%d' "'${text:i:1}"
    hex_words "$(printf '%04X' $addr)" 40F2 "$(printf '%04X' "$ch")" 0077 >> "$print_fw"
    addr=$((addr + 6))
  done
  local back=$(( ((16#F800 - (addr + 2)) / 2) & 0x3FF ))
  hex_words "$(printf '%04X' $addr)" "$(printf '%04X' $((0x3C00 | back)))" >> "$print_fw"
  hex_words FFFE F800 >> "$print_fw"
  hex_end >> "$print_fw"
}
make_print_firmware

echo "long runs of ${seconds}s ($build)"

echo "paced, 100 MHz (bench_compute.hex) into /dev/null:"
"$CORVANE" -f 100000000 "$build/firmware/bench_compute.hex" < /dev/null > "$WORK/paced.out" 2>&1 &
pid=$!
rss=$(sample $pid)
kill -TERM $pid; wait $pid
report_totals "$WORK/paced.out" 100
report_rss "memory:" "$rss"

echo "printing into a pipe (4 MHz):"
"$CORVANE" "$print_fw" < /dev/null 2>&1 > >(wc -c > "$WORK/pipe.count") &
pid=$!
rss=$(sample $pid)
kill -TERM $pid; wait $pid
sleep 0.5
echo "  $(cat "$WORK/pipe.count") bytes through the pipe"
report_rss "memory:" "$rss"

echo "printing into a terminal (tmux 80x24, 4 MHz):"
tmux_start 80 24
tmux_run "sh -c 'echo \$\$ > $WORK/pid; exec $CORVANE $print_fw'"
if wait_file "$WORK/pid" 10 && wait_screen "corvane long run" 10; then
  pid=$(cat "$WORK/pid")
  rss=$(sample "$pid")
  kill -TERM "$pid"
  wait_file "$WORK/code" 20
  tmux_screen -S -30 > "$WORK/tmux.screen"
  report_totals "$WORK/tmux.screen" ""
  report_rss "memory:" "$rss"
else
  echo "  the run did not start in tmux"
fi
