#!/usr/bin/env bash
# The demo under wine in a terminal shows the same text screen as the POSIX
# build after the same keys: the banner, colours table, line editing, help,
# and the end of the run.
. "$(dirname "$0")/lib.sh"

fw="$FIRMWARE_DIR/demo.hex"
[ -f "$fw" ] || { echo "FAIL: $fw missing"; exit 1; }

# screen_after PROGRAM: the pane's text after a session with the demo.
screen_after() {
  tmux_start 80 24
  tmux_run "$1 $fw"
  wait_screen "corvane>" 30 || fail "no prompt from $1"
  tmux_keys "mul 6 7" Enter
  wait_screen "6 * 7 = 42" 10 || fail "mul: $(tmux_screen | tail -3)"
  tmux_keys "mul 9 9" Left Left BSpace 1 Enter
  wait_screen "1 * 9 = 9" 10 || fail "edit: $(tmux_screen | tail -3)"
  tmux_keys "colors" Enter
  sleep 0.5
  tmux_keys "help" Enter
  wait_screen "says goodbye" 10 || fail "help: $(tmux_screen | tail -3)"
  tmux_keys "dump 1100 40" Enter
  sleep 0.5
  tmux_keys "exit" Enter
  wait_file "$WORK/code" 30 || fail "exit did not end the run of $1"
  [ "$(cat "$WORK/code")" = 0 ] || fail "exit code $(cat "$WORK/code") from $1"
  expect_stty_kept
  tmux_screen | same_but_totals
  tmux -L "$SOCK" kill-server >/dev/null 2>&1
  sleep 0.2
}

screen_after "$CORVANE_HOST" > "$WORK/posix.txt"
screen_after "$WINE_RUN" > "$WORK/wine.txt"
if cmp -s "$WORK/posix.txt" "$WORK/wine.txt"; then
  pass "the same text screen as the POSIX build ($(grep -c . "$WORK/wine.txt") rows with text)"
else
  fail "the screens differ (< POSIX, > wine):"
  diff "$WORK/posix.txt" "$WORK/wine.txt"
fi
grep -q "MSP simulation terminated." "$WORK/wine.txt" && pass "totals shown" || fail "no totals: $(cat "$WORK/wine.txt")"
finish
