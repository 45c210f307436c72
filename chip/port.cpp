// A pin shows its output (PxOUT, or the function's level when PxSEL selects
// it) while PxDIR makes it an output, and the host's drive otherwise; PxIN
// and the edge detector of P1/P2 see what the pin shows.
#include "chip/port.h"

#include "chip/links.h"
#include "chip/pins.h"
#include "mcu/state.h"

void (*pin_observer)(unsigned port, unsigned bit, bool level, SimTime when) = nullptr;

namespace {

struct PortRegs {
  uint16_t in, out, dir, ifg, ies, ie, sel;  // ifg 0: no interrupts
  IrqSource source;
};
constexpr PortRegs port_regs[PIN_PORTS] = {
    {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, IS_PORT1},
    {0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, IS_PORT2},
    {0x18, 0x19, 0x1A, 0, 0, 0, 0x1B, IS_COUNT},
    {0x1C, 0x1D, 0x1E, 0, 0, 0, 0x1F, IS_COUNT},
    {0x30, 0x31, 0x32, 0, 0, 0, 0x33, IS_COUNT},
    {0x34, 0x35, 0x36, 0, 0, 0, 0x37, IS_COUNT},
};

constexpr uint32_t AVCC_MV = 3000;
constexpr uint8_t PORT_SOURCE = 0x01;  // the port vectors have one source each
constexpr unsigned MAX_LISTENERS = 4;

struct Pin {
  bool level;       // what the pin shows
  bool func_out;    // the selected function's output
  bool host_level;  // the host's drive of an input
  bool host_analog; // host_mv holds a voltage
  uint32_t host_mv;
  void (*listeners[MAX_LISTENERS])(unsigned, unsigned, bool);
  void (*voltage_listeners[2])(unsigned, unsigned);
  uint8_t func_dir;  // PIN_DIR_*: the selected function's own direction
};
Pin pins[PIN_PORTS][8];

unsigned port_count = PIN_PORTS;
int8_t port_vector[2] = {-1, -1};

bool pin_exists(unsigned port, unsigned bit) {
  if (port >= 1 && port <= port_count && bit < 8) return true;
  io_warn_once(&pins, "Pin P%u.%u does not exist on this device; its uses are ignored\n", port, bit);
  return false;
}

void update_request(unsigned p) {
  if (p >= 2 || port_vector[p] < 0) return;
  const PortRegs& r = port_regs[p];
  irq_line(static_cast<unsigned>(port_vector[p]), PORT_SOURCE, (memory[r.ifg] & memory[r.ie]) != 0);
}

void set_ifg(unsigned p, uint8_t bits) {
  memory[port_regs[p].ifg] |= bits;
  update_request(p);
}

// p and b count from 0.
bool is_output(unsigned p, unsigned b) {
  const PortRegs& r = port_regs[p];
  const uint8_t mask = static_cast<uint8_t>(1u << b);
  const uint8_t own = pins[p][b].func_dir;
  if ((memory[r.sel] & mask) != 0 && own != PIN_DIR_PORT) return own == PIN_DIR_OUT;
  return (memory[r.dir] & mask) != 0;
}

// when: the time the observer hears.
void recompute(unsigned p, unsigned b, SimTime when) {
  const PortRegs& r = port_regs[p];
  Pin& pin = pins[p][b];
  const uint8_t mask = static_cast<uint8_t>(1u << b);
  const bool out = (memory[r.sel] & mask) != 0 ? pin.func_out : (memory[r.out] & mask) != 0;
  const bool level = is_output(p, b) ? out : pin.host_level;
  if (level == pin.level) return;
  pin.level = level;
  memory[r.in] = static_cast<uint8_t>(level ? memory[r.in] | mask : memory[r.in] & ~mask);
  // IES 0: a rising edge sets the flag; 1: a falling one.
  if (r.ifg != 0 && level == ((memory[r.ies] & mask) == 0)) set_ifg(p, mask);
  if (pin_observer != nullptr) pin_observer(p + 1, b, level, when);
  for (auto* fn : pin.listeners) {
    if (fn != nullptr) fn(p + 1, b, level);
  }
}

void recompute(unsigned p, unsigned b) { recompute(p, b, sim_now()); }

void recompute_port(unsigned p) {
  for (unsigned b = 0; b < 8; ++b) recompute(p, b);
}

unsigned find_port(uint16_t addr) {
  for (unsigned p = 0; p < port_count; ++p) {
    if (addr >= port_regs[p].in && addr <= port_regs[p].sel) return p;
  }
  return PIN_PORTS;
}

uint16_t port_read(uint16_t addr, bool) { return memory[addr]; }

void port_write(uint16_t addr, bool, uint16_t value) {
  const unsigned p = find_port(addr);
  if (p == PIN_PORTS) return;
  // The trace takes the changes in the order of time: what the peripherals
  // did during this instruction goes in before the CPU's write.
  if (pin_observer != nullptr) {
    io_sync_all();
    if (link_port_write != nullptr) link_port_write();
  }
  const PortRegs& r = port_regs[p];
  const uint8_t v = static_cast<uint8_t>(value);
  if (addr == r.in) return;  // read-only
  if (addr == r.ies) {
    // The detector sees PxIN XOR PxIES rise: a change of IES is an edge
    // when the new selection differs from the level (IES 0->1 while low,
    // 1->0 while high).
    const uint8_t changed = static_cast<uint8_t>(memory[r.ies] ^ v);
    const uint8_t edge = static_cast<uint8_t>(changed & (v ^ memory[r.in]));
    memory[addr] = v;
    if (edge != 0) set_ifg(p, edge);
    return;
  }
  memory[addr] = v;
  if (addr == r.ifg || addr == r.ie) {
    update_request(p);
  } else {
    recompute_port(p);
    if ((addr == r.sel || addr == r.dir) && link_port_select != nullptr) link_port_select(p + 1);
  }
}

constexpr IoHandler port_io = {"digital I/O", IO_8, port_read, port_write};

// PUC clears PxDIR, PxSEL, PxIFG and PxIE; PxOUT and PxIES keep their
// contents (power-on clears them). The host's drives stay.
void port_reset(int kind) {
  for (unsigned p = 0; p < port_count; ++p) {
    const PortRegs& r = port_regs[p];
    memory[r.dir] = 0;
    memory[r.sel] = 0;
    if (kind == RESET_POR) memory[r.out] = 0;
    if (r.ifg != 0) {
      memory[r.ie] = 0;
      if (kind == RESET_POR) memory[r.ies] = 0;
    }
    recompute_port(p);
    if (r.ifg != 0) {
      memory[r.ifg] = 0;
      update_request(p);
    }
    if (link_port_select != nullptr) link_port_select(p + 1);
  }
}

void voltage_changed(unsigned port, unsigned bit) {
  for (auto* fn : pins[port - 1][bit].voltage_listeners) {
    if (fn != nullptr) fn(port, bit);
  }
}

constexpr Peripheral port_peripheral = {"digital I/O", port_reset, nullptr, nullptr, nullptr};

}  // namespace

