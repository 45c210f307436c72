// The simulation loop: instructions in chunks of at most 1000, with the
// keyboard, the serial flags and the pacing handled between chunks, where
// their cost is spread over many instructions.
#include "app/driver.h"
#include "console/keyboard.h"
#include "console/platform.h"
#include "host/host.h"
#include "mcu/io.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/observe.h"
#include "run/run.h"

uint64_t cycle_limit = 0;
uint64_t time_limit_ms = 0;
uint64_t sim_cycle_limit = 0;
int run_unpaced = 0;

uint8_t rx_fifo[32] = {};
unsigned rx_in = 0;
unsigned rx_out = 0;

namespace {

constexpr unsigned RX_MASK = sizeof rx_fifo - 1;
static_assert((sizeof rx_fifo & RX_MASK) == 0, "the ring's size is a power of two");

constexpr uint64_t CHUNK = 1000;
// With a device its USARTs deliver and take the characters; the keyboard,
// the host side and the limits are looked at every 10000 instructions, some
// microseconds of host time.
constexpr uint64_t DEVICE_CHUNK = 10000;
constexpr int KEY_CTRL_B = 2;
constexpr int KEY_CTRL_X = 24;
constexpr int KEY_EXTENDED = 0x100;
// The most cycles that one instruction of this model takes (RETI with an
// indexed operand field): a chunk of remaining / 7 instructions cannot pass
// the cycle limit.
constexpr uint64_t MAX_INSTRUCTION_CYCLES = 7;

// A full ring drops the arriving character rather than losing all 32.
void rx_store(uint8_t ch) {
  const unsigned next = (rx_in + 1) & RX_MASK;
  if (next == (rx_out & RX_MASK)) return;
  const bool was_empty = (rx_in & RX_MASK) == (rx_out & RX_MASK);
  rx_fifo[rx_in & RX_MASK] = ch;
  rx_in = next;
  if (was_empty && serial_rx_wake[0] != nullptr) serial_rx_wake[0]();
}

// Takes at most one key; returns non-zero for Ctrl-X.
int poll_keyboard() {
  if (!key_available()) return 0;
  const int key = key_read();
  if (key == KEY_CTRL_X) return 1;
  if (key == KEY_CTRL_B) {
    step_mode = 1;
  } else if (key >= KEY_EXTENDED) {
    if (const char* seq = key_sequences(key)) {
      for (; *seq != '\0'; ++seq) rx_store(static_cast<uint8_t>(*seq));
    }
  } else if (key != 0) {
    rx_store(static_cast<uint8_t>(key));
  }
  return 0;
}

// One character enters U0RXBUF once the firmware has read the previous one.
void deliver_rx() {
  if ((rx_in & RX_MASK) == (rx_out & RX_MASK) || (memory[IFG1] & URXIFG0)) return;
  memory[U0RXBUF] = rx_fifo[rx_out & RX_MASK];
  rx_out = (rx_out + 1) & RX_MASK;
  memory[IFG1] |= URXIFG0;
}

void set_tx_ready() {
  memory[U0TCTL] |= TXEPT;
  memory[IFG1] |= UTXIFG0;
  memory[IFG2] |= UTXIFG1;
  memory[U1TCTL] |= TXEPT;
}

// The wait comes from the absolute distance between simulated and wall time,
// so the rounding of single sleeps never adds up. It lasts max_wait at most,
// so that no sleep passes the time limit.
void pace(uint64_t& slice_base, uint64_t max_wait) {
  if (run_unpaced != 0 || cycles - slice_base < slice_cycles) return;
  slice_base += slice_cycles;
  const uint64_t sim_ms = cycles_per_ms != 0 ? cycles / cycles_per_ms : 0;
  const uint32_t wall_ms = clk_tick_ms() - start_tick;
  const int32_t wait = static_cast<int32_t>(static_cast<uint32_t>(sim_ms) - wall_ms);
  if (wait > 0) clk_sleep_ms(static_cast<uint32_t>(static_cast<uint64_t>(wait) < max_wait ? wait : max_wait));
}

// Wall time since the run began, in 64 bits although the tick count wraps.
struct RunClock {
  uint32_t last;
  uint64_t elapsed;
};

uint64_t run_elapsed_ms(RunClock& clock) {
  const uint32_t now = clk_tick_ms();
  clock.elapsed += static_cast<uint32_t>(now - clock.last);
  clock.last = now;
  return clock.elapsed;
}

// The chunk shrinks so that it cannot pass the cycle limit; near it, one
// instruction at a time.
uint64_t limit_chunk(uint64_t chunk) {
  uint64_t limit = cycle_limit;
  if (sim_cycle_limit != 0 && (limit == 0 || sim_cycle_limit < limit)) limit = sim_cycle_limit;
  if (limit == 0) return chunk;
  const uint64_t fits = (limit - cycles) / MAX_INSTRUCTION_CYCLES;
  return fits == 0 ? 1 : fits < chunk ? fits : chunk;
}

}  // namespace

