// Device firmware in the styles of the family's example code (firmware/stock/)
// on its pins: each row runs an image to a simulated time and reads one pin
// from the trace, whose edges must follow the chip's timing from a given
// edge on: high and low times that the clocks and the timer settings fix.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/host/vcd_read.h"
#include "tests/support/hexfile.h"
#include "tests/support/process.h"

namespace {

struct WaveRow {
  const char* name;
  const char* mcu;
  const char* image;               // stock_MCU_IMAGE.elf
  std::vector<std::string> args;   // more options (--time is the row's)
  const char* time;
  const char* pin;
  unsigned long long from_ns;      // the check begins at the first rising edge from here on
  unsigned long long high_ns, low_ns;
  unsigned periods;                // at least this many high/low pairs follow
  const char* err;                 // found in standard error
  const char* pins = "";           // a --pins file's text
};
void PrintTo(const WaveRow& row, std::ostream* os) { *os << row.name; }

class DeviceWaveform : public ::testing::TestWithParam<WaveRow> {};

TEST_P(DeviceWaveform, PinFollowsTheChipsTiming) {
  const WaveRow& row = GetParam();
  const std::string image =
      std::string(CORVANE_FIRMWARE_DIR) + "/stock_" + row.mcu + "_" + row.image + ".elf";
  if (file_text(image).empty()) GTEST_SKIP() << "no " << image << " (msp430mcu missing)";
  const std::string vcd = temp_dir() + "/wave_" + row.name + ".vcd";
  std::vector<std::string> args = {"corvane", "-m", row.mcu, "--fast", "--time", row.time, "--vcd", vcd};
  args.insert(args.end(), row.args.begin(), row.args.end());
  if (*row.pins != '\0') {
    args.push_back("--pins");
    args.push_back(temp_file(std::string("wave_") + row.name + ".pins", row.pins));
  }
  args.push_back(image);
  const ProcessResult r = run_process(CORVANE_BINARY, args, "", 20000);
  ASSERT_FALSE(r.timed_out) << r.err;
  EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;

  const VcdChanges c = vcd_folded(vcd_read(file_text(vcd)));
  const auto it = c.find(row.pin);
  ASSERT_NE(it, c.end()) << row.pin << " not in the trace";
  const auto& e = it->second;  // e[0] is the level at time 0
  size_t first = 1;
  while (first < e.size() && (e[first].first < row.from_ns || e[first].second != '1')) ++first;
  ASSERT_GE(e.size(), first + 2 * row.periods + 1) << row.pin << " has " << e.size() << " values";
  for (size_t k = first; k < first + 2 * row.periods; ++k) {
    const unsigned long long want = (k - first) % 2 == 0 ? row.high_ns : row.low_ns;
    const unsigned long long got = e[k + 1].first - e[k].first;
    EXPECT_LE(got, want + 1) << "interval after edge " << k - 1 << " at " << e[k].first;
    EXPECT_GE(got + 1, want) << "interval after edge " << k - 1 << " at " << e[k].first;
  }
}

// SMCLK after a reset: the DCO's 750 kHz, 4/3 us a count.
constexpr unsigned long long dco_ns(unsigned counts) { return (counts * 4000ull + 1) / 3; }

const char* const kTimeUp = "Simulated time limit reached.\n";

INSTANTIATE_TEST_SUITE_P(
    Stock, DeviceWaveform,
    ::testing::Values(
        // Reset/set in up mode: high from TBCCR0 to TBCCRx, TBCCRx + 1
        // counts of 512; the CPU asleep with GIE clear for good.
        WaveRow{"tb1_pwm_lpm0", "msp430f149", "tb_pwm_lpm0", {}, "10ms", "P4.1", 0, dco_ns(385), dco_ns(127), 10,
                kTimeUp},
        WaveRow{"tb6_pwm_lpm0", "msp430f149", "tb_pwm_lpm0", {}, "10ms", "P4.6", 0, dco_ns(2), dco_ns(510), 10,
                kTimeUp},
        // Toggle mode on TB0: every 512 counts.
        WaveRow{"tb0_toggle_lpm0", "msp430f149", "tb_pwm_lpm0", {}, "10ms", "P4.0", 0, dco_ns(512), dco_ns(512), 5,
                kTimeUp},
        // Timer_A in up mode while the CPU writes a port: reset/set high for
        // CCR1 + 1 counts of CCR0 + 1, set/reset from CCR2 to CCR0.
        WaveRow{"ta1_reset_set_busy", "msp430f149", "ta_pwm_up", {}, "5ms", "P1.2", 0, dco_ns(26), dco_ns(74), 20,
                kTimeUp},
        WaveRow{"ta2_set_reset_busy", "msp430f149", "ta_pwm_up", {}, "5ms", "P1.3", 0, dco_ns(24), dco_ns(76), 20,
                kTimeUp},
        WaveRow{"ta1_reset_set_f1232", "msp430f1232", "ta_pwm_up", {}, "5ms", "P1.2", 0, dco_ns(26), dco_ns(74), 20,
                kTimeUp},
        // Up/down mode, 2 x CCR0 counts: toggle/set high above CCR1,
        // toggle/reset high below CCR2 (after the first half period).
        WaveRow{"ta1_toggle_set_updown", "msp430f169", "ta_pwm_updown", {}, "5ms", "P1.2", 0, dco_ns(150),
                dco_ns(50), 10, kTimeUp},
        WaveRow{"ta2_toggle_reset_updown", "msp430f1232", "ta_pwm_updown", {}, "5ms", "P1.3", 500000, dco_ns(150),
                dco_ns(50), 10, kTimeUp},
        // The pins file's levels at their times, with the CPU between two
        // instruction boundaries then (an instruction takes 21 us there).
        WaveRow{"stimulus_while_busy", "msp430f149", "clock_dividers", {}, "3ms", "P1.6", 0, 333000, 333000, 2, kTimeUp,
                "0 P1.6=0\n1001us P1.6=1\n1334us P1.6=0\n1667us P1.6=1\n2000us P1.6=0\n2333us P1.6=1\n"},
        // The clocks on their pins, also while the CPU writes a port:
        // MCLK, SMCLK divided by 8, ACLK once the watch crystal has
        // started (1 s).
        WaveRow{"mclk_on_p5_4", "msp430f149", "clocks_out", {}, "1ms", "P5.4", 0, 667, 667, 500, kTimeUp},
        WaveRow{"smclk_on_p5_5", "msp430f149", "clocks_out", {}, "1ms", "P5.5", 200000, dco_ns(4), dco_ns(4), 50, kTimeUp},
        WaveRow{"smclk_on_p1_4", "msp430f149", "clocks_out", {}, "1ms", "P1.4", 200000, dco_ns(4), dco_ns(4), 50, kTimeUp},
        WaveRow{"aclk_on_p5_6", "msp430f149", "clocks_out", {}, "1010ms", "P5.6", 1000000000, 15259, 15259, 50, kTimeUp},
        WaveRow{"aclk_on_p2_0_f1232", "msp430f1232", "clocks_out", {}, "1010ms", "P2.0", 1000000000, 15259, 15259, 50,
                kTimeUp},
        // The dividers, with the CPU on MCLK / 8 and the clocks shown: the
        // crystal's 128 and the DCO's 160 cycles a half period.
        WaveRow{"aclk_8_timer_a_4", "msp430f149", "clock_dividers", {}, "1100ms", "P1.1", 1000000000, 3906250,
                3906250, 10, kTimeUp},
        WaveRow{"smclk_2_timer_b_8", "msp430f149", "clock_dividers", {}, "6ms", "P4.0", 0, dco_ns(160), dco_ns(160),
                10, kTimeUp},
        WaveRow{"mclk_8_on_p5_4", "msp430f149", "clock_dividers", {}, "5ms", "P5.4", 0, dco_ns(4), dco_ns(4), 100,
                kTimeUp},
        // MCLK from XT2 at 8 MHz once OFIFG stays clear (the crystal starts in
        // 0.5 ms, the loop that polls it takes 3.4 ms a round), SMCLK at 2 MHz.
        WaveRow{"mclk_from_xt2", "msp430f149", "xt2_mclk", {"--xt2", "8000000"}, "10ms", "P5.4", 6000000, 63, 63,
                100, kTimeUp},
        WaveRow{"smclk_from_xt2", "msp430f149", "xt2_mclk", {"--xt2", "8000000"}, "10ms", "P5.5", 6000000, 250, 250,
                100, kTimeUp}),
    [](const ::testing::TestParamInfo<WaveRow>& p) { return std::string(p.param.name); });

}  // namespace
