// The watchdog counts edges of its clock lazily: sync() adds the edges since
// the last look, and the event slot is posted for the edge at which the
// selected interval next expires. WDTCNT runs modulo 2^16, so every interval
// (a power of two) expires where the count passes one of its multiples.
#include "chip/wdt.h"

#include "chip/bcs.h"
#include "chip/edges.h"
#include "chip/sfr.h"
#include "console/platform.h"
#include "mcu/io.h"
#include "mcu/state.h"

namespace {

constexpr uint16_t REG_WDTCTL = 0x0120;
constexpr uint16_t WDT_PASSWORD = 0x5A00;
constexpr uint16_t WDT_READBACK = 0x6900;

constexpr uint8_t WDTIS = 0x03;
constexpr uint8_t WDTSSEL = 0x04;
constexpr uint8_t WDTCNTCL = 0x08;
constexpr uint8_t WDTTMSEL = 0x10;
constexpr uint8_t WDTNMI = 0x20;
constexpr uint8_t WDTNMIES = 0x40;
constexpr uint8_t WDTHOLD = 0x80;

constexpr uint8_t SRC_WDT = 0x01;
constexpr uint8_t SRC_NMI_PIN = 0x01;  // NMI sources: the pin 0x01, OFIFG 0x02, ACCVIFG 0x04

constexpr uint32_t interval_clocks[4] = {32768, 8192, 512, 64};

int8_t wdt_vector = -1;
int8_t nmi_vector = -1;

uint64_t count;      // edges since the last clear
uint64_t fired;      // the count at the last expiry (a multiple of the interval)
SimTime synced_at;   // count holds the edges up to here
bool rst_level = true;
bool held_in_reset;  // the pin holds the chip in reset

uint8_t ctl() { return memory[REG_WDTCTL]; }
unsigned clock_of() { return (ctl() & WDTSSEL) != 0 ? CLK_ACLK : CLK_SMCLK; }
uint32_t interval() { return interval_clocks[ctl() & WDTIS]; }
bool counting() { return (ctl() & WDTHOLD) == 0 && !held_in_reset && clock_period[clock_of()] != 0; }

void wdt_sync() {
  const SimTime now = sim_now();
  if (counting() && now > synced_at) {
    const unsigned clk = clock_of();
    count += static_cast<uint64_t>(clock_edge_index(clk, now) - clock_edge_index(clk, synced_at));
  }
  synced_at = now;
}

void post_next() {
  if (!counting()) {
    sched_cancel(EV_WDT);
    return;
  }
  const unsigned clk = clock_of();
  const uint64_t remaining = interval() - count % interval();
  sched_post(EV_WDT, clock_edge_time(clk, clock_edge_index(clk, synced_at) + static_cast<int64_t>(remaining)));
}

void update_lines() {
  if (wdt_vector >= 0) {
    irq_line(static_cast<unsigned>(wdt_vector), SRC_WDT, (memory[SFR_IFG1] & memory[SFR_IE1] & SFR_WDTIFG) != 0);
  }
  if (nmi_vector >= 0) {
    irq_line(static_cast<unsigned>(nmi_vector), SRC_NMI_PIN, (memory[SFR_IFG1] & memory[SFR_IE1] & SFR_NMIIFG) != 0);
  }
}

void store_ctl(uint8_t low) { mem_set_word(REG_WDTCTL, static_cast<uint16_t>(WDT_READBACK | (low & ~WDTCNTCL))); }

void wdt_event() {
  wdt_sync();
  if (!counting() || count / interval() == fired / interval()) {
    post_next();
    return;
  }
  fired = count - count % interval();
  sfr_set_flag(SFR_IFG1, SFR_WDTIFG);
  if ((ctl() & WDTTMSEL) == 0) {
    // Firmware that forgets to stop the watchdog restarts for ever: say it.
    io_warn_once(&wdt_vector,
                 "Watchdog time-out: a PUC restarts the firmware (WDTCTL = WDTPW + WDTHOLD stops the watchdog)\n");
    if (io_reset != nullptr) io_reset(RESET_PUC);
    return;
  }
  update_lines();
  post_next();
}

uint16_t wdt_read(uint16_t addr, bool byte) { return byte ? memory[addr] : mem_word(addr); }

void wdt_write(uint16_t addr, bool byte, uint16_t value) {
  // A byte write can never carry the password.
  if (byte || addr != REG_WDTCTL || (value & 0xFF00) != WDT_PASSWORD) {
    err_printf("WDT key violation! (%04X)\n", reg[PC]);
    sfr_set_flag(SFR_IFG1, SFR_WDTIFG);
    if (io_reset != nullptr) io_reset(RESET_PUC);
    return;
  }
  wdt_sync();
  const uint8_t low = static_cast<uint8_t>(value);
  // The NMI edge detector sees the pin XOR WDTNMIES rise: changing the edge
  // while the pin already stands at the new edge's end raises NMIIFG.
  if ((low & WDTNMI) != 0 && ((low ^ ctl()) & WDTNMIES) != 0 && rst_level != ((low & WDTNMIES) != 0)) {
    sfr_set_flag(SFR_IFG1, SFR_NMIIFG);
  }
  store_ctl(low);
  if ((low & (WDTSSEL | WDTHOLD)) == WDTSSEL) bcs_note_aclk_use("The watchdog", "counts");
  update_lines();
  if ((low & WDTCNTCL) != 0) count = 0;
  fired = count - count % interval();
  post_next();
}

void nmi_taken(unsigned) {
  memory[SFR_IE1] &= static_cast<uint8_t>(~SFR_NMIIE);
  update_lines();
}

void wdt_taken(unsigned) {
  sfr_clear_flag(SFR_IFG1, SFR_WDTIFG);
  update_lines();
}

// PUC: watchdog mode, SMCLK, /32768, counting from 0. The flags are the
// SFR module's (WDTIFG survives a PUC there).
void wdt_reset(int) {
  store_ctl(0);
  count = 0;
  fired = 0;
  synced_at = sim_now();
  update_lines();
  post_next();
}

void wdt_clocks_changed() {
  wdt_sync();
  post_next();
}

constexpr IoHandler wdt_io = {"watchdog", IO_16, wdt_read, wdt_write};
constexpr Peripheral wdt_peripheral = {"watchdog", wdt_reset, wdt_sync, wdt_clocks_changed, nullptr};

}  // namespace

