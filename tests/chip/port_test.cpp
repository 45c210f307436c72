// The ports through their registers and the pin interface: reset values,
// edge interrupts on P1/P2 (IES, software-set flags), what a pin shows for
// each PxSEL/PxDIR setting, the host's drive, listeners and the observer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/pins.h"
#include "chip/port.h"
#include "tests/chip/io_access.h"

namespace {

using namespace chiptest;

constexpr uint16_t P1IN_ = 0x20, P1OUT_ = 0x21, P1DIR_ = 0x22, P1IFG_ = 0x23, P1IES_ = 0x24, P1IE_ = 0x25,
                   P1SEL_ = 0x26;
constexpr uint16_t P2IN_ = 0x28, P2IFG_ = 0x2B, P2IES_ = 0x2C, P2IE_ = 0x2D;
constexpr uint16_t P3IN_ = 0x18, P3OUT_ = 0x19, P3DIR_ = 0x1A, P3SEL_ = 0x1B;
constexpr uint16_t P6IN_ = 0x34, P6OUT_ = 0x35, P6DIR_ = 0x36;

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d = &fresh_chip("msp430f149", {port_attach});
    pin_observer = nullptr;
  }
  void TearDown() override { pin_observer = nullptr; }
  uint16_t vector_bit(IrqSource s) const { return static_cast<uint16_t>(1u << d->vector[s]); }
  const Device* d = nullptr;
};

// ---- edges ----------------------------------------------------------------------
struct EdgeCase {
  const char* name;
  unsigned port;  // 1 or 2
  uint8_t ies;
  bool from, to;
  bool flag;
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class PortEdge : public PortTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(PortEdge, SetsFlagOnSelectedEdge) {
  const EdgeCase& c = GetParam();
  const uint16_t ifg = c.port == 1 ? P1IFG_ : P2IFG_;
  const uint16_t ies = c.port == 1 ? P1IES_ : P2IES_;
  const uint16_t ie = c.port == 1 ? P1IE_ : P2IE_;
  const uint16_t in = c.port == 1 ? P1IN_ : P2IN_;
  const uint16_t vbit = vector_bit(c.port == 1 ? IS_PORT1 : IS_PORT2);
  pin_drive(c.port, 5, c.from);
  wr8(ies, c.ies);
  wr8(ifg, 0);
  wr8(ie, 0x20);
  ASSERT_EQ(irq_pending & vbit, 0);
  pin_drive(c.port, 5, c.to);
  EXPECT_EQ(rd8(in), c.to ? 0x20 : 0x00);
  EXPECT_EQ(rd8(ifg), c.flag ? 0x20 : 0x00);
  EXPECT_EQ((irq_pending & vbit) != 0, c.flag);
  // The flag has several sources: taking the request leaves it.
  irq_accepted(static_cast<unsigned>(d->vector[c.port == 1 ? IS_PORT1 : IS_PORT2]));
  EXPECT_EQ(rd8(ifg), c.flag ? 0x20 : 0x00);
}

INSTANTIATE_TEST_SUITE_P(Edges, PortEdge,
                         ::testing::Values(EdgeCase{"P1RisingSelected", 1, 0x00, false, true, true},
                                           EdgeCase{"P1FallingIgnored", 1, 0x00, true, false, false},
                                           EdgeCase{"P1FallingSelected", 1, 0x20, true, false, true},
                                           EdgeCase{"P1RisingIgnored", 1, 0x20, false, true, false},
                                           EdgeCase{"P1OtherBitsIes", 1, 0xDF, false, true, true},
                                           EdgeCase{"P1NoChange", 1, 0x00, true, true, false},
                                           EdgeCase{"P2RisingSelected", 2, 0x00, false, true, true},
                                           EdgeCase{"P2FallingSelected", 2, 0x20, true, false, true}),
                         case_name<EdgeCase>);

// Changing IES is an edge for the detector when the level already matches
// the new selection.
struct IesCase {
  const char* name;
  uint8_t ies_from, ies_to;
  bool level;
  uint8_t ifg;
};
void PrintTo(const IesCase& c, std::ostream* os) { *os << c.name; }

class PortIes : public PortTest, public ::testing::WithParamInterface<IesCase> {};

TEST_P(PortIes, WriteMaySetFlag) {
  const IesCase& c = GetParam();
  pin_drive(1, 0, c.level);
  wr8(P1IES_, c.ies_from);
  wr8(P1IFG_, 0);
  wr8(P1IES_, c.ies_to);
  EXPECT_EQ(rd8(P1IES_), c.ies_to);
  EXPECT_EQ(rd8(P1IFG_), c.ifg);
}

INSTANTIATE_TEST_SUITE_P(Ies, PortIes,
                         ::testing::Values(IesCase{"RiseToFallWhileLow", 0x00, 0x01, false, 0x01},
                                           IesCase{"RiseToFallWhileHigh", 0x00, 0x01, true, 0x00},
                                           IesCase{"FallToRiseWhileHigh", 0x01, 0x00, true, 0x01},
                                           IesCase{"FallToRiseWhileLow", 0x01, 0x00, false, 0x00},
                                           IesCase{"SeveralBits", 0x0F, 0xF0, true, 0xF1},
                                           IesCase{"UnchangedWhileHigh", 0x01, 0x01, true, 0x00}),
                         case_name<IesCase>);

TEST_F(PortTest, SoftwareFlagRaisesRequestUntilCleared) {
  const uint16_t vbit = vector_bit(IS_PORT1);
  wr8(P1IFG_, 0x80);
  EXPECT_EQ(irq_pending & vbit, 0);  // not enabled
  wr8(P1IE_, 0x80);
  EXPECT_NE(irq_pending & vbit, 0);
  wr8(P1IE_, 0x01);
  EXPECT_EQ(irq_pending & vbit, 0);
  wr8(P1IE_, 0x81);
  wr8(P1IFG_, 0x00);
  EXPECT_EQ(irq_pending & vbit, 0);
  wr8(P2IFG_, 0x01);
  wr8(P2IE_, 0x01);
  EXPECT_NE(irq_pending & vector_bit(IS_PORT2), 0);
  EXPECT_EQ(irq_pending & vbit, 0);
}

TEST_F(PortTest, OutputEdgeSetsFlag) {
  wr8(P1IE_, 0x04);
  wr8(P1DIR_, 0x04);
  wr8(P1OUT_, 0x04);
  EXPECT_EQ(rd8(P1IN_), 0x04);
  EXPECT_EQ(rd8(P1IFG_), 0x04);
}

// ---- what a pin shows -----------------------------------------------------------
struct ShowCase {
  const char* name;
  bool sel, dir, out, func, host;
  bool level;
};
void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }

