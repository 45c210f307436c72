# Shared helpers of the end-to-end tests: HEX images from words, and a private
# tmux server with one pane in which commands run as a person would run them.
set -u

: "${CORVANE:?path of the corvane binary}"
WORK=$(mktemp -d /tmp/corvane-e2e.XXXXXX)
SOCK="corvane-e2e-$$"
trap 'tmux -L "$SOCK" kill-server >/dev/null 2>&1; sleep 0.2; rm -rf "$WORK" 2>/dev/null' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
finish() {
  if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
  echo "$failures check(s) failed"; exit 1
}

# hex_record ADDR BYTE... : one data record (ADDR and bytes as hex without 0x).
hex_record() {
  local addr=$((16#$1)); shift
  local n=$# sum line b
  sum=$(( n + (addr >> 8) + (addr & 255) ))
  line=$(printf ':%02X%04X00' "$n" "$addr")
  for b in "$@"; do line+=$(printf '%02X' $((16#$b))); sum=$((sum + 16#$b)); done
  printf '%s%02X\n' "$line" $(( (256 - sum % 256) % 256 ))
}

# hex_words ADDR WORD... : a record of little-endian words.
hex_words() {
  local addr=$1; shift
  local bytes=() w
  for w in "$@"; do bytes+=("${w:2:2}" "${w:0:2}"); done
  hex_record "$addr" "${bytes[@]}"
}

hex_end() { echo ":00000001FF"; }

# tmux_start COLS ROWS: a private server with a shell in a pane of that size.
tmux_start() {
  tmux -L "$SOCK" -f /dev/null new-session -d -s e2e -x "$1" -y "$2" \
    "env -i PATH=$PATH TERM=screen HOME=$WORK HISTFILE=/dev/null bash --norc --noprofile"
  tmux -L "$SOCK" set-option -t e2e status off >/dev/null
  tmux -L "$SOCK" resize-window -t e2e -x "$1" -y "$2" >/dev/null 2>&1 || true
  sleep 0.3
}

tmux_keys() { tmux -L "$SOCK" send-keys -t e2e "$@"; }
tmux_screen() { tmux -L "$SOCK" capture-pane -p -t e2e "$@"; }

# tmux_run CMD: runs CMD in the pane between two stty snapshots; the exit code
# lands in $WORK/code. Returns at once; use wait_file.
tmux_run() {
  rm -f "$WORK/code" "$WORK/stty.before" "$WORK/stty.after"
  tmux_keys "clear; stty -g > $WORK/stty.before; $1; echo \$? > $WORK/code.tmp; stty -g > $WORK/stty.after; mv $WORK/code.tmp $WORK/code" Enter
}

# wait_file PATH SECONDS
wait_file() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do [ -e "$1" ] && return 0; sleep 0.1; done
  return 1
}

# wait_screen TEXT SECONDS: until the pane shows TEXT.
wait_screen() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do tmux_screen | grep -qF -- "$1" && return 0; sleep 0.1; done
  return 1
}

expect_screen() {
  if tmux_screen | grep -qF -- "$1"; then pass "screen shows '$1'"; else fail "screen lacks '$1'"; tmux_screen; fi
}

expect_stty_kept() {
  if [ -s "$WORK/stty.before" ] && cmp -s "$WORK/stty.before" "$WORK/stty.after"; then
    pass "terminal settings as before"
  else
    fail "terminal settings changed: $(cat "$WORK/stty.before" 2>/dev/null) -> $(cat "$WORK/stty.after" 2>/dev/null)"
  fi
}