void wdt_attach(const Device& d) {
  wdt_vector = d.vector[IS_WDT];
  nmi_vector = d.vector[IS_NMI];
  rst_level = true;
  held_in_reset = false;
  io_attach(&wdt_peripheral);
  io_map(REG_WDTCTL, REG_WDTCTL + 1, &wdt_io);
  sched_handler(EV_WDT, wdt_event);
  if (wdt_vector >= 0) irq_on_accept(static_cast<unsigned>(wdt_vector), wdt_taken);
  if (nmi_vector >= 0) irq_on_accept(static_cast<unsigned>(nmi_vector), nmi_taken);
  sfr_on_change(update_lines);
}

void wdt_rst_pin(bool level) {
  if (level == rst_level) return;
  rst_level = level;
  if ((ctl() & WDTNMI) != 0) {
    // WDTNMIES 0: the rising edge; 1: the falling one.
    if (level == ((ctl() & WDTNMIES) == 0)) {
      sfr_set_flag(SFR_IFG1, SFR_NMIIFG);
      update_lines();
    }
    return;
  }
  // Low: the chip is in reset (registers at their power-on values, pins
  // inputs) and the CPU and the watchdog wait; the rising edge starts it.
  wdt_sync();
  if (!level) {
    if (io_reset != nullptr) io_reset(RESET_POR);
    rst_level = false;
    held_in_reset = true;
    io_cpu_held_until = SIM_NEVER;
    post_next();
    return;
  }
  held_in_reset = false;
  io_cpu_held_until = 0;
  if (io_reset != nullptr) io_reset(RESET_POR);
}
