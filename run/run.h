// Run control: the simulation loop, the step-mode debugger and the
// disassembler with the state display.
#pragma once
#include <cstdint>

// ---- shared run-control state ----
extern int step_mode;                 // non-zero: prompt before every instruction
extern uint8_t breakpoints[0x10000];  // 0x01 stop here, 0x02 temporary
constexpr uint8_t BP_STOP = 0x01;
constexpr uint8_t BP_TEMP = 0x02;
extern uint8_t rx_fifo[32];
extern unsigned rx_in, rx_out;

// Run limits, 0 for none. Checked at chunk starts: the run ends once cycles
// has reached cycle_limit (the chunks shrink near it, so the count passes it
// by less than one instruction), or once time_limit_ms of wall time have
// passed since run_simulation began.
extern uint64_t cycle_limit;
extern uint64_t time_limit_ms;

// Runs at most count instructions. 0: count ran out or Ctrl-X; 1: PC became
// 0xFFFF; 2: PC fell below 0x0200; RUN_LIMIT: a run limit was reached.
constexpr int RUN_LIMIT = 3;
int run_simulation(uint64_t count);

// Step-mode prompt; returns non-zero when the user ended the run.
int debug_prompt();
// Stop check after every instruction.
void debug_check_stop();

// Writes the operand text into buf (12 bytes at least); returns the address of
// the next unread extension word.
uint16_t disasm_operand(char* buf, unsigned mode, unsigned r, uint16_t ext_addr);
// Prints the line of the instruction at addr; returns the address after it.
uint16_t disasm_instruction(uint16_t addr);
// Prints the three-line state picture.
void show_state();
