#!/usr/bin/env bash
# The demo under wine in a terminal shows the same text screen as the POSIX
# build after the same keys: the banner, colours table, line editing, help,
# and the end of the run; so do the terminal scenes (wrapping, cursor moves,
# erase, autowrap off, form feed, hostile bytes, echoed keys), scene by scene.
. "$(dirname "$0")/lib.sh"

fw="$FIRMWARE_DIR/demo.hex"
[ -f "$fw" ] || { echo "FAIL: $fw missing"; exit 1; }

# screen_after PROGRAM FILE: the pane's text after a session with the demo.
screen_after() {
  tmux_start 80 24
  tmux_run "$1 $fw"
  wait_screen "corvane>" 30 || fail "no prompt from $1"
  tmux_keys "mul 6 7" Enter
  wait_screen "6 * 7 = 42" 10 || fail "mul: $(tmux_screen | tail -3)"
  tmux_keys "mul 9 9" Left Left BSpace 1 Enter
  wait_screen "1 * 9 = 9" 10 || fail "edit: $(tmux_screen | tail -3)"
  # ESC drops the line, Up recalls the last one, Delete takes the character
  # under the cursor.
  tmux_keys "mul 5 5"
  sleep 0.2
  tmux_keys Escape
  sleep 0.3
  tmux_keys "mul 2 2" Enter
  wait_screen "2 * 2 = 4" 10 || fail "ESC: $(tmux_screen | tail -3)"
  tmux_keys Up Left Delete 3 Enter
  wait_screen "2 * 3 = 6" 10 || fail "Up, Delete: $(tmux_screen | tail -3)"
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
  tmux_screen | same_but_totals > "$2"
  tmux -L "$SOCK" kill-server >/dev/null 2>&1
  sleep 0.2
}

screen_after "$CORVANE_HOST" "$WORK/posix.txt"
screen_after "$WINE_RUN" "$WORK/wine.txt"
if cmp -s "$WORK/posix.txt" "$WORK/wine.txt"; then
  pass "the same text screen as the POSIX build ($(grep -c . "$WORK/wine.txt") rows with text)"
else
  fail "the screens differ (< POSIX, > wine):"
  diff "$WORK/posix.txt" "$WORK/wine.txt"
fi
grep -q "MSP simulation terminated." "$WORK/wine.txt" && pass "totals shown" || fail "no totals: $(cat "$WORK/wine.txt")"

scenes="$FIRMWARE_DIR/vt_scenes.hex"
# scenes_after PROGRAM FILE: the text screen after each scene, one block each.
scenes_after() {
  local n out=$2
  tmux_start 80 24
  tmux_run "$1 $scenes"
  wait_screen "scene 1 done" 30 || fail "scene 1 not shown by $1"
  for n in 2 3 4 5 6; do
    { echo "== scene $((n - 1))"; tmux_screen; } >> "$out"
    tmux_keys x
    wait_screen "scene $n done" 10 || fail "scene $n not shown by $1"
  done
  { echo "== scene 6"; tmux_screen; } >> "$out"
  tmux_keys x
  wait_screen "echo>" 10 || fail "echo scene not shown by $1"
  tmux_keys "hi" Left Delete
  sleep 0.5
  { echo "== echo"; tmux_screen; } >> "$out"
  tmux_keys C-x
  wait_file "$WORK/code" 20 || fail "Ctrl-X did not end the run of $1"
  { echo "== end"; tmux_screen | same_but_totals; } >> "$out"
  tmux -L "$SOCK" kill-server >/dev/null 2>&1
  sleep 0.2
}

scenes_after "$CORVANE_HOST" "$WORK/posix-scenes.txt"
scenes_after "$WINE_RUN" "$WORK/wine-scenes.txt"
if cmp -s "$WORK/posix-scenes.txt" "$WORK/wine-scenes.txt"; then
  pass "every terminal scene shows the same text as under the POSIX build"
else
  fail "the scenes differ (< POSIX, > wine):"
  diff "$WORK/posix-scenes.txt" "$WORK/wine-scenes.txt"
fi
finish
