// Disassembly lines, operand texts and the three-line state picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace {

// Checks the text that disasm_instruction(), disasm_operand() and show_state() produce from words
// placed in simulated memory. The tests write memory and registers first, make the call, then
// compare the captured output exactly, tabs included. The disassembler also returns the address
// after the words it used, so instruction length is checked apart from the text. The state picture
// ends with a disassembled line for the PC, which ties the two halves together. Besides the
// tables, one test sweeps all nonzero instruction words to check layout and length.
struct LineRow {
  const char* name;
  uint16_t addr;
  std::vector<uint16_t> words;  // instruction word and what follows it
  const char* text;             // expected output
  uint16_t next;                // expected result
};

// RunTest already is a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base class.
class DisasmLine : public RunTest, public ::testing::WithParamInterface<LineRow> {};

TEST_P(DisasmLine, PrintsLineAndReturnsNextAddress) {
  const LineRow& row = GetParam();
  put_words(row.addr, row.words);
  EXPECT_EQ(disasm_instruction(row.addr), row.next);
  EXPECT_EQ(memcon_take_out(), row.text);
  // Disassembling must not cause diagnostics, whatever address the words lie at.
  EXPECT_EQ(memcon_take_err(), "");
}

// Jump targets are the address plus 2 plus twice the signed 10-bit offset, modulo 0x10000. 0x3FFF
// holds -1 and so jumps to itself; 0x3FF0 at 0x0004 holds -16, and 6 - 32 wraps to 0xFFE6. Filler
// words such as 0xAAAA follow instructions that must not consume them. A zero word prints nothing
// but still advances by 2, so a caller can walk on.
INSTANTIATE_TEST_SUITE_P(
    Run, DisasmLine,
    ::testing::Values(
        LineRow{"ImmediateToSp", 0xF800, {0x4031, 0x0280},
                "\tMOV.W\t#0x0280,SP\t\t;F800: 4031 0280\n", 0xF804},
        LineRow{"Ret", 0xF810, {0x4130}, "\tRET\t\t\t\t;F810: 4130\n", 0xF812},
        LineRow{"JumpToItself", 0xF812, {0x3FFF}, "\tJMP\t0xF812\t\t\t;F812: 3FFF\n", 0xF814},
        LineRow{"CallImmediate", 0xF814, {0x12B0, 0xF900},
                "\tCALL\t#0xF900\t\t\t;F814: 12B0 F900\n", 0xF818},
        // The source's extension word comes first.
        LineRow{"IndexedToIndexed", 0xF818, {0x4495, 0x0002, 0x0004},
                "\tMOV.W\t0x0002(R4),0x0004(R5)\t;F818: 4495 0002 0004\n", 0xF81E},
        LineRow{"LongestOperandsOneTab", 0xF818, {0x4E9F, 0x0002, 0x0004},
                "\tMOV.W\t0x0002(R14),0x0004(R15)\t;F818: 4E9F 0002 0004\n", 0xF81E},
        LineRow{"ImmediateToAbsolute", 0xF000, {0x40B2, 0x1234, 0x0200},
                "\tMOV.W\t#0x1234,&0x0200\t\t;F000: 40B2 1234 0200\n", 0xF006},
        LineRow{"ClearByConstant", 0xF000, {0x430F, 0xAAAA},
                "\tMOV.W\t#cg:0,R15\t\t;F000: 430F\n", 0xF002},
        LineRow{"AbsoluteByte", 0xF000, {0x425F, 0x0076},
                "\tMOV.B\t&0x0076,R15\t\t;F000: 425F 0076\n", 0xF004},
        LineRow{"Undefined", 0xF820, {0x0123}, "\t??\t\t\t\t;F820: 0123\n", 0xF822},
        LineRow{"UndefinedHighest", 0xF820, {0x0FFF}, "\t??\t\t\t\t;F820: 0FFF\n", 0xF822},
        LineRow{"ZeroWordPrintsNothing", 0xF830, {0x0000, 0x4130}, "", 0xF832},
        LineRow{"JumpBackPastZero", 0x0004, {0x3FF0}, "\tJMP\t0xFFE6\t\t\t;0004: 3FF0\n", 0x0006},
        LineRow{"JumpForwardPastTop", 0xFFF0, {0x21FF}, "\tJNZ\t0x03F0\t\t\t;FFF0: 21FF\n", 0xFFF2},
        LineRow{"JumpIfZeroBack", 0x8006, {0x27FC}, "\tJZ\t0x8000\t\t\t;8006: 27FC\n", 0x8008},
        // Emulated instructions show in their underlying form.
        LineRow{"NoOperation", 0xF000, {0x4303}, "\tMOV.W\t#cg:0,#cg:0\t\t;F000: 4303\n", 0xF002},
        LineRow{"Pop", 0xF000, {0x4135}, "\tMOV.W\t@SP+,R5\t\t\t;F000: 4135\n", 0xF002},
        LineRow{"Branch", 0xF000, {0x4030, 0x8000}, "\tMOV.W\t#0x8000,PC\t\t;F000: 4030 8000\n",
                0xF004},
        LineRow{"Symbolic", 0xF000, {0x4016, 0x0010}, "\tMOV.W\t0x0010(PC),R6\t\t;F000: 4016 0010\n",
                0xF004},
        LineRow{"IndirectAndByte", 0xF000, {0x5546}, "\tADD.B\tR5,R6\t\t\t;F000: 5546\n", 0xF002},
        // A destination in R3 is a constant and takes no extension word.
        LineRow{"DestinationInR3", 0xF000, {0x4583, 0xBBBB}, "\tMOV.W\tR5,#cg:1\t\t;F000: 4583\n",
                0xF002},
        LineRow{"DestinationAbsolute", 0xF000, {0x4582, 0x0200},
                "\tMOV.W\tR5,&0x0200\t\t;F000: 4582 0200\n", 0xF004},
        LineRow{"PushConstant", 0xF000, {0x1213}, "\tPUSH\t#cg:1\t\t\t;F000: 1213\n", 0xF002},
        LineRow{"PushByte", 0xF000, {0x1245}, "\tPUSH.B\tR5\t\t\t;F000: 1245\n", 0xF002},
        LineRow{"Swpb", 0xF000, {0x1085}, "\tSWPB\tR5\t\t\t;F000: 1085\n", 0xF002},
        LineRow{"Sxt", 0xF000, {0x1185}, "\tSXT\tR5\t\t\t;F000: 1185\n", 0xF002},
        LineRow{"RrcByte", 0xF000, {0x1045}, "\tRRC.B\tR5\t\t\t;F000: 1045\n", 0xF002},
        LineRow{"RetiShowsOperand", 0xF000, {0x1300}, "\tRETI\tPC\t\t\t;F000: 1300\n", 0xF002},
        LineRow{"UnusedEntryWithExtension", 0xF000, {0x10D0, 0x1234},
                "\t?\t0x1234(PC)\t\t;F000: 10D0 1234\n", 0xF004},
        // Bits 10-11 are not examined: 0x1D30 decodes as RRA with an immediate.
        LineRow{"SingleIgnoresBits10And11", 0xF000, {0x1D30, 0x00FF},
                "\tRRA\t#0x00FF\t\t\t;F000: 1D30 00FF\n", 0xF004},
        LineRow{"ExtensionWordsWrapPastTop", 0xFFFC, {0x40B2, 0x1234, 0x0200},
                "\tMOV.W\t#0x1234,&0x0200\t\t;FFFC: 40B2 1234 0200\n", 0x0002}),
    RowName());

