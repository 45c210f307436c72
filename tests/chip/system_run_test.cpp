// Whole-chip runs of small machine-code programs on a selected device: the
// clock module, watchdog, flash controller and multiplier together with the
// core's interrupts, low-power modes and run loop, unpaced.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/driver.h"
#include "chip/bcs.h"
#include "chip/bcs_settings.h"
#include "chip/chip.h"
#include "chip/pins.h"
#include "chip/sfr.h"
#include "console/memcon.h"
#include "mcu/engine.h"
#include "mcu/io.h"
#include "mcu/mcu.h"
#include "run/run.h"

namespace {

struct Vector {
  unsigned number;
  uint16_t handler;
};

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each run in the block engine and in cpu_step.
class SystemRun : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    chip_deselect();
    io_reset = nullptr;
    bcs_lfxt1_hz = 32768;
    bcs_xt2_hz = 0;
    run_unpaced = 0;
  }
  void boot(uint16_t at, const std::vector<uint16_t>& words, const std::vector<Vector>& vectors = {},
            uint32_t xt2 = 0) {
    memcon_reset(false);
    std::memset(memory, 0, 0x1000);
    std::memset(memory + 0x1000, 0xFF, sizeof memory - 0x1000);
    std::memset(reg, 0, sizeof reg);
    cycles = 0;
    io_time_reset();  // each run from time 0, whatever ran before
    io_cpu_held_until = 0;
    io_end_request = 0;
    io_warn_reset();
    run_deadline = UINT64_MAX;
    run_unpaced = 1;
    bcs_lfxt1_hz = 32768;
    bcs_xt2_hz = xt2;
    ASSERT_EQ(chip_select("msp430f149"), 0);
    io_reset = mcu_device_reset;
    uint16_t a = at;
    for (const uint16_t w : words) {
      mem_set_word(a, w);
      a = static_cast<uint16_t>(a + 2);
    }
    for (const Vector& v : vectors) mem_set_word(irq_vector_address(v.number), v.handler);
    mem_set_word(0xFFFE, at);
    mcu_device_reset(RESET_POR);
    cpu_code_changed();
    cpu_disrupted = 0;
    run_device_reset();
  }
  // Runs until PC becomes 0xFFFF, the run ends or time reaches until.
  int run_until(SimTime until) {
    const bool step = GetParam();
    for (int guard = 0; guard < 10000000 && sim_now() < until && reg[PC] != 0xFFFF; ++guard) {
      int result = 0;
      run_device(step ? 1 : 1000, step, &result);
      if (result != 0) return result;
    }
    return 0;
  }
};

TEST_P(SystemRun, WatchdogIntervalWakesFromLpm3) {
  boot(0xC000, {
                   0x4031, 0x0A00,          // mov #0x0A00, r1
                   0x40B2, 0x5A1D, 0x0120,  // mov #WDT_ADLY_250, &WDTCTL (ACLK / 8192)
                   0xD3D2, 0x0000,          // bis.b #WDTIE, &IE1
                   0x430A,                  // clr r10
                   0xD032, 0x00D8,          // 1: bis #LPM3 | GIE, r2
                   0x922A,                  // cmp #4, r10
                   0x2BFC,                  // jlo 1b
                   0x4030, 0xFFFF,          // br #0xFFFF
                   0x531A,                  // isr (0xC01C): inc r10
                   0xC0B1, 0x00F0, 0x0000,  // bic #LPM4, 0(r1)
                   0x1300,                  // reti
               },
       {{10, 0xC01C}});
  EXPECT_EQ(run_until(5 * PS_PER_S), 0);
  EXPECT_EQ(reg[PC], 0xFFFF);
  EXPECT_EQ(reg[10], 4);
  // The watch crystal starts up (1 s), then four intervals of 8192 ACLK.
  const SimTime due = BCS_LF_STARTUP_PS + 4 * 8192 * clock_period[CLK_ACLK];
  EXPECT_GE(sim_now(), due);
  EXPECT_LT(sim_now(), due + 100 * clock_period[CLK_MCLK]);
  EXPECT_LT(cycles, 300u);  // asleep in between
  EXPECT_EQ(memcon_take_err(), "");
}

