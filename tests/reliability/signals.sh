#!/usr/bin/env bash
# Signals in a real terminal. SIGINT, SIGTERM and SIGHUP end the run as
# Ctrl-X does (totals, closing line, exit 0); SIGQUIT and a fatal signal end
# the process by that signal. Either way the terminal is left as it was:
# the same stty settings, default colours, the cursor shown.
. "$(dirname "$0")/../e2e/lib.sh"

# mov.b #ch, &U0TXBUF for every byte of a text, from address $2 on; prints the
# address after it.
print_text() {
  local text=$1 addr=$((16#$2)) i ch
  for ((i = 0; i < ${#text}; i++)); do
    printf -v ch '%d' "'${text:i:1}"
    hex_words "$(printf '%04X' $addr)" 40F2 "$(printf '%04X' "$ch")" 0077 >> "$fw"
    addr=$((addr + 6))
  done
  printf '%04X' $addr
}

# quiet: red on blue, a mark, then a jump to itself. busy: the same, then an
# endless stream of X.
make_firmware() {
  fw="$WORK/$1.hex"
  : > "$fw"
  local end
  end=$(print_text $'\e[31;44m'"READY-$1" F800)
  if [ "$1" = quiet ]; then
    hex_words "$end" 3FFF >> "$fw"
  else
    hex_words "$end" 40F2 0058 0077 3FFC >> "$fw"
  fi
  hex_words FFFE F800 >> "$fw"
  hex_end >> "$fw"
}
make_firmware quiet
make_firmware busy

# The shell's own output after the run: drawn in default colours?
check_colours_reset() {
  tmux_keys "clear; echo DONE-\$((6*7))" Enter
  if ! wait_screen "DONE-42" 10; then fail "$1: shell did not answer"; return; fi
  local line
  line=$(tmux_screen -e | grep -F 'DONE-42' | grep -vF 'echo')
  if [[ "$line" == *$'\e'* ]]; then fail "$1: colours not reset: $(printf '%q' "$line")"
  else pass "$1: colours reset"; fi
}

check_cursor_shown() {
  local flag
  flag=$(tmux -L "$SOCK" display -p -t e2e '#{cursor_flag}')
  [ "$flag" = 1 ] && pass "$1: cursor shown" || fail "$1: cursor hidden"
}

# run_with_signal FIRMWARE SIGNAL EXPECTED_CODE
run_with_signal() {
  local name=$1 sig=$2 want=$3 what="$1 firmware, SIG$2"
  rm -f "$WORK/pid"
  local args="$WORK/$name.hex" mark="READY-$name"
  # The busy mark scrolls away at once; its stream shows that it runs.
  [ "$name" = busy ] && args="-f 100000 $args" && mark=XXXXXXXXXXXXXXXX
  tmux_run "ulimit -c 0; sh -c 'echo \$\$ > $WORK/pid; exec $CORVANE $args'"
  if ! wait_file "$WORK/pid" 10 || ! wait_screen "$mark" 20; then
    fail "$what: the run did not start"; tmux_screen
    [ -s "$WORK/pid" ] && kill -s KILL "$(cat "$WORK/pid")" 2>/dev/null
    wait_file "$WORK/code" 5
    return
  fi
  kill -s "$sig" "$(cat "$WORK/pid")"
  if ! wait_file "$WORK/code" 20; then
    fail "$what: did not end"; kill -s KILL "$(cat "$WORK/pid")" 2>/dev/null; wait_file "$WORK/code" 5; return
  fi
  local code
  code=$(cat "$WORK/code")
  [ "$code" = "$want" ] && pass "$what: exit code $code" || fail "$what: exit code $code, not $want"
  if [ "$want" = 0 ]; then
    expect_screen "MSP@"
    expect_screen "MSP simulation terminated."
  fi
  expect_stty_kept
  check_cursor_shown "$what"
  check_colours_reset "$what"
}

tmux_start 80 24
for fwname in quiet busy; do
  run_with_signal $fwname INT 0
  run_with_signal $fwname TERM 0
  run_with_signal $fwname HUP 0
  run_with_signal $fwname QUIT $((128 + 3))
  run_with_signal $fwname SEGV $((128 + 11))
done
finish
