#!/usr/bin/env bash
# Soak: the demo firmware in a real terminal (tmux) for a long time under a
# random stream of keys and window resizes, then Ctrl-X.
#   bench/soak.sh [BUILD] [MINUTES] [SEED]      (defaults: build 10 random)
# The stream: printable text, editing and function keys, Enter (so the text
# runs as commands), Ctrl-B into the debugger with steps (Enter, Space) and
# breakpoints toggled at addresses (B ADDR, always toggled back), left with
# G, and resizes of the window. The text never holds an x, so no line can be
# the demo's exit command, and Ctrl-X only comes at the end.
# Checks: the process lives until Ctrl-X; its resident set (VmRSS, sampled
# every 2 s) stays flat; after a clear and a known command the screen is
# exactly what the firmware drew; the terminal settings are those from
# before the run; the exit code is 0. Prints the figures; exits non-zero
# when a check failed. Not part of make test: it runs for minutes.
set -u
build=$(cd "${1:-build}" && pwd) || exit 2
minutes=${2:-10}
seed=${3:-$((RANDOM * 32768 + RANDOM))}
export CORVANE=$build/corvane
fw=$build/firmware/demo.hex
[ -x "$CORVANE" ] && [ -f "$fw" ] || { echo "soak: build first (make build)"; exit 2; }
. "$(dirname "$0")/../tests/e2e/lib.sh"
RANDOM=$seed
seconds=$((minutes * 60))
sample_every=2
rss_allowed_kb=1024   # growth of the resident set that still counts as flat

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null; }
pick() { local a=("$@"); echo "${a[RANDOM % ${#a[@]}]}"; }

# Printable characters without x and X (and without the ones a shell or tmux
# would take specially when sent literally, which -l avoids anyway).
chars='abcdefghijklmnopqrstuvwyzABCDEFGHIJKLMNOPQRSTUVWYZ0123456789 ,.;:-_+=/()[]{}<>!?#$%&*@^~|'
commands=("help" "mul 1234 5678" "mul 65535 65535" "mul 0 7" "dump 1100 32" "dump FFF0 64" "dump 0200"
          "crc" "count 1" "count" "colors" "clear" "mul" "dump" "bogus" "count 0")
edit_keys=(Left Right Up Down Home End BSpace DC IC PPage NPage Tab Escape
           F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12)

