// Device mode's meeting point of the CPU and the peripherals: simulated time
// and its events, the interrupt request lines, the peripheral registry with
// its address map, the clocks that peripherals count, and the hooks to the
// host. The CPU and the bus use only this; a peripheral (chip/) fills it in
// when its device is selected and never calls the CPU. Without a device
// (the specified chip) none of it is used and io_active is false.
#pragma once
#include <cstdint>

// True once a device is selected (-m); the bus then asks io_map.
extern bool io_active;

// ---- simulated time ----------------------------------------------------------
// Picoseconds since power-on. 2^64 ps is more than 200 days.
using SimTime = uint64_t;
constexpr SimTime PS_PER_US = 1000000;
constexpr SimTime PS_PER_MS = 1000000000;
constexpr SimTime PS_PER_S = 1000000000000;
constexpr SimTime SIM_NEVER = UINT64_MAX;

// The present. While the CPU runs, time moves with its cycles at the MCLK
// period that was set with io_cpu_clock; while it sleeps, the run loop moves
// it with io_time_advance.
SimTime sim_now();
// Called by the clock module when MCLK changes (period_ps 0: MCLK stopped).
// Time up to now is kept at the old period.
void io_cpu_clock(uint64_t period_ps);
uint64_t io_mclk_period();
// The run loop, while the CPU does not run: time jumps to t (never back).
void io_time_advance(SimTime t);
// The CPU cycle by which time reaches t at the present MCLK (UINT64_MAX when
// MCLK is stopped or t is never); the engine runs up to it.
uint64_t io_cycle_at(SimTime t);
// Power-on: time 0 at the present cycle count.
void io_time_reset();

// ---- events ------------------------------------------------------------------
// One slot per source; posting replaces the slot's earlier time. When the
// time falls due, the run loop calls the slot's handler at the first
// instruction boundary at or after it (the handler may post again).
enum EventSlot : unsigned {
  EV_CLOCK,     // crystal start-up, oscillator fault
  EV_WDT,
  EV_TIMER_A,
  EV_TIMER_B,
  EV_USART0,
  EV_USART1,
  EV_ADC12,
  EV_FLASH,
  EV_COMP_A,
  EV_CLOCK_PINS,  // the clocks shown on port pins
  EV_PINS,      // the pin stimulus of the host
  EV_HOST,      // other host work that needs simulated time (run limits)
  EV_SLOTS
};
void sched_handler(unsigned slot, void (*fn)());
void sched_post(unsigned slot, SimTime when);
void sched_cancel(unsigned slot);
SimTime sched_next();  // the earliest posted time, SIM_NEVER if none
SimTime sched_when(unsigned slot);  // the slot's posted time, SIM_NEVER if none
// Counts every post and cancel: the CPU sees that a register access has
// moved an event (and ends its block for the run loop to look again).
extern uint32_t sched_serial;
// Runs the handlers of every slot due at or before sim_now(), earliest first.
void sched_run_due();
// Clears every slot (a device is selected, a power-on reset).
void sched_clear();

// ---- interrupt requests -----------------------------------------------------------
// Vectors are numbered by their word in the table at 0xFFE0: vector v lives at
// 0xFFE0 + 2v; 15 is reset, 14 the non-maskable one. A higher number is a
// higher priority. A vector may have several sources (bit masks chosen by
// the peripherals that share it); it requests while any source does.
constexpr unsigned IRQ_VECTORS = 16;
constexpr unsigned IRQ_NMI = 14;
constexpr unsigned IRQ_RESET = 15;
inline uint16_t irq_vector_address(unsigned v) { return static_cast<uint16_t>(0xFFE0 + 2 * v); }
// Bit v set: vector v requests (its flag and its enable are both set).
extern uint16_t irq_pending;
void irq_line(unsigned vector, uint8_t source, bool requesting);
// Called by the CPU when it takes vector v, after the entry: the owners
// clear single-source flags (and, for the NMI, the enables). Set by each
// peripheral at attach; several may share a vector.
void irq_on_accept(unsigned vector, void (*fn)(unsigned vector));
void irq_accepted(unsigned vector);
void irq_clear_all();

