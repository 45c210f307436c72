// Disassembler and state display. Both read memory and reg directly, so
// showing the state never has a bus side effect or a diagnostic.
#include <cstdio>
#include <cstring>

#include "console/platform.h"
#include "mcu/decode.h"
#include "mcu/state.h"
#include "run/run.h"

namespace {

constexpr const char* reg_names[16] = {
    "PC", "SP", "SR", "CG2", "R4", "R5", "R6", "R7",
    "R8", "R9", "R10", "R11", "R12", "R13", "R14", "R15",
};

// Indexed by bits 10-12 of a jump word.
constexpr const char* jump_mnemonics[8] = {
    "JNZ", "JZ", "JNC", "JC", "JN", "JGE", "JL", "JMP",
};

// Indexed by bits 12-15; only 4 to 15 are ever selected.
constexpr const char* two_operand_mnemonics[16] = {
    "?",   "?",   "?",    "?",   "MOV", "ADD", "ADDC", "SUBC",
    "SUB", "CMP", "DADD", "BIT", "BIC", "BIS", "XOR",  "AND",
};

// Indexed by bits 6-9: the opcode together with the byte/word bit.
constexpr const char* one_operand_mnemonics[16] = {
    "RRC",  "RRC.B",  "SWPB", "?", "RRA", "RRA.B", "SXT", "?",
    "PUSH", "PUSH.B", "CALL", "?", "RETI", "?",    "?",   "?",
};

// The longest operand ("0x1234(R15)") is 11 characters.
constexpr size_t OPERAND_SIZE = 12;
constexpr int COMMENT_COLUMN = 40;

int next_tab_stop(int column) { return (column / 8 + 1) * 8; }

}  // namespace

uint16_t disasm_operand(char* buf, unsigned mode, unsigned r, uint16_t ext_addr) {
  mode &= 3;
  r &= 15;
  // The constant generator of the CPU's decoder; 0xFFFF shows as -1.
  const uint8_t cls = operand_class(mode, r, false);
  if (cls == OPD_ZERO || cls == OPD_CONST) {
    const int value = static_cast<int16_t>(cg_constants[(r == CG2 ? 4 : 0) + mode]);
    std::snprintf(buf, OPERAND_SIZE, "#cg:%d", value);
    return ext_addr;
  }
  switch (mode) {
    case 0:
      std::snprintf(buf, OPERAND_SIZE, "%s", reg_names[r]);
      return ext_addr;
    case 1:
      // Symbolic mode (on PC) shows as an offset from PC, like any index.
      if (r == SR) {
        std::snprintf(buf, OPERAND_SIZE, "&0x%04X", mem_word(ext_addr));
      } else {
        std::snprintf(buf, OPERAND_SIZE, "0x%04X(%s)", mem_word(ext_addr), reg_names[r]);
      }
      return static_cast<uint16_t>(ext_addr + 2);
    case 2:
      std::snprintf(buf, OPERAND_SIZE, "@%s", reg_names[r]);
      return ext_addr;
    default:
      if (r == PC) {
        std::snprintf(buf, OPERAND_SIZE, "#0x%04X", mem_word(ext_addr));
        return static_cast<uint16_t>(ext_addr + 2);
      }
      std::snprintf(buf, OPERAND_SIZE, "@%s+", reg_names[r]);
      return ext_addr;
  }
}

