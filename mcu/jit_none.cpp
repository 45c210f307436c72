// Builds without the translator (hosts other than x86-64, no xbyak):
// cpu_run always runs the block engine.
#include "mcu/jit.h"

int jit_off;
unsigned jit_hot = 2;
uint32_t jit_code_limit = uint32_t{4} << 20;
JitStats jit_stats;

bool jit_available() { return false; }

int jit_run(uint16_t&, uint32_t&, uint64_t&, uint64_t&, uint64_t, const uint8_t*, uint8_t, uint64_t) {
  return JIT_NONE;
}

void jit_flush() {}

bool jit_c_call_check(const void*, uint64_t, uint64_t, uint64_t*) { return false; }
void jit_collect() {}