// The low two bits of mode and low four of reg select the text; uses_ext says whether the operand
// takes the word at the given address.
struct OperandRow {
  unsigned mode;
  unsigned reg;
  const char* text;
  bool uses_ext;
};

class DisasmOperand : public RunTest, public ::testing::WithParamInterface<OperandRow> {};

TEST_P(DisasmOperand, FormatsAndConsumes) {
  const OperandRow& row = GetParam();
  mem_set_word(0x0300, 0xBEEF);
  // Exactly the longest operand: "0xBEEF(R15)" has 11 characters and needs one more byte for the
  // terminator. A longer text format needs a larger buffer here.
  char buf[12];
  // Filled with a nonzero character so that the terminator has to come from disasm_operand() and
  // not from a buffer that happens to hold zeros.
  std::memset(buf, '#', sizeof buf);
  const uint16_t next = disasm_operand(buf, row.mode, row.reg, 0x0300);
  EXPECT_STREQ(buf, row.text);
  // The result is the address of the next unread extension word. It moves by 2 if this operand
  // used one, which is how a source and a destination operand can follow each other.
  EXPECT_EQ(next, row.uses_ext ? 0x0302 : 0x0300);
}

// R2 yields constants in modes 2 and 3 only, while R3 yields one in all four modes. Mode 3 on PC
// is an immediate and takes a word; on SP it is a plain increment. Mode 5 with register 0x13
// reduces to mode 1 with R3, hence "#cg:1".
INSTANTIATE_TEST_SUITE_P(
    Run, DisasmOperand,
    ::testing::Values(OperandRow{2, 2, "#cg:4", false}, OperandRow{3, 2, "#cg:8", false},
                      OperandRow{0, 3, "#cg:0", false}, OperandRow{1, 3, "#cg:1", false},
                      OperandRow{2, 3, "#cg:2", false}, OperandRow{3, 3, "#cg:-1", false},
                      OperandRow{0, 2, "SR", false}, OperandRow{1, 2, "&0xBEEF", true},
                      OperandRow{1, 0, "0xBEEF(PC)", true}, OperandRow{1, 15, "0xBEEF(R15)", true},
                      OperandRow{0, 1, "SP", false}, OperandRow{2, 4, "@R4", false},
                      OperandRow{3, 0, "#0xBEEF", true}, OperandRow{3, 1, "@SP+", false},
                      // Only the low bits of mode and register count.
                      OperandRow{5, 0x13, "#cg:1", false}, OperandRow{4, 0x1F, "R15", false}));

