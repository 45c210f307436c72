#!/usr/bin/env bash
# The demo through a window's life: the screen after the window grows,
# shrinks and narrows, after a stop from outside and a resume on a cleared
# screen, and the colours of the prompt and of the colour table. Every check
# compares the captured pane, cell by cell, with an expected screen.
. "$(dirname "$0")/lib.sh"

fw="$FIRMWARE_DIR/demo.hex"
[ -f "$fw" ] || { echo "FAIL: $fw missing"; exit 1; }

# ---- the expected screen ---------------------------------------------------
# A buffer of W = min(80, columns) by rows cells that text is written into as
# the demo writes it: wrapping at W (a line end right after the wrap adds no
# row), scrolling at the bottom, and adapting to a new size by the rules of
# the screen model (more rows: blank ones below; fewer rows: rows below the
# cursor go first, then rows at the top; a narrower W cuts the rows).

E_W=0 E_H=0 E_X=0 E_Y=0 E_PENDING=0
E_ROWS=()

blank_row() { printf '%*s' "$E_W" ''; }

exp_start() {  # COLS ROWS: a blank screen, the cursor top left
  E_W=$(($1 < 80 ? $1 : 80)) E_H=$2 E_X=0 E_Y=0 E_PENDING=0
  E_ROWS=()
  local y
  for ((y = 0; y < E_H; y++)); do E_ROWS+=("$(blank_row)"); done
}

exp_next_row() {
  E_X=0
  if ((E_Y + 1 < E_H)); then
    E_Y=$((E_Y + 1))
  else
    E_ROWS=("${E_ROWS[@]:1}" "$(blank_row)")
  fi
}

