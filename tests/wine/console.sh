#!/usr/bin/env bash
# The .exe under wine as a person uses it: the debugger in a terminal, the
# run ended by Ctrl-X and by Ctrl-C with the console put back, a scripted run
# through pipes with the same output as the POSIX build, and a stop signal.
. "$(dirname "$0")/lib.sh"

fw="$FIRMWARE_DIR/demo.hex"
[ -f "$fw" ] || { echo "FAIL: $fw missing"; exit 1; }

tmux_start 80 24
tmux_run "$WINE_RUN $fw"
wait_screen "corvane>" 30 || fail "no prompt"
tmux_keys C-b
wait_screen ";" 10 && pass "Ctrl-B shows the state display" || fail "no state display: $(tmux_screen | tail -4)"
tmux_keys Enter
sleep 0.3
tmux_keys g
sleep 0.3
tmux_keys "mul 2 3" Enter
wait_screen "2 * 3 = 6" 10 && pass "runs on after G" || fail "after G: $(tmux_screen | tail -4)"
tmux_keys C-x
wait_file "$WORK/code" 20 && pass "Ctrl-X ends the run" || fail "Ctrl-X did not end the run"
expect_screen "MSP simulation terminated."
[ "$(cat "$WORK/code")" = 0 ] && pass "exit code 0" || fail "exit code $(cat "$WORK/code")"
expect_stty_kept

# Wine turns a typed Ctrl-C into the console's Ctrl-C event.
tmux_run "$WINE_RUN $fw"
wait_screen "corvane>" 30 || fail "no prompt"
# Wine makes the terminal raw only once the console's input is first read,
# which may come after the prompt; a Ctrl-C typed before that is the
# terminal's own and kills wine outright.
tty=$(tmux -L "$SOCK" display-message -p -t e2e '#{pane_tty}')
for _ in $(seq 50); do
  stty -F "$tty" -a 2>/dev/null | grep -q -- '-isig' && break
  sleep 0.1
done
tmux_keys C-c
wait_file "$WORK/code" 20 && pass "Ctrl-C ends the run" || fail "Ctrl-C did not end the run"
expect_screen "MSP simulation terminated."
[ "$(cat "$WORK/code")" = 0 ] && pass "exit code 0 after Ctrl-C" || fail "exit code $(cat "$WORK/code")"
expect_stty_kept
tmux_keys "echo after-the-run" Enter
wait_screen "after-the-run" 5 && pass "the shell takes typed lines again" || fail "shell: $(tmux_screen | tail -3)"

# What the terminal showed before the run stays in it: the rows that the
# run's output scrolls away go to the terminal's history.
tmux_keys "clear; echo before-the-run; $WINE_RUN $WORK/missing.hex; echo \$? > $WORK/code2" Enter
wait_file "$WORK/code2" 20 || fail "the failed start did not end"
[ "$(cat "$WORK/code2")" = 2 ] && pass "failed start: exit code 2" || fail "failed start: exit code $(cat "$WORK/code2")"
history=$(tmux_screen -S -100)
grep -q "^before-the-run" <<< "$history" && pass "earlier output kept" || fail "earlier output lost: $history"
grep -q "Error while initializing MCU!" <<< "$history" && pass "failed start reported" || fail "no message: $history"

# A scripted run through pipes prints what the POSIX build prints.
keys=$'mul 6 7\rdump 1100 20\rexit\r'
printf '%s' "$keys" | "$CORVANE_HOST" "$fw" > "$WORK/posix.out" 2> "$WORK/posix.err"
posix_code=$?
printf '%s' "$keys" | $WINE_RUN "$fw" > "$WORK/wine.out" 2> "$WORK/wine.err"
wine_code=$?
[ "$wine_code" = "$posix_code" ] && pass "piped run exit code $wine_code" || fail "exit code $wine_code, POSIX $posix_code"
if cmp -s <(same_but_totals < "$WORK/posix.out") <(same_but_totals < "$WORK/wine.out"); then
  pass "piped output as the POSIX build's ($(wc -c < "$WORK/wine.out") bytes)"
else
  fail "piped output differs:"; diff <(same_but_totals < "$WORK/posix.out") <(same_but_totals < "$WORK/wine.out") | head -20
fi
cmp -s "$WORK/posix.err" "$WORK/wine.err" && pass "standard error as the POSIX build's" || fail "stderr: $(cat "$WORK/wine.err")"

# SIGINT (Ctrl-C to wine) ends a run that would never end, with the totals.
forever="$WORK/forever.hex"
{ hex_words F800 3FFF; hex_words FFFE F800; hex_end; } > "$forever"
$WINE_RUN "$forever" < /dev/null > "$WORK/int.out" 2>&1 &
pid=$!
for ((i = 0; i < 300; i++)); do grep -q "Running MCU simulation" "$WORK/int.out" 2>/dev/null && break; sleep 0.1; done
kill -INT "$pid"
wait "$pid"
code=$?
[ "$code" = 0 ] && pass "SIGINT: exit code 0" || fail "SIGINT: exit code $code"
grep -q "^Total: [0-9]* cycles" "$WORK/int.out" && grep -q "MSP simulation terminated." "$WORK/int.out" \
  && pass "SIGINT: totals printed" || fail "SIGINT: $(cat "$WORK/int.out")"

# With -e the exit code tells that Ctrl-C ended the run: 128 + SIGINT.
$WINE_RUN -e "$forever" < /dev/null > "$WORK/int-e.out" 2>&1 &
pid=$!
for ((i = 0; i < 300; i++)); do grep -q "Running MCU simulation" "$WORK/int-e.out" 2>/dev/null && break; sleep 0.1; done
kill -INT "$pid"
wait "$pid"
code=$?
[ "$code" = 130 ] && pass "SIGINT with -e: exit code 130" || fail "SIGINT with -e: exit code $code"
finish