TEST_P(SystemRun, WatchdogTimeOutIsPuc) {
  boot(0xC000, {0x3FFF});  // jmp $, the watchdog left running
  EXPECT_EQ(run_until(100 * PS_PER_MS), 0);
  // 32768 SMCLK edges of the DCO at its reset setting: 43.7 ms each.
  EXPECT_EQ(count_of(memcon_take_out(), "{PC=C000}"), 3u);
  EXPECT_EQ(memory[SFR_IFG1] & SFR_WDTIFG, SFR_WDTIFG);
  EXPECT_EQ(mem_word(0x0120), 0x6900);
}

TEST_P(SystemRun, FlashEraseFromFlashHoldsCpu) {
  boot(0xC000, {
                   0x40B2, 0x5A80, 0x0120,  // mov #WDTPW | WDTHOLD, &WDTCTL
                   0x40B2, 0xA541, 0x012A,  // mov #FWKEY | FSSEL_1 | FN0, &FCTL2 (MCLK / 2)
                   0x40B2, 0xA500, 0x012C,  // mov #FWKEY, &FCTL3
                   0x40B2, 0xA502, 0x0128,  // mov #FWKEY | ERASE, &FCTL1
                   0x4382, 0x8000,          // clr &0x8000
                   0x40B2, 0xA510, 0x012C,  // mov #FWKEY | LOCK, &FCTL3
                   0x4030, 0xFFFF,          // br #0xFFFF
               });
  std::memset(memory + 0x8000, 0x00, 0x400);
  EXPECT_EQ(run_until(PS_PER_S), 0);
  EXPECT_EQ(reg[PC], 0xFFFF);
  EXPECT_GE(sim_now(), 4819 * 2 * clock_period[CLK_MCLK]);
  EXPECT_LT(cycles, 40u);  // no instruction ran while the segment was erased
  for (uint32_t a = 0x8000; a < 0x8400; ++a) ASSERT_EQ(memory[a], a < 0x8200 ? 0xFF : 0x00) << std::hex << a;
  EXPECT_EQ(mem_word(0x012C), 0x9618);
  EXPECT_EQ(memcon_take_err(), "");
}

TEST_P(SystemRun, FlashWriteFromRamSeesBusy) {
  boot(0x0400, {
                   0x40B2, 0x5A80, 0x0120,  // mov #WDTPW | WDTHOLD, &WDTCTL
                   0x40B2, 0xA541, 0x012A,  // mov #FWKEY | FSSEL_1 | FN0, &FCTL2 (MCLK / 2)
                   0x40B2, 0xA500, 0x012C,  // mov #FWKEY, &FCTL3
                   0x40B2, 0xA540, 0x0128,  // mov #FWKEY | WRT, &FCTL1
                   0x40B2, 0x1234, 0x8000,  // mov #0x1234, &0x8000
                   0x430A,                  // clr r10
                   0x531A,                  // 1: inc r10
                   0xB392, 0x012C,          // bit #BUSY, &FCTL3
                   0x23FC,                  // jnz 1b
                   0x4030, 0xFFFF,          // br #0xFFFF
               });
  EXPECT_EQ(run_until(PS_PER_S), 0);
  EXPECT_EQ(reg[PC], 0xFFFF);
  EXPECT_EQ(mem_word(0x8000), 0x1234);
  EXPECT_EQ(mem_word(0x012A), 0x9641);
  // 35 timing-generator cycles are 70 MCLK cycles, in which the CPU runs on
  // (a turn takes at most 7 cycles) and ends soon after BUSY falls.
  EXPECT_GE(reg[10], 10);
  EXPECT_GE(cycles, 70u);
  EXPECT_LT(cycles, 70u + 40u);
  EXPECT_EQ(memcon_take_err(), "");
}

const std::vector<uint16_t> xt2_wait = {
    0x40B2, 0x5A80, 0x0120,  // mov #WDTPW | WDTHOLD, &WDTCTL
    0xC0F2, 0x0080, 0x0057,  // bic.b #XT2OFF, &BCSCTL1
    0xC3E2, 0x0002,          // 1: bic.b #OFIFG, &IFG1
    0x403F, 0x00FF,          // mov #0xFF, r15
    0x831F,                  // 2: dec r15
    0x23FE,                  // jnz 2b
    0xB3E2, 0x0002,          // bit.b #OFIFG, &IFG1
    0x23F7,                  // jnz 1b
    0xD0F2, 0x0088, 0x0058,  // bis.b #SELM_2 | SELS, &BCSCTL2
    0x4030, 0xFFFF,          // br #0xFFFF
};