// Every word, with any extension words: the comment starts at column 40 on
// a terminal with tab stops every 8 columns, and the words listed after the
// instruction word are exactly those that the result skips.
TEST_F(RunTest, EveryWordKeepsTheCommentColumnAndListsItsWords) {
  const uint16_t addr = 0x8000;
  // Starts at 1 because a zero word prints no line to measure. The counter is 32 bits wide: a
  // 16-bit one would wrap from 0xFFFF to 0 and the loop would not end.
  for (uint32_t w = 1; w <= 0xFFFF; ++w) {
    // The two following words differ, so listing them in the wrong order shows.
    put_words(addr, {static_cast<uint16_t>(w), 0x1111, 0x2222});
    const uint16_t next = disasm_instruction(addr);
    const std::string line = memcon_take_out();
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\n') << std::hex << w;
    int column = 0;
    size_t i = 0;
    // A tab moves to the next multiple of 8, even from a column that already is one: 26 goes to
    // 32, and 32 goes to 40.
    for (; i < line.size() && line[i] != ';'; ++i) column = line[i] == '\t' ? (column / 8 + 1) * 8 : column + 1;
    ASSERT_EQ(column, 40) << std::hex << w << ": " << line;
    // The length comes from the returned address, and the expected comment is built from it, so
    // text and result have to agree.
    const unsigned words = (next - addr) / 2;
    ASSERT_GE(words, 1u);
    ASSERT_LE(words, 3u);
    char comment[32];
    std::snprintf(comment, sizeof comment, ";8000: %04X%s%s\n", w, words > 1 ? " 1111" : "",
                  words > 2 ? " 2222" : "");
    ASSERT_EQ(line.substr(i), comment) << std::hex << w;
  }
}

struct FlagsRow {
  uint16_t sr;
  const char* start;
};

class StateFlags : public RunTest, public ::testing::WithParamInterface<FlagsRow> {};

TEST_P(StateFlags, FirstLineShowsSrBits) {
  reg[SR] = GetParam().sr;
  show_state();
  // 17 characters cover the carriage return, four digits, a space and the bracketed field of nine
  // flags.
  EXPECT_EQ(memcon_take_out().substr(0, 17), GetParam().start);
}

// The letters run from bit 8 down to bit 0. 0x0103 has bits 8, 1 and 0 set, which gives V, Z and
// C. Bits 9 to 15 have no letter, so 0xFE00 shows in the digits alone.
INSTANTIATE_TEST_SUITE_P(Run, StateFlags,
                         ::testing::Values(FlagsRow{0x0103, "\r0103 [V______ZC]"},
                                           FlagsRow{0x0000, "\r0000 [_________]"},
                                           FlagsRow{0x0004, "\r0004 [______N__]"},
                                           FlagsRow{0x0008, "\r0008 [_____I___]"},
                                           FlagsRow{0x0010, "\r0010 [____M____]"},
                                           FlagsRow{0x0020, "\r0020 [___O_____]"},
                                           FlagsRow{0x0040, "\r0040 [__D______]"},
                                           FlagsRow{0x0080, "\r0080 [_S_______]"},
                                           FlagsRow{0xFE00, "\rFE00 [_________]"},
                                           FlagsRow{0xFFFF, "\rFFFF [VSDOMINZC]"}));