random_text() {
  local n=$((1 + RANDOM % 12)) s="" i
  for ((i = 0; i < n; i++)); do s+=${chars:RANDOM % ${#chars}:1}; done
  printf '%s' "$s"
}

# A breakpoint toggled at ADDR in the debugger: up to four hex digits, and
# Enter when there are fewer (four end the entry by themselves).
toggle_breakpoint() {
  tmux_keys B
  tmux_keys -l -- "$1"
  [ ${#1} -lt 4 ] && tmux_keys Enter
}

declare -A sent=()
count() { sent[$1]=$(( ${sent[$1]:-0} + 1 )); }

debugger_visit() {
  tmux_keys C-b
  count ctrl_b
  sleep 0.2
  local n=$((1 + RANDOM % 6)) i addr
  for ((i = 0; i < n; i++)); do
    case $((RANDOM % 3)) in
      0) tmux_keys Enter; count step ;;
      1) tmux_keys Space; count step ;;
      2) addr=$(printf '%X' $((RANDOM * 2 % 65536))); addr=${addr:0:$((1 + RANDOM % 4))}
         toggle_breakpoint "$addr"; sleep 0.05; toggle_breakpoint "$addr"; count breakpoint_pair ;;
    esac
    sleep 0.05
  done
  tmux_keys G
  count go
}

resize() {
  local cols=$((20 + RANDOM % 181)) rows=$((5 + RANDOM % 56))
  tmux -L "$SOCK" resize-window -t e2e -x "$cols" -y "$rows" >/dev/null 2>&1
  count resize
}

tmux_start 80 24
tmux_run "bash -c 'echo \$\$ > $WORK/pid; exec $CORVANE $fw'"
wait_screen "corvane>" 20 || { fail "no prompt"; finish; }
pid=$(cat "$WORK/pid")
echo "soak: $minutes min, seed $seed, corvane pid $pid, load $(cut -d' ' -f1-3 /proc/loadavg)"

start=$SECONDS
next_sample=$start
samples=()
died=""
while ((SECONDS - start < seconds)); do
  if ((SECONDS >= next_sample)); then
    kb=$(rss_kb "$pid")
    if [ -z "$kb" ]; then died="after $((SECONDS - start)) s"; break; fi
    samples+=("$kb")
    next_sample=$((next_sample + sample_every))
  fi
  r=$((RANDOM % 100))
  if ((r < 40)); then
    tmux_keys -l -- "$(random_text)"; count text
  elif ((r < 62)); then
    tmux_keys "$(pick "${edit_keys[@]}")"; count edit_key
  elif ((r < 72)); then
    tmux_keys Enter; count enter
  elif ((r < 82)); then
    tmux_keys -l -- "$(pick "${commands[@]}")"; tmux_keys Enter; count command
  elif ((r < 88)); then
    debugger_visit
  elif ((r < 96)); then
    resize
  else
    sleep 0.5   # let output catch up now and then
  fi
  sleep 0.0$((RANDOM % 10))
done
elapsed=$((SECONDS - start))
[ -z "$died" ] && [ ! -d "/proc/$pid" ] && died="after $elapsed s"

# The end: back to 80 x 24, drop whatever line or count is going on, clear,
# and one command whose output is known.
tmux -L "$SOCK" resize-window -t e2e -x 80 -y 24 >/dev/null 2>&1
sleep 1
tmux_keys Escape; sleep 1.5; tmux_keys Escape; sleep 1.5
expected=$(printf 'corvane> mul 1234 5678\n1234 * 5678 = 7006652 (0x006AE9BC)\ncorvane>')
cursor() { tmux -L "$SOCK" display-message -p -t e2e '#{cursor_x} #{cursor_y}'; }
# Without a clear first: the command and its answer are the last rows that
# show, and the cursor waits after the new prompt.
tmux_keys -l "mul 1234 5678"; tmux_keys Enter; sleep 1.5
screen_before_clear=$(tmux_screen)
cursor_before_clear=$(cursor)
tmux_keys -l "clear"; tmux_keys Enter; sleep 1.5
tmux_keys -l "mul 1234 5678"; tmux_keys Enter; sleep 1.5
screen_now=$(tmux_screen)
cursor_now=$(cursor)
rss_end=$(rss_kb "$pid")
tmux_keys C-x
wait_file "$WORK/code" 20 || fail "Ctrl-X did not end the run"
totals=$(tmux_screen -S -50 | grep -F "Total:" | tail -n 1)

# Figures.
n=${#samples[@]}
if ((n > 0)); then
  first=${samples[0]} last=${samples[n - 1]} min=${samples[0]} max=${samples[0]}
  for kb in "${samples[@]}"; do ((kb < min)) && min=$kb; ((kb > max)) && max=$kb; done
  # Flat: the highest sample of the last quarter against the highest of the
  # first quarter (start-up allocations done by then).
  q=$(( n / 4 > 0 ? n / 4 : 1 ))
  early=0 late=0
  for ((i = 0; i < q; i++)); do ((samples[i] > early)) && early=${samples[i]}; done
  for ((i = n - q; i < n; i++)); do ((samples[i] > late)) && late=${samples[i]}; done
  growth=$((late - early))
else
  first=0 last=0 min=0 max=0 early=0 late=0 growth=0
fi
keys_total=0
for k in "${!sent[@]}"; do keys_total=$((keys_total + sent[$k])); done
echo "soak figures:"
echo "  ran $elapsed s; $keys_total actions: $(for k in $(printf '%s\n' "${!sent[@]}" | sort); do printf '%s %d, ' "$k" "${sent[$k]}"; done | sed 's/, $//')"
echo "  RSS $n samples every ${sample_every}s: first $first KiB, min $min, max $max, last $last, at the end ${rss_end:-?}"
echo "  RSS early quarter max $early KiB, late quarter max $late KiB: growth $growth KiB (allowed $rss_allowed_kb)"
echo "  totals: ${totals:-none seen}"

[ -z "$died" ] && pass "process lived until Ctrl-X" || fail "process died $died"
((n > 0 && growth <= rss_allowed_kb)) && pass "resident set flat" || fail "resident set grew by $growth KiB"
# Rows as they show (trailing blanks dropped), numbered from 0.
rows_shown() { printf '%s\n' "$1" | sed 's/ *$//' | awk '{ print NR - 1 ": " $0 }' | grep -v ': $'; }
last_rows=$(rows_shown "$screen_before_clear" | tail -n 3)
prompt_row=$(tail -n 1 <<< "$last_rows" | cut -d: -f1)
if [ "$(cut -d' ' -f2- <<< "$last_rows")" = "$expected" ] && [ "$cursor_before_clear" = "9 $prompt_row" ]; then
  pass "after the soak, a command and its answer show at the bottom, cursor after the prompt"
else
  fail "end of the soak's screen differs (cursor $cursor_before_clear):"
  printf '%s\n' "$screen_before_clear"
fi
# After the clear every other row is blank: the rows that show are exactly these three.
shown=$(rows_shown "$screen_now")
if [ "$(cut -d' ' -f2- <<< "$shown")" = "$expected" ] &&
   [ "$cursor_now" = "9 $(tail -n 1 <<< "$shown" | cut -d: -f1)" ]; then
  pass "screen after clear and mul is exactly the firmware's"
else
  fail "screen after clear differs from the firmware's (cursor $cursor_now):"
  printf '%s\n' "$screen_now"
fi
[ "$(cat "$WORK/code" 2>/dev/null)" = 0 ] && pass "exit code 0" || fail "exit code $(cat "$WORK/code" 2>/dev/null)"
expect_stty_kept
finish
