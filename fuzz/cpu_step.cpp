// cpu_step on arbitrary memory images and register files, for a bounded
// number of instructions, with the disassembler and the state display looking
// at the same memory.
//
// Input: 32 bytes of registers R0-R15 (little-endian), then the memory image;
// a short image is repeated until it fills the 64 KiB, so that every address
// holds fuzzed bytes.
#include <cstdio>
#include <cstring>
#include <string>

#include "console/memcon.h"
#include "console/terminal.h"
#include "fuzz/fuzz_util.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/run.h"

namespace {

constexpr int STEPS = 2000;
constexpr size_t REG_BYTES = sizeof reg;
static_assert(REG_BYTES == 32);
// The longest instruction: RETI with an indexed operand field, 2 + 5 cycles.
constexpr uint64_t MAX_CYCLES = 7;

// A double-operand instruction whose destination is not register PC: the
// step leaves PC just after the instruction and its extension words. An
// indexed destination on R3 is left out: the CPU takes an extension word for
// it, while the disassembler shows it as the constant #cg:1 without one.
bool length_is_shared(uint16_t word) {
  const bool double_operand = word >= 0x4000;
  const bool dst_indexed = (word & 0x0080) != 0;
  const unsigned dst = word & 0x000F;
  return double_operand && !(dst_indexed ? dst == CG2 : dst == PC);
}

void load_machine(const uint8_t* data, size_t size) {
  std::memset(reg, 0, sizeof reg);
  std::memcpy(reg, data, std::min(size, REG_BYTES));
  std::memset(memory, 0, sizeof memory);
  if (size > REG_BYTES) {
    const uint8_t* image = data + REG_BYTES;
    const size_t n = size - REG_BYTES;
    for (size_t at = 0; at < sizeof memory; at += n)
      std::memcpy(memory + at, image, std::min(n, sizeof memory - at));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memcon_reset(false);
  console_out = con_open_output();
  term_reset();
  mpy_mode = 0;
  cycles = 0;
  load_machine(data, size);

  for (int i = 0; i < STEPS; ++i) {
    const uint64_t before = cycles;
    const uint16_t pc = reg[PC], word = mem_word(pc & 0xFFFE);
    bool sequential = false;
    uint16_t after = 0;
    if (i % 16 == 0) {
      after = disasm_instruction(pc);
      const auto length = static_cast<uint16_t>(after - pc);
      FUZZ_CHECK(length == 2 || length == 4 || length == 6);
      memcon_take_out();
      sequential = (pc & 1) == 0 && length_is_shared(word);
    }
    cpu_step();
    // The disassembler and the CPU agree on where the next instruction is,
    // unless a password violation reset the CPU.
    if (sequential && memcon_take_out().find("{PC=") == std::string::npos && reg[PC] != after) {
      char what[96];
      std::snprintf(what, sizeof what, "%04X %04X %04X at %04X: CPU goes on at %04X, disassembler at %04X",
                    word, mem_word(pc + 2), mem_word(pc + 4), pc, reg[PC], after);
      fuzz_fail(what, __FILE__, __LINE__);
    }
    if (cycles < before || cycles - before > MAX_CYCLES) {
      char what[96];
      std::snprintf(what, sizeof what, "%llu cycles for %04X at %04X",
                    static_cast<unsigned long long>(cycles - before), word, pc);
      fuzz_fail(what, __FILE__, __LINE__);
    }
    // Only an undefined word takes no cycles, and it says so.
    if (cycles == before) FUZZ_CHECK(memcon_take_err().find("Udefined instruction!") != std::string::npos);
    if (i % 128 == 127) {
      show_state();
      memcon_take_out();
      memcon_take_err();
    }
  }
  memcon_take_out();
  memcon_take_err();
  return 0;
}
