// Translated code calling C, for the host's calling convention (System V,
// or 64-bit Windows): the callee finds its arguments, a 16-byte aligned
// stack and, on Windows, the shadow space it may write; the caller gets the
// answer back with the MSP430 registers in host registers, SR and the cycle
// count as they were, whatever the callee did to the registers C may change.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "mcu/jit.h"
#include "mcu/mcu.h"
#include "tests/mcu/machine.h"

namespace {

// Variadic, so that the callee stores its register arguments where the
// convention lets it: on Windows into the caller's shadow space. The store
// with movaps faults on a stack that is not 16-byte aligned. Then every
// register that C may change is wiped.
uint64_t callee(uint64_t a, ...) {
  va_list ap;
  va_start(ap, a);
  const uint64_t b = va_arg(ap, uint64_t);
  va_end(ap);
  alignas(16) uint64_t pair[2] = {0, 0};
#if defined(__x86_64__)  // the hosts with a translator
  asm volatile("pxor %%xmm0, %%xmm0\n\tmovaps %%xmm0, %0" : "=m"(pair) : : "xmm0");
  asm volatile(
      "xor %%eax, %%eax\n\txor %%ecx, %%ecx\n\txor %%edx, %%edx\n\txor %%esi, %%esi\n\t"
      "xor %%edi, %%edi\n\txor %%r8d, %%r8d\n\txor %%r9d, %%r9d\n\txor %%r10d, %%r10d\n\t"
      "xor %%r11d, %%r11d"
      :
      :
      : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "cc");
#endif
  return a * 1000003u + b + pair[0];
}

struct CallRow {
  const char* name;
  uint64_t a, b;
  uint16_t sr;
};

void PrintTo(const CallRow& row, std::ostream* os) { *os << row.name; }

class TranslatorCallsC : public ::testing::TestWithParam<CallRow> {
 protected:
  void TearDown() override { machine_use_engine(ENGINE_DEFAULT); }
};

TEST_P(TranslatorCallsC, KeepsRegistersAndPassesArguments) {
  if (!jit_available()) GTEST_SKIP() << "this build has no translator";
  const CallRow& row = GetParam();
  machine_clear();
  // Distinct values in every register the translator may map.
  for (int r = 4; r < 16; ++r) reg[r] = static_cast<uint16_t>(0x1111 * (r - 3) + 0x0202);
  reg[SP] = 0x0A00;
  reg[SR] = row.sr;
  const std::vector<uint16_t> before(reg, reg + 16);
  uint64_t answer = 0;
  ASSERT_TRUE(jit_c_call_check(reinterpret_cast<const void*>(&callee), row.a, row.b, &answer));
  EXPECT_EQ(answer, row.a * 1000003u + row.b);
  EXPECT_EQ(std::vector<uint16_t>(reg, reg + 16), before);
}

INSTANTIATE_TEST_SUITE_P(Engine, TranslatorCallsC,
                         ::testing::Values(CallRow{"small", 3, 4, 0x0000},
                                           CallRow{"wide", 0xFEDCBA9876543210ull, 0x0123456789ABCDEFull, 0x0107},
                                           CallRow{"flags_and_gie", 0, UINT64_MAX, 0x010F}),
                         [](const ::testing::TestParamInfo<CallRow>& p) { return std::string(p.param.name); });

}  // namespace
