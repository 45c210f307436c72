// Step-mode debugger: single keys are its commands. It runs inside the
// simulation loop, before an instruction (the prompt) and after it (the
// stop check).
#include "app/driver.h"
#include "console/keyboard.h"
#include "console/platform.h"
#include "mcu/decode.h"
#include "mcu/io.h"
#include "mcu/state.h"
#include "run/run.h"

int step_mode = 0;
uint32_t debug_prompts = 0;
uint8_t breakpoints[0x10000] = {};
int (*run_hook)(int where) = nullptr;
const uint8_t* run_stop_table = breakpoints;
uint8_t run_stop_mask = BP_STOP;

namespace {

constexpr int KEY_ENTER = 13;
constexpr int KEY_SPACE = 32;
constexpr int KEY_CTRL_X = 24;
constexpr uint32_t IDLE_SLEEP_MS = 50;

void toggle_breakpoint() {
  out_printf("break at ");
  const int addr = read_number(4);
  if (addr < 0) return;  // cancelled: "break at " stays alone on its line
  uint8_t& flags = breakpoints[static_cast<uint16_t>(addr)];
  flags ^= BP_STOP;
  out_printf((flags & BP_STOP) ? " enabled\n" : " disabled\n");
}

// A CALL runs on in run mode up to a temporary breakpoint after it; a CALL
// whose next address lies past 0xFFFF has no flag byte there and single-steps.
void step_over() {
  const uint16_t pc = reg[PC];
  const uint16_t w = mem_word(pc);
  if (!is_call(w)) return;
  const uint32_t after = pc + call_length(w);
  if (after > 0xFFFF) return;
  breakpoints[after] |= BP_STOP | BP_TEMP;
  step_mode = 0;
}

// Resumes paced running from now: the time spent at the prompt is not made up.
void go() {
  step_mode = 0;
  run_clock_resume();
}

}  // namespace

void run_clock_resume() {
  // A device's pacing counts simulated time, the chip's its cycles.
  const uint64_t sim_ms = io_active ? sim_now() / PS_PER_MS : cycles_per_ms != 0 ? cycles / cycles_per_ms : 0;
  start_tick = clk_tick_ms() - static_cast<uint32_t>(sim_ms);
}

int debug_prompt() {
  ++debug_prompts;
  for (;;) {
    if (!key_available()) {
      // Scripted input that has run out ends the run, as Ctrl-X would; an
      // event still queued behind a non-key event keeps it going.
      InputEvent pending;
      if (con_input_ended() && con_peek_input(console_in, &pending) == 0) return 1;
      clk_sleep_ms(IDLE_SLEEP_MS);
      continue;
    }
    int key = key_read();
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    switch (key) {
      case KEY_ENTER:
      case KEY_SPACE:
        return 0;
      case KEY_CTRL_X:
        return 1;
      case 'B':
        toggle_breakpoint();
        break;
      case 'C':
        step_over();
        return 0;
      case 'G':
        go();
        return 0;
      default:
        break;
    }
  }
}

void debug_check_stop() {
  uint8_t& flags = breakpoints[reg[PC]];
  if (step_mode == 0 && (flags & BP_STOP) == 0) return;
  if (flags & BP_TEMP) flags &= static_cast<uint8_t>(~(BP_STOP | BP_TEMP));
  show_state();
  step_mode = 1;
}
