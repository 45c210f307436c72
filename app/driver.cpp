#include "app/driver.h"

#include <cstring>

#include "console/platform.h"
#include "gdb/server.h"
#include "loader/hex.h"
#include "mcu/state.h"
#include "run/run.h"

uint32_t frequency = 4000000;
char* hex_path = nullptr;
char* init_path = nullptr;
char* debug_path = nullptr;
int help_flag = 0;
char* gdb_port_text = nullptr;
int gdb_port = 0;

uint32_t start_tick = 0;
uint32_t slice_cycles = 0;
uint32_t cycles_per_ms = 0;

// The parser stores ints; frequency is read back as a signed value so that a
// negative number cannot pass as a huge unsigned one.
static_assert(sizeof(frequency) == sizeof(int));

const OptionSpec option_table[] = {
    {OPT_INT_OPTIONAL, "-?", nullptr, &help_flag, 1.0f, ""},
    {OPT_INT_OPTIONAL, "--help", nullptr, &help_flag, 1.0f, "print this help"},
    {OPT_INT_ARRAY, "-f", "<frequency>", &frequency, 1.0f, "Requested MSP frequency"},
    {OPT_STRING, "-i", "<filename>", &init_path, 0.0f, "register initialization file"},
    {OPT_STRING, "-d", "<filename>", &debug_path, 0.0f, "debug output file"},
    {OPT_INT_OPTIONAL, "-s", nullptr, &step_mode, 1.0f, ""},
    {OPT_INT_OPTIONAL, "--step", nullptr, &step_mode, 1.0f, "enable single stepping"},
    {OPT_STRING, "-g", "<port>", &gdb_port_text, 0.0f, ""},
    {OPT_STRING, "--gdb", "<port>", &gdb_port_text, 0.0f, "wait for gdb on this local TCP port"},
    {OPT_STRING, "", "", &hex_path, 0.0f, nullptr},
    {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
};

constexpr uint32_t MIN_FREQUENCY = 1000;  // keeps cycles_per_ms above zero

// A TCP port: decimal digits only, 1 to 65535; 0 for anything else.
static int parse_port(const char* text) {
  int port = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    port = port * 10 + (*p - '0');
    if (port > 65535) return 0;
  }
  return port;
}

static int usage(const char* program) {
  out_printf("Usage: %s [options] <hexfile>\n", program);
  opt_print_help(option_table);
  return 0;
}

int corvane_main(int argc, char** argv) {
  out_printf("This is Corvane v0.1\n");
  const char* program = argc > 0 && argv[0] ? argv[0] : "corvane";
  if (argc < 2) return usage(program);
  if (opt_parse(argc, argv, option_table, ":=#") != 0) return usage(program);
  if (help_flag != 0 || hex_path == nullptr) return usage(program);
  if (static_cast<int32_t>(frequency) < static_cast<int32_t>(MIN_FREQUENCY)) return usage(program);
  gdb_port = gdb_port_text != nullptr ? parse_port(gdb_port_text) : 0;
  if (gdb_port_text != nullptr && gdb_port == 0) return usage(program);

  if (mcu_init(hex_path, init_path) != 0) {
    out_printf("Error while initializing MCU!\n");
    return 2;
  }
  // Nothing runs before gdb is connected; a port in use fails like a bad image.
  if (gdb_port != 0 && gdb_listen(static_cast<uint16_t>(gdb_port)) != 0) {
    con_close_input(console_in);
    console_in = CON_INVALID;
    out_printf("Error while initializing MCU!\n");
    return 2;
  }
  const int result = run_simulation(UINT64_MAX);
  if (gdb_port != 0) gdb_run_ended(result);
  print_statistics();
  out_printf("MSP simulation terminated.\n");
  return 0;
}

int mcu_init(const char* hex, const char* init) {
  out_printf("Initializing MCU\n");
  std::memset(memory + 0x1000, 0xFF, sizeof memory - 0x1000);
  if (hex_load(hex, memory, sizeof memory) != 0) {
    out_printf("Error reading HEX file %s!\n", hex);
    return 1;
  }
  mcu_reset();
  // Loaded after the reset, so its peripheral bytes survive it.
  if (init != nullptr && hex_load(init, memory, sizeof memory) != 0) {
    out_printf("Error reading registers initialization file %s!\n", init);
    return 2;
  }
  console_in = con_open_input();
  console_out = con_open_output();
  slice_cycles = frequency / 220;
  cycles_per_ms = frequency / 1000;
  start_tick = clk_tick_ms();
  cycles = 0;
  return 0;
}

void mcu_reset() {
  std::memset(memory, 0, 0x200);
  reg[SR] = 0;
  reg[PC] = mem_word(0xFFFE);
  out_printf("{PC=%04X}", reg[PC]);
}

void print_statistics() {
  uint32_t elapsed = clk_tick_ms() - start_tick;
  double rate = elapsed != 0 ? static_cast<double>(cycles) * 0.001 / elapsed : 0.0;
  out_printf("\nTotal: %llu cycles in %lu ms (%.3f MIPS, MSP@%.3fMHz)\n",
             static_cast<unsigned long long>(cycles), static_cast<unsigned long>(elapsed), rate,
             rate);
  if (console_in != CON_INVALID) {
    con_close_input(console_in);
    console_in = CON_INVALID;
  }
}