class PortShow : public PortTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(PortShow, PinLevel) {
  const ShowCase& c = GetParam();
  pin_drive(3, 1, c.host);
  pin_function_out(3, 1, c.func);
  wr8(P3OUT_, c.out ? 0x02 : 0);
  wr8(P3SEL_, c.sel ? 0x02 : 0);
  wr8(P3DIR_, c.dir ? 0x02 : 0);
  EXPECT_EQ(pin_level(3, 1), c.level);
  EXPECT_EQ(pin_input(3, 1), c.level);
  EXPECT_EQ(rd8(P3IN_), c.level ? 0x02 : 0);
  EXPECT_EQ(pin_millivolts(3, 1), c.level ? 3000u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Show, PortShow,
    ::testing::Values(ShowCase{"InputShowsHost", false, false, true, true, false, false},
                      ShowCase{"InputShowsHostHigh", false, false, false, false, true, true},
                      ShowCase{"OutputShowsPxOut", false, true, true, false, false, true},
                      ShowCase{"OutputShowsPxOutLow", false, true, false, true, true, false},
                      ShowCase{"FunctionOutput", true, true, false, true, false, true},
                      ShowCase{"FunctionOutputLow", true, true, true, false, true, false},
                      ShowCase{"FunctionInputShowsHost", true, false, true, true, false, false}),
    case_name<ShowCase>);

TEST_F(PortTest, ResetValues) {
  wr8(P1OUT_, 0x5A);
  wr8(P1DIR_, 0xFF);
  wr8(P1IES_, 0x0F);
  wr8(P1IE_, 0xFF);
  ASSERT_EQ(rd8(P1IN_), 0x5A);
  wr8(P1SEL_, 0x33);  // the functions' outputs are low
  ASSERT_EQ(rd8(P1IN_), 0x48);
  wr8(P6OUT_, 0xA5);
  wr8(P6DIR_, 0xFF);
  ASSERT_NE(rd8(P1IFG_), 0);  // the rising edges of the outputs
  pin_drive(6, 7, true);
  io_reset_all(RESET_PUC);
  EXPECT_EQ(rd8(P1OUT_), 0x5A);
  EXPECT_EQ(rd8(P1IES_), 0x0F);
  EXPECT_EQ(rd8(P1DIR_), 0);
  EXPECT_EQ(rd8(P1IE_), 0);
  EXPECT_EQ(rd8(P1IFG_), 0);
  EXPECT_EQ(rd8(P1SEL_), 0);
  EXPECT_EQ(rd8(P1IN_), 0);      // the pins are inputs again
  EXPECT_EQ(rd8(P6IN_), 0x80);   // the host's drive stays
  EXPECT_EQ(rd8(P6OUT_), 0xA5);
  EXPECT_EQ(irq_pending & vector_bit(IS_PORT1), 0);
  io_reset_all(RESET_POR);
  EXPECT_EQ(rd8(P1OUT_), 0);
  EXPECT_EQ(rd8(P1IES_), 0);
  wr8(P1IN_, 0xFF);  // read-only
  EXPECT_EQ(rd8(P1IN_), 0);
}

TEST_F(PortTest, AnalogDrive) {
  pin_drive_millivolts(6, 0, 1499);
  EXPECT_EQ(pin_millivolts(6, 0), 1499u);
  EXPECT_FALSE(pin_level(6, 0));
  pin_drive_millivolts(6, 0, 1500);
  EXPECT_TRUE(pin_level(6, 0));
  EXPECT_EQ(rd8(P6IN_), 0x01);
  wr8(P6DIR_, 0x01);  // an output low: the chip's level wins
  EXPECT_EQ(pin_millivolts(6, 0), 0u);
  wr8(P6DIR_, 0x00);
  EXPECT_EQ(pin_millivolts(6, 0), 1500u);
  pin_drive(6, 0, false);
  EXPECT_EQ(pin_millivolts(6, 0), 0u);
}

// ---- listeners and the observer --------------------------------------------------
struct Change {
  unsigned port, bit;
  bool level;
  SimTime when;
  uint8_t ifg;  // P1IFG when heard
};
std::vector<Change> heard;
void observe(unsigned port, unsigned bit, bool level, SimTime when) {
  heard.push_back({port, bit, level, when, 0xEE});
}
void listen(unsigned port, unsigned bit, bool level) { heard.push_back({port, bit, level, 0, memory[0x23]}); }

TEST_F(PortTest, ObserverHearsEveryVisibleChangeOnce) {
  heard.clear();
  pin_observer = observe;
  io_cpu_clock(1000);
  cycles = 7;
  pin_drive(1, 3, false);  // no change
  pin_drive(1, 3, true);
  pin_drive(1, 3, true);
  wr8(P1DIR_, 0x08);  // output low now
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].port, 1u);
  EXPECT_EQ(heard[0].bit, 3u);
  EXPECT_TRUE(heard[0].level);
  EXPECT_EQ(heard[0].when, 7000u);
  EXPECT_FALSE(heard[1].level);
}

TEST_F(PortTest, ListenerHearsAfterFlagsAreUpdated) {
  heard.clear();
  pin_on_input(1, 2, listen);
  pin_on_input(1, 2, listen);  // once only
  pin_drive(1, 2, true);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_TRUE(heard[0].level);
  EXPECT_EQ(heard[0].ifg, 0x04);
  // A new attach forgets the listeners of the last one.
  fresh_chip("msp430f149", {port_attach});
  heard.clear();
  pin_drive(1, 2, true);
  EXPECT_TRUE(heard.empty());
}

TEST_F(PortTest, MissingPinIsReportedOnce) {
  pin_drive(7, 0, true);
  pin_function_out(1, 8, true);
  EXPECT_FALSE(pin_level(0, 0));
  EXPECT_EQ(memcon_take_err(), "Pin P7.0 does not exist on this device; its uses are ignored\n");
}

}  // namespace