// ---- peripherals -------------------------------------------------------------------------
enum ResetKind : int { RESET_POR, RESET_PUC };
struct Peripheral {
  const char* name;
  void (*reset)(int kind);        // registers to their reset values, events posted anew
  void (*sync)();                 // catch up with sim_now() (may be null)
  void (*clocks_changed)();       // after a clock change: recount, post anew (may be null)
  void (*sleep_changed)();        // SR's low-power bits changed (may be null)
};
// Attaches a peripheral for the selected device; order is reset order.
void io_attach(const Peripheral* p);
// Forgets every peripheral with its map, events, request lines, accept
// callbacks and the flash-write hook.
void io_detach_all();
void io_reset_all(int kind);
// Every peripheral catches up with the present (before a clock change, a
// debugger's look at the registers, the end of a run).
void io_sync_all();
void io_clocks_changed();
void io_sleep_changed();
// Calls io_sleep_changed when SR's CPUOFF, OSCOFF, SCG0 or SCG1 differ from
// what the last call saw (the core calls it after any change of SR).
void io_sr_check();

// Set by the core: resets the chip at once (a watchdog time-out or a key
// violation gives RESET_PUC); the instruction in progress then finishes as
// after any reset.
extern void (*io_reset)(int kind);

// Set by the flash controller: decides each CPU write into flash or
// information memory. true: the bus stores the value as into RAM; false:
// refused or turned into an erase (the controller prints its diagnostics).
extern bool (*io_flash_write)(uint16_t addr, bool byte, uint16_t value);

// ---- address map (0x0000-0x01FF) ----------------------------------------------
// Each register byte belongs to at most one handler. The bus applies the
// width rule of the handler's area and its diagnostics first; then a read
// calls read (addr even for a word) and a write calls write. Handlers keep
// memory[] at their addresses up to date with what a read would return, so
// the debugger and gdb see the registers without side effects.
constexpr uint8_t IO_8 = 1;   // byte registers: word accesses are reported
constexpr uint8_t IO_16 = 2;  // word registers: byte accesses are reported
struct IoHandler {
  const char* name;  // the peripheral, for diagnostics
  uint8_t width;
  uint16_t (*read)(uint16_t addr, bool byte);
  void (*write)(uint16_t addr, bool byte, uint16_t value);
};
void io_map(uint16_t first, uint16_t last, const IoHandler* h);
const IoHandler* io_handler(uint16_t addr);  // null: no register there
void io_unmap_all();

// ---- memory map ------------------------------------------------------------------
// What each 256-byte page of the address space is on the selected device;
// the bus classifies accesses by it and the engine keeps to it. Every page
// is PAGE_PERIPH ... PAGE_FLASH or PAGE_VACANT; without a device, unused.
enum PageKind : uint8_t { PAGE_PERIPH, PAGE_RAM, PAGE_INFO, PAGE_BOOT, PAGE_FLASH, PAGE_VACANT };
extern uint8_t io_page_kind[256];
// Sets pages first >> 8 .. last >> 8 (io_page_reset: all vacant but the
// peripheral pages 0 and 1).
void io_page_map(uint16_t first, uint16_t last, PageKind kind);
void io_page_reset();

// ---- clocks ---------------------------------------------------------------------------
// The clock module keeps these current; others only read them. A period of
// 0 means the clock is stopped.
enum ClockId : unsigned { CLK_MCLK, CLK_SMCLK, CLK_ACLK, CLK_COUNT };
extern uint64_t clock_period[CLK_COUNT];  // picoseconds, after the dividers
// A rising edge of each clock: edges fall at clock_epoch + k * clock_period.
extern SimTime clock_epoch[CLK_COUNT];

// The CPU executes nothing before this time (a flash write or erase started
// from code in flash holds it); the run loop lets time pass instead.
extern SimTime io_cpu_held_until;

// Non-zero asks the run loop to end the run at the next instruction boundary
// (a host limit on simulated time, an end the host decides); the value is
// the loop's result for it. The loop clears it when it starts a run.
extern int io_end_request;

// ---- the host --------------------------------------------------------------------
// What a serial port sends and receives on the host's side: USART0 is wired to
// the terminal, USART1 to the endpoint chosen on the command line. rx_ready
// returns a byte (0-255) waiting to be received, or -1; rx_take removes it.
struct SerialHost {
  void (*tx)(uint8_t byte);
  int (*rx_ready)();
  void (*rx_take)();
};
extern SerialHost serial_host[2];
// Set by a serial port that waits for a character with no event posted; the
// host calls it when a byte becomes ready (null: nobody waits that way).
extern void (*serial_rx_wake[2])();

// One diagnostic per cause and run: prints "text" with printf arguments on
// standard error the first time key is seen (key: any stable pointer, such as
// the text itself), nothing after that.
void io_warn_once(const void* key, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void io_warn_reset();  // forgets the keys (a new run)