exp_put() {  # TEXT: characters at the cursor
  local text=$1 i r
  for ((i = 0; i < ${#text}; i++)); do
    r=${E_ROWS[E_Y]}
    E_ROWS[E_Y]="${r:0:E_X}${text:i:1}${r:E_X+1}"
    E_PENDING=0
    E_X=$((E_X + 1))
    if ((E_X >= E_W)); then exp_next_row; E_PENDING=1; fi
  done
}

exp_newline() {  # CR LF
  if ((E_PENDING)); then E_PENDING=0; else exp_next_row; fi
}

exp_resize() {  # COLS ROWS
  local w=$(($1 < 80 ? $1 : 80)) h=$2 keep last from y rows=()
  keep=$((E_H < h ? E_H : h))
  last=$((E_Y > keep - 1 ? E_Y : keep - 1))
  from=$((last - h + 1 > 0 ? last - h + 1 : 0))
  for ((y = 0; y < h; y++)); do
    if ((from + y < E_H)); then
      rows+=("$(printf '%-*s' "$w" "${E_ROWS[from + y]:0:w}")")
    else
      rows+=("$(printf '%*s' "$w" '')")
    fi
  done
  E_ROWS=("${rows[@]}")
  E_W=$w E_H=$h E_Y=$((E_Y - from)) E_X=$((E_X < w - 1 ? E_X : w - 1))
}

PROMPT="corvane> "
exp_command() {  # COMMAND OUTPUT-LINE...: typed at the prompt, answered, prompt again
  exp_put "$1"; exp_newline; shift
  local l
  for l in "$@"; do exp_put "$l"; exp_newline; done
  exp_put "$PROMPT"
}

mul_line() { printf '%d * %d = %d (0x%08X)' "$1" "$2" $(($1 * $2)) $(($1 * $2)); }

# ---- the pane --------------------------------------------------------------

pane_cursor() { tmux -L "$SOCK" display -p -t e2e '#{cursor_x},#{cursor_y}'; }
pane_size() { tmux -L "$SOCK" display -p -t e2e '#{pane_width}x#{pane_height}'; }

expected_text() { local r; for r in "${E_ROWS[@]}"; do printf '%s\n' "$r"; done | sed 's/ *$//'; }

# expect_pane WHAT: within a few seconds the pane shows exactly the expected
# screen, every row and the cursor.
expect_pane() {
  local i want got
  want=$(expected_text; echo "cursor $E_X,$E_Y")
  for ((i = 0; i < 100; i++)); do
    got=$(tmux_screen | sed 's/ *$//'; echo "cursor $(pane_cursor)")
    [ "$got" = "$want" ] && { pass "$1"; return 0; }
    sleep 0.1
  done
  fail "$1: the pane differs from the expected screen (< pane, > expected)"
  diff <(echo "$got") <(echo "$want") | head -40
  return 1
}

resize() {  # COLS ROWS
  tmux -L "$SOCK" resize-window -t e2e -x "$1" -y "$2"
  local i
  for ((i = 0; i < 50; i++)); do [ "$(pane_size)" = "$1x$2" ] && break; sleep 0.1; done
  exp_resize "$1" "$2"
}

type_command() {  # COMMAND OUTPUT-LINE...: as exp_command, typed into the pane
  tmux_keys -l "$1"
  tmux_keys Enter
  exp_command "$@"
}

# The colours of the pane's cells, from capture-pane -e: one line per row,
# one "fg/bg" word per cell, "d" for the terminal's default colour.
pane_colours() {
  tmux_screen -e -N | perl -CS -ne '
    chomp; my ($fg, $bg) = ("d", "d"); my @cells;
    while (length) {
      if (s/^\e\[([0-9;]*)m//) {
        my @p = split /;/, $1; @p = (0) unless @p;
        while (@p) {
          my $v = shift @p;
          if ($v == 0) { ($fg, $bg) = ("d", "d") }
          elsif ($v >= 30 && $v <= 37) { $fg = $v - 30 }
          elsif ($v == 39) { $fg = "d" }
          elsif ($v >= 40 && $v <= 47) { $bg = $v - 40 }
          elsif ($v == 49) { $bg = "d" }
          elsif ($v >= 90 && $v <= 97) { $fg = $v - 90 + 8 }
          elsif ($v >= 100 && $v <= 107) { $bg = $v - 100 + 8 }
          elsif ($v == 38 || $v == 48) { my $k = shift @p; my $n = $k == 5 ? shift @p : join(":", splice(@p, 0, 3));
                                         if ($v == 38) { $fg = "x$n" } else { $bg = "x$n" } }
        }
      } elsif (s/^\e[^a-zA-Z]*[a-zA-Z]//) {
      } else { s/^(.)//s; push @cells, "$fg/$bg" }
    }
    print join(" ", @cells), "\n";'
}

# expect_colours WHAT ROW COL COUNT FG/BG: COUNT cells from (COL, ROW) all
# show those colours.
expect_colours() {
  local what=$1 row=$2 col=$3 n=$4 want=$5 got
  got=$(pane_colours | sed -n "$((row + 1))p" | tr ' ' '\n' | sed -n "$((col + 1)),$((col + n))p" | sort -u | tr '\n' ' ')
  if [ "$got" = "$want " ]; then pass "$what: $want"; else fail "$what: $got instead of $want"; fi
}

# The process running in the pane (a child of its shell).
pane_child() {
  local shell_pid p
  shell_pid=$(tmux -L "$SOCK" display -p -t e2e '#{pane_pid}')
  local stat fields
  for p in /proc/[0-9]*; do
    stat=$(cat "$p/stat" 2>/dev/null) || continue
    read -r -a fields <<< "${stat##*) }"  # after the name, which may hold spaces
    [ "${fields[1]}" = "$shell_pid" ] && { echo "${p#/proc/}"; return 0; }
  done
  return 1
}

# start_demo COLS ROWS: the demo in a fresh pane, its screen cleared.
start_demo() {
  SOCK="corvane-e2e-$$-$1x$2-$RANDOM"
  tmux_start "$1" "$2"
  rm -f "$WORK/stty.before" "$WORK/stty.after"
  tmux_keys "stty -g > $WORK/stty.before; clear; $CORVANE $fw" Enter
  wait_screen "corvane>" 20 || fail "no prompt"
  tmux_keys clear Enter
  exp_start "$1" "$2"
  exp_put "$PROMPT"
  expect_pane "cleared demo screen at $1x$2"
}

end_demo() {
  tmux_keys C-x
  wait_screen "MSP simulation terminated." 20 || fail "Ctrl-X did not end the run"
  tmux_keys "stty -g > $WORK/stty.tmp; mv $WORK/stty.tmp $WORK/stty.after" Enter
  wait_file "$WORK/stty.after" 10 || fail "the shell did not come back"
  expect_stty_kept
  tmux -L "$SOCK" kill-server
}

# ---- scroll, then grow; grow, then shrink ----------------------------------

start_demo 80 24
for i in $(seq 1 14); do type_command "mul $i $i" "$(mul_line "$i" "$i")"; done
expect_pane "14 commands scrolled the screen"
resize 80 30
expect_pane "grown to 30 rows after scrolling: rows kept, blank rows below"
type_command "mul 9 9" "$(mul_line 9 9)"
expect_pane "output after growing continues below the prompt"
resize 80 20
expect_pane "shrunk to 20 rows: the prompt row stays, rows scroll out at the top"
type_command "mul 3 4" "$(mul_line 3 4)"
expect_pane "output after shrinking"
end_demo

start_demo 80 24
for i in 1 2 3; do type_command "mul $i 7" "$(mul_line "$i" 7)"; done
resize 100 34
expect_pane "grown to 100x34 without scrolling"
resize 80 12
expect_pane "shrunk to 12 rows: rows below the cursor go"
type_command "mul 5 5" "$(mul_line 5 5)"
expect_pane "output after growing and shrinking"
end_demo

# ---- 80 -> 60 -> 100 columns while the demo writes -------------------------

counting="Counting seconds of 4,000,000 cycles (assumes -f 4000000); a key stops."
start_demo 80 24
tmux_keys -l "count 4"
tmux_keys Enter
exp_put "count 4"; exp_newline; exp_put "$counting"; exp_newline
wait_screen "Elapsed: 1 s" 20 || fail "count does not count"
resize 60 24
wait_screen "Elapsed: 2 s" 20 || fail "count stopped at 60 columns"
resize 100 24
wait_screen "Done." 20 || fail "count did not end"
exp_put "Elapsed: 4 s"; exp_newline; exp_put "Done."; exp_newline; exp_put "$PROMPT"
expect_pane "count across 80, 60 and 100 columns: the long line cut at 60, the rest in place"
long=$(printf 'z%.0s' $(seq 1 60))
type_command "$long" "Unknown command: $long (help lists the commands)"
expect_pane "a long line at 100 columns wraps at 80"
resize 60 24
type_command "$long" "Unknown command: $long (help lists the commands)"
expect_pane "the same line at 60 columns wraps at 60"
end_demo

# ---- stop from outside, clear, resume ---------------------------------------

start_demo 80 24
type_command "mul 6 7" "$(mul_line 6 7)"
tmux_keys -l "mul 1"  # half a command line
exp_put "mul 1"
expect_pane "before the stop"
pid=$(pane_child) || fail "no corvane process in the pane"
kill -TSTP "$pid"
wait_screen "Stopped" 10 && pass "stopped from outside" || fail "no stop"
tmux_keys "clear; fg" Enter
expect_pane "after clear and fg the screen is repainted from the model"
tmux_keys -l "2 3"
tmux_keys Enter
exp_command "2 3" "$(mul_line 12 3)"
expect_pane "the command line goes on after the resume"
# Ctrl-Z reaches the firmware as a key (the demo ignores it), it stops nothing.
tmux_keys C-z
sleep 0.3
tmux_screen | grep -q Stopped && fail "Ctrl-Z stopped the run" || pass "Ctrl-Z is a key"
type_command "mul 2 2" "$(mul_line 2 2)"
expect_pane "after Ctrl-Z"
# A stop while the demo writes: the count goes on in its place.
tmux_keys -l "count 3"
tmux_keys Enter
exp_put "count 3"; exp_newline; exp_put "$counting"; exp_newline
wait_screen "Elapsed: 1 s" 20 || fail "count does not count"
kill -TSTP "$pid"
wait_screen "Stopped" 10 && pass "stopped while counting" || fail "no stop while counting"
tmux_keys "clear; fg" Enter
wait_screen "Done." 20 || fail "count did not end after the resume"
exp_put "Elapsed: 3 s"; exp_newline; exp_put "Done."; exp_newline; exp_put "$PROMPT"
expect_pane "the count ends in its place after a stop and resume"
end_demo

# ---- colours: black background is the terminal's own -----------------------

start_demo 80 24
expect_colours "prompt" 0 0 8 "2/d"
expect_colours "space after the prompt" 0 8 1 "d/d"
tmux_keys colors Enter
exp_put colors; exp_newline
exp_put "bg\\fg   black   red     green   yellow  blue    magenta cyan    white"; exp_newline
names=(black red green yellow blue magenta cyan white)
for bg in 0 1 2 3 4 5 6 7; do
  row=$(printf '%-8s' "${names[bg]}")
  for fg in 0 1 2 3 4 5 6 7; do row+="  3$fg;4$bg "; done
  exp_put "$row"; exp_newline
done
exp_put "$PROMPT"
expect_pane "colour table"
for bg in 0 1 2 3 4 5 6 7; do
  for fg in 0 1 2 3 4 5 6 7; do
    if [ "$bg" = 0 ]; then want_bg=d; else want_bg=$bg; fi
    if [ "$bg$fg" = 07 ]; then want_fg=d; else want_fg=$fg; fi
    expect_colours "cell 3$fg;4$bg" $((2 + bg)) $((8 + 8 * fg)) 8 "$want_fg/$want_bg"
  done
done
expect_colours "prompt after the table" 10 0 8 "2/d"
end_demo

finish
