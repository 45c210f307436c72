#!/usr/bin/env bash
# Run limits in a real terminal: the totals at the cycle limit, the time limit
# within 100 ms, the exit status, and the terminal's settings afterwards.
. "$(dirname "$0")/lib.sh"

loop="$WORK/loop.hex"
{ hex_words F800 3FFF; hex_words FFFE F800; hex_end; } > "$loop"   # JMP $, 2 cycles
timed="$WORK/timed"
cat > "$timed" <<EOF
#!/usr/bin/env bash
s=\$(date +%s%N); "\$@"; c=\$?; e=\$(date +%s%N)
echo \$(( (e - s) / 1000000 )) > "$WORK/wall"; exit \$c
EOF
chmod +x "$timed"

tmux_start 80 24

# total_ms: the milliseconds of the totals line on the screen.
total_ms() { tmux_screen | sed -n 's/.*Total: [0-9]* cycles in \([0-9]*\) ms.*/\1/p' | tail -n 1; }

expect_code() {
  [ "$(cat "$WORK/code")" = "$1" ] && pass "exit code $1" || fail "exit code $(cat "$WORK/code"), not $1"
}

tmux_run "$CORVANE -c 400000 $loop"
wait_file "$WORK/code" 20 || fail "corvane did not finish"
expect_screen "Total: 400000 cycles in"
expect_screen "Cycle limit reached."
expect_screen "MSP simulation terminated."
expect_code 0
expect_stty_kept

# An odd limit: the last JMP passes it by one cycle.
tmux_run "$CORVANE -e --cycles 1000001 -f 100000000 $loop"
wait_file "$WORK/code" 20 || fail "corvane did not finish"
expect_screen "Total: 1000002 cycles in"
expect_code 124
expect_stty_kept

for limit in 0.5 0.2; do
  want=$(awk -v s="$limit" 'BEGIN { print s * 1000 }')
  tmux_run "$timed $CORVANE -e -t $limit $loop"
  wait_file "$WORK/code" 20 || fail "corvane did not finish"
  expect_screen "Time limit reached."
  expect_code 124
  ms=$(total_ms)
  if [ -n "$ms" ] && [ "$ms" -ge "$want" ] && [ "$ms" -lt $((want + 100)) ]; then
    pass "-t $limit: totals show $ms ms"
  else
    fail "-t $limit: totals show '${ms}' ms"
  fi
  wall=$(cat "$WORK/wall")
  [ "$wall" -ge "$want" ] && [ "$wall" -lt $((want + 500)) ] && pass "-t $limit: $wall ms in all" ||
    fail "-t $limit: $wall ms in all"
  expect_stty_kept
done

# The demo waits for keys: the time limit ends it with the screen as it was.
tmux_run "$CORVANE -e -t 0.7 $FIRMWARE_DIR/demo.hex"
wait_file "$WORK/code" 20 || fail "corvane did not finish"
expect_screen "corvane>"
expect_screen "MSP simulation terminated."
expect_code 124
expect_stty_kept

# Keys from a pipe while the screen is a terminal: Up recalls the line, and
# the time limit ends the demo that waits for more.
tmux_run "printf 'mul 3 4\\r\\e[A\\rmul 2 5\\r' | $CORVANE -e -t 1 $FIRMWARE_DIR/demo.hex"
wait_file "$WORK/code" 20 || fail "corvane did not finish"
n=$(tmux_screen | grep -c '3 \* 4 = 12')
[ "$n" = 2 ] && pass "Up from the pipe recalls the line" || fail "'3 * 4 = 12' shown $n times"
expect_screen "2 * 5 = 10"
expect_code 124
expect_stty_kept

finish
