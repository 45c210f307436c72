#!/usr/bin/env bash
# A short run in a real terminal: what the screen shows, and the terminal's
# settings afterwards.
. "$(dirname "$0")/lib.sh"

fw="$WORK/hi.hex"
{ hex_words F800 40F2 0048 0077 40F2 0069 0077 4300; hex_words FFFE F800; hex_end; } > "$fw"

tmux_start 80 24
tmux_run "$CORVANE $fw"
wait_file "$WORK/code" 20 || fail "corvane did not finish"

expect_screen "This is Corvane v0.1"
expect_screen "Initializing MCU"
expect_screen "Loading HEX: $fw"
expect_screen "3 lines parsed, 16 bytes loaded."
expect_screen "{PC=F800}Running MCU simulation..."
expect_screen "HiPC out of bounds!"
expect_screen "0000 [_________] 0000 0000"
expect_screen "Total: 10 cycles in"
expect_screen "MSP simulation terminated."
[ "$(cat "$WORK/code")" = 0 ] && pass "exit code 0" || fail "exit code $(cat "$WORK/code")"
expect_stty_kept

# A failed initialisation restores the terminal too.
tmux_run "$CORVANE $WORK/missing.hex"
wait_file "$WORK/code" 20 || fail "corvane did not finish"
expect_screen "Can't open file $WORK/missing.hex!"
expect_screen "Error while initializing MCU!"
[ "$(cat "$WORK/code")" = 2 ] && pass "exit code 2" || fail "exit code $(cat "$WORK/code")"
expect_stty_kept

finish
