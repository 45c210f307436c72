// The bus in device mode: the device rows' memory maps, vacant memory, the
// boot ROM, registers without a model or without any peripheral, the width
// rule of a register area, and the SFRs' reset values.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "chip/sfr.h"
#include "console/memcon.h"
#include "mcu/io.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "tests/chip/core_fixture.h"

namespace {

// ---- the device table ----------------------------------------------------------

struct RowCase {
  const char* name;
  uint16_t ram_last, flash_first;
  uint8_t ports;
  bool usart0_in_ifg2;
  int8_t usart0_rx_vector;
  bool multiplier, usart1, adc12;
};
void PrintTo(const RowCase& row, std::ostream* os) { *os << row.name; }

class DeviceRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(DeviceRow, HasTheMemoryMapAndPeripheralsOfItsDataSheet) {
  const RowCase& c = GetParam();
  const Device* d = device_find(c.name);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ram.first, 0x0200);
  EXPECT_EQ(d->ram.last, c.ram_last);
  EXPECT_EQ(d->info.first, 0x1000);
  EXPECT_EQ(d->info.last, 0x10FF);
  EXPECT_EQ(d->flash.first, c.flash_first);
  EXPECT_EQ(d->flash.last, 0xFFFF);
  EXPECT_EQ(d->ports, c.ports);
  EXPECT_EQ(d->usart0_in_ifg2, c.usart0_in_ifg2);
  EXPECT_EQ(d->vector[IS_USART0_RX], c.usart0_rx_vector);
  EXPECT_EQ(d->vector[IS_NMI], IRQ_NMI);
  EXPECT_EQ((d->peripherals & per_bit(PER_MPY)) != 0, c.multiplier);
  EXPECT_EQ((d->peripherals & per_bit(PER_USART1)) != 0, c.usart1);
  EXPECT_EQ((d->peripherals & per_bit(PER_ADC12)) != 0, c.adc12);
  EXPECT_EQ(d->simulated & ~d->peripherals, 0u);  // only what is there
  // No two sources of different peripherals share a vector but the NMI's.
  for (unsigned a = 0; a < IS_COUNT; ++a) {
    for (unsigned b = a + 1; b < IS_COUNT; ++b) {
      if (d->vector[a] >= 0) {
        EXPECT_NE(d->vector[a], d->vector[b]) << a << " " << b;
      }
    }
  }
  // The bus knows the map once the device is selected.
  core_setup(c.name);
  EXPECT_EQ(io_page_kind[c.ram_last >> 8], PAGE_RAM);
  EXPECT_EQ(io_page_kind[(c.ram_last + 1) >> 8], c.ram_last + 1 == 0x0C00 ? PAGE_BOOT : PAGE_VACANT);
  EXPECT_EQ(io_page_kind[0x0C], PAGE_BOOT);
  EXPECT_EQ(io_page_kind[0x10], PAGE_INFO);
  EXPECT_EQ(io_page_kind[c.flash_first >> 8], PAGE_FLASH);
  if (c.flash_first > 0x1100) {
    EXPECT_EQ(io_page_kind[(c.flash_first >> 8) - 1], PAGE_VACANT);
  }
  chip_deselect();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceRow,
    ::testing::Values(RowCase{"msp430f133", 0x02FF, 0xE000, 6, false, 9, false, false, true},
                      RowCase{"msp430f135", 0x03FF, 0xC000, 6, false, 9, false, false, true},
                      RowCase{"msp430f147", 0x05FF, 0x8000, 6, false, 9, true, true, true},
                      RowCase{"msp430f148", 0x09FF, 0x4000, 6, false, 9, true, true, true},
                      RowCase{"msp430f149", 0x09FF, 0x1100, 6, false, 9, true, true, true},
                      RowCase{"msp430f1471", 0x05FF, 0x8000, 6, false, 9, true, true, false},
                      RowCase{"msp430f1481", 0x09FF, 0x4000, 6, false, 9, true, true, false},
                      RowCase{"msp430f1491", 0x09FF, 0x1100, 6, false, 9, true, true, false},
                      RowCase{"msp430f167", 0x05FF, 0x8000, 6, false, 9, true, true, true},
                      RowCase{"msp430f168", 0x09FF, 0x4000, 6, false, 9, true, true, true},
                      RowCase{"msp430f169", 0x09FF, 0x1100, 6, false, 9, true, true, true},
                      RowCase{"msp430f1222", 0x02FF, 0xF000, 3, true, 7, false, false, false},
                      RowCase{"msp430f1232", 0x02FF, 0xE000, 3, true, 7, false, false, false}));

