#include "tests/mcu/machine.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "console/memcon.h"
#include "mcu/jit.h"
#include "mcu/mcu.h"
#include "tests/support/hexfile.h"
#include "tests/support/process.h"

void machine_clear() {
  std::memset(memory, 0, 0x1000);
  std::memset(memory + 0x1000, 0xFF, 0x10000 - 0x1000);
  mem_set_word(0xFFFE, TEST_RESET_VECTOR);
  std::memset(reg, 0, sizeof reg);
  cycles = 0;
  mpy_mode = 0;
  memcon_reset(false);
  cpu_code_changed();
}

void machine_use_engine(EngineKind kind) {
  static const unsigned program_hot = jit_hot;
  jit_off = kind == ENGINE_BLOCKS ? 1 : 0;
  jit_hot = kind == ENGINE_TRANSLATOR ? 0 : program_hot;
  cpu_code_changed();
}

const char* engine_name(EngineKind kind) {
  return kind == ENGINE_BLOCKS ? "blocks" : kind == ENGINE_TRANSLATOR ? "translator" : "default";
}

bool engine_missing(EngineKind kind) { return kind == ENGINE_TRANSLATOR && !jit_available(); }

void poke_words(uint16_t addr, const std::vector<uint16_t>& words) {
  for (uint16_t w : words) {
    mem_set_word(addr, w);
    addr = static_cast<uint16_t>(addr + 2);
  }
  cpu_code_changed();
}

std::vector<uint8_t> memory_copy() { return std::vector<uint8_t>(memory, memory + 0x10000); }

std::string memory_diff(const std::vector<uint8_t>& expected) {
  std::string text;
  int shown = 0;
  for (uint32_t a = 0; a < 0x10000; ++a) {
    if (memory[a] == expected[a]) continue;
    if (shown++ == 8) {
      text += " ...";
      break;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, " [%04X]=%02X (expected %02X)", a, memory[a], expected[a]);
    text += buf;
  }
  return text;
}

bool assemble(const std::vector<std::string>& pieces, std::vector<std::vector<uint16_t>>* words,
              std::string* error, bool* available) {
#if defined(CORVANE_LLVM_MC) && defined(CORVANE_LLVM_OBJCOPY)
  *available = true;
  std::string text;
  for (size_t i = 0; i < pieces.size(); ++i) {
    text += ".section .text.p" + std::to_string(i) + ",\"ax\",@progbits\n" + pieces[i] + "\n";
  }
  const std::string src = temp_file("mcu_asm.s", text);
  const std::string obj = temp_dir() + "/mcu_asm.o";
  ProcessResult r = run_process(CORVANE_LLVM_MC, {"llvm-mc", "-triple=msp430", "-filetype=obj",
                                                  "-o", obj, src});
  if (r.exit_code != 0) {
    *error = r.err + "in:\n" + text;
    return false;
  }
  std::vector<std::string> args = {"llvm-objcopy"};
  for (size_t i = 0; i < pieces.size(); ++i) {
    args.push_back("--dump-section");
    args.push_back(".text.p" + std::to_string(i) + "=" + temp_dir() + "/mcu_asm." +
                   std::to_string(i) + ".bin");
  }
  args.push_back(obj);
  args.push_back(temp_dir() + "/mcu_asm.out.o");
  r = run_process(CORVANE_LLVM_OBJCOPY, args);
  if (r.exit_code != 0) {
    *error = r.err;
    return false;
  }
  words->clear();
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::ifstream in(temp_dir() + "/mcu_asm." + std::to_string(i) + ".bin", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<uint16_t> piece;
    for (size_t b = 0; b + 1 < bytes.size(); b += 2) {
      piece.push_back(static_cast<uint16_t>(static_cast<uint8_t>(bytes[b]) |
                                            static_cast<uint8_t>(bytes[b + 1]) << 8));
    }
    words->push_back(piece);
  }
  return true;
#else
  (void)pieces;
  (void)words;
  *error = "llvm-mc or llvm-objcopy not found";
  *available = false;
  return false;
#endif
}
