// Whole small programs: a golden trace of every step, and a program that
// prints through USART0 and uses the multiplier. The programs' source text is
// checked against the assembler like the instruction rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/memcon.h"
#include "mcu/mcu.h"
#include "tests/mcu/machine.h"

namespace {

struct Program {
  const char* text;
  std::vector<uint16_t> words;  // at 0xC000
};

const Program loop_program = {
    "  mov #0x0a00, sp\n"
    "  mov #5, r4\n"
    "  clr r5\n"
    "loop:\n"
    "  add r4, r5\n"
    "  dec r4\n"
    "  jnz loop\n"
    "  push r5\n"
    "  call #0xc01c\n"
    "  pop r6\n"
    "  nop\n"
    "done:\n"
    "  jmp done\n"
    "  rla r5\n"  // 0xC01C
    "  ret\n",
    {0x4031, 0x0A00, 0x4034, 0x0005, 0x4305, 0x5405, 0x8314, 0x23FD, 0x1205, 0x12B0, 0xC01C,
     0x4136, 0x4303, 0x3FFF, 0x5505, 0x4130}};

// After each step: PC, SP, SR, R4-R6, the word at SP and the cycle count.
const char* const loop_trace =
    "C004 SP=0A00 SR=0000 R4=0000 R5=0000 R6=0000 TOS=0000 cyc=2\n"
    "C008 SP=0A00 SR=0000 R4=0005 R5=0000 R6=0000 TOS=0000 cyc=4\n"
    "C00A SP=0A00 SR=0000 R4=0005 R5=0000 R6=0000 TOS=0000 cyc=5\n"
    "C00C SP=0A00 SR=0000 R4=0005 R5=0005 R6=0000 TOS=0000 cyc=6\n"
    "C00E SP=0A00 SR=0001 R4=0004 R5=0005 R6=0000 TOS=0000 cyc=7\n"
    "C00A SP=0A00 SR=0001 R4=0004 R5=0005 R6=0000 TOS=0000 cyc=9\n"
    "C00C SP=0A00 SR=0000 R4=0004 R5=0009 R6=0000 TOS=0000 cyc=10\n"
    "C00E SP=0A00 SR=0001 R4=0003 R5=0009 R6=0000 TOS=0000 cyc=11\n"
    "C00A SP=0A00 SR=0001 R4=0003 R5=0009 R6=0000 TOS=0000 cyc=13\n"
    "C00C SP=0A00 SR=0000 R4=0003 R5=000C R6=0000 TOS=0000 cyc=14\n"
    "C00E SP=0A00 SR=0001 R4=0002 R5=000C R6=0000 TOS=0000 cyc=15\n"
    "C00A SP=0A00 SR=0001 R4=0002 R5=000C R6=0000 TOS=0000 cyc=17\n"
    "C00C SP=0A00 SR=0000 R4=0002 R5=000E R6=0000 TOS=0000 cyc=18\n"
    "C00E SP=0A00 SR=0001 R4=0001 R5=000E R6=0000 TOS=0000 cyc=19\n"
    "C00A SP=0A00 SR=0001 R4=0001 R5=000E R6=0000 TOS=0000 cyc=21\n"
    "C00C SP=0A00 SR=0000 R4=0001 R5=000F R6=0000 TOS=0000 cyc=22\n"
    "C00E SP=0A00 SR=0003 R4=0000 R5=000F R6=0000 TOS=0000 cyc=23\n"
    "C010 SP=0A00 SR=0003 R4=0000 R5=000F R6=0000 TOS=0000 cyc=25\n"
    "C012 SP=09FE SR=0003 R4=0000 R5=000F R6=0000 TOS=000F cyc=27\n"
    "C01C SP=09FC SR=0003 R4=0000 R5=000F R6=0000 TOS=C016 cyc=30\n"
    "C01E SP=09FC SR=0000 R4=0000 R5=001E R6=0000 TOS=C016 cyc=31\n"
    "C016 SP=09FE SR=0000 R4=0000 R5=001E R6=0000 TOS=000F cyc=34\n"
    "C018 SP=0A00 SR=0000 R4=0000 R5=001E R6=000F TOS=0000 cyc=36\n"
    "C01A SP=0A00 SR=0000 R4=0000 R5=001E R6=000F TOS=0000 cyc=37\n"
    "C01A SP=0A00 SR=0000 R4=0000 R5=001E R6=000F TOS=0000 cyc=39\n";

// Stops the watchdog, prints "Hi" polling UTXIFG0, multiplies 7 by 6 and
// leaves through PC = 0.
const Program serial_program = {
    "  mov #0x5a80, &0x0120\n"
    "  mov #0xc030, r4\n"
    "next:\n"
    "  mov.b @r4+, r5\n"
    "  tst.b r5\n"
    "  jz end\n"
    "wait:\n"
    "  bit.b #0x80, &0x0002\n"
    "  jz wait\n"
    "  mov.b r5, &0x0077\n"
    "  jmp next\n"
    "end:\n"
    "  mov #7, &0x0130\n"
    "  mov #6, &0x0138\n"
    "  mov &0x013a, r6\n"
    "  mov #0, pc\n",
    {0x40B2, 0x5A80, 0x0120, 0x4034, 0xC030, 0x4475, 0x9345, 0x2407, 0xB0F2, 0x0080, 0x0002,
     0x27FC, 0x45C2, 0x0077, 0x3FF6, 0x40B2, 0x0007, 0x0130, 0x40B2, 0x0006, 0x0138, 0x4216,
     0x013A, 0x4300}};

void load(const Program& p) {
  machine_clear();
  poke_words(0xC000, p.words);
  reg[PC] = 0xC000;
}

TEST(GoldenTrace, LoopCallAndStack) {
  load(loop_program);
  std::string trace;
  for (int i = 0; i < 25; ++i) {
    cpu_step();
    char line[96];
    std::snprintf(line, sizeof line,
                  "%04X SP=%04X SR=%04X R4=%04X R5=%04X R6=%04X TOS=%04X cyc=%u\n",
                  reg[PC], reg[SP], reg[SR], reg[4], reg[5], reg[6], mem_word(reg[SP]),
                  static_cast<unsigned>(cycles));
    trace += line;
  }
  EXPECT_EQ(trace, loop_trace);
  EXPECT_EQ(memcon_take_err(), "");
}

TEST(GoldenTrace, SerialOutputAndMultiplier) {
  load(serial_program);
  mem_set_word(0xC030, 0x6948);  // "Hi"
  mem_set_word(0xC032, 0x0000);
  memory[IFG1] = UTXIFG0;
  int steps = 0;
  while (reg[PC] != 0 && steps < 100) {
    cpu_step();
    ++steps;
  }
  EXPECT_EQ(steps, 23);
  EXPECT_EQ(cycles, 54u);
  EXPECT_EQ(reg[6], 42);
  EXPECT_EQ(mem_word(WDTCTL), 0x6980);
  EXPECT_EQ(memcon_take_out(), "Hi");
  EXPECT_EQ(memcon_take_err(), "");
}

TEST(GoldenTrace, ProgramsMatchTheAssembler) {
  std::vector<std::vector<uint16_t>> words;
  std::string error;
  bool available = false;
  if (!assemble({loop_program.text, serial_program.text}, &words, &error, &available)) {
    if (!available) GTEST_SKIP() << error;
    FAIL() << error;
  }
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], loop_program.words);
  EXPECT_EQ(words[1], serial_program.words);
}

// A write of an odd value to PC: the next step reports it and runs from the
// even address below.
TEST(GoldenTrace, OddPcIsReportedOnTheNextStep) {
  machine_clear();
  poke_words(0xC000, {0x4030, 0xC101});  // br #0xc101
  poke_words(0xC100, {0x4034, 0x1234});  // mov #0x1234, r4
  reg[PC] = 0xC000;
  cpu_step();
  EXPECT_EQ(reg[PC], 0xC101);
  EXPECT_EQ(memcon_take_err(), "");
  cpu_step();
  EXPECT_EQ(memcon_take_err(), "PC is not aligned!\n");
  EXPECT_EQ(reg[PC], 0xC104);
  EXPECT_EQ(reg[4], 0x1234);
  EXPECT_EQ(cycles, 5u);
}

}  // namespace
