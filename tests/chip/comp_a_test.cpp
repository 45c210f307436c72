// Comparator_A: CAOUT for pairs of voltages, the reference on either
// terminal, CAEX; CAIFG on the chosen edge, its request and its acceptance;
// the output passed to Timer_A and to the pin P2.2.
#include "chip/comp_a.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/links.h"
#include "chip/pins.h"
#include "mcu/io.h"
#include "mcu/state.h"
#include "tests/chip/chip_bench.h"

namespace {

constexpr uint16_t CACTL1 = 0x59, CACTL2 = 0x5A;
constexpr uint8_t CAIFG = 0x01, CAIE = 0x02, CAIES = 0x04, CAON = 0x08, CARSEL = 0x40, CAEX = 0x80;
constexpr uint8_t REF_QUARTER = 0x10, REF_HALF = 0x20, REF_DIODE = 0x30;
constexpr uint8_t CAOUT = 0x01, P2CA0 = 0x04, P2CA1 = 0x08;
constexpr unsigned VEC_COMP_A = 11;
constexpr uint16_t P2DIR = 0x2A, P2SEL = 0x2E;

std::vector<int> link_levels;

class CompATest : public ::testing::Test {
 protected:
  void SetUp() override {
    bench_reset(1000000, 30517578, bench_f149());
    link_levels.clear();
    link_comp_a_out = [](bool level) { link_levels.push_back(level); };
    comp_a_attach(bench_f149());
    io_reset_all(RESET_PUC);
    link_levels.clear();
  }
  void TearDown() override {
    link_comp_a_out = nullptr;
    pin_observer = nullptr;
  }
};

struct CompRow {
  const char* name;
  uint8_t ctl1;
  uint8_t ctl2;
  uint32_t ca0_mv, ca1_mv;
  bool out;
};

void PrintTo(const CompRow& row, std::ostream* os) { *os << row.name; }

class CompAOutput : public CompATest, public ::testing::WithParamInterface<CompRow> {};

TEST_P(CompAOutput, CaoutFollowsTheTerminals) {
  const CompRow& row = GetParam();
  pin_drive_millivolts(2, 3, row.ca0_mv);
  pin_drive_millivolts(2, 4, row.ca1_mv);
  bench_write8(P2SEL, 0x04);  // P2.2 as CAOUT
  bench_write8(P2DIR, 0x04);
  bench_write8(CACTL2, row.ctl2);
  bench_write8(CACTL1, row.ctl1);
  EXPECT_EQ((bench_read8(CACTL2) & CAOUT) != 0, row.out);
  EXPECT_EQ(bench_read8(CACTL2) & ~CAOUT, row.ctl2 & ~CAOUT);
  EXPECT_EQ(pin_level(2, 2), row.out);
}

INSTANTIATE_TEST_SUITE_P(
    Voltages, CompAOutput,
    ::testing::Values(CompRow{"ca0_above_ca1", CAON, P2CA0 | P2CA1, 1000, 500, true},
                      CompRow{"ca0_below_ca1", CAON, P2CA0 | P2CA1, 500, 1000, false},
                      CompRow{"exchanged_same_answer", CAON | CAEX, P2CA0 | P2CA1, 1000, 500, true},
                      CompRow{"exchanged_below", CAON | CAEX, P2CA0 | P2CA1, 500, 1000, false},
                      CompRow{"half_vcc_on_minus_above", CAON | REF_HALF | CARSEL, P2CA0, 1600, 0, true},
                      CompRow{"half_vcc_on_minus_below", CAON | REF_HALF | CARSEL, P2CA0, 1400, 0, false},
                      CompRow{"quarter_vcc_on_plus_ca1_below", CAON | REF_QUARTER, P2CA1, 0, 700, true},
                      CompRow{"quarter_vcc_on_plus_ca1_above", CAON | REF_QUARTER, P2CA1, 0, 800, false},
                      CompRow{"diode_on_minus", CAON | REF_DIODE | CARSEL, P2CA0, 600, 0, true},
                      CompRow{"diode_on_minus_below", CAON | REF_DIODE | CARSEL, P2CA0, 500, 0, false},
                      CompRow{"exchanged_ref_moves_to_plus", CAON | REF_HALF | CARSEL | CAEX, P2CA0, 1600, 0, true},
                      CompRow{"exchanged_ref_below", CAON | REF_HALF | CARSEL | CAEX, P2CA0, 1400, 0, false},
                      CompRow{"pins_not_connected", CAON, 0, 2000, 100, false},
                      CompRow{"off", 0, P2CA0 | P2CA1, 1000, 500, false}),
    [](const ::testing::TestParamInfo<CompRow>& row) { return std::string(row.param.name); });

struct EdgeRow {
  const char* name;
  uint8_t ies;
  bool flag_on_rise, flag_on_fall;
};

void PrintTo(const EdgeRow& row, std::ostream* os) { *os << row.name; }

class CompAEdges : public CompATest, public ::testing::WithParamInterface<EdgeRow> {};

// CA0 against 0.5 Vcc; the pin voltage moves and the comparator follows it.
TEST_P(CompAEdges, CaifgOnTheChosenEdge) {
  const EdgeRow& row = GetParam();
  bench_write8(CACTL2, P2CA0);
  bench_write8(CACTL1, CAON | REF_HALF | CARSEL | CAIE | row.ies);
  pin_drive_millivolts(2, 3, 2000);
  EXPECT_NE(memory[CACTL2] & CAOUT, 0);
  EXPECT_EQ((memory[CACTL1] & CAIFG) != 0, row.flag_on_rise);
  EXPECT_EQ((irq_pending & (1u << VEC_COMP_A)) != 0, row.flag_on_rise);
  irq_accepted(VEC_COMP_A);
  EXPECT_EQ(memory[CACTL1] & CAIFG, 0);
  EXPECT_EQ(irq_pending & (1u << VEC_COMP_A), 0);
  pin_drive_millivolts(2, 3, 1490);
  EXPECT_EQ(memory[CACTL2] & CAOUT, 0);
  EXPECT_EQ((memory[CACTL1] & CAIFG) != 0, row.flag_on_fall);
  EXPECT_EQ(link_levels, (std::vector<int>{1, 0}));
}

INSTANTIATE_TEST_SUITE_P(Edges, CompAEdges,
                         ::testing::Values(EdgeRow{"rising", 0, true, false}, EdgeRow{"falling", CAIES, false, true}),
                         [](const ::testing::TestParamInfo<EdgeRow>& row) { return std::string(row.param.name); });

// 0.25 Vcc is far below the pins' digital threshold: the comparator hears
// the voltage itself, without a register access.
TEST_F(CompATest, VoltageChangeWithoutALevelChangeMovesCaout) {
  pin_drive_millivolts(2, 3, 700);
  bench_write8(CACTL2, P2CA0);
  bench_write8(CACTL1, CAON | REF_QUARTER | CARSEL | CAIE);
  EXPECT_EQ(memory[CACTL2] & CAOUT, 0);
  pin_drive_millivolts(2, 3, 800);
  EXPECT_NE(memory[CACTL2] & CAOUT, 0);
  EXPECT_NE(irq_pending & (1u << VEC_COMP_A), 0);
  pin_drive(2, 3, false);
  EXPECT_EQ(memory[CACTL2] & CAOUT, 0);
  EXPECT_EQ(link_levels, (std::vector<int>{1, 0}));
}

TEST_F(CompATest, FirmwareSetCaifgRequestsAndCaoutIsReadOnly) {
  bench_write8(CACTL2, CAOUT);
  EXPECT_EQ(memory[CACTL2], 0);
  bench_write8(CACTL1, CAIE | CAIFG);
  EXPECT_NE(irq_pending & (1u << VEC_COMP_A), 0);
  bench_write8(CACTL1, CAIE);
  EXPECT_EQ(irq_pending & (1u << VEC_COMP_A), 0);
}

TEST_F(CompATest, PucKeepsTheRegistersAndPorClearsThem) {
  pin_drive_millivolts(2, 3, 2000);
  bench_write8(CACTL2, P2CA0);
  bench_write8(CACTL1, CAON | REF_HALF | CARSEL | CAIE);
  ASSERT_NE(memory[CACTL1] & CAIFG, 0);
  irq_clear_all();
  io_reset_all(RESET_PUC);
  EXPECT_EQ(memory[CACTL1], CAON | REF_HALF | CARSEL | CAIE | CAIFG);
  EXPECT_NE(irq_pending & (1u << VEC_COMP_A), 0);
  io_reset_all(RESET_POR);
  EXPECT_EQ(memory[CACTL1], 0);
  EXPECT_EQ(memory[CACTL2], 0);
  EXPECT_EQ(irq_pending & (1u << VEC_COMP_A), 0);
}

TEST_F(CompATest, TurningItOffDropsTheOutput) {
  pin_drive_millivolts(2, 3, 2000);
  bench_write8(CACTL2, P2CA0);
  bench_write8(CACTL1, CAON | REF_HALF | CARSEL);
  EXPECT_NE(memory[CACTL2] & CAOUT, 0);
  bench_write8(CACTL1, REF_HALF | CARSEL);
  EXPECT_EQ(memory[CACTL2] & CAOUT, 0);
  EXPECT_EQ(link_levels, (std::vector<int>{1, 0}));
}

}  // namespace