int run_poll_keys() { return poll_keyboard(); }

namespace {
uint32_t prompts_at_last_run = UINT32_MAX;
}  // namespace

void run_stops_check() {
  cpu_stops_kept = run_hook == nullptr && debug_prompts == prompts_at_last_run;
  prompts_at_last_run = debug_prompts;
}

void run_stops_forget() { prompts_at_last_run = UINT32_MAX; }

namespace {
uint32_t run_start_tick = 0;

// A hook that ended the run: for the time limit, or as Ctrl-X does.
int hook_ended() {
  if (!run_time_up()) return 0;
  err_printf("Time limit reached.\n");
  return RUN_LIMIT;
}
}  // namespace

int run_time_up() { return time_limit_ms != 0 && clk_tick_ms() - run_start_tick >= time_limit_ms; }

static int run_chunks(uint64_t count);

int run_simulation(uint64_t count) {
  out_printf("Running MCU simulation...\n");
  run_stops_forget();  // the caller may have set flags since the last run
  if (!io_active) return run_chunks(count);
  io_end_request = 0;
  const int result = run_chunks(count);
  io_sync_all();  // the registers as of the end, for the debugger and the totals
  return result;
}

static int run_chunks(uint64_t count) {
  uint64_t slice_base = cycles;
  RunClock clock{clk_tick_ms(), 0};
  run_start_tick = clock.last;
  while (count != 0) {
    if (poll_keyboard()) return 0;
    if (io_active) host_poll();
    if (run_hook != nullptr && run_hook(RUN_HOOK_CHUNK) != 0) return hook_ended();
    uint64_t max_wait = UINT64_MAX;
    if (cycle_limit != 0 && cycles >= cycle_limit) {
      err_printf("Cycle limit reached.\n");
      return RUN_LIMIT;
    }
    if (sim_cycle_limit != 0 && cycles >= sim_cycle_limit) {
      err_printf("Simulated time limit reached.\n");
      return RUN_TIME_LIMIT;
    }
    if (time_limit_ms != 0) {
      const uint64_t elapsed = run_elapsed_ms(clock);
      if (elapsed >= time_limit_ms) {
        err_printf("Time limit reached.\n");
        return RUN_LIMIT;
      }
      max_wait = time_limit_ms - elapsed;
    }
    // With a device, the USART and the device's own pacing take their place.
    if (!io_active) {
      deliver_rx();
      set_tx_ready();
      pace(slice_base, max_wait);
    }
    if (step_mode) show_state();

    const uint64_t most = io_active ? DEVICE_CHUNK : CHUNK;
    const uint64_t chunk = limit_chunk(count < most ? count : most);
    for (uint64_t n = chunk; n != 0;) {
      if (io_active) {
        if (step_mode && debug_prompt()) return 0;
        int result = 0;
        const uint64_t ran = run_device(n, step_mode != 0, &result);
        if (result != 0) return result;
        n -= ran < n ? ran : n;
      } else if (step_mode) {
        if (debug_prompt()) return 0;
        cpu_step();
        --n;
      } else {
        // Runs until the chunk ends or an instruction leaves PC where the
        // checks below have something to do: a breakpoint, 0xFFFF, or below
        // 0x0200. Before that instruction every check would have passed.
        // A trace or a profile sees every instruction (observe.h).
        if (!observe_active) run_stops_check();
        n -= observe_active ? observe_run(n, run_stop_table, run_stop_mask)
                            : cpu_run(n, run_stop_table, run_stop_mask);
      }
      // The stop check does nothing unless one of these holds; testing
      // them here keeps run mode free of a call per instruction.
      if (step_mode || (breakpoints[reg[PC]] & BP_STOP)) debug_check_stop();
      const uint16_t pc = reg[PC];
      if (pc == 0xFFFF) {
        err_printf("MCU halted; no PC vector...\n");
        return 1;
      }
      if (pc < 0x0200) {
        err_printf("PC out of bounds!\n");
        show_state();
        return 2;
      }
      // A debugger's stop: its breakpoint or step, or a watchpoint's hit.
      if (run_hook != nullptr && ((run_stop_table[pc] & BP_GDB) || watch_hit.kind != 0) &&
          run_hook(RUN_HOOK_STOP) != 0)
        return hook_ended();
    }
    count -= chunk;
  }
  return 0;
}