namespace {

// The mnemonic (with a tab after it, or "" for RET and undefined words, whose
// text is in operands) and the operands of the word at addr; returns the
// address after the instruction.
uint16_t decode_text(uint16_t addr, char* mnemonic, size_t mnemonic_size, char* operands, size_t operands_size) {
  const uint16_t w = mem_word(addr);
  uint16_t next = static_cast<uint16_t>(addr + 2);
  mnemonic[0] = operands[0] = '\0';
  if (w == 0x4130) {
    std::snprintf(operands, operands_size, "RET");
  } else if ((w & 0xF000) == 0x1000) {
    next = disasm_operand(operands, ins_as(w), ins_dst(w), next);
    std::snprintf(mnemonic, mnemonic_size, "%s\t", one_operand_mnemonics[ins_op1(w)]);
  } else if (is_jump(w)) {
    std::snprintf(operands, operands_size, "0x%04X", static_cast<uint16_t>(addr + 2 + 2 * ins_offset(w)));
    std::snprintf(mnemonic, mnemonic_size, "%s\t", jump_mnemonics[ins_cond(w)]);
  } else if (is_double(w)) {
    char src[OPERAND_SIZE];
    char dst[OPERAND_SIZE];
    next = disasm_operand(src, ins_as(w), ins_src(w), next);
    // A destination has the one-bit mode Ad: register or indexed.
    next = disasm_operand(dst, ins_ad(w), ins_dst(w), next);
    std::snprintf(operands, operands_size, "%s,%s", src, dst);
    std::snprintf(mnemonic, mnemonic_size, "%s%s\t", two_operand_mnemonics[ins_opcode(w)], ins_bw(w) ? ".B" : ".W");
  } else {
    std::snprintf(operands, operands_size, "??");
  }
  return next;
}

}  // namespace

uint16_t disasm_text(uint16_t addr, char* buf, size_t size) {
  char mnemonic[16];
  char operands[2 * OPERAND_SIZE + 1];
  const uint16_t next = decode_text(addr, mnemonic, sizeof mnemonic, operands, sizeof operands);
  const size_t m = std::strlen(mnemonic);
  if (m != 0) mnemonic[m - 1] = ' ';
  std::snprintf(buf, size, "%s%s", mnemonic, operands);
  return next;
}

uint16_t disasm_instruction(uint16_t addr) {
  const uint16_t w = mem_word(addr);
  const uint16_t first_ext = static_cast<uint16_t>(addr + 2);
  if (w == 0) return first_ext;

  // The whole line is built here, then printed at once.
  char line[96];
  int len = 0;
  auto put = [&](const char* text) {
    size_t n = std::strlen(text);
    if (n > sizeof line - 1 - static_cast<size_t>(len)) n = sizeof line - 1 - static_cast<size_t>(len);
    std::memcpy(line + len, text, n);
    len += static_cast<int>(n);
  };

  char mnemonic[16];
  char operands[2 * OPERAND_SIZE + 1];
  const uint16_t next = decode_text(addr, mnemonic, sizeof mnemonic, operands, sizeof operands);

  put("\t");
  int column = 8;
  if (mnemonic[0] != '\0') {
    put(mnemonic);
    put(operands);
    const int n = static_cast<int>(std::strlen(mnemonic));
    column = (n + 15) / 8 * 8 + static_cast<int>(std::strlen(operands));
  } else {
    put(operands);
    column += static_cast<int>(std::strlen(operands));
  }
  while (column < COMMENT_COLUMN) {
    put("\t");
    column = next_tab_stop(column);
  }

  char comment[48];
  std::snprintf(comment, sizeof comment, ";%04X: %04X", addr, w);
  put(comment);
  for (uint16_t ext = first_ext; ext != next; ext = static_cast<uint16_t>(ext + 2)) {
    std::snprintf(comment, sizeof comment, " %04X", mem_word(ext));
    put(comment);
  }
  put("\n");
  con_write_out(line, static_cast<size_t>(len));
  return next;
}

void show_state() {
  static constexpr char flag_letters[] = "VSDOMINZC";  // SR bits 8 down to 0
  const uint16_t sr = reg[SR];
  char flags[10];
  for (int i = 0; i < 9; ++i) flags[i] = (sr >> (8 - i)) & 1 ? flag_letters[i] : '_';
  flags[9] = '\0';
  out_printf("\r%04X [%s]", sr, flags);
  for (int r = 4; r < 16; ++r) out_printf(" %04X", reg[r]);

  const uint16_t sp = reg[SP];
  out_printf("\n%04X>%04X", sp, mem_word(sp));
  for (int i = 1; i < 16; ++i) out_printf(" %04X", mem_word(static_cast<uint16_t>(sp + 2 * i)));

  out_printf("\n%04X: ", reg[PC]);
  disasm_instruction(reg[PC]);
}
