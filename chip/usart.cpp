// USART0 and USART1: the baud-rate generator, the transmit and receive
// shift registers in simulated time, the flags in IFG1/IFG2 and the pins.
//
// Time is counted in halves of a BRCLK cycle, so that a UART bit (UxBR plus
// its modulation bit, in whole cycles) and an SPI half bit (UxBR / 2 cycles)
// share one unit. A character in progress keeps its remaining halves while
// its clock stops (LPM3 stops SMCLK) and goes on when the clock runs again.
#include "chip/usart.h"

#include "chip/pins.h"
#include "chip/sfr.h"
#include "mcu/io.h"
#include "mcu/state.h"

namespace {

// UxCTL
constexpr uint8_t C_PENA = 0x80;
constexpr uint8_t C_PEV = 0x40;
constexpr uint8_t C_SPB = 0x20;
constexpr uint8_t C_CHAR = 0x10;
constexpr uint8_t C_LISTEN = 0x08;
constexpr uint8_t C_SYNC = 0x04;
constexpr uint8_t C_MM = 0x02;
constexpr uint8_t C_SWRST = 0x01;
// UxTCTL
constexpr uint8_t T_CKPH = 0x80;
constexpr uint8_t T_CKPL = 0x40;
constexpr uint8_t T_SSEL = 0x30;
constexpr uint8_t T_URXSE = 0x08;
constexpr uint8_t T_TXWAKE = 0x04;
constexpr uint8_t T_TXEPT = 0x01;
// UxRCTL
constexpr uint8_t R_OE = 0x20;
constexpr uint8_t R_URXWIE = 0x04;
constexpr uint8_t R_RXWAKE = 0x02;
constexpr uint8_t R_ERRORS = 0x80 | 0x40 | R_OE | 0x10 | 0x01;  // FE PE OE BRK RXERR

enum RegOffset : uint16_t { O_CTL, O_TCTL, O_RCTL, O_MCTL, O_BR0, O_BR1, O_RXBUF, O_TXBUF };

constexpr uint8_t IRQ_SOURCE = 0x04;

// Where each port's signals leave the chip (F13x/F14x/F16x/F12x2 pinouts).
struct PortPins {
  uint8_t uart_port, txd, rxd;
  uint8_t spi_port, simo, somi, uclk;
};
constexpr PortPins port_pins[2] = {
    {3, 4, 5, 3, 1, 2, 3},
    {3, 6, 7, 5, 1, 2, 3},
};

// A shift register. A character is a list of steps (UART: one per bit; SPI:
// one per UCLK edge) plus the final one that ends it; `next` is the time of
// step `step`.
struct Shift {
  bool busy = false;
  uint16_t frame = 0;  // UART: line levels, LSB first; SPI: the byte sent
  uint16_t got = 0;    // SPI: the bits taken from SOMI
  uint8_t steps = 0;   // index of the final step
  uint8_t step = 0;
  SimTime next = SIM_NEVER;
  uint64_t halves_left = 0;  // to `next`, while the clock stands still
};

struct Usart {
  uint16_t base = 0;
  uint16_t ifg = 0, ie = 0, me = 0;  // SFR addresses of this port's bits
  uint8_t rx_bit = 0, tx_bit = 0;    // the same positions in IFG, IE and ME
  int rx_vec = -1, tx_vec = -1;
  bool txbuf_full = false;
  bool rxbuf_unread = false;
  bool urxs = false;  // a start edge seen with URXSE (requests like URXIFG)
  Shift tx, rx;
  SimTime rx_start = 0;     // the character in the receiver began
  SimTime rx_last_end = 0;  // the line has been idle since (0: always)
  uint64_t period = 0;  // BRCLK period (ps) that `next` times are based on
  bool i2c_capable = false;  // USART0 of the F15x/F16x: SYNC with I2C (the SPB position) is I2C mode
};

Usart ports[2];

// What each port's one-time notices are keyed by.
struct NoticeKeys {
  char small_br, pin_tx, pin_rx, uclki, no_endpoint, slave, i2c, txbuf_in_reset, tx_disabled;
};
NoticeKeys notice_keys[2];
bool present[2];

uint8_t& reg8(const Usart& u, uint16_t offset) { return memory[u.base + offset]; }
unsigned index_of(const Usart& u) { return &u == &ports[1] ? 1 : 0; }
NoticeKeys& keys_of(const Usart& u) { return notice_keys[index_of(u)]; }
bool spi_mode(const Usart& u) { return (reg8(u, O_CTL) & C_SYNC) != 0; }
bool in_reset(const Usart& u) { return (reg8(u, O_CTL) & C_SWRST) != 0; }
bool i2c_mode(const Usart& u) { return u.i2c_capable && (reg8(u, O_CTL) & (C_SYNC | C_SPB)) == (C_SYNC | C_SPB); }

// UART: UTXEx enables the transmitter and URXEx the receiver; SPI: USPIEx
// (the URXEx position) enables both.
bool tx_enabled(const Usart& u) {
  return (memory[u.me] & (spi_mode(u) ? u.rx_bit : u.tx_bit)) != 0 && !in_reset(u) && !i2c_mode(u);
}
bool rx_enabled(const Usart& u) { return (memory[u.me] & u.rx_bit) != 0 && !in_reset(u) && !spi_mode(u); }

bool on_uclki(const Usart& u) { return (reg8(u, O_TCTL) & T_SSEL) == 0; }

uint64_t brclk_period(const Usart& u) {
  switch ((reg8(u, O_TCTL) & T_SSEL) >> 4) {
    case 0: return 0;  // UCLKI: no external clock is simulated
    case 1: return clock_period[CLK_ACLK];
    default: return clock_period[CLK_SMCLK];
  }
}

uint32_t divisor(const Usart& u) {
  const uint32_t br = reg8(u, O_BR0) | reg8(u, O_BR1) << 8;
  const uint32_t least = spi_mode(u) ? 2 : 3;
  if (br < least) {
    io_warn_once(&keys_of(u).small_br, "USART%u: UxBR is %u, below the %s mode's minimum of %u; taken as %u\n",
                 index_of(u), static_cast<unsigned>(br), spi_mode(u) ? "SPI" : "UART", static_cast<unsigned>(least),
                 static_cast<unsigned>(least));
    return least;
  }
  return br;
}

unsigned data_bits(const Usart& u) { return (reg8(u, O_CTL) & C_CHAR) ? 8 : 7; }

// Bits of one UART character: start, data, address bit (address-bit
// multiprocessor mode), parity, stop.
unsigned uart_bits(const Usart& u) {
  const uint8_t ctl = reg8(u, O_CTL);
  return 1 + data_bits(u) + ((ctl & C_MM) ? 1 : 0) + ((ctl & C_PENA) ? 1 : 0) + ((ctl & C_SPB) ? 2 : 1);
}

// Bit k of a character lasts UxBR + m(k mod 8) cycles, m0 being the start
// bit's modulation bit.
uint64_t uart_bit_halves(const Usart& u, unsigned k) {
  return 2 * (divisor(u) + ((reg8(u, O_MCTL) >> (k & 7)) & 1));
}

uint64_t uart_char_halves(const Usart& u) {
  uint64_t h = 0;
  for (unsigned k = 0, n = uart_bits(u); k < n; ++k) h += uart_bit_halves(u, k);
  return h;
}

SimTime after_halves(SimTime from, uint64_t halves, uint64_t period) { return from + halves * period / 2; }

uint16_t uart_frame(Usart& u, uint8_t byte) {
  const uint8_t ctl = reg8(u, O_CTL);
  const unsigned nd = data_bits(u);
  uint32_t data = byte & ((1u << nd) - 1);
  unsigned pos = 1 + nd;
  uint32_t frame = data << 1;
  unsigned ones = static_cast<unsigned>(__builtin_popcount(data));
  if (ctl & C_MM) {
    const bool addr = (reg8(u, O_TCTL) & T_TXWAKE) != 0;
    reg8(u, O_TCTL) &= static_cast<uint8_t>(~T_TXWAKE);
    frame |= static_cast<uint32_t>(addr) << pos++;
    ones += addr;
  }
  if (ctl & C_PENA) {
    const bool even = (ctl & C_PEV) != 0;
    const bool parity = even ? (ones & 1) != 0 : (ones & 1) == 0;
    frame |= static_cast<uint32_t>(parity) << pos++;
  }
  frame |= 3u << pos;  // stop bits (a second one beyond the count is harmless)
  return static_cast<uint16_t>(frame);
}

// The UART pins are on P3 (P3SEL at 0x1B). A character whose pin is not
// selected still goes to (or comes from) the host, with one notice, since
// on the chip it would not leave (or reach) the USART.
constexpr uint16_t P3SEL_ADDR = 0x1B;

void check_uart_pin(const Usart& u, bool tx) {
  const PortPins& p = port_pins[index_of(u)];
  const unsigned bit = tx ? p.txd : p.rxd;
  if (memory[P3SEL_ADDR] & (1u << bit)) return;
  if (tx) {
    io_warn_once(&keys_of(u).pin_tx,
                 "USART%u: P3.%u is not selected for UTXD%u (P3SEL); on the chip these characters would not leave "
                 "the pin\n",
                 index_of(u), bit, index_of(u));
  } else {
    io_warn_once(&keys_of(u).pin_rx,
                 "USART%u: P3.%u is not selected for URXD%u (P3SEL); on the chip these characters would not reach "
                 "the receiver\n",
                 index_of(u), bit, index_of(u));
  }
}

// Said once, when the port has work and no clock: setting SSEL after
// releasing SWRST is common and harmless.
void warn_uclki(const Usart& u) {
  if (on_uclki(u) && !in_reset(u)) {
    io_warn_once(&keys_of(u).uclki, "USART%u: UCLKI (an external clock) is not simulated; the port stands still\n",
                 index_of(u));
  }
}

void update_irq(const Usart& u) {
  const uint8_t req = static_cast<uint8_t>((memory[u.ifg] | (u.urxs ? u.rx_bit : 0)) & memory[u.ie]);
  if (u.rx_vec >= 0) irq_line(static_cast<unsigned>(u.rx_vec), IRQ_SOURCE, (req & u.rx_bit) != 0);
  if (u.tx_vec >= 0) irq_line(static_cast<unsigned>(u.tx_vec), IRQ_SOURCE, (req & u.tx_bit) != 0);
}

void flag_set(const Usart& u, uint8_t bit) {
  sfr_set_flag(u.ifg, bit);
  update_irq(u);
}

void flag_clear(const Usart& u, uint8_t bit) {
  sfr_clear_flag(u.ifg, bit);
  update_irq(u);
}

// Posts only a changed time: each post tells the CPU to look again.
void post(Usart& u) {
  SimTime t = SIM_NEVER;
  if (u.tx.busy && u.tx.next < t) t = u.tx.next;
  if (u.rx.busy && u.rx.next < t) t = u.rx.next;
  const unsigned slot = EV_USART0 + index_of(u);
  if (sched_when(slot) == t) return;
  if (t == SIM_NEVER) {
    sched_cancel(slot);
  } else {
    sched_post(slot, t);
  }
}

void host_send(Usart& u, uint8_t byte) {
  const unsigned n = index_of(u);
  if (serial_host[n].tx == nullptr) {
    io_warn_once(&keys_of(u).no_endpoint, "USART%u: no endpoint for its output; the bytes it sends are dropped\n", n);
    return;
  }
  serial_host[n].tx(byte);
}

// A character has entered UxRXBUF.
void rx_store(Usart& u, uint8_t byte) {
  const uint8_t value = byte & static_cast<uint8_t>((1u << data_bits(u)) - 1);
  if (u.rxbuf_unread) reg8(u, O_RCTL) |= R_OE;
  reg8(u, O_RXBUF) = value;
  u.rxbuf_unread = true;
  if (spi_mode(u)) {
    flag_set(u, u.rx_bit);
    return;
  }
  // Multiprocessor wake-up: in idle-line mode a character after 10 or more
  // idle bits is an address; host bytes never carry the address bit.
  const bool idle_line = !(reg8(u, O_CTL) & C_MM);
  const uint64_t ten_bits = after_halves(0, 20 * divisor(u), u.period);
  const bool address = idle_line && (u.rx_last_end == 0 || u.rx_start - u.rx_last_end >= ten_bits);
  if (address) reg8(u, O_RCTL) |= R_RXWAKE;
  if ((reg8(u, O_RCTL) & R_URXWIE) && !address) return;
  flag_set(u, u.rx_bit);
}

// An idle receiver takes the host's next byte; with none waiting it posts
// nothing, and the host calls serial_rx_wake when a byte arrives. Without
// BRCLK the byte waits, unless URXSE is set: then its start edge requests
// the receive interrupt (URXS) and the character goes on once the clock
// runs again.
void rx_try_start(Usart& u, SimTime now) {
  if (u.rx.busy || !rx_enabled(u)) return;
  const SerialHost& host = serial_host[index_of(u)];
  if (host.rx_ready == nullptr) return;
  const int byte = host.rx_ready();
  if (byte < 0) return;
  const bool start_edge = (reg8(u, O_TCTL) & T_URXSE) != 0;
  if (u.period == 0) {
    warn_uclki(u);
    if (!start_edge) return;
  }
  check_uart_pin(u, false);
  if (host.rx_take != nullptr) host.rx_take();
  u.rx.busy = true;
  u.rx_start = now;
  u.rx.frame = static_cast<uint16_t>(byte);
  const uint64_t halves = uart_char_halves(u);
  if (u.period == 0) {
    u.rx.halves_left = halves;
    u.rx.next = SIM_NEVER;
  } else {
    u.rx.next = after_halves(now, halves, u.period);
  }
  if (start_edge && !u.urxs) {
    u.urxs = true;
    update_irq(u);
  }
}

void spi_edge(Usart& u, unsigned s) {
  const PortPins& p = port_pins[index_of(u)];
  const bool ckph = (reg8(u, O_TCTL) & T_CKPH) != 0;
  const bool idle = (reg8(u, O_TCTL) & T_CKPL) != 0;
  const unsigned nd = data_bits(u);
  auto out_bit = [&](unsigned b) {
    if (b < nd) pin_function_out(p.spi_port, p.simo, (u.tx.frame >> (nd - 1 - b)) & 1);
  };
  // LISTEN feeds the bit on SIMO back to the receiver instead of SOMI.
  const bool listen = (reg8(u, O_CTL) & C_LISTEN) != 0;
  auto sample = [&]() {
    const unsigned b = s / 2;
    const bool in = listen ? ((u.tx.frame >> (nd - 1 - b)) & 1) != 0 : pin_input(p.spi_port, p.somi);
    u.tx.got = static_cast<uint16_t>(u.tx.got << 1 | in);
  };
  if (!ckph) {
    if (s == 2 * nd) return;
    if ((s & 1) == 0) {
      out_bit(s / 2);
      pin_function_out(p.spi_port, p.uclk, !idle);
    } else {
      pin_function_out(p.spi_port, p.uclk, idle);
      sample();
    }
    return;
  }
  if (s == 0) {
    out_bit(0);
  } else if (s & 1) {
    pin_function_out(p.spi_port, p.uclk, !idle);
    sample();
  } else {
    pin_function_out(p.spi_port, p.uclk, idle);
    out_bit(s / 2);
  }
}

void tx_try_start(Usart& u, SimTime now);

void tx_finish(Usart& u, SimTime now) {
  u.tx.busy = false;
  if (spi_mode(u)) {
    rx_store(u, static_cast<uint8_t>(u.tx.got));
  } else {
    const uint8_t byte = static_cast<uint8_t>((u.tx.frame >> 1) & ((1u << data_bits(u)) - 1));
    host_send(u, byte);
    if (reg8(u, O_CTL) & C_LISTEN) rx_store(u, byte);
  }
  tx_try_start(u, now);
  if (!u.tx.busy && !u.txbuf_full) reg8(u, O_TCTL) |= T_TXEPT;
}

// Runs the transmitter's steps that are due.
void tx_advance(Usart& u, SimTime now) {
  while (u.tx.busy && u.tx.next <= now) {
    const SimTime at = u.tx.next;
    const unsigned s = u.tx.step++;
    if (spi_mode(u)) {
      spi_edge(u, s);
      if (s == u.tx.steps) {
        tx_finish(u, at);
      } else {
        u.tx.next = after_halves(at, divisor(u), u.period);
      }
      continue;
    }
    if (s == u.tx.steps) {
      pin_function_out(port_pins[index_of(u)].uart_port, port_pins[index_of(u)].txd, true);
      tx_finish(u, at);
    } else if (s == 0 && pin_observer == nullptr) {
      // Nobody watches the line: the character in one step.
      u.tx.step = u.tx.steps;
      u.tx.next = after_halves(at, uart_char_halves(u), u.period);
    } else {
      pin_function_out(port_pins[index_of(u)].uart_port, port_pins[index_of(u)].txd, (u.tx.frame >> s) & 1);
      u.tx.next = after_halves(at, uart_bit_halves(u, s), u.period);
    }
  }
}

// UxTXBUF moves to the shift register at the next BRCLK edge.
void tx_try_start(Usart& u, SimTime now) {
  if (u.tx.busy || !u.txbuf_full || !tx_enabled(u)) return;
  if (u.period == 0) {
    warn_uclki(u);
    return;
  }
  if (spi_mode(u) && !(reg8(u, O_CTL) & C_MM)) {
    io_warn_once(&keys_of(u).slave, "USART%u: SPI slave mode is not simulated\n", index_of(u));
    return;
  }
  const uint64_t p = u.period;
  const SimTime epoch = clock_epoch[((reg8(u, O_TCTL) & T_SSEL) >> 4) == 1 ? CLK_ACLK : CLK_SMCLK];
  SimTime start = now;
  if (now > epoch) start = epoch + (now - epoch + p - 1) / p * p;
  u.txbuf_full = false;
  u.tx.busy = true;
  u.tx.step = 0;
  u.tx.got = 0;
  const uint8_t byte = reg8(u, O_TXBUF);
  if (spi_mode(u)) {
    u.tx.frame = byte;
    u.tx.steps = static_cast<uint8_t>(2 * data_bits(u));
  } else {
    check_uart_pin(u, true);
    u.tx.frame = uart_frame(u, byte);
    u.tx.steps = static_cast<uint8_t>(uart_bits(u));
  }
  u.tx.next = start;
  flag_set(u, u.tx_bit);
  tx_advance(u, now);
}

void run_port(Usart& u) {
  const SimTime now = sim_now();
  tx_advance(u, now);
  if (u.rx.busy && u.rx.next <= now) {
    u.rx.busy = false;
    if (rx_enabled(u)) rx_store(u, static_cast<uint8_t>(u.rx.frame));
    u.rx_last_end = u.rx.next;
  }
  if (!u.rx.busy) rx_try_start(u, now);
  post(u);
}

void run_usart0() { run_port(ports[0]); }
void run_usart1() { run_port(ports[1]); }

void wake_usart0() {
  if (present[0]) run_port(ports[0]);
}
void wake_usart1() {
  if (present[1]) run_port(ports[1]);
}

// Keeps `next` right when BRCLK changes or stops.
void retime(Shift& s, uint64_t old_p, uint64_t new_p, SimTime now) {
  if (!s.busy) return;
  if (s.next == SIM_NEVER || old_p == 0) {
    s.next = new_p == 0 ? SIM_NEVER : after_halves(now, s.halves_left, new_p);
    return;
  }
  const SimTime rest = s.next > now ? s.next - now : 0;
  if (new_p == 0) {
    s.halves_left = (rest * 2 + old_p - 1) / old_p;
    s.next = SIM_NEVER;
  } else {
    s.next = now + rest * new_p / old_p;
  }
}

void reclock(Usart& u) {
  const SimTime now = sim_now();
  tx_advance(u, now);
  const uint64_t p = in_reset(u) ? 0 : brclk_period(u);
  if (p != u.period) {
    retime(u.tx, u.period, p, now);
    retime(u.rx, u.period, p, now);
    u.period = p;
  }
  tx_try_start(u, now);
  if (!u.rx.busy) rx_try_start(u, now);
  post(u);
}

// SWRST set: the shifters stop and the flags take their reset values.
void soft_reset(Usart& u) {
  u.tx = Shift{};
  u.rx = Shift{};
  u.txbuf_full = false;
  u.rxbuf_unread = false;
  u.urxs = false;
  reg8(u, O_RCTL) &= static_cast<uint8_t>(~(R_ERRORS | R_RXWAKE));
  reg8(u, O_TCTL) = static_cast<uint8_t>((reg8(u, O_TCTL) & ~T_TXWAKE) | T_TXEPT);
  u.rx_last_end = 0;
  memory[u.ie] &= static_cast<uint8_t>(~(u.rx_bit | u.tx_bit));
  sfr_clear_flag(u.ifg, u.rx_bit);
  flag_set(u, u.tx_bit);
}

void sfr_changed_usart() {
  for (unsigned n = 0; n < 2; ++n) {
    if (!present[n]) continue;
    Usart& u = ports[n];
    update_irq(u);
    const SimTime now = sim_now();
    tx_try_start(u, now);
    rx_try_start(u, now);
    post(u);
  }
}

Usart* port_at(uint16_t addr) {
  for (unsigned n = 0; n < 2; ++n) {
    if (present[n] && addr >= ports[n].base && addr < ports[n].base + 8) return &ports[n];
  }
  return nullptr;
}

uint8_t read_byte(Usart& u, uint16_t offset) {
  if (offset == O_RXBUF) {
    u.rxbuf_unread = false;
    reg8(u, O_RCTL) &= static_cast<uint8_t>(~(R_ERRORS | R_RXWAKE));
    if (memory[u.ifg] & u.rx_bit) flag_clear(u, u.rx_bit);
  }
  return reg8(u, offset);
}

uint16_t usart_read(uint16_t addr, bool byte) {
  Usart* u = port_at(addr);
  if (u == nullptr) return memory[addr];
  run_port(*u);
  const uint16_t offset = static_cast<uint16_t>(addr - u->base);
  const uint8_t lo = read_byte(*u, offset);
  if (byte) return lo;
  return static_cast<uint16_t>(lo | read_byte(*u, static_cast<uint16_t>(offset + 1)) << 8);
}

// The pins' directions follow the module where they are selected: UTXD
// out and URXD in always; SIMO and UCLK out and SOMI in for a master, SIMO
// and UCLK in for a slave (whose SOMI, not simulated, keeps PxDIR's); UCLK
// in in UART mode.
void set_pin_directions(const Usart& u) {
  const PortPins& p = port_pins[index_of(u)];
  const bool spi = spi_mode(u), master = (reg8(u, O_CTL) & C_MM) != 0;
  pin_function_direction(p.uart_port, p.txd, PIN_DIR_OUT);
  pin_function_direction(p.uart_port, p.rxd, PIN_DIR_IN);
  pin_function_direction(p.spi_port, p.simo, !spi ? PIN_DIR_PORT : master ? PIN_DIR_OUT : PIN_DIR_IN);
  pin_function_direction(p.spi_port, p.somi, spi && master ? PIN_DIR_IN : PIN_DIR_PORT);
  pin_function_direction(p.spi_port, p.uclk, spi && master ? PIN_DIR_OUT : PIN_DIR_IN);
}

void set_idle_pins(Usart& u) {
  const PortPins& p = port_pins[index_of(u)];
  set_pin_directions(u);
  if (spi_mode(u)) {
    pin_function_out(p.spi_port, p.uclk, (reg8(u, O_TCTL) & T_CKPL) != 0);
  } else {
    pin_function_out(p.uart_port, p.txd, true);
  }
}

void write_byte(Usart& u, uint16_t offset, uint8_t value) {
  const SimTime now = sim_now();
  switch (offset) {
    case O_CTL: {
      reg8(u, O_CTL) = value;
      if (i2c_mode(u)) io_warn_once(&keys_of(u).i2c, "USART0: I2C mode is not simulated; the port stands still\n");
      if (value & C_SWRST) {
        soft_reset(u);
      } else {
        set_idle_pins(u);
      }
      reclock(u);
      return;
    }
    case O_TCTL:
      // Clearing URXSE ends the start-edge request.
      if (!(value & T_URXSE) && u.urxs) {
        u.urxs = false;
        update_irq(u);
      }
      reg8(u, O_TCTL) = static_cast<uint8_t>((value & ~T_TXEPT) | (reg8(u, O_TCTL) & T_TXEPT));
      reclock(u);
      return;
    case O_RXBUF: return;  // read-only
    case O_TXBUF:
      reg8(u, O_TXBUF) = value;
      if (in_reset(u)) {
        io_warn_once(&keys_of(u).txbuf_in_reset, "USART%u: U%uTXBUF written while SWRST is set; the character is not sent\n",
                     index_of(u), index_of(u));
        return;
      }
      if (!tx_enabled(u) && !i2c_mode(u)) {
        io_warn_once(&keys_of(u).tx_disabled,
                     "USART%u: U%uTXBUF written while the transmitter is disabled (%s%u clear in ME%u); the "
                     "character waits for it\n",
                     index_of(u), index_of(u), spi_mode(u) ? "USPIE" : "UTXE", index_of(u), u.me == SFR_ME1 ? 1 : 2);
      }
      u.txbuf_full = true;
      reg8(u, O_TCTL) &= static_cast<uint8_t>(~T_TXEPT);
      flag_clear(u, u.tx_bit);
      tx_try_start(u, now);
      post(u);
      return;
    default: reg8(u, offset) = value; return;
  }
}

void usart_write(uint16_t addr, bool byte, uint16_t value) {
  Usart* u = port_at(addr);
  if (u == nullptr) return;
  run_port(*u);
  const uint16_t offset = static_cast<uint16_t>(addr - u->base);
  write_byte(*u, offset, static_cast<uint8_t>(value));
  if (!byte) write_byte(*u, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

void usart_accept(unsigned vector) {
  for (unsigned n = 0; n < 2; ++n) {
    Usart& u = ports[n];
    if (!present[n]) continue;
    if (static_cast<int>(vector) == u.tx_vec) flag_clear(u, u.tx_bit);
    // With URXSE the flag also marks a start edge; then only a read clears it.
    if (static_cast<int>(vector) == u.rx_vec && !(reg8(u, O_TCTL) & T_URXSE)) flag_clear(u, u.rx_bit);
  }
}

void usart_reset(int) {
  for (unsigned n = 0; n < 2; ++n) {
    if (!present[n]) continue;
    Usart& u = ports[n];
    reg8(u, O_CTL) = C_SWRST;
    reg8(u, O_TCTL) = T_TXEPT;
    reg8(u, O_RCTL) = 0;
    u.period = 0;
    soft_reset(u);
    set_idle_pins(u);  // UTXD idles high, also in reset
    update_irq(u);
    post(u);
  }
}

void usart_sync() {
  for (unsigned n = 0; n < 2; ++n) {
    if (present[n]) run_port(ports[n]);
  }
}

void usart_clocks_changed() {
  for (unsigned n = 0; n < 2; ++n) {
    if (present[n]) reclock(ports[n]);
  }
}

constexpr IoHandler usart_io = {"USART", IO_8, usart_read, usart_write};
constexpr Peripheral usart_peripheral = {"USART", usart_reset, usart_sync, usart_clocks_changed, nullptr};

void setup_port(unsigned n, const Device& d) {
  Usart& u = ports[n];
  u = Usart{};
  u.base = static_cast<uint16_t>(0x70 + 8 * n);
  if (n == 0 && !d.usart0_in_ifg2) {
    u.ifg = SFR_IFG1, u.ie = SFR_IE1, u.me = SFR_ME1;
    u.rx_bit = 0x40, u.tx_bit = 0x80;
  } else {
    u.ifg = SFR_IFG2, u.ie = SFR_IE2, u.me = SFR_ME2;
    u.rx_bit = n == 0 ? 0x01 : 0x10;
    u.tx_bit = n == 0 ? 0x02 : 0x20;
  }
  u.i2c_capable = n == 0 && (d.peripherals & per_bit(PER_I2C)) != 0;
  u.rx_vec = d.vector[n == 0 ? IS_USART0_RX : IS_USART1_RX];
  u.tx_vec = d.vector[n == 0 ? IS_USART0_TX : IS_USART1_TX];
  present[n] = true;
  io_map(u.base, static_cast<uint16_t>(u.base + 7), &usart_io);
  sched_handler(EV_USART0 + n, n == 0 ? run_usart0 : run_usart1);
  serial_rx_wake[n] = n == 0 ? wake_usart0 : wake_usart1;
  if (u.rx_vec >= 0) irq_on_accept(static_cast<unsigned>(u.rx_vec), usart_accept);
  if (u.tx_vec >= 0) irq_on_accept(static_cast<unsigned>(u.tx_vec), usart_accept);
}

}  // namespace

void usart_attach(const Device& d) {
  present[0] = present[1] = false;
  if (d.simulated & per_bit(PER_USART0)) setup_port(0, d);
  if (d.simulated & per_bit(PER_USART1)) setup_port(1, d);
  sfr_on_change(sfr_changed_usart);
  io_attach(&usart_peripheral);
}
