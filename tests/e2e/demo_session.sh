#!/usr/bin/env bash
# The demo firmware used as a person would: typed commands, line editing with
# the arrow keys, the debugger entered with Ctrl-B and left with G, and exit.
. "$(dirname "$0")/lib.sh"

fw="$FIRMWARE_DIR/demo.hex"
[ -f "$fw" ] || { echo "FAIL: $fw missing"; exit 1; }

tmux_start 80 24
tmux_run "$CORVANE $fw"
wait_screen "corvane>" 20 || fail "no prompt"
expect_screen "Ctrl-X  ends the run"

tmux_keys "mul 6 7" Enter
wait_screen "6 * 7 = 42" 10 && pass "mul answers" || fail "mul: $(tmux_screen | tail -5)"

# Edit the line: "mul 9 9", Left twice, Backspace, type 1 -> "mul 1 9".
tmux_keys "mul 9 9" Left Left BSpace 1 Enter
wait_screen "1 * 9 = 9" 10 && pass "edited line runs" || fail "edit: $(tmux_screen | tail -5)"

tmux_keys C-b
wait_screen ";" 10 && pass "debugger shows the next instruction" || fail "no state display"
tmux_keys Enter
sleep 0.3
tmux_keys g
sleep 0.3
tmux_keys "mul 2 3" Enter
wait_screen "2 * 3 = 6" 10 && pass "runs on after G" || fail "after G: $(tmux_screen | tail -5)"

tmux_keys "exit" Enter
wait_file "$WORK/code" 20 || fail "exit did not end the run"
expect_screen "Goodbye."
expect_screen "MCU halted; no PC vector..."
expect_screen "MSP simulation terminated."
[ "$(cat "$WORK/code")" = 0 ] && pass "exit code 0" || fail "exit code $(cat "$WORK/code")"
expect_stty_kept
finish