TEST(DeviceTable, UnknownNamesAreRefusedWithTheList) {
  memcon_reset(false);
  EXPECT_EQ(chip_select("msp430f999"), 1);
  const std::string err = memcon_take_err();
  EXPECT_EQ(err.rfind("Unknown device msp430f999; the devices are:\n", 0), 0u) << err;
  for (const Device* d = devices; d->name != nullptr; ++d) {
    EXPECT_NE(err.find(std::string("  ") + d->name + "\n"), std::string::npos) << d->name;
  }
  EXPECT_EQ(device, nullptr);
  EXPECT_FALSE(io_active);
}

// ---- accesses ------------------------------------------------------------------

struct AccessCase {
  const char* name;
  const char* device;
  uint16_t addr;
  bool write, byte;
  bool stored;       // a write lands in memory
  const char* diag;  // the diagnostic ("" none), each time
};
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class Access : public ::testing::TestWithParam<AccessCase> {};

TEST_P(Access, FollowsTheDevicesMap) {
  const AccessCase& c = GetParam();
  core_setup(c.device);
  memcon_take_err();
  reg[PC] = 0xF000;
  for (int k = 0; k < 2; ++k) {
    const uint16_t before = mem_word(c.addr);
    if (c.write) {
      mem_write(c.addr, c.byte, 0xA5C3);
      const uint16_t expected = c.stored ? (c.byte ? (before & 0xFF00) | 0xC3 : 0xA5C3) : before;
      EXPECT_EQ(mem_word(c.addr), expected);
    } else {
      EXPECT_EQ(mem_read(c.addr, c.byte), c.byte ? memory[c.addr] : mem_word(c.addr));
    }
    EXPECT_EQ(memcon_take_err(), c.diag) << "access " << k;
  }
  chip_deselect();
}

INSTANTIATE_TEST_SUITE_P(
    Map, Access,
    ::testing::Values(
        AccessCase{"ram_last_word", "msp430f149", 0x09FE, true, false, true, ""},
        AccessCase{"vacant_after_ram", "msp430f149", 0x0A00, true, false, false,
                   "Write access to vacant memory! (F000:0A00)\n"},
        AccessCase{"vacant_read", "msp430f147", 0x0600, false, true, false, "Read access to vacant memory! (F000:0600)\n"},
        AccessCase{"vacant_below_flash", "msp430f147", 0x7FFE, false, false, false,
                   "Read access to vacant memory! (F000:7FFE)\n"},
        AccessCase{"boot_rom_write", "msp430f149", 0x0C00, true, true, false,
                   "Write access to boot memory! (F000:0C00)\n"},
        AccessCase{"boot_rom_read", "msp430f149", 0x0C00, false, false, false, ""},
        AccessCase{"flash_write_locked", "msp430f147", 0x8000, true, false, false,
                   "Flash write is not enabled! (F000:8000)\n"},
        AccessCase{"no_register", "msp430f149", 0x00F8, true, true, true,
                   "No peripheral register at this address! (F000:00F8)\n"},
        AccessCase{"no_register_read", "msp430f149", 0x01F0, false, false, false,
                   "No peripheral register at this address! (F000:01F0)\n"},
        AccessCase{"byte_register_as_word", "msp430f149", TP_ENABLE, true, false, true,
                   "16-bit write access to 8-bit register! (F000:00F0)\n"},
        AccessCase{"sfr_byte", "msp430f149", SFR_IE2, true, true, true, ""}));

struct UnsimCase {
  const char* device;
  uint16_t addr;
  bool byte;
  const char* name;
};
void PrintTo(const UnsimCase& c, std::ostream* os) { *os << c.device << "_" << c.name; }

class Unsimulated : public ::testing::TestWithParam<UnsimCase> {};

