#!/usr/bin/env bash
# Measures how long 200 KiB of firmware output takes to show: into a pipe, into
# a file, and in a terminal (tmux, 80x24). Prints figures; asserts nothing.
set -eu
build=${1:-build}
corvane=$build/corvane
fw=$build/firmware/print_200k.hex
freq=2000000000   # unpaced: the time measured is the program's own
work=$(mktemp -d)
trap 'tmux -L corvane-speed kill-server >/dev/null 2>&1; rm -rf "$work"' EXIT

now() { date +%s.%N; }
span() { echo "$2 - $1" | bc -l | xargs printf '%.3f'; }

t0=$(now); "$corvane" -f $freq "$fw" 2>/dev/null | cat > "$work/pipe.txt"; t1=$(now)
echo "pipe:     $(span "$t0" "$t1") s, $(wc -c < "$work/pipe.txt") bytes"
t0=$(now); "$corvane" -f $freq "$fw" > "$work/file.txt" 2>/dev/null; t1=$(now)
echo "file:     $(span "$t0" "$t1") s"
strace -c -f -o "$work/strace.txt" "$corvane" -f $freq "$fw" > /dev/null 2>&1 || true
[ -s "$work/strace.txt" ] && echo "writes into a file: $(awk '$NF=="write"{print $4}' "$work/strace.txt") calls"

tmux -L corvane-speed -f /dev/null new-session -d -s s -x 80 -y 24 "bash --norc --noprofile"
sleep 0.3
tmux -L corvane-speed send-keys -t s "t0=\$(date +%s.%N); $corvane -f $freq $fw; t1=\$(date +%s.%N); echo \"\$t0 \$t1\" > $work/tmux.txt" Enter
for _ in $(seq 600); do [ -s "$work/tmux.txt" ] && break; sleep 0.1; done
read -r t0 t1 < "$work/tmux.txt"
echo "terminal: $(span "$t0" "$t1") s (tmux 80x24)"
