// Peripheral registers with side effects, driven through the bus as the CPU
// drives them: scripts of accesses, then the registers, both output streams
// and the reset state checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/memcon.h"
#include "mcu/mcu.h"
#include "tests/mcu/machine.h"

namespace {

constexpr uint16_t TEST_PC = 0xC0DE;

enum Kind { W16, W8, R16, R8, POKE16 };

struct Step {
  Kind kind;
  uint16_t addr;
  uint16_t value;  // written, or expected from a read
};

struct Word {
  uint16_t addr;
  uint16_t value;
};

struct PeriphRow {
  const char* name;
  std::vector<Step> steps;
  std::vector<Word> expect;  // words read directly from memory afterwards
  const char* err;
  const char* out;
  bool reset;  // PC is the reset vector and SR 0 afterwards
};

void PrintTo(const PeriphRow& row, std::ostream* os) { *os << row.name; }

class Periph : public ::testing::TestWithParam<PeriphRow> {};

TEST_P(Periph, SideEffects) {
  const PeriphRow& row = GetParam();
  machine_clear();
  reg[PC] = TEST_PC;
  reg[SR] = 0x0107;
  for (const Step& s : row.steps) {
    switch (s.kind) {
      case W16: mem_write(s.addr, 0, s.value); break;
      case W8: mem_write(s.addr, 1, s.value); break;
      case R16: EXPECT_EQ(mem_read(s.addr, 0), s.value) << "read at " << std::hex << s.addr; break;
      case R8: EXPECT_EQ(mem_read(s.addr, 1), s.value) << "read at " << std::hex << s.addr; break;
      case POKE16: mem_set_word(s.addr, s.value); break;
    }
  }
  for (const Word& w : row.expect) {
    EXPECT_EQ(mem_word(w.addr), w.value) << "word at " << std::hex << w.addr;
  }
  EXPECT_EQ(memcon_take_err(), row.err);
  EXPECT_EQ(memcon_take_out(), row.out);
  EXPECT_EQ(reg[PC], row.reset ? TEST_RESET_VECTOR : TEST_PC);
  EXPECT_EQ(reg[SR], row.reset ? 0 : 0x0107);
}

INSTANTIATE_TEST_SUITE_P(
    Periph, Periph,
    ::testing::Values(
        // Watchdog.
        PeriphRow{"wdt_password_5a80", {{W16, WDTCTL, 0x5A80}}, {{WDTCTL, 0x6980}}, "", "", false},
        PeriphRow{"wdt_password_5a08", {{W16, WDTCTL, 0x5A08}}, {{WDTCTL, 0x6908}}, "", "", false},
        PeriphRow{"wdt_odd_word_address_rounds_to_wdtctl", {{W16, 0x0121, 0x5A01}},
                  {{WDTCTL, 0x6901}}, "Unaligned 16-bit write access! (C0DE:0121)\n", "", false},
        PeriphRow{"wdt_violation_resets",
                  {{POKE16, 0x0140, 0x1234}, {POKE16, WDTCTL, 0x6980}, {W16, WDTCTL, 0x0080}},
                  {{WDTCTL, 0x0000}, {0x0140, 0x0000}}, "WDT key violation! (C0DE)\n",
                  "{PC=F000}", true},
        PeriphRow{"wdt_wrong_password_69", {{W16, WDTCTL, 0x6980}}, {{WDTCTL, 0x0000}},
                  "WDT key violation! (C0DE)\n", "{PC=F000}", true},
        PeriphRow{"wdt_byte_write_always_violates", {{W8, WDTCTL, 0x005A}}, {{WDTCTL, 0x0000}},
                  "8-bit write access to 16-bit register! (C0DE:0120)\n"
                  "WDT key violation! (C0DE)\n",
                  "{PC=F000}", true},
        PeriphRow{"wdt_high_byte_write_is_plain", {{W8, 0x0121, 0x0012}}, {{WDTCTL, 0x1200}},
                  "8-bit write access to 16-bit register! (C0DE:0121)\n", "", false},
        // Flash controller.
        PeriphRow{"fctl1_password", {{W16, FCTL1, 0xA540}}, {{FCTL1, 0x9640}}, "", "", false},
        PeriphRow{"fctl2_password", {{W16, FCTL2, 0xA542}}, {{FCTL2, 0x9642}}, "", "", false},
        PeriphRow{"fctl3_password_sets_lock", {{W16, FCTL3, 0xA510}}, {{FCTL3, 0x9610}}, "", "",
                  false},
        PeriphRow{"fctl_password_opens_flash",
                  {{W16, FCTL1, 0xA540}, {W16, FCTL3, 0xA500}, {W16, 0xC000, 0x1234}},
                  {{0xC000, 0x1234}}, "", "", false},
        PeriphRow{"fctl_lock_keeps_flash_closed",
                  {{W16, FCTL1, 0xA540}, {W16, FCTL3, 0xA510}, {W16, 0xC000, 0x1234}},
                  {{0xC000, 0xFFFF}}, "Flash write is not enabled! (C0DE:C000)\n", "", false},
        PeriphRow{"fctl1_violation", {{W16, FCTL1, 0x9640}}, {{FCTL1, 0x0000}},
                  "Flash key violation! (C0DE)\n", "{PC=F000}", true},
        PeriphRow{"fctl2_violation", {{W16, FCTL2, 0x0042}}, {{FCTL2, 0x0000}},
                  "Flash key violation! (C0DE)\n", "{PC=F000}", true},
        PeriphRow{"fctl3_byte_violation", {{W8, FCTL3, 0x0000}}, {{FCTL3, 0x0000}},
                  "8-bit write access to 16-bit register! (C0DE:012C)\n"
                  "Flash key violation! (C0DE)\n",
                  "{PC=F000}", true},
        PeriphRow{"fctl_odd_byte_is_plain", {{W8, 0x0129, 0x00A5}}, {{FCTL1, 0xA500}},
                  "8-bit write access to 16-bit register! (C0DE:0129)\n", "", false},
        // Multiplier.
        PeriphRow{"mpy_3_by_5", {{W16, MPY, 3}, {W16, OP2, 5}},
                  {{RESLO, 0x000F}, {RESHI, 0x0000}, {OP2, 0x0005}, {MPY, 0x0003}}, "", "", false},
        PeriphRow{"mpy_full_32_bits", {{W16, MPY, 0xFFFF}, {W16, OP2, 0xFFFF}},
                  {{RESLO, 0x0001}, {RESHI, 0xFFFE}}, "", "", false},
        PeriphRow{"mpys_is_unsigned", {{W16, MPYS, 0xFFFF}, {W16, OP2, 2}},
                  {{RESLO, 0xFFFE}, {RESHI, 0x0001}}, "", "", false},
        PeriphRow{"mpy_overwrites_result",
                  {{POKE16, RESLO, 0x1111}, {POKE16, RESHI, 0x2222}, {W16, MPY, 2}, {W16, OP2, 2}},
                  {{RESLO, 0x0004}, {RESHI, 0x0000}}, "", "", false},
        PeriphRow{"mac_accumulates",
                  {{POKE16, RESHI, 0x0001}, {POKE16, RESLO, 0xFFFF}, {W16, MAC, 2}, {W16, OP2, 1}},
                  {{RESLO, 0x0001}, {RESHI, 0x0002}}, "", "", false},
        PeriphRow{"mac_wraps_at_2_32",
                  {{POKE16, RESHI, 0xFFFF}, {POKE16, RESLO, 0xFFFF}, {W16, MAC, 3}, {W16, OP2, 1}},
                  {{RESLO, 0x0002}, {RESHI, 0x0000}}, "", "", false},
        PeriphRow{"macs_is_unsigned_and_accumulates",
                  {{POKE16, RESLO, 0x0001}, {W16, MACS, 0x8000}, {W16, OP2, 4}},
                  {{RESLO, 0x0001}, {RESHI, 0x0002}}, "", "", false},
        PeriphRow{"op2_repeats_with_stored_operand",
                  {{W16, MAC, 3}, {W16, OP2, 2}, {W16, OP2, 2}, {W16, OP2, 5}},
                  {{RESLO, 27}, {RESHI, 0}, {OP2, 5}}, "", "", false},
        // The mode register in use is the one that selected the mode, even after
        // another operand register is written directly.
        PeriphRow{"operand_from_selecting_register",
                  {{W16, MPYS, 7}, {POKE16, MPY, 100}, {W16, OP2, 3}}, {{RESLO, 21}}, "", "",
                  false},
        PeriphRow{"op2_byte_write", {{W16, MPY, 0x0101}, {W8, OP2, 0x0003}},
                  {{RESLO, 0x0303}, {RESHI, 0}, {OP2, 0x0003}},
                  "8-bit write access to 16-bit register! (C0DE:0138)\n", "", false},
        // Serial ports.
        PeriphRow{"u0txbuf_sends_and_sets_flag", {{W8, U0TXBUF, 0x41}},
                  {{U0RXBUF, 0x4100}, {IFG1, 0x0080}}, "", "A", false},
        PeriphRow{"u0txbuf_word_write_sends_nothing", {{W16, U0RXBUF, 0x4142}},
                  {{U0RXBUF, 0x4142}, {IFG1, 0x0000}},
                  "16-bit write access to 8-bit register! (C0DE:0076)\n", "", false},
        PeriphRow{"u0txbuf_odd_word_write_sends_nothing", {{W16, U0TXBUF, 0x4142}},
                  {{U0RXBUF, 0x4142}, {IFG1, 0x0000}},
                  "Unaligned 16-bit write access! (C0DE:0077)\n"
                  "16-bit write access to 8-bit register! (C0DE:0076)\n",
                  "", false},
        PeriphRow{"u0rxbuf_read_clears_flag_once",
                  {{POKE16, IFG1, 0x00C1}, {POKE16, U0RXBUF, 0x0061}, {R8, U0RXBUF, 0x61},
                   {R8, U0RXBUF, 0x61}},
                  {{IFG1, 0x0081}}, "", "", false},
        PeriphRow{"u0rxbuf_word_read_at_odd_address_clears",
                  {{POKE16, IFG1, 0x0040}, {POKE16, U0RXBUF, 0x0061}, {R16, U0TXBUF, 0x0061}},
                  {{IFG1, 0x0000}},
                  "Unaligned 16-bit read access! (C0DE:0077)\n"
                  "16-bit read access to 8-bit register! (C0DE:0076)\n",
                  "", false},
        PeriphRow{"u0txbuf_byte_read_leaves_flags",
                  {{POKE16, IFG1, 0x00C0}, {R8, U0TXBUF, 0x00}}, {{IFG1, 0x00C0}}, "", "", false},
        PeriphRow{"u1txbuf_sets_both_flags", {{W8, U1TXBUF, 0x41}},
                  {{IFG1, 0x3000}, {U1RXBUF, 0x4100}}, "", "", false},
        PeriphRow{"u1rxbuf_read_clears_flag",
                  {{POKE16, IFG1, 0x3000}, {R8, U1RXBUF, 0x00}}, {{IFG1, 0x2000}}, "", "",
                  false}),
    [](const ::testing::TestParamInfo<PeriphRow>& row) { return std::string(row.param.name); });

// The multiplier's mode survives a CPU reset.
TEST(Multiplier, ModeSurvivesReset) {
  machine_clear();
  reg[PC] = TEST_PC;
  mem_write(MACS, 0, 2);
  mem_write(WDTCTL, 0, 0);  // violation: reset
  EXPECT_EQ(mpy_mode, 3);
  EXPECT_EQ(mem_word(MACS), 0);
  mem_set_word(MACS, 3);
  mem_set_word(RESLO, 1);
  mem_write(OP2, 0, 3);
  EXPECT_EQ(mem_word(RESLO), 10);
  EXPECT_EQ(memcon_take_err(), "WDT key violation! (C0DE)\n");
  EXPECT_EQ(memcon_take_out(), "{PC=F000}");
}

}  // namespace
