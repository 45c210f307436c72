#!/usr/bin/env bash
# A window that shrinks and grows again: tmux brings rows of its history back
# into view, and the program draws its screen afresh over them, so what shows
# afterwards is the program's screen and typed text lands where it belongs.
. "$(dirname "$0")/lib.sh"

fw="$FIRMWARE_DIR/demo.hex"
[ -f "$fw" ] || { echo "FAIL: $fw missing"; exit 1; }

rows_shown() { tmux_screen | sed 's/ *$//'; }
cursor() { tmux -L "$SOCK" display-message -p -t e2e '#{cursor_x} #{cursor_y}'; }

tmux_start 80 24
tmux_run "$CORVANE $fw"
wait_screen "corvane>" 20 || fail "no prompt"
for i in 1 2 3; do tmux_keys "help" Enter; sleep 0.3; done
wait_screen "ADDR is always" 10 || fail "help not shown"

for size in "80 12" "60 30" "120 24" "80 24"; do
  read -r cols rows <<< "$size"
  tmux -L "$SOCK" resize-window -t e2e -x "$cols" -y "$rows"
  sleep 0.5
  tmux_keys "mul $cols $rows" Enter
  answer="$cols * $rows = $((cols * rows))"
  wait_screen "$answer" 10 || fail "no answer at ${cols}x$rows"
  sleep 0.3
  screen=$(rows_shown)
  read -r cx cy <<< "$(cursor)"
  # The cursor waits after a fresh prompt, its command and answer just above,
  # and every row below it is blank.
  prompt_row=$(sed -n "$((cy + 1))p" <<< "$screen")
  command_row=$(sed -n "$((cy - 1))p" <<< "$screen")
  answer_row=$(sed -n "${cy}p" <<< "$screen")
  below=$(sed -n "$((cy + 2)),\$p" <<< "$screen" | tr -d '\n')
  if [ "$prompt_row" = "corvane>" ] && [ "$cx" = 9 ] && [ "$command_row" = "corvane> mul $cols $rows" ] &&
     [ "${answer_row%% (*}" = "$answer" ] && [ -z "$below" ]; then
    pass "after the resize to ${cols}x$rows the screen is the program's"
  else
    fail "after the resize to ${cols}x$rows (cursor $cx,$cy):"
    tmux_screen
  fi
done

tmux_keys C-x
wait_file "$WORK/code" 20 || fail "Ctrl-X did not end the run"
expect_stty_kept
finish
