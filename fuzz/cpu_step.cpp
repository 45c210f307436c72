// cpu_step on arbitrary code windows and register files (cpu_machine.h), for a
// bounded number of instructions, with the disassembler and the state display
// looking at the same memory.
#include <cstdio>
#include <cstring>
#include <string>

#include "console/memcon.h"
#include "console/terminal.h"
#include "fuzz/cpu_machine.h"
#include "fuzz/fuzz_util.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/run.h"

namespace {

constexpr int STEPS = 2000;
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

fuzz_cpu::Machine machine;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  machine.load(data, size, 0);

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
    machine.note_step();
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
