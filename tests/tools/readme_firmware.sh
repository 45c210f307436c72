#!/usr/bin/env bash
# Runs the README's own-firmware commands as written: every shell block marked
# "<!-- readme-test: NAME -->", each in an empty folder, with the project's
# tools/ and the built program on PATH as the README says. Then a few cases of
# corvane-cc that the README only mentions.
set -u
: "${CORVANE_SOURCE:?source folder}" "${CORVANE_BUILD:?build folder}"
export PATH="$CORVANE_SOURCE/tools:$CORVANE_BUILD:$PATH"
WORK=$(mktemp -d /tmp/corvane-readme.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# block NAME: the lines of the fenced block after the marker.
block() {
  awk -v marker="<!-- readme-test: $1 -->" '
    $0 == marker { found = 1; next }
    found && !inside && /^```/ { inside = 1; next }
    inside && /^```/ { exit }
    inside { print }' "$CORVANE_SOURCE/README.md"
}

# check NAME TEXT...: runs the block; its output must hold every TEXT line.
check() {
  local name=$1 dir="$WORK/$1" script out code
  shift
  script=$(block "$name")
  if [ -z "$script" ]; then fail "README has no block $name"; return; fi
  mkdir "$dir"
  out=$(cd "$dir" && bash -e -c "$script" 2>&1)
  code=$?
  [ $code -eq 0 ] || fail "$name: exit status $code"
  for text in "$@"; do
    grep -qF -- "$text" <<< "$out" || fail "$name: output lacks '$text'"
  done
  if [ $failures -eq 0 ]; then echo "ok: $name"; else printf '%s\n' "$out"; fi
}

check c-firmware "Your name? Ada" "Hello, Ada!" "MSP simulation terminated."
for f in hello.elf hello.hex; do [ -s "$WORK/c-firmware/$f" ] || fail "c-firmware wrote no $f"; done
# The ELF file carries the debug information that a debugger reads.
if command -v llvm-readelf >/dev/null && ! llvm-readelf -S "$WORK/c-firmware/hello.elf" | grep -q '\.debug_info'; then
  fail "hello.elf has no DWARF information"
fi
check assembly-firmware "Hi from assembly" "exit status 7"
if [ -r "${CORVANE_MSP430MCU:-/usr/msp430}/include/msp430.h" ]; then
  check chip-firmware "wrote blink.elf and blink.hex"
  # Ten blinks, then main returns their count.
  if [ -f "$CORVANE_SOURCE/chip/bcs.cpp" ] && [ -f "$CORVANE_SOURCE/chip/timer_a.cpp" ]; then
    corvane -e -m msp430f149 "$WORK/chip-firmware/blink.elf" < /dev/null > /dev/null 2>&1
    code=$?
    [ $code -eq 10 ] && echo "ok: blink.elf runs" || fail "blink.elf: exit status $code, not 10"
  else
    echo "skipped: blink.elf's run needs the clock and Timer_A models (chip/bcs.cpp, chip/timer_a.cpp)"
  fi
else
  echo "skipped: chip-firmware needs Debian's msp430mcu"
fi

# corvane-cc itself: a compile error stops it with no image written; several
# sources with -o make one image.
mkdir "$WORK/cc" && cd "$WORK/cc" || exit 1
echo 'int main(void) { return missing; }' > broken.c
if corvane-cc broken.c > out.txt 2>&1; then fail "a compile error gave exit status 0"; fi
[ -e broken.elf ] || [ -e broken.hex ] && fail "a failed build left an image"
grep -q "error" out.txt || fail "the compiler's message is not shown"
printf '%s\n' 'int twice(int x);' 'int main(void) { return twice(21); }' > main.c
printf '%s\n' 'int twice(int x) { return 2 * x; }' > twice.c
if corvane-cc -o answer main.c twice.c > /dev/null && [ -s answer.elf ] && [ -s answer.hex ]; then
  corvane -e answer.elf > /dev/null 2>&1
  code=$?
  [ $code -eq 42 ] && echo "ok: two sources, one image" || fail "answer.elf exit status $code, not 42"
else
  fail "corvane-cc -o answer main.c twice.c"
fi

if [ $failures -eq 0 ]; then echo "all checks passed"; exit 0; fi
echo "$failures check(s) failed"
exit 1