void port_attach(const Device& d) {
  port_count = d.ports < PIN_PORTS ? d.ports : PIN_PORTS;
  link_port_select = nullptr;
  link_port_write = nullptr;
  port_vector[0] = d.vector[IS_PORT1];
  port_vector[1] = d.vector[IS_PORT2];
  for (auto& port : pins) {
    for (Pin& pin : port) pin = Pin{};
  }
  io_attach(&port_peripheral);
  for (unsigned p = 0; p < port_count; ++p) {
    const PortRegs& r = port_regs[p];
    memory[r.in] = 0;
    io_map(r.in, r.sel, &port_io);
  }
}

void pin_function_out(unsigned port, unsigned bit, bool level) {
  if (!pin_exists(port, bit)) return;
  pins[port - 1][bit].func_out = level;
  recompute(port - 1, bit);
}

void pin_function_out_at(unsigned port, unsigned bit, bool level, SimTime when) {
  if (!pin_exists(port, bit)) return;
  pins[port - 1][bit].func_out = level;
  recompute(port - 1, bit, when);
}

bool pin_shows_function(unsigned port, unsigned bit) {
  if (port < 1 || port > port_count || bit >= 8) return false;
  return (memory[port_regs[port - 1].sel] & (1u << bit)) != 0 && is_output(port - 1, bit);
}

void pin_function_direction(unsigned port, unsigned bit, uint8_t dir) {
  if (!pin_exists(port, bit) || pins[port - 1][bit].func_dir == dir) return;
  pins[port - 1][bit].func_dir = dir;
  recompute(port - 1, bit);
  if (link_port_select != nullptr) link_port_select(port);
}

bool pin_input(unsigned port, unsigned bit) { return pin_exists(port, bit) && pins[port - 1][bit].level; }

bool pin_level(unsigned port, unsigned bit) { return pin_input(port, bit); }

uint32_t pin_millivolts(unsigned port, unsigned bit) {
  if (!pin_exists(port, bit)) return 0;
  const Pin& pin = pins[port - 1][bit];
  if (!is_output(port - 1, bit) && pin.host_analog) return pin.host_mv;
  return pin.level ? AVCC_MV : 0;
}

void pin_drive_at(unsigned port, unsigned bit, bool level, SimTime when) {
  if (!pin_exists(port, bit)) return;
  Pin& pin = pins[port - 1][bit];
  pin.host_analog = false;
  pin.host_level = level;
  recompute(port - 1, bit, when);
  voltage_changed(port, bit);
}

void pin_drive(unsigned port, unsigned bit, bool level) { pin_drive_at(port, bit, level, sim_now()); }

void pin_drive_millivolts(unsigned port, unsigned bit, uint32_t mv) {
  if (!pin_exists(port, bit)) return;
  Pin& pin = pins[port - 1][bit];
  pin.host_analog = true;
  pin.host_mv = mv;
  pin.host_level = mv >= AVCC_MV / 2;
  recompute(port - 1, bit);
  voltage_changed(port, bit);
}

void pin_on_input(unsigned port, unsigned bit, void (*fn)(unsigned port, unsigned bit, bool level)) {
  if (!pin_exists(port, bit) || fn == nullptr) return;
  for (auto*& slot : pins[port - 1][bit].listeners) {
    if (slot == nullptr || slot == fn) {
      slot = fn;
      return;
    }
  }
  io_warn_once(&port_count, "Too many listeners on pin P%u.%u\n", port, bit);
}

void pin_on_voltage(unsigned port, unsigned bit, void (*fn)(unsigned port, unsigned bit)) {
  if (!pin_exists(port, bit) || fn == nullptr) return;
  for (auto*& slot : pins[port - 1][bit].voltage_listeners) {
    if (slot == nullptr || slot == fn) {
      slot = fn;
      return;
    }
  }
  io_warn_once(&port_count, "Too many listeners on pin P%u.%u\n", port, bit);
}