TEST_F(RunTest, StatePictureShowsRegistersStackAndNextInstruction) {
  reg[SR] = 0x0001;
  // Each register holds its own number in the low byte, so a swapped or skipped register is
  // visible in the output.
  for (int r = 4; r < 16; ++r) reg[r] = static_cast<uint16_t>(0x1000 + r);
  reg[3] = 0xCCCC;  // CG2 is not shown
  reg[SP] = 0x0A00;
  // Writes 17 words though the picture shows 16. The last one, 0x00B0 at 0x0A20, is there to
  // reveal a line that reads one word too many.
  for (int i = 0; i < 17; ++i) mem_set_word(static_cast<uint16_t>(0x0A00 + 2 * i), static_cast<uint16_t>(0x0A0 + i));
  reg[PC] = 0xF800;
  put_words(0xF800, {0x4031, 0x0280});
  show_state();
  EXPECT_EQ(memcon_take_out(),
            "\r0001 [________C] 1004 1005 1006 1007 1008 1009 100A 100B 100C 100D 100E 100F\n"
            "0A00>00A0 00A1 00A2 00A3 00A4 00A5 00A6 00A7 00A8 00A9 00AA 00AB 00AC 00AD 00AE 00AF\n"
            "F800: \tMOV.W\t#0x0280,SP\t\t;F800: 4031 0280\n");
  EXPECT_EQ(memcon_take_err(), "");
}

TEST_F(RunTest, StackLineWrapsPastTop) {
  reg[SP] = 0xFFF0;
  // Eight words fill 0xFFF0 to 0xFFFE; the other eight start at address 0, where the stack line
  // must continue.
  for (int i = 0; i < 8; ++i) mem_set_word(static_cast<uint16_t>(0xFFF0 + 2 * i), static_cast<uint16_t>(0xF0 + i));
  for (int i = 0; i < 8; ++i) mem_set_word(static_cast<uint16_t>(2 * i), static_cast<uint16_t>(0x10 + i));
  reg[PC] = 0x8000;
  put_words(0x8000, {0x4130});
  show_state();
  const std::string out = memcon_take_out();
  // The leading newline ties the match to the start of a line, and the trailing one rules out
  // extra words.
  EXPECT_NE(out.find("\nFFF0>00F0 00F1 00F2 00F3 00F4 00F5 00F6 00F7 0010 0011 0012 0013 0014 0015 0016 0017\n"),
            std::string::npos)
      << out;
}

TEST_F(RunTest, StatePictureAtZeroWordEndsWithPrefix) {
  reg[SP] = 0x0A00;
  reg[PC] = 0x8000;
  // The word at the PC is zero, for which the disassembler prints nothing, not even a newline.
  show_state();
  const std::string out = memcon_take_out();
  const std::string tail = "\n8000: ";
  // Without this check a shorter output would make the unsigned subtraction below wrap, and
  // substr() would throw instead of reporting a failed test.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(shown_pcs(out), std::vector<uint16_t>{0x8000});
}

// Reading the picture goes around the bus: no diagnostics and no side
// effects even where the stack and the PC point at peripheral registers.
TEST_F(RunTest, StatePictureReadsMemoryDirectly) {
  // The 16 stack words from 0x0070 reach up to 0x008E, so the receive buffer is read for the stack
  // line as well as for the instruction.
  reg[SP] = 0x0070;
  reg[PC] = 0x0076;
  // On the MSP430 a read of U0RXBUF clears URXIFG0, so the flag still being set afterwards shows
  // that the picture did not read through the bus.
  memory[IFG1] = URXIFG0;
  memory[U0RXBUF] = 0x41;
  show_state();
  EXPECT_EQ(memory[IFG1], URXIFG0);
  EXPECT_EQ(memcon_take_err(), "");
  EXPECT_NE(memcon_take_out().find("\n0076: \t??\t"), std::string::npos);
}

}  // namespace
