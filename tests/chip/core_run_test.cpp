// The run loop with a device: pacing against the wall clock while the CPU
// sleeps, waits that only a key can end, a CPU held by a peripheral, end
// requests, a reset from a peripheral, and USART0's host side.
#include <gtest/gtest.h>

#include <string>

#include "chip/sfr.h"
#include "console/memcon.h"
#include "mcu/io.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/run.h"
#include "app/driver.h"
#include "console/platform.h"
#include "tests/chip/core_fixture.h"

namespace {

constexpr uint16_t MAIN = 0xF000;
constexpr uint16_t ISR = 0xF100;

// MOV #0x0A00, SP; BIS #bits, SR; JMP $ and a handler that counts in 0x0200.
void load_sleeper(uint16_t bits) {
  core_words(MAIN, {0x4031, 0x0A00, 0xD032, bits, 0x3FFF});
  core_words(0xFFFE, {MAIN});
  core_words(ISR, {0x5392, 0x0200, 0x1300});
  core_vector(10, ISR);
  core_power_on();
}

TEST(Pacing, ASleepingCpuWaitsOnTheHostUntilEachEventsWallTime) {
  core_setup();
  load_sleeper(0x00D8);
  run_unpaced = 0;
  run_device_reset();
  start_tick = clk_tick_ms();
  const uint64_t slept = memcon_slept_ms();
  tp_sources({{10, PS_PER_S, PS_PER_S, true}});
  EXPECT_EQ(core_run_until(3 * PS_PER_S + PS_PER_MS), 0);
  EXPECT_EQ(mem_word(0x0200), 3);
  const uint64_t waited = memcon_slept_ms() - slept;
  // Three seconds, and at most one slice more towards the fourth wake-up.
  EXPECT_GE(waited, 3000u);
  EXPECT_LE(waited, 3250u);
  // Woken by time, in slices: a few tens of waits, not one per millisecond.
  EXPECT_LT(memcon_sleep_calls(), 100u);
}

TEST(Pacing, NoWaitGoesPastTheTimeLimit) {
  core_setup();
  load_sleeper(0x00D8);
  run_unpaced = 0;
  run_device_reset();
  start_tick = clk_tick_ms();
  time_limit_ms = 130;
  tp_sources({{10, 10 * PS_PER_S, 0, true}});
  const uint64_t slept = memcon_slept_ms();
  int result = 0;
  run_device(1000, false, &result);  // enters LPM3
  run_device(1000, false, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(memcon_slept_ms() - slept, 131u);
  time_limit_ms = 0;
}

TEST(Pacing, AKeyEndsTheWaitEarly) {
  core_setup();
  load_sleeper(0x00D8);
  run_unpaced = 0;
  run_device_reset();
  con_open_input();
  start_tick = clk_tick_ms();
  tp_sources({{10, PS_PER_S, 0, true}});
  memcon_push_char('k');
  const uint64_t slept = memcon_slept_ms();
  int result = 0;
  for (int k = 0; k < 5; ++k) run_device(1000, false, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(memcon_slept_ms(), slept);  // the key is there: no wait
  EXPECT_LT(sim_now(), PS_PER_MS);
  con_close_input(console_in);
  console_in = CON_INVALID;
}

TEST(Wake, AReceiveInterruptWithGieWaitsForAKey) {
  core_setup();
  load_sleeper(0x00F8);
  memory[SFR_IE1] = 0x40;  // URXIE0
  run_serial_attach();
  int result = 0;
  for (int k = 0; k < 4; ++k) run_device(1000, false, &result);
  EXPECT_EQ(result, 0);
  EXPECT_GT(memcon_slept_ms(), 0u);
  memory[SFR_IE1] = 0;
  run_device(1000, false, &result);
  EXPECT_EQ(result, RUN_ASLEEP);
}

TEST(Wake, AWatchdogThatCanResetTheChipKeepsTheWaitGoing) {
  core_setup();
  load_sleeper(0x0010);  // CPUOFF without GIE
  memory[0x0120] = 0x00;  // watchdog mode, running
  memory[0x0121] = 0x69;
  sched_post(EV_WDT, 2 * PS_PER_MS);
  EXPECT_EQ(core_run_until(PS_PER_S), RUN_ASLEEP);
  EXPECT_GE(sim_now(), 2 * PS_PER_MS);  // it waited for the watchdog's event
  memcon_take_err();
}

TEST(Wake, APinStimulusToComeKeepsTheWaitGoing) {
  core_setup();
  load_sleeper(0x0010);  // CPUOFF without GIE
  sched_handler(EV_PINS, [] {});
  sched_post(EV_PINS, 3 * PS_PER_MS);
  EXPECT_EQ(core_run_until(PS_PER_S), RUN_ASLEEP);
  EXPECT_GE(sim_now(), 3 * PS_PER_MS);
  memcon_take_err();
}

TEST(Held, TheCpuRunsNothingWhileHeldAndTimeGoesOn) {
  core_setup();
  // INC R4; JMP back
  core_words(MAIN, {0x5314, 0x3FFE});
  core_words(0xFFFE, {MAIN});
  core_power_on();
  io_cpu_held_until = 100 * PS_PER_US;
  sched_handler(EV_PINS, [] {});
  sched_post(EV_PINS, 200 * PS_PER_US);  // where the run stops to be looked at
  EXPECT_EQ(core_run_until(50 * PS_PER_US), 0);
  EXPECT_EQ(reg[4], 0);
  EXPECT_EQ(cycles, 0u);
  EXPECT_EQ(core_run_until(200 * PS_PER_US), 0);
  EXPECT_GT(reg[4], 0);
  EXPECT_GE(sim_now(), 200 * PS_PER_US);
  // 100 us at 1 MHz, 3 cycles a turn: 33 turns after the hold.
  EXPECT_EQ(reg[4], 34);
  io_cpu_held_until = 0;
}

TEST(EndRequest, EndsTheRunWithItsValue) {
  core_setup();
  core_words(MAIN, {0x5314, 0x3FFE});
  core_words(0xFFFE, {MAIN});
  core_power_on();
  sched_handler(EV_PINS, [] { io_end_request = 77; });
  sched_post(EV_PINS, 10 * PS_PER_US);
  EXPECT_EQ(core_run_until(PS_PER_S), 77);
  EXPECT_GE(cycles, 10u);
  EXPECT_LT(cycles, 14u);
  io_end_request = 0;
}

TEST(Reset, APeripheralsResetRestartsTheFirmwareAndKeepsRam) {
  core_setup();
  core_words(MAIN, {0x5314, 0x3FFE});
  core_words(0xFFFE, {MAIN});
  core_power_on();
  memory[0x0300] = 0x42;
  sched_handler(EV_PINS, [] { io_reset(RESET_PUC); });
  sched_post(EV_PINS, 30 * PS_PER_US);
  memcon_take_out();
  EXPECT_EQ(core_run_until(31 * PS_PER_US), 0);
  EXPECT_EQ(memcon_take_out(), "{PC=F000}");
  EXPECT_EQ(memory[0x0300], 0x42);
  EXPECT_LT(reg[PC], MAIN + 4);
  EXPECT_GT(reg[4], 5);  // R4 keeps its count
}

TEST(Reset, APowerOnDuringTheRunKeepsSimulatedTimeGoing) {
  core_setup();
  core_words(MAIN, {0x5314, 0x3FFE});
  core_words(0xFFFE, {MAIN});
  core_power_on();
  sched_handler(EV_PINS, [] { io_reset(RESET_POR); });
  sched_post(EV_PINS, 30 * PS_PER_US);
  EXPECT_EQ(core_run_until(31 * PS_PER_US), 0);
  EXPECT_GE(sim_now(), 30 * PS_PER_US);
  EXPECT_EQ(sched_next(), SIM_NEVER);  // the slots are cleared
  EXPECT_LT(reg[PC], MAIN + 4);
}

TEST(Serial, UsartZerosHostSideIsTheTerminalAndTheKeyRing) {
  memcon_reset(false);
  con_open_input();
  run_serial_attach();
  static int wakes = 0;
  wakes = 0;
  serial_rx_wake[0] = [] { ++wakes; };
  serial_host[0].tx('Z');
  EXPECT_EQ(memcon_take_out(), "Z");
  EXPECT_EQ(serial_host[0].rx_ready(), -1);
  memcon_push_text("qr");
  run_poll_keys();
  run_poll_keys();
  EXPECT_EQ(wakes, 1);  // once, when the ring stops being empty
  EXPECT_EQ(serial_host[0].rx_ready(), 'q');
  serial_host[0].rx_take();
  EXPECT_EQ(serial_host[0].rx_ready(), 'r');
  serial_host[0].rx_take();
  EXPECT_EQ(serial_host[0].rx_ready(), -1);
  serial_host[0].rx_take();  // nothing to take: nothing changes
  EXPECT_EQ(serial_host[0].rx_ready(), -1);
  serial_rx_wake[0] = nullptr;
  con_close_input(console_in);
  console_in = CON_INVALID;
}

TEST(Console, WaitingForInputReturnsAtOnceWhenAKeyIsThere) {
  memcon_reset(false);
  con_open_input();
  clk_wait_input_ms(50);
  EXPECT_EQ(memcon_slept_ms(), 50u);
  memcon_push_char('a');
  clk_wait_input_ms(50);
  EXPECT_EQ(memcon_slept_ms(), 50u);
  con_close_input(console_in);
  console_in = CON_INVALID;
}

}  // namespace
