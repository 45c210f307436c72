// The decoder over the whole 16-bit word space, against a classification
// written out here from the instruction formats and the cycle tables: format,
// extension words, undefined words and cycles for every word; then every word
// executed once to see that the step takes as many words and cycles as that.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "console/memcon.h"
#include "mcu/decode.h"
#include "mcu/mcu.h"
#include "tests/mcu/machine.h"

namespace {

enum Format { UNDEFINED, JUMP, SINGLE, DOUBLE };

// How an operand is reached, as the cycle tables name it.
enum Operand { T_REG, T_PC, T_ZERO, T_CONST, T_INDIRECT, T_INDEXED };

Operand operand_of(unsigned as, unsigned r) {
  if (r == 3) return as == 0 ? T_ZERO : T_CONST;
  if (r == 2 && as >= 2) return T_CONST;
  if (as == 0) return r == 0 ? T_PC : T_REG;
  if (as == 1) return T_INDEXED;  // X(Rn), symbolic, absolute
  return T_INDIRECT;              // @Rn, @Rn+, #N
}

bool operand_ext(unsigned as, unsigned r) {
  const Operand t = operand_of(as, r);
  return (t == T_INDEXED) || (t == T_INDIRECT && as == 3 && r == 0);
}

struct Expect {
  Format format;
  bool undefined_code;  // single-operand word with an undefined operation
  unsigned ext;         // extension words taken
  unsigned cycles;
};

// The operand columns of the single-operand cycle table: data operation, PUSH, CALL.
unsigned single_table(Operand t, int column) {
  static const unsigned table[6][3] = {
      /* T_REG      */ {1, 2, 2},
      /* T_PC       */ {2, 2, 2},
      /* T_ZERO     */ {1, 2, 2},
      /* T_CONST    */ {2, 2, 2},
      /* T_INDIRECT */ {3, 3, 3},
      /* T_INDEXED  */ {4, 4, 4},
  };
  return table[t][column];
}

unsigned fetch_only(Operand t) { return t == T_INDEXED ? 2 : t == T_INDIRECT ? 1 : 0; }

// Rows: source Rn or constant, @Rn/@Rn+/#N, X(Rn)/ADDR/&ADDR; columns:
// destination Rn, PC, memory, CMP/BIT with register, CMP/BIT with memory.
unsigned double_table(Operand t, int column) {
  static const unsigned table[3][5] = {
      {1, 2, 3, 1, 2},
      {2, 3, 4, 2, 3},
      {3, 4, 5, 3, 4},
  };
  const int row = t == T_INDEXED ? 2 : t == T_INDIRECT ? 1 : 0;
  return table[row][column];
}

Expect classify(uint16_t w) {
  const unsigned top = w >> 13;
  if (top == 1) return {JUMP, false, 0, 2};
  if (top == 0) {
    if ((w >> 10) != 0x04) return {UNDEFINED, false, 0, 0};
    const unsigned code = (w >> 6) & 0xF, as = (w >> 4) & 3, r = w & 0xF;
    const Operand t = operand_of(as, r);
    const unsigned ext = operand_ext(as, r) ? 1 : 0;
    switch (code) {
      case 0: case 1: case 2: case 4: case 5: case 6:
        return {SINGLE, false, ext, single_table(t, 0)};
      case 8: case 9:
        return {SINGLE, false, ext, single_table(t, 1)};
      case 10:
        return {SINGLE, false, ext, single_table(t, 2)};
      case 12:
        return {SINGLE, false, ext, 5 + fetch_only(t)};
      default:
        return {SINGLE, true, ext, fetch_only(t)};
    }
  }
  const unsigned op = w >> 12, s = (w >> 8) & 0xF, ad = (w >> 7) & 1, as = (w >> 4) & 3,
                 d = w & 0xF;
  const Operand t = operand_of(as, s);
  const unsigned ext = (operand_ext(as, s) ? 1 : 0) + ad;
  const bool compare = op == 9 || op == 11;
  int column;
  if (compare) column = ad ? 4 : 3;
  else column = ad ? 2 : (d == 0 ? 1 : 0);
  return {DOUBLE, false, ext, double_table(t, column)};
}

// What the shared decoder says about a word.
Expect decoded(uint16_t w) {
  const Insn k = insn_decode(w);
  Expect e{UNDEFINED, false, 0, k.cycles};
  if (k.format == FMT_DOUBLE) {
    e.format = DOUBLE;
    e.ext = (operand_has_ext(k.src) ? 1 : 0) + (dst_has_ext(k.dst) ? 1 : 0);
    if (e.ext + 1u != k.words) e.cycles = 99;  // words disagree with the classes
  } else if (k.format == FMT_SINGLE) {
    e.format = SINGLE;
    e.undefined_code = !single_code_defined(k.op);
    e.ext = operand_has_ext(k.src) ? 1 : 0;
    if (e.ext + 1u != k.words) e.cycles = 99;
  } else if (k.format == FMT_JUMP) {
    e.format = JUMP;
  }
  return e;
}

std::string describe(const Expect& e) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "format %d undefined %d ext %u cycles %u", e.format,
                e.undefined_code, e.ext, e.cycles);
  return buf;
}

