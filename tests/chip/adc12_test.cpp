// ADC12: the converter's codes, conversion times from SHT and the clock,
// the four sequence modes, triggers from the timers, extended sampling,
// ADC12IV's order, the references and the internal channels.
#include "chip/adc12.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/links.h"
#include "chip/pins.h"
#include "console/memcon.h"
#include "mcu/io.h"
#include "mcu/state.h"
#include "tests/chip/chip_bench.h"

namespace {

constexpr uint64_t SMCLK_PS = 1000000;
constexpr uint64_t ACLK_PS = 30517578;

constexpr uint16_t CTL0 = 0x1A0, CTL1 = 0x1A2, IFG = 0x1A4, IE = 0x1A6, IV = 0x1A8, MEM0 = 0x140, MCTL0 = 0x80;
constexpr uint16_t SC = 0x001, ENC = 0x002, TOVIE = 0x004, OVIE = 0x008, ON = 0x010, REFON = 0x020, REF2_5V = 0x040,
                   MSC = 0x080;
constexpr uint16_t BUSY = 0x0001, SHP = 0x0200, ISSH = 0x0100;
constexpr uint8_t EOS = 0x80;
constexpr unsigned VEC_ADC = 7;

constexpr uint16_t sht0(unsigned n) { return static_cast<uint16_t>(n << 8); }
constexpr uint16_t sht1(unsigned n) { return static_cast<uint16_t>(n << 12); }
constexpr uint16_t conseq(unsigned n) { return static_cast<uint16_t>(n << 1); }
constexpr uint16_t ssel(unsigned n) { return static_cast<uint16_t>(n << 3); }
constexpr uint16_t div(unsigned n) { return static_cast<uint16_t>((n - 1) << 5); }
constexpr uint16_t shs(unsigned n) { return static_cast<uint16_t>(n << 10); }
constexpr uint16_t cstart(unsigned n) { return static_cast<uint16_t>(n << 12); }
constexpr uint8_t sref(unsigned n) { return static_cast<uint8_t>(n << 4); }

class Adc12Test : public ::testing::Test {
 protected:
  void SetUp() override {
    memcon_reset(false);
    bench_reset(SMCLK_PS, ACLK_PS, bench_f149());
    adc12_temperature_c = 25;
    adc12_veref_mv = 2500;
    adc12_vref_minus_mv = 0;
    adc12_attach(bench_f149());
    io_reset_all(RESET_POR);
  }
  void TearDown() override {
    link_timer_out = nullptr;
    pin_observer = nullptr;
  }
  // ADC12OSC, SHT0 = 4 cycles: 17 cycles of 200 ns per conversion.
  static constexpr SimTime T = 17 * ADC12OSC_PS;
  uint16_t mem(unsigned k) { return mem_word(static_cast<uint16_t>(MEM0 + 2 * k)); }
};

struct CodeRow {
  const char* name;
  uint32_t vin_mv, vrp_mv, vrm_mv;
  uint16_t code;
};

void PrintTo(const CodeRow& row, std::ostream* os) { *os << row.name; }

class Adc12Code : public ::testing::TestWithParam<CodeRow> {};

// 4095 * (Vin - VR-) / (VR+ - VR-), to the nearest code.
TEST_P(Adc12Code, IdealConverter) {
  const CodeRow& row = GetParam();
  EXPECT_EQ(adc12_code(row.vin_mv * 1000ull, row.vrp_mv * 1000ull, row.vrm_mv * 1000ull), row.code);
}

INSTANTIATE_TEST_SUITE_P(Codes, Adc12Code,
                         ::testing::Values(CodeRow{"v1250_of_avcc", 1250, 3000, 0, 1706},
                                           CodeRow{"zero", 0, 3000, 0, 0}, CodeRow{"full_scale", 3000, 3000, 0, 4095},
                                           CodeRow{"above_full_scale", 3300, 3000, 0, 4095},
                                           CodeRow{"half_rounds_up", 750, 1500, 0, 2048},
                                           CodeRow{"v1500_of_2v5", 1500, 2500, 0, 2457},
                                           CodeRow{"below_vr_minus", 400, 1500, 500, 0},
                                           CodeRow{"between_vr_minus_and_plus", 1000, 1500, 500, 2048},
                                           CodeRow{"empty_range", 1000, 500, 500, 4095}),
                         [](const ::testing::TestParamInfo<CodeRow>& row) { return std::string(row.param.name); });

struct TimingRow {
  const char* name;
  uint16_t ctl0;  // SHT bits
  uint16_t ctl1;  // clock and divider
  unsigned mem;   // CSTARTADD
  uint64_t cycles;
  uint64_t clk_ps;
};

void PrintTo(const TimingRow& row, std::ostream* os) { *os << row.name; }

class Adc12Timing : public Adc12Test, public ::testing::WithParamInterface<TimingRow> {};

// Pulse mode: SHT cycles of sampling, then 13 cycles of conversion.
TEST_P(Adc12Timing, ResultAfterSampleAndThirteenCycles) {
  const TimingRow& row = GetParam();
  memory[MCTL0 + row.mem] = 0;
  bench_write16(CTL1, static_cast<uint16_t>(row.ctl1 | SHP | cstart(row.mem)));
  bench_write16(CTL0, static_cast<uint16_t>(row.ctl0 | ON | ENC));
  bench_write16(CTL0, static_cast<uint16_t>(row.ctl0 | ON | ENC | SC));
  EXPECT_NE(mem_word(CTL1) & BUSY, 0);
  const SimTime done = row.cycles * row.clk_ps;
  bench_run_until(done - 1);
  EXPECT_EQ(mem_word(IFG), 0);
  bench_run_until(done);
  EXPECT_EQ(mem_word(IFG), 1u << row.mem);
  EXPECT_EQ(mem_word(CTL1) & BUSY, 0);
  EXPECT_EQ(mem_word(CTL0) & SC, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, Adc12Timing,
    ::testing::Values(TimingRow{"osc_sht4", sht0(0), ssel(0), 0, 4 + 13, ADC12OSC_PS},
                      TimingRow{"aclk_sht16", sht0(2), ssel(1), 0, 16 + 13, ACLK_PS},
                      TimingRow{"mclk_sht1024", sht0(15), ssel(2), 0, 1024 + 13, SMCLK_PS},
                      TimingRow{"smclk_div5_sht32", sht0(3), static_cast<uint16_t>(ssel(3) | div(5)), 0, 32 + 13,
                                5 * SMCLK_PS},
                      TimingRow{"osc_div8_sht96", sht0(5), div(8), 0, 96 + 13, 8 * ADC12OSC_PS},
                      TimingRow{"mem7_uses_sht0", static_cast<uint16_t>(sht0(1) | sht1(4)), ssel(0), 7, 8 + 13,
                                ADC12OSC_PS},
                      TimingRow{"mem8_uses_sht1", static_cast<uint16_t>(sht0(1) | sht1(4)), ssel(0), 8, 64 + 13,
                                ADC12OSC_PS}),
    [](const ::testing::TestParamInfo<TimingRow>& row) { return std::string(row.param.name); });

TEST_F(Adc12Test, SingleChannelSingleConversionAgainOnEachStart) {
  pin_drive_millivolts(6, 0, 1250);
  bench_write16(CTL1, SHP);
  bench_write16(CTL0, ON | ENC | SC);
  bench_run_until(T);
  EXPECT_EQ(bench_read16(MEM0), 1706);
  EXPECT_EQ(mem_word(IFG), 0);  // the read cleared it
  pin_drive_millivolts(6, 0, 3000);
  bench_write16(CTL0, ON | ENC | SC);
  bench_run_until(3 * T);
  EXPECT_EQ(mem(0), 4095);
  EXPECT_EQ(mem_word(IFG), 1);
}

// A read of the result before its single conversion ends gives the old
// value and one notice; in a sequence such reads are normal and quiet.
TEST_F(Adc12Test, EarlyReadOfASingleConversionGivesTheOldResultAndSaysSo) {
  reg[PC] = 0xC000;
  pin_drive_millivolts(6, 0, 1500);
  bench_write16(MEM0, 0x0123);
  bench_write16(CTL1, SHP);
  bench_write16(CTL0, ON | ENC | SC);
  bench_run_until(T / 2);
  EXPECT_EQ(bench_read16(MEM0), 0x0123);
  EXPECT_EQ(memcon_take_err(), "ADC12: ADC12MEM0 read before its conversion ends; it holds the previous result (C000)\n");
  bench_run_until(T);
  EXPECT_EQ(bench_read16(MEM0), 2048);
  bench_write16(CTL0, ON);
  bench_write16(CTL1, SHP | conseq(2));
  bench_write16(CTL0, MSC | ON | ENC | SC);
  bench_run_until(T + T / 2);
  bench_read16(MEM0);
  EXPECT_EQ(memcon_take_err(), "");
}

TEST_F(Adc12Test, SequenceWithMscRunsToEos) {
  for (unsigned k = 0; k < 3; ++k) pin_drive_millivolts(6, k, 1000 * (k + 1));
  memory[MCTL0 + 0] = 0;
  memory[MCTL0 + 1] = 1;
  memory[MCTL0 + 2] = 2 | EOS;
  memory[MCTL0 + 3] = 3;
  bench_write16(CTL1, SHP | conseq(1));
  bench_write16(CTL0, MSC | ON | ENC | SC);
  bench_run_until(T);
  EXPECT_EQ(mem_word(IFG), 0x1);
  bench_run_until(2 * T);
  EXPECT_EQ(mem_word(IFG), 0x3);
  EXPECT_NE(mem_word(CTL1) & BUSY, 0);
  bench_run_until(10 * T);
  EXPECT_EQ(mem_word(IFG), 0x7);
  EXPECT_EQ(mem_word(CTL1) & BUSY, 0);
  EXPECT_EQ(mem(0), 1365);
  EXPECT_EQ(mem(1), 2730);
  EXPECT_EQ(mem(2), 4095);
}

TEST_F(Adc12Test, SequenceWithoutMscWaitsForEachTrigger) {
  memory[MCTL0 + 4] = 0;
  memory[MCTL0 + 5] = 0 | EOS;
  bench_write16(CTL1, SHP | conseq(1) | cstart(4));
  bench_write16(CTL0, ON | ENC | SC);
  bench_run_until(5 * T);
  EXPECT_EQ(mem_word(IFG), 0x10);
  EXPECT_NE(mem_word(CTL1) & BUSY, 0);  // the sequence is still active
  bench_write16(CTL0, ON | ENC | SC);
  bench_run_until(10 * T);
  EXPECT_EQ(mem_word(IFG), 0x30);
  EXPECT_EQ(mem_word(CTL1) & BUSY, 0);
}

TEST_F(Adc12Test, RepeatSingleUntilEncIsCleared) {
  memory[MCTL0 + 2] = 0;
  bench_write16(CTL1, SHP | conseq(2) | cstart(2));
  bench_write16(CTL0, MSC | ON | ENC | SC);
  for (unsigned k = 1; k <= 4; ++k) {
    bench_run_until(k * T);
    EXPECT_EQ(mem_word(IFG), 0x4) << k;
    pin_drive_millivolts(6, 0, 500 * k);
    bench_read16(MEM0 + 4);
  }
  EXPECT_EQ(mem(2), adc12_code(1500000, 3000000, 0));
  bench_run_until(4 * T + T / 2);
  bench_write16(CTL0, MSC | ON);
  // The conversion in progress completes; then it stops.
  bench_run_until(5 * T);
  EXPECT_EQ(mem_word(IFG), 0x4);
  EXPECT_EQ(mem_word(CTL1) & BUSY, 0);
  bench_read16(MEM0 + 4);
  bench_run_until(20 * T);
  EXPECT_EQ(mem_word(IFG), 0);
}

TEST_F(Adc12Test, RepeatSequenceWrapsToCstartadd) {
  memory[MCTL0 + 3] = 0;
  memory[MCTL0 + 4] = 1 | EOS;
  bench_write16(CTL1, SHP | conseq(3) | cstart(3));
  bench_write16(CTL0, MSC | ON | ENC | SC);
  bench_write16(IE, 0x18);
  unsigned seen3 = 0, seen4 = 0;
  for (unsigned k = 1; k <= 6; ++k) {
    bench_run_until(k * T);
    const uint16_t iv = bench_read16(IV);
    if (iv == 6 + 2 * 3) ++seen3;
    if (iv == 6 + 2 * 4) ++seen4;
    bench_write16(IFG, 0);
  }
  EXPECT_EQ(seen3, 3u);
  EXPECT_EQ(seen4, 3u);
  EXPECT_NE(mem_word(CTL1) & BUSY, 0);
  // ENC cleared in the middle of MEM3: the sequence ends after MEM4.
  bench_run_until(6 * T + T / 2);
  bench_write16(CTL0, MSC | ON);
  bench_run_until(7 * T);
  EXPECT_EQ(mem_word(IFG), 0x08);
  EXPECT_NE(mem_word(CTL1) & BUSY, 0);
  bench_run_until(8 * T);
  EXPECT_EQ(mem_word(IFG), 0x18);
  EXPECT_EQ(mem_word(CTL1) & BUSY, 0);
  bench_run_until(20 * T);
  EXPECT_EQ(mem_word(IFG), 0x18);
}

TEST_F(Adc12Test, ClearingEncStopsASingleConversionAtOnce) {
  bench_write16(CTL1, SHP);
  bench_write16(CTL0, ON | ENC | SC);
  bench_run_until(T / 2);
  bench_write16(CTL0, ON);
  EXPECT_EQ(mem_word(CTL1) & BUSY, 0);
  bench_run_until(10 * T);
  EXPECT_EQ(mem_word(IFG), 0);
}

// SHS = 1 (Timer_A OUT1): a rising edge starts a single conversion; the next
// edge needs ENC toggled first.
TEST_F(Adc12Test, TimerOutputTriggersAndSingleModeNeedsEncToggled) {
  ASSERT_NE(link_timer_out, nullptr);
  bench_write16(CTL1, SHP | shs(1));
  bench_write16(CTL0, ON | ENC);
  link_timer_out(1, 1, true);  // Timer_B OUT1: not the selected source
  link_timer_out(1, 1, false);
  bench_run_until(2 * T);
  EXPECT_EQ(mem_word(IFG), 0);
  link_timer_out(0, 1, true);
  bench_run_until(3 * T);
  EXPECT_EQ(mem_word(IFG), 1);
  bench_read16(MEM0);
  link_timer_out(0, 1, false);
  link_timer_out(0, 1, true);
  bench_run_until(5 * T);
  EXPECT_EQ(mem_word(IFG), 0);
  bench_write16(CTL0, ON);
  bench_write16(CTL0, ON | ENC);
  link_timer_out(0, 1, false);
  link_timer_out(0, 1, true);
  bench_run_until(7 * T);
  EXPECT_EQ(mem_word(IFG), 1);
}

TEST_F(Adc12Test, IsshInvertsTheTriggerFromTimerB) {
  bench_write16(CTL1, SHP | shs(2) | ISSH);
  bench_write16(CTL0, ON | ENC);
  link_timer_out(1, 0, true);
  bench_run_until(2 * T);
  EXPECT_EQ(mem_word(IFG), 0);
  link_timer_out(1, 0, false);
  bench_run_until(4 * T);
  EXPECT_EQ(mem_word(IFG), 1);
}

// Extended sample mode: sampling lasts while ADC12SC is set.
TEST_F(Adc12Test, ExtendedSampleEndsWithTheTrigger) {
  bench_write16(CTL1, 0);
  bench_write16(CTL0, ON | ENC | SC);
  bench_run_until(50 * PS_PER_US);
  EXPECT_NE(mem_word(CTL1) & BUSY, 0);
  EXPECT_EQ(mem_word(IFG), 0);
  bench_write16(CTL0, ON | ENC);
  bench_run_until(50 * PS_PER_US + 13 * ADC12OSC_PS - 1);
  EXPECT_EQ(mem_word(IFG), 0);
  bench_run_until(50 * PS_PER_US + 13 * ADC12OSC_PS);
  EXPECT_EQ(mem_word(IFG), 1);
}

TEST_F(Adc12Test, IvGivesOverflowsThenTheLowestFlagAndReadingMemClearsIt) {
  bench_write16(IE, 0xFFFF);
  bench_write16(IFG, 0x0088);
  EXPECT_NE(irq_pending & (1u << VEC_ADC), 0);
  EXPECT_EQ(bench_read16(IV), 6 + 2 * 3);
  EXPECT_EQ(mem_word(IFG), 0x0088);  // an IV read leaves ADC12IFGx alone
  bench_read16(MEM0 + 6);
  EXPECT_EQ(bench_read16(IV), 6 + 2 * 7);
  bench_write16(IFG, 0x8000);
  EXPECT_EQ(bench_read16(IV), 0x24);
  bench_write16(IFG, 0);
  EXPECT_EQ(bench_read16(IV), 0);
  EXPECT_EQ(irq_pending & (1u << VEC_ADC), 0);
  // MEM0 written twice unread: overflow; a trigger while busy: TOV.
  bench_write16(CTL1, SHP | conseq(2));
  bench_write16(CTL0, OVIE | TOVIE | MSC | ON | ENC | SC);
  bench_run_until(T + T / 2);
  bench_write16(CTL0, OVIE | TOVIE | MSC | ON | ENC);
  bench_write16(CTL0, OVIE | TOVIE | MSC | ON | ENC | SC);
  bench_run_until(2 * T);
  EXPECT_EQ(bench_read16(IV), 2);
  EXPECT_EQ(bench_read16(IV), 4);
  EXPECT_EQ(bench_read16(IV), 6);
  bench_write16(CTL0, OVIE | TOVIE | MSC | ON);
}

TEST_F(Adc12Test, OverflowsWithoutTheirEnablesStayOutOfIv) {
  bench_write16(IE, 0x0001);
  bench_write16(CTL1, SHP | conseq(2));
  bench_write16(CTL0, MSC | ON | ENC | SC);
  bench_run_until(3 * T);
  EXPECT_EQ(bench_read16(IV), 6);
  bench_write16(CTL0, MSC | ON);
}

struct InputRow {
  const char* name;
  uint8_t mctl;
  uint16_t ctl0_ref;
  uint32_t pin_mv;  // on P6.0 and P6.1
  int32_t temperature;
  uint16_t code;
};

void PrintTo(const InputRow& row, std::ostream* os) { *os << row.name; }

class Adc12Input : public Adc12Test, public ::testing::WithParamInterface<InputRow> {};

TEST_P(Adc12Input, ChannelAndReferenceGiveTheCode) {
  const InputRow& row = GetParam();
  pin_drive_millivolts(6, 0, row.pin_mv);
  pin_drive_millivolts(6, 1, row.pin_mv);
  adc12_temperature_c = row.temperature;
  memory[MCTL0] = row.mctl;
  bench_write16(CTL1, SHP);
  bench_write16(CTL0, static_cast<uint16_t>(row.ctl0_ref | ON | ENC | SC));
  bench_run_until(T);
  EXPECT_EQ(mem(0), row.code);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, Adc12Input,
    ::testing::Values(InputRow{"a0_avcc", 0, 0, 1250, 25, 1706},
                      InputRow{"a1_vref_1v5", static_cast<uint8_t>(1 | sref(1)), REFON, 1000, 25, 2730},
                      InputRow{"a1_vref_2v5", static_cast<uint8_t>(1 | sref(1)), REFON | REF2_5V, 2000, 25, 3276},
                      InputRow{"a0_veref_2v5", static_cast<uint8_t>(0 | sref(2)), 0, 1250, 25, 2048},
                      // 986 mV + 3.55 mV * 25 = 1074.75 mV of 1.5 V
                      InputRow{"temperature_25c", static_cast<uint8_t>(10 | sref(1)), REFON, 0, 25, 2934},
                      InputRow{"temperature_85c", static_cast<uint8_t>(10 | sref(1)), REFON, 0, 85, 3516},
                      InputRow{"temperature_0c", static_cast<uint8_t>(10 | sref(1)), REFON, 0, 0, 2692},
                      InputRow{"half_avcc_a11", 11, 0, 0, 25, 2048},
                      InputRow{"half_avcc_a15", 15, 0, 0, 25, 2048},
                      InputRow{"veref_on_a8", 8, 0, 0, 25, 3413}),
    [](const ::testing::TestParamInfo<InputRow>& row) { return std::string(row.param.name); });

TEST_F(Adc12Test, InternalReferenceOffGivesFullScaleAndOneNotice) {
  pin_drive_millivolts(6, 0, 100);
  memory[MCTL0] = sref(1);
  bench_write16(CTL1, SHP);
  bench_write16(CTL0, ON | ENC | SC);
  bench_run_until(T);
  EXPECT_EQ(mem(0), 4095);
  bench_write16(CTL0, ON | ENC | SC);
  bench_run_until(3 * T);
  EXPECT_EQ(memcon_take_err(), "ADC12: a conversion uses VREF+ while REFON is clear (the internal reference is off)\n");
}

struct RefusedStartRow {
  const char* name;
  uint16_t ctl0;
  const char* err;
};

void PrintTo(const RefusedStartRow& row, std::ostream* os) { *os << row.name; }

class Adc12RefusedStart : public Adc12Test, public ::testing::WithParamInterface<RefusedStartRow> {};

TEST_P(Adc12RefusedStart, DoesNothingAndSaysSoOnce) {
  const RefusedStartRow& row = GetParam();
  bench_write16(CTL1, SHP);
  bench_write16(CTL0, row.ctl0);
  bench_write16(CTL0, static_cast<uint16_t>(row.ctl0 & ~SC));
  bench_write16(CTL0, row.ctl0);
  bench_run_until(10 * T);
  EXPECT_EQ(mem_word(IFG), 0);
  EXPECT_EQ(mem_word(CTL1) & BUSY, 0);
  EXPECT_EQ(memcon_take_err(), row.err);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, Adc12RefusedStart,
    ::testing::Values(
        RefusedStartRow{"converter_off", ENC | SC, "ADC12: a conversion was triggered with ADC12ON clear; it does not run\n"},
        RefusedStartRow{"enc_clear", ON | SC, "ADC12: ADC12SC was set while ENC is clear; no conversion starts\n"}),
    [](const ::testing::TestParamInfo<RefusedStartRow>& row) { return std::string(row.param.name); });

// Each kind of locked write is named once; writes that leave the locked
// bits as they are (ENC, SC, CONSEQ) say nothing.
TEST_F(Adc12Test, ControlBitsAndMemoryControlAreLockedWhileEnc) {
  reg[PC] = 0xC000;
  bench_write16(CTL1, SHP | conseq(2));
  bench_write16(CTL0, sht0(3) | ON | ENC);
  bench_write16(CTL0, sht0(3) | ON | ENC | SC);
  bench_write16(CTL1, SHP | conseq(1));
  EXPECT_EQ(memcon_take_err(), "");
  bench_write16(CTL0, sht0(7) | REFON | ON | ENC);
  bench_write16(CTL0, sht0(5) | ON | ENC);
  EXPECT_EQ(mem_word(CTL0) & ~SC, sht0(3) | ON | ENC);
  bench_write16(CTL1, ssel(3) | conseq(1));
  EXPECT_EQ(mem_word(CTL1) & ~1u, SHP | conseq(1));
  bench_write8(MCTL0 + 5, 0x12);
  EXPECT_EQ(memory[MCTL0 + 5], 0);
  EXPECT_EQ(memcon_take_err(),
            "ADC12: ADC12CTL0's SHTx, MSC, REF2_5V and REFON cannot change while ENC is set; the write keeps the old "
            "setting (C000)\n"
            "ADC12: ADC12CTL1 (but CONSEQ) cannot change while ENC is set; the write keeps the old setting (C000)\n"
            "ADC12: ADC12MCTLx cannot change while ENC is set; the write keeps the old setting (C000)\n");
  bench_write16(CTL0, sht0(3) | ON);
  bench_write8(MCTL0 + 5, 0x12);
  EXPECT_EQ(memory[MCTL0 + 5], 0x12);
  EXPECT_EQ(memcon_take_err(), "");
}

TEST_F(Adc12Test, PucLeavesTheConverterAndItsRequest) {
  bench_write16(IE, 1);
  bench_write16(CTL1, SHP | conseq(2));
  bench_write16(CTL0, sht0(1) | MSC | ON | ENC | SC);
  bench_run_until(T / 2);
  irq_clear_all();
  io_reset_all(RESET_PUC);
  EXPECT_EQ(mem_word(CTL0), sht0(1) | MSC | ON | ENC);
  bench_run_until(2 * (8 + 13) * ADC12OSC_PS);
  EXPECT_EQ(mem_word(IFG), 1);
  EXPECT_NE(irq_pending & (1u << VEC_ADC), 0);
  irq_clear_all();
  io_reset_all(RESET_PUC);
  EXPECT_NE(irq_pending & (1u << VEC_ADC), 0);
  io_reset_all(RESET_POR);
  EXPECT_EQ(mem_word(CTL0), 0);
  EXPECT_EQ(mem_word(IFG), 0);
  EXPECT_EQ(irq_pending & (1u << VEC_ADC), 0);
}

// A start on a clock that stands still (ACLK without its crystal) waits
// for it, with one notice.
TEST_F(Adc12Test, StartOnAStoppedClockWaitsWithOneNotice) {
  clock_period[CLK_ACLK] = 0;
  io_clocks_changed();
  bench_write16(CTL1, SHP | ssel(1));
  bench_write16(CTL0, ON | ENC | SC);
  bench_run_until(PS_PER_S);
  EXPECT_EQ(mem_word(IFG), 0);
  EXPECT_NE(mem_word(CTL1) & 1, 0);  // BUSY
  EXPECT_EQ(memcon_take_err(),
            "ADC12: its clock (ACLK) is stopped; the sample or conversion waits for it (ADC12CTL1=0209)\n");
  clock_period[CLK_ACLK] = SMCLK_PS;
  io_clocks_changed();
  bench_run_until(PS_PER_S + 17 * SMCLK_PS);
  EXPECT_EQ(mem_word(IFG), 1);
  EXPECT_EQ(memcon_take_err(), "");
}

// The conversion waits while its clock (here SMCLK) stands still.
TEST_F(Adc12Test, StoppedClockHoldsTheConversion) {
  bench_write16(CTL1, SHP | ssel(3));
  bench_write16(CTL0, ON | ENC | SC);
  bench_run_until(10 * SMCLK_PS);
  clock_period[CLK_SMCLK] = 0;
  io_clocks_changed();
  bench_run_until(PS_PER_S);
  EXPECT_EQ(mem_word(IFG), 0);
  clock_period[CLK_SMCLK] = SMCLK_PS;
  io_clocks_changed();
  bench_run_until(PS_PER_S + 7 * SMCLK_PS - 1);
  EXPECT_EQ(mem_word(IFG), 0);
  bench_run_until(PS_PER_S + 7 * SMCLK_PS);
  EXPECT_EQ(mem_word(IFG), 1);
}

}  // namespace