TEST_P(SystemRun, Xt2WaitEndsWithCrystalFitted) {
  boot(0xC000, xt2_wait, {}, 8000000);
  EXPECT_EQ(run_until(PS_PER_S), 0);
  EXPECT_EQ(reg[PC], 0xFFFF);
  EXPECT_LT(sim_now(), 5 * PS_PER_MS);
  EXPECT_EQ(clock_period[CLK_MCLK], 125000u);
  EXPECT_EQ(clock_period[CLK_SMCLK], 125000u);
  EXPECT_EQ(memcon_take_err(), "");
}

TEST_P(SystemRun, Xt2WaitWithoutCrystalIsToldOnce) {
  boot(0xC000, xt2_wait);
  EXPECT_EQ(run_until(200 * PS_PER_MS), 0);
  EXPECT_NE(reg[PC], 0xFFFF);
  EXPECT_EQ(memcon_take_err(), "XT2 is on but no crystal is fitted (--xt2 HZ fits one): OFIFG stays set\n");
}

TEST_P(SystemRun, SignedMultiplyAccumulate) {
  boot(0xC000, {
                   0x40B2, 0x5A80, 0x0120,  // mov #WDTPW | WDTHOLD, &WDTCTL
                   0x40B2, 0xF910, 0x013A,  // mov #0xF910, &RESLO
                   0x40B2, 0x0625, 0x013C,  // mov #0x0625, &RESHI
                   0x40B2, 0xFFFE, 0x0136,  // mov #-2, &MACS
                   0x40F2, 0x0012, 0x0138,  // mov.b #0x12, &OP2 (an 8-bit operand)
                   0x421C, 0x013A,          // mov &RESLO, r12
                   0x421D, 0x013C,          // mov &RESHI, r13
                   0x421E, 0x013E,          // mov &SUMEXT, r14
                   0x4030, 0xFFFF,          // br #0xFFFF
               });
  EXPECT_EQ(run_until(PS_PER_S), 0);
  EXPECT_EQ(reg[PC], 0xFFFF);
  EXPECT_EQ(reg[12], 0xF8EC);
  EXPECT_EQ(reg[13], 0x0625);
  EXPECT_EQ(reg[14], 0x0000);
  EXPECT_EQ(memcon_take_err(), "");
}

// The host raises P1.0 at 5 ms: its edge wakes the CPU from LPM4.
SimTime p1_raised_at = 0;
void raise_p1_0() {
  p1_raised_at = sim_now();
  pin_drive(1, 0, true);
}

TEST_P(SystemRun, PortEdgeWakesFromLpm4) {
  boot(0xC000, {
                   0x4031, 0x0A00,          // mov #0x0A00, r1
                   0x40B2, 0x5A80, 0x0120,  // mov #WDTPW | WDTHOLD, &WDTCTL
                   0xD3D2, 0x0025,          // bis.b #BIT0, &P1IE (rising edge)
                   0x430A,                  // clr r10
                   0xD032, 0x00F8,          // bis #LPM4 | GIE, r2
                   0x4030, 0xFFFF,          // br #0xFFFF
                   0x531A,                  // isr (0xC018): inc r10
                   0xC3D2, 0x0023,          // bic.b #BIT0, &P1IFG
                   0xC0B1, 0x00F0, 0x0000,  // bic #LPM4, 0(r1)
                   0x1300,                  // reti
               },
       {{4, 0xC018}});  // Port 1: 0xFFE8 on the F14x
  sched_handler(EV_PINS, raise_p1_0);
  sched_post(EV_PINS, 5 * PS_PER_MS);
  EXPECT_EQ(run_until(PS_PER_S), 0);
  EXPECT_EQ(reg[PC], 0xFFFF);
  EXPECT_EQ(reg[10], 1);
  EXPECT_EQ(p1_raised_at, 5 * PS_PER_MS);
  EXPECT_LT(sim_now(), 5 * PS_PER_MS + 50 * clock_period[CLK_MCLK]);
  EXPECT_EQ(clock_period[CLK_ACLK], 0u);  // LPM4 stopped the crystal; it starts again
  EXPECT_EQ(memory[0x0023], 0x00);
  EXPECT_EQ(memcon_take_err(), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, SystemRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Step" : "Block"; });

}  // namespace
