#!/usr/bin/env bash
# Firmware output drawn in a real terminal: text and wrapping, cursor
# position, colours and erase, autowrap off, form feed, hostile bytes, and
# typed keys echoed back. Runs in an 80x24 window and in a wider one.
. "$(dirname "$0")/lib.sh"

fw="$FIRMWARE_DIR/vt_scenes.hex"
[ -f "$fw" ] || { echo "FAIL: $fw missing"; exit 1; }

row() { tmux_screen | sed -n "$(($1 + 1))p"; }
row_e() { tmux_screen -e | sed -n "$(($1 + 1))p"; }
expect_row() {  # ROW TEXT: row ROW (0-based) is exactly TEXT, trailing blanks aside
  local got; got=$(row "$1" | sed 's/ *$//')
  [ "$got" = "$2" ] && pass "row $1 is '$2'" || fail "row $1 is '$got', not '$2'"
}
expect_row_e() {  # ROW REGEX: the row with its colour sequences matches REGEX
  row_e "$1" | grep -qE -- "$2" && pass "row $1 matches $2" || fail "row $1 ($(row_e "$1" | cat -v)) does not match $2"
}
next_scene() { tmux_keys x; wait_screen "scene $1 done" 10 || fail "scene $1 not shown"; }

scenes() {
  local cols=$1
  SOCK="corvane-e2e-$$-$cols"   # a fresh server for each window size
  tmux_start "$cols" 24
  tmux_run "$CORVANE $fw"
  wait_screen "scene 1 done" 20 || fail "scene 1 not shown"
  line80=$(printf 'abcdefghijklmnopqrstuvwxyz%.0s' 1 2 3)ab
  expect_row 0 "first line"
  expect_row 1 "$line80"
  expect_row 2 "next line"

  next_scene 2
  expect_row 0 "top-left"
  expect_row 4 "         X"

  next_scene 3
  expect_row_e 0 '31m.*44m.*red on blue'
  # Columns 5-19 were erased by ESC[K but keep their yellow background.
  expect_row 1 "YYYYY"
  expect_row_e 1 '43mYYYYY {15}'
  expect_row_e 3 '32m.*green.*30m.*42mreversed'

  next_scene 4
  expect_row 0 "$(printf '0123456789%.0s' 1 2 3 4 5 6 7)012345678"
  expect_row 1 "after"

  next_scene 5
  expect_row 0 "after form feed"
  expect_row 1 "scene 5 done"

  next_scene 6
  expect_row 0 "←]0;HACKED|←[2A|←(B|☺⌂¢[31m|still-red"
  expect_row_e 0 '31m.*still-red'
  title=$(tmux -L "$SOCK" display -p -t e2e '#{pane_title}')
  [ "$title" != "HACKED" ] && pass "title untouched" || fail "firmware set the title"

  tmux_keys x
  wait_screen "echo>" 10 || fail "echo scene not shown"
  tmux_keys "hi" Left Delete
  wait_screen "echo> hi←[D⌂" 10 && pass "keys echoed" || fail "echo shows '$(row 0)'"
  # Shift-Tab arrives as Tab: the echo moves to the next tab stop.
  tmux_keys BTab "|"
  wait_screen "echo> hi←[D⌂    |" 10 && pass "Shift-Tab is Tab" || fail "echo shows '$(row 0)'"
  tmux_keys C-x
  wait_file "$WORK/code" 20 || fail "Ctrl-X did not end the run"
  expect_screen "MSP simulation terminated."
  [ "$(cat "$WORK/code")" = 0 ] && pass "exit code 0" || fail "exit code $(cat "$WORK/code")"
  expect_stty_kept
  tmux -L "$SOCK" kill-server
}

scenes 80
scenes 132
finish
