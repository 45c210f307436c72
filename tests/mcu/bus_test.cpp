// The memory bus: every access rule, its diagnostics to the byte, the flash
// gate and its erases, and the stack operations. Each row starts from the
// initialised machine and checks the whole memory afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/memcon.h"
#include "mcu/mcu.h"
#include "tests/mcu/machine.h"

namespace {

// Calls mem_read, mem_write, push_word and pop_word directly, with no instruction running, and
// checks their effect on memory, registers and console. Each row prepares the global machine,
// builds the expected image from a copy plus the listed changes, makes one access and then
// compares. PC is not expected to move; its fixed value shows up in the diagnostics as C0DE. A
// separate test makes two writes in a row, to see what the first leaves behind for the second.
constexpr uint16_t TEST_PC = 0xC0DE;

enum Access { READ, WRITE, PUSH, POP };

// A range set to one value. Both ends count, so {0x1000, 0xFFFF} covers 0xF000 bytes, and a single
// byte has two equal ends.
struct Fill {
  uint32_t from, to;  // inclusive
  uint8_t value;
};

// Push and pop rows work from sp and ignore addr and byte; read and write rows leave sp at 0 and
// expect it unchanged. An empty after list is a check in itself: the access must change no byte of
// memory.
struct BusRow {
  const char* name;
  std::vector<Fill> setup;  // memory before the access
  uint16_t sp;
  Access access;
  uint16_t addr;
  int byte;
  uint16_t value;           // written, or expected from a read or pop
  std::vector<Fill> after;  // changes the access makes
  uint16_t sp_after;
  // The whole diagnostic text, in order. A word access at 0x00FF names 00FF in its first message
  // and 00FE in the second, because the address is rounded down before the register width is
  // checked.
  const char* err;
};

void PrintTo(const BusRow& row, std::ostream* os) { *os << row.name; }

void apply(const std::vector<Fill>& fills, uint8_t* image) {
  // The + 1 takes in the last byte of the range. Fills run in list order, so a later one wins
  // where two overlap.
  for (const Fill& f : fills) std::memset(image + f.from, f.value, f.to - f.from + 1);
}

class Bus : public ::testing::TestWithParam<BusRow> {};

TEST_P(Bus, AccessRules) {
  const BusRow& row = GetParam();
  machine_clear();
  // Setup goes straight into the array rather than through mem_write, so control registers and
  // flash can be given any content without meeting the gate.
  apply(row.setup, memory);
  reg[PC] = TEST_PC;
  reg[SP] = row.sp;
  // The copy has to be taken after the setup and before the access; taken later, it would already
  // hold a stray change and hide it.
  std::vector<uint8_t> expected = memory_copy();
  apply(row.after, expected.data());
  switch (row.access) {
    // An odd word address reads the aligned word: 0x0301 returns 0x1234 from the bytes at 0x0300
    // and 0x0301.
    case READ: EXPECT_EQ(mem_read(row.addr, row.byte), row.value); break;
    case WRITE: mem_write(row.addr, row.byte, row.value); break;
    case PUSH: push_word(row.value); break;
    case POP: EXPECT_EQ(pop_word(), row.value); break;
  }
  EXPECT_EQ(memcon_take_err(), row.err);
  EXPECT_EQ(memcon_take_out(), "");
  EXPECT_EQ(memory_diff(expected), "");
  // An odd SP is rounded down first: a push from 0x0A01 ends at 0x09FE, a pop from 0x09FF at
  // 0x0A00. At the ends it wraps, as a push from 0x0000 does to 0xFFFE.
  EXPECT_EQ(reg[SP], row.sp_after);
  EXPECT_EQ(reg[PC], TEST_PC);
}

// FCTL1 low byte at 0x0128, FCTL3 low byte at 0x012C.
Fill fctl1(uint8_t v) { return {0x0128, 0x0128, v}; }
// Bit 0x10 is the lock: rows that set it expect writes and erases to be refused, while 0xEF, all
// the other bits, still lets a write through.
Fill fctl3(uint8_t v) { return {0x012C, 0x012C, v}; }
// Flash with content that an erase visibly replaces.
const Fill FLASH_ZERO{0x1000, 0xFFFF, 0x00};

// In the erase rows the written address picks the range. With 0x02 set, 0x8000 clears the 512
// bytes 0x8000-0x81FF, and 0x1085 the 128 bytes 0x1080-0x10FF. With 0x04, a write at 0x2000 clears
// everything from 0x1000 up; adding 0x02 makes that start at 0x1100. The bytes become 0xFF and the
// value written is dropped, and setting WRT, 0x40, along with 0x02 does not change that. Outside
// flash, word accesses below 0x0100 and byte accesses in the 0x0100-0x01FF area are carried out
// but reported.
INSTANTIATE_TEST_SUITE_P(
    Bus, Bus,
    ::testing::Values(
        // Reads.
        BusRow{"word_read_ram", {{0x0300, 0x0300, 0x34}, {0x0301, 0x0301, 0x12}}, 0, READ,
               0x0300, 0, 0x1234, {}, 0, ""},
        BusRow{"byte_read_flash", {{0xC001, 0xC001, 0x5A}}, 0, READ, 0xC001, 1, 0x005A, {}, 0,
               ""},
        BusRow{"word_read_odd_ram", {{0x0300, 0x0300, 0x34}, {0x0301, 0x0301, 0x12}}, 0, READ,
               0x0301, 0, 0x1234, {}, 0, "Unaligned 16-bit read access! (C0DE:0301)\n"},
        BusRow{"word_read_00ff", {{0x00FE, 0x00FE, 0x11}, {0x00FF, 0x00FF, 0x22}}, 0, READ,
               0x00FF, 0, 0x2211, {}, 0,
               "Unaligned 16-bit read access! (C0DE:00FF)\n"
               "16-bit read access to 8-bit register! (C0DE:00FE)\n"},
        BusRow{"word_read_01ff", {{0x01FE, 0x01FE, 0x11}, {0x01FF, 0x01FF, 0x22}}, 0, READ,
               0x01FF, 0, 0x2211, {}, 0, "Unaligned 16-bit read access! (C0DE:01FF)\n"},
        BusRow{"word_read_0101", {{0x0100, 0x0101, 0x33}}, 0, READ, 0x0101, 0, 0x3333, {}, 0,
               "Unaligned 16-bit read access! (C0DE:0101)\n"},
        BusRow{"word_read_ffff_wraps_not", {{0xFFFE, 0xFFFE, 0x01}, {0xFFFF, 0xFFFF, 0x02}}, 0,
               READ, 0xFFFF, 0, 0x0201, {}, 0, "Unaligned 16-bit read access! (C0DE:FFFF)\n"},
        BusRow{"byte_read_wdtctl", {{0x0120, 0x0120, 0x80}, {0x0121, 0x0121, 0x69}}, 0, READ,
               0x0120, 1, 0x0080, {}, 0, "8-bit read access to 16-bit register! (C0DE:0120)\n"},
        BusRow{"word_read_8bit_area", {{0x0010, 0x0011, 0x44}}, 0, READ, 0x0010, 0, 0x4444, {},
               0, "16-bit read access to 8-bit register! (C0DE:0010)\n"},
        BusRow{"byte_read_8bit_area", {{0x0011, 0x0011, 0x44}}, 0, READ, 0x0011, 1, 0x0044, {}, 0,
               ""},
        BusRow{"word_read_16bit_area", {{0x0130, 0x0131, 0x44}}, 0, READ, 0x0130, 0, 0x4444, {},
               0, ""},
        // Writes outside flash.
        BusRow{"word_write_ram", {}, 0, WRITE, 0x0FFE, 0, 0xBEEF,
               {{0x0FFE, 0x0FFE, 0xEF}, {0x0FFF, 0x0FFF, 0xBE}}, 0, ""},
        BusRow{"byte_write_ram_stores_low_byte", {}, 0, WRITE, 0x0201, 1, 0x1234,
               {{0x0201, 0x0201, 0x34}}, 0, ""},
        BusRow{"word_write_odd_ram", {}, 0, WRITE, 0x0201, 0, 0xBEEF,
               {{0x0200, 0x0200, 0xEF}, {0x0201, 0x0201, 0xBE}}, 0,
               "Unaligned 16-bit write access! (C0DE:0201)\n"},
        BusRow{"word_write_00ff", {}, 0, WRITE, 0x00FF, 0, 0xBEEF,
               {{0x00FE, 0x00FE, 0xEF}, {0x00FF, 0x00FF, 0xBE}}, 0,
               "Unaligned 16-bit write access! (C0DE:00FF)\n"
               "16-bit write access to 8-bit register! (C0DE:00FE)\n"},
        BusRow{"byte_write_8bit_area", {}, 0, WRITE, 0x0010, 1, 0x00AB, {{0x0010, 0x0010, 0xAB}},
               0, ""},
        BusRow{"byte_write_16bit_area", {}, 0, WRITE, 0x0141, 1, 0x00AB, {{0x0141, 0x0141, 0xAB}},
               0, "8-bit write access to 16-bit register! (C0DE:0141)\n"},
        BusRow{"word_write_01ff", {}, 0, WRITE, 0x01FF, 0, 0xBEEF,
               {{0x01FE, 0x01FE, 0xEF}, {0x01FF, 0x01FF, 0xBE}}, 0,
               "Unaligned 16-bit write access! (C0DE:01FF)\n"},
        // The flash gate.
        BusRow{"flash_closed", {}, 0, WRITE, 0xC000, 0, 0x1234, {}, 0,
               "Flash write is not enabled! (C0DE:C000)\n"},
        BusRow{"flash_word_ffff_rounded_then_gated", {}, 0, WRITE, 0xFFFF, 0, 0x1234, {}, 0,
               "Unaligned 16-bit write access! (C0DE:FFFF)\n"
               "Flash write is not enabled! (C0DE:FFFE)\n"},
        BusRow{"flash_wrt_replaces_bytes", {fctl1(0x40), FLASH_ZERO}, 0, WRITE, 0xC000, 0, 0x1234,
               {{0xC000, 0xC000, 0x34}, {0xC001, 0xC001, 0x12}}, 0, ""},
        BusRow{"flash_wrt_byte", {fctl1(0x40)}, 0, WRITE, 0x1001, 1, 0x0000,
               {{0x1001, 0x1001, 0x00}}, 0, ""},
        BusRow{"flash_wrt_word_ffff", {fctl1(0x40)}, 0, WRITE, 0xFFFF, 0, 0x1234,
               {{0xFFFE, 0xFFFE, 0x34}, {0xFFFF, 0xFFFF, 0x12}}, 0,
               "Unaligned 16-bit write access! (C0DE:FFFF)\n"},
        BusRow{"flash_locked_wrt", {fctl1(0x40), fctl3(0x10)}, 0, WRITE, 0xC000, 0, 0x1234, {}, 0,
               "Flash write is not enabled! (C0DE:C000)\n"},
        BusRow{"flash_locked_erase", {fctl1(0x02), fctl3(0x10), FLASH_ZERO}, 0, WRITE, 0xC000, 0,
               0x1234, {}, 0, "Flash write is not enabled! (C0DE:C000)\n"},
        BusRow{"flash_locked_mass_erase", {fctl1(0x04), fctl3(0x10), FLASH_ZERO}, 0, WRITE,
               0xC000, 1, 0x0012, {}, 0, "Flash write is not enabled! (C0DE:C000)\n"},
        BusRow{"flash_other_fctl1_bits_keep_it_closed", {fctl1(0xB9)}, 0, WRITE, 0xC000, 0, 0,
               {}, 0, "Flash write is not enabled! (C0DE:C000)\n"},
        BusRow{"flash_other_fctl3_bits_do_not_lock", {fctl1(0x40), fctl3(0xEF), FLASH_ZERO}, 0,
               WRITE, 0xC000, 1, 0x0012, {{0xC000, 0xC000, 0x12}}, 0, ""},
        BusRow{"erase_info_segment", {fctl1(0x02), FLASH_ZERO}, 0, WRITE, 0x1085, 1, 0x0012,
               {{0x1080, 0x10FF, 0xFF}}, 0, ""},
        BusRow{"erase_main_segment_from_info_address", {fctl1(0x02), FLASH_ZERO}, 0, WRITE,
               0x1150, 0, 0x1234, {{0x1000, 0x11FF, 0xFF}}, 0, ""},
        BusRow{"erase_last_segment", {fctl1(0x02), FLASH_ZERO}, 0, WRITE, 0xFFFE, 0, 0x1234,
               {{0xFE00, 0xFFFF, 0xFF}}, 0, ""},
        BusRow{"erase_with_wrt_still_erases", {fctl1(0x42), FLASH_ZERO}, 0, WRITE, 0x8000, 0,
               0x1234, {{0x8000, 0x81FF, 0xFF}}, 0, ""},
        BusRow{"mass_erase", {fctl1(0x04), FLASH_ZERO, {0x0FFF, 0x0FFF, 0x77}}, 0, WRITE, 0x2000,
               0, 0x1234, {{0x1000, 0xFFFF, 0xFF}}, 0, ""},
        BusRow{"mass_erase_main_only", {fctl1(0x06), FLASH_ZERO}, 0, WRITE, 0x2000, 0, 0x1234,
               {{0x1100, 0xFFFF, 0xFF}}, 0, ""},
        // The stack.
        BusRow{"push", {}, 0x0A00, PUSH, 0, 0, 0xBEEF,
               {{0x09FE, 0x09FE, 0xEF}, {0x09FF, 0x09FF, 0xBE}}, 0x09FE, ""},
        BusRow{"push_odd_sp", {}, 0x0A01, PUSH, 0, 0, 0xBEEF,
               {{0x09FE, 0x09FE, 0xEF}, {0x09FF, 0x09FF, 0xBE}}, 0x09FE,
               "SP is not aligned! (C0DE)\n"},
        BusRow{"push_sp_zero_meets_flash_gate", {}, 0x0000, PUSH, 0, 0, 0xBEEF, {}, 0xFFFE,
               "Flash write is not enabled! (C0DE:FFFE)\n"},
        BusRow{"push_into_8bit_area", {}, 0x0080, PUSH, 0, 0, 0xBEEF,
               {{0x007E, 0x007E, 0xEF}, {0x007F, 0x007F, 0xBE}}, 0x007E,
               "16-bit write access to 8-bit register! (C0DE:007E)\n"},
        BusRow{"pop", {{0x09FE, 0x09FE, 0xEF}, {0x09FF, 0x09FF, 0xBE}}, 0x09FE, POP, 0, 0,
               0xBEEF, {}, 0x0A00, ""},
        BusRow{"pop_odd_sp", {{0x09FE, 0x09FE, 0xEF}, {0x09FF, 0x09FF, 0xBE}}, 0x09FF, POP, 0, 0,
               0xBEEF, {}, 0x0A00, "SP is not aligned! (C0DE)\n"},
        BusRow{"pop_wraps", {}, 0xFFFE, POP, 0, 0, TEST_RESET_VECTOR, {}, 0x0000, ""},
        BusRow{"pop_from_8bit_area", {{0x0010, 0x0011, 0x44}}, 0x0010, POP, 0, 0, 0x4444, {},
               0x0012, "16-bit read access to 8-bit register! (C0DE:0010)\n"}),
    [](const ::testing::TestParamInfo<BusRow>& row) { return std::string(row.param.name); });

// A write that the gate lets through as an erase leaves FCTL1 as it is, so the
// next write erases again.
TEST(FlashGate, EraseBitStaysSetAcrossWrites) {
  machine_clear();
  memory[FCTL1] = 0x02;
  std::memset(memory + 0x1000, 0, 0xF000);
  mem_write(0x4000, 0, 0x1234);
  // Puts zeros back over the first erase; otherwise the loop below would find its 0xFF bytes and
  // pass even if the second write had erased nothing.
  std::memset(memory + 0x4000, 0, 0x200);
  mem_write(0x4010, 1, 0x0056);
  EXPECT_EQ(memory[FCTL1], 0x02);
  // Neither 0x1234 nor 0x56 may be found in the segment, since an erase stores no data. ASSERT
  // stops at the first wrong byte instead of reporting up to 512.
  for (uint32_t a = 0x4000; a < 0x4200; ++a) ASSERT_EQ(memory[a], 0xFF) << std::hex << a;
  // The bytes on either side of the segment keep their zeros, so neither erase ran past its
  // bounds.
  EXPECT_EQ(memory[0x3FFF], 0x00);
  EXPECT_EQ(memory[0x4200], 0x00);
  EXPECT_EQ(memcon_take_err(), "");
}

}  // namespace
