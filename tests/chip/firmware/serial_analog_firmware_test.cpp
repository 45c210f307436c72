// Our USART and ADC12 firmware on the F149 through the binary: a 2400-baud
// echo from LPM3 fed by the terminal, a temperature conversion that wakes
// the CPU from LPM0 through ADC12IV, and conversions started by Timer_A.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"

namespace {

std::string image(const char* name) { return std::string(CORVANE_FIRMWARE_DIR) + "/" + name + ".hex"; }

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every typed byte comes back once, in order (the handler counts them in R12).
TEST(SerialFirmware, EchoAt2400BaudFromLpm3SendsEachByteOnce) {
  const std::string typed = "hello, echo.";
  const ProcessResult r =
      run_process(CORVANE_BINARY, {"corvane", "-e", "-m", "msp430f149", image("usart_echo_lpm3")}, typed, 20000);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_code, static_cast<int>(typed.size())) << r.out << r.err;
  EXPECT_EQ(count(r.out, typed), 1u) << r.out;
  EXPECT_EQ(count(r.out, "hh"), 0u) << r.out;
  EXPECT_EQ(r.err, "PC out of bounds!\n");
}

// 986 mV + 3.55 mV * 25 against 1.5 V: code 2934, 183 after the shift.
TEST(AnalogFirmware, TemperatureConversionWakesTheCpuThroughAdc12iv) {
  const ProcessResult r =
      run_process(CORVANE_BINARY, {"corvane", "-e", "-m", "msp430f149", image("adc12_temp")}, "", 20000);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 2934 / 16) << r.out << r.err;
  EXPECT_EQ(r.err, "PC out of bounds!\n");
}

// Timer_A's OUT1 starts each sample (SHS 1) of a repeat-single run on A11.
TEST(AnalogFirmware, TimerOutputStartsEachConversion) {
  const ProcessResult r =
      run_process(CORVANE_BINARY, {"corvane", "-e", "-m", "msp430f149", image("adc12_timer")}, "", 20000);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
  EXPECT_EQ(r.err, "PC out of bounds!\n");
}

}  // namespace
