// Our timer firmware on the F149 through the binary: interrupts, LPM3 and
// the captures that a software FLL makes, in simulated time.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"

namespace {

struct ImageCase {
  const char* name;
  int low, high;  // the exit code (R12 at the end) lies in [low, high]
};

class TimerFirmware : public ::testing::TestWithParam<ImageCase> {};

TEST_P(TimerFirmware, EndsWithItsResultAndNoDiagnostic) {
  const ImageCase& c = GetParam();
  const std::string hex = std::string(CORVANE_FIRMWARE_DIR) + "/" + c.name + ".hex";
  const ProcessResult r = run_process(CORVANE_BINARY, {"corvane", "-e", "-m", "msp430f149", hex}, "", 20000);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_GE(r.exit_code, c.low) << r.out << r.err;
  EXPECT_LE(r.exit_code, c.high) << r.out << r.err;
  EXPECT_EQ(r.err, "PC out of bounds!\n") << "the start-up's jump to 0 is the only end";
}

INSTANTIATE_TEST_SUITE_P(
    F149, TimerFirmware,
    ::testing::Values(
        // 100 periods of CCR0, 100 of CCR1, 99 TAIFG: 0.
        ImageCase{"timer_a_lpm3", 0, 0},
        // SMCLK counts per ACLK period from the DCO's reset setting
        // (typically about 800 kHz / 32768 Hz); 0xFF for a missed capture.
        ImageCase{"timer_a_fll", 18, 30}),
    [](const ::testing::TestParamInfo<ImageCase>& p) { return std::string(p.param.name); });

}  // namespace