TEST_P(Unsimulated, KeepsWhatIsWrittenAndSaysSoOnce) {
  const UnsimCase& c = GetParam();
  memcon_reset(false);
  chip_select(c.device);
  io_warn_reset();
  reg[PC] = 0xE010;
  mem_write(c.addr, c.byte, 0x1234);
  EXPECT_EQ(mem_read(c.addr, c.byte), c.byte ? 0x34 : 0x1234);
  mem_write(c.addr, c.byte, 0x0042);
  EXPECT_EQ(mem_read(c.addr, c.byte), 0x0042);
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "%s is not simulated: its registers only keep what is written! (E010:%04X)\n", c.name, c.addr);
  EXPECT_EQ(memcon_take_err(), expected);
  chip_deselect();
}

INSTANTIATE_TEST_SUITE_P(Registers, Unsimulated,
                         ::testing::Values(UnsimCase{"msp430f1232", 0x01B0, false, "ADC10"},
                                           UnsimCase{"msp430f1232", 0x0048, true, "ADC10"},
                                           UnsimCase{"msp430f169", 0x01C0, false, "DAC12"},
                                           UnsimCase{"msp430f169", 0x01E4, false, "DMA"},
                                           UnsimCase{"msp430f169", 0x0050, true, "I2C"},
                                           UnsimCase{"msp430f169", 0x0055, true, "SVS"}));

TEST(Unsimulated, DevicesWithoutThePeripheralHaveNoSuchRegisters) {
  memcon_reset(false);
  chip_select("msp430f149");
  EXPECT_EQ(io_handler(0x01B0), nullptr);
  EXPECT_EQ(io_handler(0x01C0), nullptr);
  EXPECT_EQ(io_handler(0x0055), nullptr);
  chip_deselect();
}

// The engine's own accesses keep to the same map.
TEST(EngineMap, AStoreIntoVacantMemoryGivesTheBusDiagnosticInTheEngineToo) {
  core_setup("msp430f149");
  // MOV.B R4, &0x0A00; MOV &0x0A00, R5; MOV.B R4, &0x09FF; JMP $
  core_words(0xF000, {0x44C2, 0x0A00, 0x4215, 0x0A00, 0x44C2, 0x09FF, 0x3FFF});
  reg[PC] = 0xF000;
  reg[4] = 0x0077;
  memcon_take_err();
  cpu_run(3, nullptr, 0);
  // MOV reads its destination first, as the bus's rules have it.
  EXPECT_EQ(memcon_take_err(),
            "Read access to vacant memory! (F004:0A00)\n"
            "Write access to vacant memory! (F004:0A00)\n"
            "Read access to vacant memory! (F008:0A00)\n");
  EXPECT_EQ(memory[0x09FF], 0x77);
  EXPECT_EQ(memory[0x0A00], 0x00);
  chip_deselect();
}

// ---- reset values of the SFRs ------------------------------------------------

TEST(SfrReset, PowerOnClearsAllAndAResetKeepsOnlyTheWatchdogFlag) {
  core_setup();
  for (uint16_t a = SFR_IE1; a <= SFR_ME2; ++a) memory[a] = 0xFF;
  io_reset_all(RESET_PUC);
  EXPECT_EQ(memory[SFR_IE1], 0);
  EXPECT_EQ(memory[SFR_IE2], 0);
  EXPECT_EQ(memory[SFR_IFG1], SFR_WDTIFG);
  EXPECT_EQ(memory[SFR_IFG2], 0);
  EXPECT_EQ(memory[SFR_ME1], 0);
  EXPECT_EQ(memory[SFR_ME2], 0);
  for (uint16_t a = SFR_IE1; a <= SFR_ME2; ++a) memory[a] = 0xFF;
  io_reset_all(RESET_POR);
  for (uint16_t a = SFR_IE1; a <= SFR_ME2; ++a) EXPECT_EQ(memory[a], 0) << a;
  chip_deselect();
}

TEST(SfrReset, APucFromTheCoreKeepsRamAndLoadsTheResetVector) {
  core_setup();
  core_words(0xFFFE, {0xF000});
  memory[0x0200] = 0x5A;
  reg[SR] = 0x00F8;
  reg[PC] = 0xF222;
  memcon_take_out();
  io_reset(RESET_PUC);
  EXPECT_EQ(memory[0x0200], 0x5A);
  EXPECT_EQ(reg[SR], 0);
  EXPECT_EQ(reg[PC], 0xF000);
  EXPECT_EQ(memcon_take_out(), "{PC=F000}");
  chip_deselect();
}

}  // namespace