TEST(Decoder, EveryWordMatchesTheFormats) {
  int failures = 0;
  for (uint32_t i = 0; i < 0x10000; ++i) {
    const uint16_t w = static_cast<uint16_t>(i);
    const Expect want = classify(w);
    const Expect got = decoded(w);
    const std::string a = describe(got), b = describe(want);
    if (a != b && failures++ < 10) {
      ADD_FAILURE() << std::hex << "word " << w << ": " << a << ", want " << b;
    }
  }
  EXPECT_EQ(failures, 0);
}

// The shared rules that the disassembler and the debugger use agree with the
// CPU's: the source rule on every word, the CALL length on every CALL word.
TEST(Decoder, SharedFieldRulesAgree) {
  int failures = 0;
  for (uint32_t i = 0; i < 0x10000; ++i) {
    const uint16_t w = static_cast<uint16_t>(i);
    const unsigned as = ins_as(w);
    const unsigned r = (w & 0xF000) == 0x1000 ? ins_dst(w) : ins_src(w);
    if (src_takes_ext(as, r) != operand_ext(as, r) && failures++ < 10) {
      ADD_FAILURE() << "src_takes_ext on word " << std::hex << w;
    }
    const bool call = (w & 0xFF80) == 0x1280;
    if (is_call(w) != call && failures++ < 10) ADD_FAILURE() << "is_call on " << std::hex << w;
    if (call && call_length(w) != 2 + 2 * classify(w).ext && failures++ < 10) {
      ADD_FAILURE() << "call_length on " << std::hex << w;
    }
    const Format f = classify(w).format;
    if ((is_jump(w) != (f == JUMP) || is_single(w) != (f == SINGLE) ||
         is_double(w) != (f == DOUBLE)) &&
        failures++ < 10) {
      ADD_FAILURE() << "format predicates on " << std::hex << w;
    }
  }
  EXPECT_EQ(failures, 0);
}

// Whether executing the word writes PC itself (so PC tells nothing about the
// words taken).
bool writes_pc(uint16_t w) {
  const Expect e = classify(w);
  if (e.format == JUMP) return true;
  if (e.format == SINGLE) {
    const unsigned code = (w >> 6) & 0xF, as = (w >> 4) & 3, r = w & 0xF;
    if (code == 10 || code == 12) return true;
    return !e.undefined_code && code != 8 && code != 9 && as == 0 && r == 0;
  }
  if (e.format == DOUBLE) {
    const unsigned op = w >> 12;
    return op != 9 && op != 11 && ((w >> 7) & 1) == 0 && (w & 0xF) == 0;
  }
  return false;
}

// Every word once from RAM, with registers and extension words chosen so that
// every operand address lands in RAM at an even address: no diagnostic but
// the undefined-instruction line may appear.
TEST(Decoder, EveryWordExecutesWithItsLengthAndCycles) {
  constexpr uint16_t AT = 0x0800;
  int failures = 0;
  for (uint32_t i = 0; i < 0x10000; ++i) {
    const uint16_t w = static_cast<uint16_t>(i);
    machine_clear();
    for (int r = 1; r < 16; ++r) reg[r] = 0x0400;
    reg[SR] = 0;
    reg[PC] = AT;
    poke_words(AT, {w, 0x0600, 0x0600});
    cpu_step();
    const Expect e = classify(w);
    std::string err = memcon_take_err();
    char want_err[64] = "";
    if (e.format == UNDEFINED || e.undefined_code) {
      std::snprintf(want_err, sizeof want_err, "Udefined instruction! (%04X: %04X)\n", AT, w);
    }
    bool ok = cycles == e.cycles && err == want_err;
    if (!writes_pc(w)) ok = ok && reg[PC] == AT + 2 + 2 * e.ext;
    if (e.format == JUMP) {
      // With SR clear, JNZ, JNC, JGE and JMP jump.
      const unsigned cond = (w >> 10) & 7;
      const bool taken = cond == 0 || cond == 2 || cond == 5 || cond == 7;
      const int off = (w & 0x200) ? static_cast<int>(w & 0x3FF) - 0x400 : (w & 0x3FF);
      ok = ok && reg[PC] == static_cast<uint16_t>(taken ? AT + 2 + 2 * off : AT + 2);
    }
    if (!ok && failures++ < 10) {
      ADD_FAILURE() << std::hex << "word " << w << ": PC " << reg[PC] << " cycles " << cycles
                    << " err '" << err << "'";
    }
  }
  EXPECT_EQ(failures, 0);
}

