#!/usr/bin/env bash
# corvane-cc -mmcu: its device list against the simulator's, its errors, the
# vector tables of the stock images that the build made (firmware/stock/ into
# build/firmware/), the copy that #pragma vector needs, and runs of the
# images. Exit 77 (skipped) without msp430mcu.
set -u
: "${CORVANE_SOURCE:?source folder}" "${CORVANE_BUILD:?build folder}"
cc=$CORVANE_SOURCE/tools/corvane-cc
corvane=$CORVANE_BUILD/corvane
images=$CORVANE_BUILD/firmware
mcu_dir=${CORVANE_MSP430MCU:-/usr/msp430}
if [ ! -r "$mcu_dir/include/msp430.h" ]; then
  echo "skipped: Debian's msp430mcu is not installed ($mcu_dir/include/msp430.h)"
  exit 77
fi
tool() {
  local v
  for v in "" -19 -18 -17 -16 -15 -14; do
    command -v "$1$v" >/dev/null 2>&1 && { echo "$1$v"; return; }
  done
  echo "$1"
}
OBJDUMP=$(tool llvm-objdump)
NM=$(tool llvm-nm)
CLANG=$(tool clang)
DWARFDUMP=$(tool llvm-dwarfdump)
READELF=$(tool llvm-readelf)
WORK=$(mktemp -d /tmp/corvane-device-cc.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# sym ELF NAME: the symbol's address in decimal ("" when missing).
sym() {
  local h
  h=$("$NM" "$1" | awk -v s="$2" '$3 == s { print $1; exit }')
  [ -n "$h" ] && echo $((16#$h))
}
# word ELF ADDR: the little-endian word that the image holds at ADDR, in
# decimal: read from the file at the place of the section that holds it.
word() {
  local off
  off=$("$READELF" -S -W "$1" | sed 's/^ *\[ *[0-9]*\]//' | awk -v a="$(($2))" '
    $2 != "NOBITS" && NF >= 5 && $3 ~ /^[0-9a-f]+$/ {
      addr = hex($3); size = hex($5)
      if (addr > 0 && a >= addr && a + 2 <= addr + size) { print hex($4) + a - addr; exit }
    }
    function hex(h,   i, n) { n = 0; for (i = 1; i <= length(h); i++) n = n * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1; return n }')
  [ -n "$off" ] && od -An -tu2 -j "$off" -N2 "$1" | tr -d ' '
}
# vector MCU NAME: the address of the header's NAME_VECTOR for that device.
vector() {
  local macro
  macro=__MSP430$(tr a-z A-Z <<< "${1#msp430}")__
  local v
  v=$("$CLANG" --target=msp430 -E -dM -D"$macro" -isystem "$mcu_dir/include" -x c "$mcu_dir/include/msp430.h" |
      awk -v n="$2" '$1 == "#define" && $2 == n { $1 = ""; $2 = ""; print }' | tr -d ' ()u')
  echo $((0xFFE0 + v))
}

# ---- the device list ------------------------------------------------------
"$cc" -mmcu=help > cc_list.txt 2>&1 || fail "corvane-cc -mmcu=help: exit status $?"
if "$corvane" -m help > sim_list.txt 2>&1 && grep -qE '^msp430' sim_list.txt; then
  if diff <(grep -oE '\bmsp430[a-z0-9]+' cc_list.txt) <(grep -oE '\bmsp430[a-z0-9]+' sim_list.txt) > list.diff; then
    ok "corvane-cc's devices are corvane -m help's"
  else
    fail "corvane-cc -mmcu=help differs from corvane -m help:"; cat list.diff
  fi
else
  echo "skipped: corvane -m help lists no devices in this build, so the lists cannot be compared"
fi

# ---- errors ---------------------------------------------------------------
# expect_error NAME TEXT SOURCE_TEXT [ARGS...]: corvane-cc fails, says TEXT,
# writes no image.
expect_error() {
  local name=$1 text=$2 source=$3
  shift 3
  mkdir "$name"
  printf '%s\n' "$source" > "$name/$name.c"
  if (cd "$name" && "$cc" "$@" "$name.c" > out.txt 2>&1); then
    fail "$name: exit status 0"
  elif ! grep -qF -- "$text" "$name/out.txt"; then
    fail "$name: the message lacks '$text':"; cat "$name/out.txt"
  elif [ -e "$name/$name.elf" ] || [ -e "$name/$name.hex" ]; then
    fail "$name: an image was written"
  else
    ok "$name"
  fi
}
main_c='int main(void) { return 0; }'
known=$("$cc" -mmcu=help | tr '\n' ' ')
expect_error unknown-device "unknown device 'msp430f999'; the devices are: ${known% }" "$main_c" -mmcu=msp430f999
expect_error no-device-name "-mmcu= needs a device name" "$main_c" -mmcu=
CORVANE_MSP430MCU=$WORK/none expect_error no-msp430mcu "install the package msp430mcu" "$main_c" -mmcu=msp430f149
expect_error two-handlers "the vector at 0xFFEC (interrupt(12)) has 2 handlers: first, second" '#include <msp430.h>
__attribute__((interrupt(TIMERA0_VECTOR))) void first(void) {}
__attribute__((interrupt(TIMERA0_VECTOR))) void second(void) {}
int main(void) { return 0; }' -mmcu=msp430f149
expect_error odd-vector "interrupt(13): msp430f149 has the vectors 0 to 30" '
__attribute__((interrupt(13))) void odd(void) {}
int main(void) { return 0; }' -mmcu=msp430f149
expect_error beyond-table "interrupt(32): msp430f149 has the vectors 0 to 30" '
__attribute__((interrupt(32))) void beyond(void) {}
int main(void) { return 0; }' -mmcu=msp430f149
expect_error two-pragma-vectors "two-pragma-vectors.c:3: #pragma vector: give one vector per handler" '#include <msp430.h>

#pragma vector=PORT1_VECTOR,PORT2_VECTOR
__interrupt void ports(void) { P1IFG = 0; P2IFG = 0; }
int main(void) { return 0; }' -mmcu=msp430f149
expect_error variable-delay "__delay_cycles" '#include <msp430.h>
int main(void) { unsigned n = P1IN; __delay_cycles(n); return 0; }' -mmcu=msp430f149

# ---- #pragma vector: a copy, the source's name and lines ------------------
mkdir pragma && cd pragma || exit 1
mkdir inc
echo '#define BLINK 0x01' > inc/blink.h
cat > p.c <<'END'
#include <msp430.h>
#include "inc/blink.h"

#pragma vector = TIMERA0_VECTOR   // the handler of CCR0
__interrupt void blink(void)
{
  P1OUT ^= BLINK;
}

int main(void) { return 0; }
END
before=$(cksum < p.c)
if "$cc" -mmcu=msp430f149 -Werror p.c > out.txt 2>&1; then
  [ "$(cksum < p.c)" = "$before" ] || fail "pragma: the source was changed"
  v=$(word p.elf "$(vector msp430f149 TIMERA0_VECTOR)")
  [ "$v" = "$(sym p.elf blink)" ] && ok "pragma: the handler is in the vector" || fail "pragma: vector holds $v, blink is $(sym p.elf blink)"
  "$DWARFDUMP" --debug-line p.elf | grep -q '"p.c"' && ok "pragma: debug lines name p.c" ||
    fail "pragma: the line table does not name p.c"
else
  fail "pragma: build failed:"; cat out.txt
fi
sed -i 's/P1OUT ^= BLINK;/P1OUT ^= BLINK + undefined_name;/' p.c
"$cc" -mmcu=msp430f149 p.c > out.txt 2>&1
grep -q '^p\.c:7:[0-9]*: error' out.txt && ok "pragma: errors point at the source's line" ||
  { fail "pragma: the error is not reported at p.c:7:"; cat out.txt; }
cd "$WORK" || exit 1

# The family header included directly, ISR() of isr_compat.h, mspgcc's
# interrupt() of <signal.h>.
mkdir forms && cd forms || exit 1
cat > f.c <<'END'
#include <msp430x14x.h>
#include <isr_compat.h>
#include <signal.h>

ISR(TIMERA0, timer_a0) { P1OUT ^= BIT0; }
interrupt(PORT2_VECTOR) port2(void) { P2IFG = 0; }

int main(void) { return 0; }
END
if "$cc" -mmcu=msp430f149 -Werror f.c > out.txt 2>&1; then
  [ "$(word f.elf "$(vector msp430f149 TIMERA0_VECTOR)")" = "$(sym f.elf timer_a0)" ] &&
    [ "$(word f.elf "$(vector msp430f149 PORT2_VECTOR)")" = "$(sym f.elf port2)" ] &&
    ok "ISR() and interrupt() handlers are in their vectors" || fail "ISR() or interrupt(): vectors not filled"
else
  fail "forms: build failed:"; cat out.txt
fi
# TI's low-power intrinsics: LPM3 with GIE, and leaving any mode on return.
cat > lpm.c <<'END'
#include <msp430.h>
#pragma vector=PORT1_VECTOR
__interrupt void port1(void) { P1IFG = 0; __low_power_mode_off_on_exit(); }
int main(void) { WDTCTL = WDTPW + WDTHOLD; P1IE = 1; __low_power_mode_3(); return 0; }
END
if "$cc" -mmcu=msp430f149 -Werror lpm.c > out.txt 2>&1; then
  clear=$(sym lpm.elf __corvane_sr_clear)
  [ "$(word lpm.elf "$(vector msp430f149 PORT1_VECTOR)")" = "$(sym lpm.elf __corvane_isr_8)" ] &&
    "$OBJDUMP" -d --disassemble-symbols=port1 lpm.elf | grep -qP "bis\t#240, &$clear" &&
    "$OBJDUMP" -d --disassemble-symbols=main lpm.elf | grep -qP "bis\t#216, r2" &&
    ok "__low_power_mode_3 and __low_power_mode_off_on_exit" || fail "the low-power intrinsics' code"
else
  fail "lpm: build failed:"; cat out.txt
fi
# IAR's and TI's switch helpers and __no_init: outside what start-up clears.
cat > ti.c <<'END'
#include <msp430.h>
__no_init unsigned int boots;
volatile unsigned int ticks;
const unsigned int calibration __attribute__((section(".infoa"))) = 0x1234;
#pragma vector=TIMERA1_VECTOR
__interrupt void timer_a1(void)
{
  switch (__even_in_range(TAIV, 10)) {
  case 2: ticks++; break;
  case 10: break;
  default: _never_executed();
  }
}
int main(void) { WDTCTL = WDTPW + WDTHOLD; boots++; return 0; }
END
if "$cc" -mmcu=msp430f149 -Werror ti.c > out.txt 2>&1; then
  [ "$(sym ti.elf boots)" -ge "$(sym ti.elf __bss_end)" ] && [ "$(sym ti.elf ticks)" -lt "$(sym ti.elf __bss_end)" ] &&
    ok "__no_init stays out of .bss" || fail "__no_init: boots at $(sym ti.elf boots), .bss ends at $(sym ti.elf __bss_end)"
  # Information memory's data is kept, unreferenced, at its segment.
  [ "$(sym ti.elf calibration)" = $((0x1080)) ] && [ "$(word ti.elf 0x1080)" = $((0x1234)) ] &&
    ok "data for segment A of information memory" || fail "calibration at $(sym ti.elf calibration), not 0x1080"
else
  fail "ti: build failed:"; cat out.txt
fi
cd "$WORK" || exit 1

# ---- the vector tables of the stock images --------------------------------
# Rows: image, vector macro, handler, how the vector reaches it (direct, or
# stub: through an entry stub, since the image uses _on_exit intrinsics, or
# wakeup: through a stub that clears LPM4's bits on return).
rows='ta_blink_gcc TIMERA0_VECTOR timer_a0_isr stub
wdt_pragma WDT_VECTOR watchdog_timer stub
legacy_taiv TIMERA1_VECTOR timer_a1 stub
wakeup_gcc TIMERA0_VECTOR timer_a0 wakeup
intrinsics PORT1_VECTOR port1_isr direct
on_exit_nested TIMERA0_VECTOR outer_isr stub
on_exit_nested TIMERB0_VECTOR inner_isr stub'
for mcu in msp430f149 msp430f1232 msp430f169; do
  declare -A filled=()
  checked=0
  while read -r image macro handler how; do
    elf=$images/stock_${mcu}_$image.elf
    [ -f "$elf" ] || continue
    [ -n "${filled[$image]:-}" ] || filled[$image]=""
    addr=$(vector "$mcu" "$macro")
    filled[$image]+=" $addr"
    entry=$(word "$elf" "$addr")
    target=$(sym "$elf" "$handler")
    [ -n "$target" ] || { fail "$mcu $image: no $handler in the image"; continue; }
    if [ "$how" = direct ]; then
      [ "$entry" = "$target" ] || fail "$mcu $image: $macro holds $entry, not $handler ($target)"
      [ -z "$(sym "$elf" __corvane_sr_clear)" ] || fail "$mcu $image: stubs without _on_exit"
    else
      n=$((addr - 0xFFE0))
      [ "$entry" = "$(sym "$elf" __corvane_isr_$n)" ] || fail "$mcu $image: $macro holds $entry, not its stub"
      [ "$(word "$elf" "$(sym "$elf" __corvane_handler_$n)")" = "$target" ] ||
        fail "$mcu $image: the stub of $macro does not lead to $handler"
      # The stub applies both words to the SR that the interrupt saved.
      clear=$(sym "$elf" __corvane_sr_clear)
      set_=$(sym "$elf" __corvane_sr_set)
      stub=$("$OBJDUMP" -d --disassemble-symbols=__corvane_isr_$n "$elf")
      grep -qP "bic\t&$clear, 4\(r1\)" <<< "$stub" && grep -qP "bis\t&$set_, 4\(r1\)" <<< "$stub" &&
        grep -qP '\treti' <<< "$stub" || { fail "$mcu $image: the stub of $macro:"; echo "$stub"; }
      # Its words start as nothing to change, or LPM4's bits to clear.
      if [ "$how" = wakeup ]; then start="mov\t#240, &$clear"; else start="clr\t&$clear"; fi
      grep -qP "$start\$" <<< "$stub" || { fail "$mcu $image: the stub of $macro does not start with $start"; }
    fi
    "$OBJDUMP" -d --disassemble-symbols="$handler" "$elf" | grep -v '^$' | tail -1 | grep -qP '\treti' ||
      fail "$mcu $image: $handler does not end in RETI"
    checked=$((checked + 1))
  done <<< "$rows"
  # Every other vector is erased; the reset vector is the start-up code's.
  for image in "${!filled[@]}"; do
    elf=$images/stock_${mcu}_$image.elf
    for ((a = 0xFFE0; a < 0xFFFE; a += 2)); do
      [[ " ${filled[$image]} " == *" $a "* ]] && continue
      [ "$(word "$elf" $a)" = 65535 ] || fail "$mcu $image: vector $(printf %04X $a) is not erased"
    done
    [ "$(word "$elf" 0xFFFE)" = "$(sym "$elf" _start)" ] || fail "$mcu $image: the reset vector is not _start"
  done
  if [ $checked -gt 0 ]; then echo "ok: $mcu: $checked handlers checked"
  else echo "skipped: no stock images for $mcu (not in chip/device.cpp's table)"; fi
  unset filled
done

# Stock sources build without a warning.
quiet=0
for src in "$CORVANE_SOURCE"/firmware/stock/*.c; do
  if "$cc" -mmcu=msp430f149 -Werror -o quiet "$src" > out.txt 2>&1; then quiet=$((quiet + 1))
  else fail "$(basename "$src") with -Werror:"; cat out.txt; fi
done
[ $quiet -gt 0 ] && ok "$quiet stock sources build with -Werror"

# ---- runs -----------------------------------------------------------------
# run NAME STATUS ARGS...: corvane -e ARGS ends with STATUS and reports
# nothing on standard error but the limit.
run() {
  local name=$1 want=$2 code
  shift 2
  timeout 60 "$corvane" -e "$@" < /dev/null > "$name.out" 2> "$name.err"
  code=$?
  if [ $code -ne "$want" ]; then fail "$name: exit status $code, not $want:"; cat "$name.err"
  elif grep -vE '^(Cycle limit reached\.|PC out of bounds!)$' "$name.err" | grep -q .; then fail "$name: diagnostics:"; cat "$name.err"
  else ok "$name"; fi
}
# needs NAME FILE...: the run needs those peripheral models in the tree (bcs:
# the clocks).
needs() {
  local f
  for f in "${@:2}"; do
    [ -f "$CORVANE_SOURCE/chip/$f.cpp" ] || { echo "skipped: $1: no chip/$f.cpp in this tree"; return 1; }
  done
}
f149=$images/stock_msp430f149
run intrinsics-without-device 0 "$f149"_intrinsics.elf
if "$corvane" -m help > /dev/null 2>&1; then
  for mcu in msp430f149 msp430f1232 msp430f169; do
    [ -f "$images/stock_${mcu}_intrinsics.elf" ] && needs "intrinsics-$mcu" wdt &&
      run "intrinsics-$mcu" 0 -m $mcu "$images/stock_${mcu}_intrinsics.elf"
  done
  needs ta_blink bcs timer_a && run ta_blink-wakes-main 42 -m msp430f149 "$f149"_ta_blink_gcc.elf
  needs wakeup_gcc bcs timer_a && run wakeup-wakes-main 42 -m msp430f149 "$f149"_wakeup_gcc.elf
  needs ta_blink bcs timer_a && run ta_blink-f1232 42 -m msp430f1232 "$images"/stock_msp430f1232_ta_blink_gcc.elf
  needs on_exit_nested bcs timer_a timer_b && run on_exit-nested 42 -m msp430f149 "$f149"_on_exit_nested.elf
  needs on_exit_nested bcs timer_a timer_b &&
    run on_exit-nested-f169 42 -m msp430f169 "$images"/stock_msp430f169_on_exit_nested.elf
  # A vector left erased, taken: the run stops and names it.
  if needs unhandled bcs timer_a; then
    mkdir unhandled
    printf '%s\n' '#include <msp430.h>' 'int main(void) {' '  WDTCTL = WDTPW + WDTHOLD;' \
      '  CCR0 = 100; CCTL0 = CCIE; TACTL = TASSEL_2 + MC_1;' '  _EINT();' '  for (;;) ;' '}' > unhandled/u.c
    (cd unhandled && "$cc" -mmcu=msp430f149 u.c > /dev/null) || fail "unhandled: build failed"
    timeout 60 "$corvane" -e -m msp430f149 -c 100000 unhandled/u.elf < /dev/null > /dev/null 2> unhandled/err
    grep -q "Interrupt vector FFEC .*has no handler" unhandled/err && ok "an erased vector taken is named" ||
      { fail "unhandled: no message that names vector FFEC:"; cat unhandled/err; }
  fi
  # main never returns: a cycle limit ends the run.
  needs wdt_pragma bcs wdt && run wdt_pragma-runs 124 -m msp430f149 -c 20000 "$f149"_wdt_pragma.elf
  needs legacy_taiv bcs timer_a && run legacy_taiv-runs 124 -m msp430f149 -c 5000 "$f149"_legacy_taiv.elf
else
  echo "skipped: this corvane has no -m: the images are not run in the device model"
fi

if [ $failures -eq 0 ]; then echo "all checks passed"; exit 0; fi
echo "$failures check(s) failed"
exit 1