// The F1xx's cycles (a device's), for the examples of the family user's
// guide's cycle tables, through the step: &0x0600 stands for EDE and TONI.
struct GuideRow {
  const char* name;
  std::vector<uint16_t> words;
  unsigned cycles;
};
void PrintTo(const GuideRow& row, std::ostream* os) { *os << row.name; }

class F1xxCycles : public ::testing::TestWithParam<GuideRow> {};

TEST_P(F1xxCycles, StepTakesTheGuidesCycles) {
  const GuideRow& row = GetParam();
  constexpr uint16_t AT = 0x0800;
  machine_clear();
  cycle_model = CYCLES_F1XX;
  for (int r = 1; r < 16; ++r) reg[r] = 0x0400;
  reg[PC] = AT;
  std::vector<uint16_t> words = row.words;
  words.resize(3, 0x0600);
  poke_words(AT, words);
  cpu_step();
  cycle_model = CYCLES_PLAIN;
  EXPECT_EQ(cycles, row.cycles);
  EXPECT_EQ(memcon_take_err(), "");
  // The same word without a device: the plain tables.
  machine_clear();
  for (int r = 1; r < 16; ++r) reg[r] = 0x0400;
  reg[PC] = AT;
  poke_words(AT, words);
  cpu_step();
  EXPECT_EQ(cycles, classify(words[0]).cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Guide, F1xxCycles,
    ::testing::Values(
        // single operand
        GuideRow{"swpb_r5", {0x1085}, 1}, GuideRow{"rrc_indirect", {0x1029}, 3},
        GuideRow{"swpb_autoinc", {0x10BA}, 3}, GuideRow{"sxt_absolute", {0x1192}, 4},
        GuideRow{"push_r5", {0x1205}, 3}, GuideRow{"push_indirect", {0x1225}, 4},
        GuideRow{"push_autoinc", {0x1235}, 5}, GuideRow{"push_immediate", {0x1230}, 4},
        GuideRow{"push_absolute", {0x1212}, 5}, GuideRow{"call_r5", {0x1285}, 4},
        GuideRow{"call_indirect", {0x12A5}, 4}, GuideRow{"call_autoinc", {0x12B5}, 5},
        GuideRow{"call_immediate", {0x12B0, 0xF000}, 5}, GuideRow{"call_indexed", {0x1297, 2}, 5},
        GuideRow{"reti", {0x1300}, 5}, GuideRow{"jmp", {0x3FFF}, 2},
        // double operand, by source and destination
        GuideRow{"reg_reg", {0x4508}, 1}, GuideRow{"br_reg", {0x4900}, 2},
        GuideRow{"reg_indexed", {0x5586, 4}, 4}, GuideRow{"reg_absolute", {0x4582}, 4},
        GuideRow{"cmp_reg_indexed", {0x9586, 0}, 4}, GuideRow{"indirect_reg", {0xF425}, 2},
        GuideRow{"br_indirect", {0x4820}, 2}, GuideRow{"indirect_indexed", {0xE5A6, 8}, 5},
        GuideRow{"autoinc_reg", {0x5536}, 2}, GuideRow{"br_autoinc", {0x4930}, 3},
        GuideRow{"immediate_reg", {0x4039, 20}, 2}, GuideRow{"br_immediate", {0x4030, 0x02AE}, 3},
        GuideRow{"immediate_indexed", {0x40B1, 0x0300, 0}, 5}, GuideRow{"indexed_reg", {0x4517, 2}, 3},
        GuideRow{"br_indexed", {0x4610, 2}, 3}, GuideRow{"indexed_indexed", {0x5499, 4, 6}, 6},
        GuideRow{"absolute_reg", {0x4218}, 3}, GuideRow{"cmp_absolute_absolute", {0x9292}, 6},
        // the constant generator counts as a register
        GuideRow{"xor_b_constant_absolute", {0xE3D2}, 4}, GuideRow{"bit_constant_reg", {0xB235}, 1}),
    [](const ::testing::TestParamInfo<GuideRow>& p) { return std::string(p.param.name); });

}  // namespace
