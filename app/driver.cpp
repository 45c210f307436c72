#include "app/driver.h"

#include <cstring>

#include <vector>

#include "chip/bcs_settings.h"
#include "chip/chip.h"
#include "chip/device.h"
#include "console/platform.h"
#include "gdb/protocol.h"
#include "gdb/server.h"
#include "host/host.h"
#include "loader/image.h"
#include "mcu/engine.h"
#include "mcu/io.h"
#include "mcu/jit.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/observe.h"
#include "run/profile.h"
#include "run/run.h"

uint32_t frequency = 4000000;
char* hex_path = nullptr;
char* init_path = nullptr;
char* debug_path = nullptr;
int help_flag = 0;
char* cycles_text = nullptr;
char* timeout_text = nullptr;
int exit_status_flag = 0;
char* gdb_port_text = nullptr;
int gdb_port = 0;
char* mcu_name = nullptr;
char* lfxt1_text = nullptr;
char* xt2_text = nullptr;
char* trace_path = nullptr;
char* trace_last_text = nullptr;
uint64_t trace_last = 0;
char* profile_path = nullptr;

uint32_t start_tick = 0;
uint32_t slice_cycles = 0;
uint32_t cycles_per_ms = 0;

// The parser stores ints; frequency is read back as a signed value so that a
// negative number cannot pass as a huge unsigned one.
static_assert(sizeof(frequency) == sizeof(int));
// The host ends a device's run with the loop's own result for the limit.
static_assert(HOST_TIME_LIMIT == RUN_TIME_LIMIT);

const OptionSpec option_table[] = {
    {OPT_INT_OPTIONAL, "-?", nullptr, &help_flag, 1.0f, ""},
    {OPT_INT_OPTIONAL, "--help", nullptr, &help_flag, 1.0f, "print this help"},
    {OPT_INT_ARRAY, "-f", "<frequency>", &frequency, 1.0f, "Requested MSP frequency"},
    {OPT_STRING, "-i", "<filename>", &init_path, 0.0f, "register initialization file"},
    {OPT_STRING, "-d", "<filename>", &debug_path, 0.0f, "debug output file"},
    {OPT_INT_OPTIONAL, "-s", nullptr, &step_mode, 1.0f, ""},
    {OPT_INT_OPTIONAL, "--step", nullptr, &step_mode, 1.0f, "enable single stepping"},
    {OPT_STRING, "-c", nullptr, &cycles_text, 0.0f, ""},
    {OPT_STRING, "--cycles", "<cycles>", &cycles_text, 0.0f, "end the run after that many CPU cycles"},
    {OPT_STRING, "-t", nullptr, &timeout_text, 0.0f, ""},
    {OPT_STRING, "--timeout", "<seconds>", &timeout_text, 0.0f,
     "end the run after that much wall time (fractions allowed)"},
    {OPT_SET_INT, "-e", nullptr, &exit_status_flag, 1.0f, ""},
    {OPT_SET_INT, "--exit-status", nullptr, &exit_status_flag, 1.0f,
     "exit code tells how the run ended"},
    {OPT_STRING, "-g", "<port>", &gdb_port_text, 0.0f, ""},
    {OPT_STRING, "--gdb", "<port>", &gdb_port_text, 0.0f, "wait for gdb on this local TCP port"},
    {OPT_STRING, "-m", "<name>", &mcu_name, 0.0f, ""},
    {OPT_STRING, "--mcu", "<name>", &mcu_name, 0.0f, "simulate that device (-m help lists them)"},
    {OPT_STRING, "--lfxt1", "<Hz>", &lfxt1_text, 0.0f, "LFXT1 crystal with -m (default 32768, 0 none)"},
    {OPT_STRING, "--xt2", "<Hz>", &xt2_text, 0.0f, "XT2 crystal with -m (default none)"},
    {OPT_STRING, "--time", "<duration>", &sim_time_text, 0.0f,
     "end the run after that much simulated time (10ms, 1.5s, 250us, 100ns)"},
    {OPT_SET_INT, "--fast", nullptr, &run_unpaced, 1.0f, "run as fast as the host can, without pacing"},
    {OPT_STRING, "--vcd", "<file>", &vcd_path, 0.0f, "write every pin's level to a Value Change Dump (with -m)"},
    {OPT_STRING, "--pins", "<file>", &pins_path, 0.0f, "drive input pins from TIME PIN=VALUE lines (with -m)"},
    {OPT_STRING, "--uart1", "tcp:<port>|<file>", &uart1_text, 0.0f,
     "USART1 on a local TCP port, or its output to a file (with -m)"},
    // Before --trace, which would take "--trace-last" as "--trace" with "-last".
    {OPT_STRING, "--trace-last", "<n>", &trace_last_text, 0.0f,
     "with --trace: only the last n instructions, written when the run ends"},
    {OPT_STRING, "--trace", "<file>", &trace_path, 0.0f, "write every executed instruction to the file"},
    {OPT_STRING, "--profile", "<file>", &profile_path, 0.0f,
     "write the cycles per function and line (callgrind format)"},
    // Unlisted: the block engine alone, to compare with the translator.
    {OPT_SET_INT, "--no-jit", nullptr, &jit_off, 1.0f, nullptr},
    {OPT_STRING, "", "", &hex_path, 0.0f, nullptr},
    {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
};

constexpr uint32_t MIN_FREQUENCY = 1000;  // keeps cycles_per_ms above zero
// Exit codes with -e.
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_ASLEEP = 122;
constexpr int EXIT_TIME_LIMIT = 123;
constexpr int EXIT_LIMIT = 124;
constexpr int EXIT_HALT = 125;
constexpr int EXIT_SIGNAL = 128;
// Keeps the milliseconds of a time limit far from the 64-bit range.
constexpr uint64_t MAX_TIMEOUT_SECONDS = 1000000000;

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

// The parse stops at the first bad argument; -e counts wherever it stands.
static bool exit_status_asked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (opt_match(argv[i], "-e") || opt_match(argv[i], "--exit-status")) return true;
  return false;
}

// Decimal digits only, at least 1, within 64 bits.
static bool parse_cycles(const char* text, uint64_t* out) {
  if (text == nullptr || *text == '\0') return false;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t d = static_cast<uint64_t>(*p - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return v != 0;
}

// Seconds as digits with an optional fraction ("2", "0.25", ".5"), taken as
// whole milliseconds rounded up, so that a positive value never becomes 0.
static bool parse_seconds(const char* text, uint64_t* ms) {
  if (text == nullptr) return false;
  uint64_t whole = 0, frac_ms = 0;
  int digits = 0, frac_digits = 0;
  bool rest = false;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    whole = whole * 10 + static_cast<uint64_t>(*p - '0');
    if (whole > MAX_TIMEOUT_SECONDS) return false;
  }
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9'; ++p, ++digits, ++frac_digits) {
      if (frac_digits < 3) frac_ms = frac_ms * 10 + static_cast<uint64_t>(*p - '0');
      else if (*p != '0') rest = true;
    }
    for (int k = frac_digits; k < 3; ++k) frac_ms *= 10;
  }
  if (digits == 0 || *p != '\0') return false;
  *ms = whole * 1000 + frac_ms + (rest ? 1 : 0);
  return *ms != 0;
}

// A crystal frequency in Hz: decimal digits, 0 to 100 MHz.
static bool parse_hz(const char* text, uint32_t* hz) {
  constexpr uint64_t MAX_CRYSTAL_HZ = 100000000;
  if (text == nullptr || *text == '\0') return false;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > MAX_CRYSTAL_HZ) return false;
  }
  *hz = static_cast<uint32_t>(v);
  return true;
}

constexpr uint32_t DEFAULT_FREQUENCY = 4000000;

// Selects the device of -m with its crystals; false, with the message
// printed, when the settings cannot be used.
static bool select_device(int argc, char** argv) {
  if (device != nullptr) chip_deselect();  // a device of an earlier run in this process
  io_reset = nullptr;
  if (mcu_name == nullptr) {
    if (lfxt1_text != nullptr || xt2_text != nullptr) {
      err_printf("--lfxt1 and --xt2 describe the crystals of a device; they need -m <name>.\n");
      return false;
    }
    return true;
  }
  bool f_given = frequency != DEFAULT_FREQUENCY;
  for (int i = 1; i < argc; ++i) f_given = f_given || opt_match(argv[i], "-f");
  if (f_given) {
    err_printf("-f sets the clock of the specified chip; with -m the device's clock module sets MCLK "
               "(its crystals: --lfxt1, --xt2).\n");
    return false;
  }
  uint32_t lfxt1 = 32768, xt2 = 0;
  if ((lfxt1_text != nullptr && !parse_hz(lfxt1_text, &lfxt1)) || (xt2_text != nullptr && !parse_hz(xt2_text, &xt2))) {
    err_printf("--lfxt1 and --xt2 take a crystal frequency in Hz, 0 to 100000000.\n");
    return false;
  }
  bcs_lfxt1_hz = lfxt1;
  bcs_xt2_hz = xt2;
  run_serial_attach();
  if (chip_select(mcu_name) != 0) return false;
  io_reset = mcu_device_reset;
  return true;
}

// How the run ended, as the exit code of -e.
static int run_exit_code(int result) {
  if (result == 0) {
    const int sig = con_stop_signal();
    return sig != 0 ? EXIT_SIGNAL + sig : 0;
  }
  if (result == RUN_LIMIT) return EXIT_LIMIT;
  if (result == RUN_TIME_LIMIT) return EXIT_TIME_LIMIT;
  if (result == RUN_ASLEEP) return EXIT_ASLEEP;
  // The start-up code jumps to 0 when main returns; R12 holds its value.
  if (result == 2 && reg[PC] == 0x0000) return reg[12] & 0xFF;
  return EXIT_HALT;
}

int corvane_main(int argc, char** argv) {
  out_printf("This is Corvane v0.1\n");
  const char* program = argc > 0 && argv[0] ? argv[0] : "corvane";
  if (argc < 2) return usage(program);
  if (opt_parse(argc, argv, option_table, ":=#") != 0) {
    usage(program);
    return exit_status_asked(argc, argv) ? EXIT_USAGE : 0;
  }
  if (help_flag != 0) return usage(program);
  if (mcu_name != nullptr && std::strcmp(mcu_name, "help") == 0) {
    chip_list_devices();
    return 0;
  }
  gdb_port = gdb_port_text != nullptr ? parse_port(gdb_port_text) : 0;
  const bool usable = hex_path != nullptr &&
                      static_cast<int32_t>(frequency) >= static_cast<int32_t>(MIN_FREQUENCY) &&
                      (cycles_text == nullptr || parse_cycles(cycles_text, &cycle_limit)) &&
                      (timeout_text == nullptr || parse_seconds(timeout_text, &time_limit_ms)) &&
                      (gdb_port_text == nullptr || gdb_port != 0) &&
                      (trace_last_text == nullptr ||
                       (trace_path != nullptr && parse_cycles(trace_last_text, &trace_last) &&
                        trace_last <= TRACE_LAST_MAX));
  if (!usable) {
    usage(program);
    return exit_status_flag != 0 ? EXIT_USAGE : 0;
  }
  if (!select_device(argc, argv)) return exit_status_flag != 0 ? EXIT_USAGE : 0;
  // The host's settings name their own fault; the listing would hide it.
  if (host_check(hex_path, init_path) != 0) return exit_status_flag != 0 ? EXIT_USAGE : 0;
  sim_cycle_limit = device == nullptr ? host_time_cycles(frequency) : 0;

  if (mcu_init(hex_path, init_path) != 0) {
    out_printf("Error while initializing MCU!\n");
    return 2;
  }
  // Nothing runs before gdb is connected; a port in use fails like a bad image.
  gdb_clock_hz = frequency;
  if (host_start() != 0 || (gdb_port != 0 && gdb_listen(static_cast<uint16_t>(gdb_port)) != 0)) {
    host_end();
    con_close_input(console_in);
    console_in = CON_INVALID;
    out_printf("Error while initializing MCU!\n");
    return 2;
  }
  if ((trace_path != nullptr && trace_open(trace_path, trace_last) != 0) ||
      (profile_path != nullptr && profile_open(profile_path, hex_path, trace_path != nullptr) != 0)) {
    trace_close();
    con_close_input(console_in);
    console_in = CON_INVALID;
    out_printf("Error while initializing MCU!\n");
    return 2;
  }
  observe_active = trace_path != nullptr || profile_path != nullptr;
  const int result = run_simulation(UINT64_MAX);
  if (gdb_port != 0) gdb_run_ended(result);
  // Also after a fault: the trace's last lines show how it came.
  trace_close();
  profile_write();
  host_end();
  print_statistics();
  out_printf("MSP simulation terminated.\n");
  return exit_status_flag != 0 ? run_exit_code(result) : 0;
}

// With a device: whether every byte of the image lies in its flash or its
// information memory; if not, the first stray range is named. written marks
// the bytes that the image holds.
static bool image_fits_device(const char* hex, const std::vector<uint8_t>& written) {
  const auto inside = [](uint32_t a) {
    const uint8_t kind = io_page_kind[a >> 8];
    const bool memory_page = kind == PAGE_FLASH || kind == PAGE_INFO;
    return memory_page && a >= device->info.first && (a <= device->info.last || a >= device->flash.first);
  };
  for (uint32_t a = 0; a < 0x10000; ++a) {
    if (written[a] == 0 || inside(a)) continue;
    uint32_t end = a;
    while (end + 1 < 0x10000 && written[end + 1] != 0 && !inside(end + 1)) ++end;
    err_printf("%s has bytes outside the flash and information memory of the %s: %04X-%04X!\n", hex, device->name,
               a, end);
    return false;
  }
  return true;
}

int mcu_init(const char* hex, const char* init) {
  out_printf("Initializing MCU\n");
  std::memset(memory + 0x1000, 0xFF, sizeof memory - 0x1000);
  long loaded = 0;
  std::vector<uint8_t> written(io_active ? sizeof memory : 0);
  image_written = io_active ? written.data() : nullptr;
  const int load_result = image_load(hex, memory, sizeof memory, &loaded);
  image_written = nullptr;
  if (load_result != 0) {
    out_printf("Error reading HEX file %s!\n", hex);
    return 1;
  }
  if (loaded == 0)
    err_printf("Warning: no byte of %s was loaded; the firmware must be an Intel HEX file or an "
               "MSP430 ELF executable.\n",
               hex);
  if (io_active) {
    if (!image_fits_device(hex, written)) return 1;
    cycles = 0;
    io_time_reset();
    mcu_device_reset(RESET_POR);
  } else {
    mcu_reset();
  }
  // Loaded after the reset, so its peripheral bytes survive it.
  if (init != nullptr && image_load(init, memory, sizeof memory) != 0) {
    out_printf("Error reading registers initialization file %s!\n", init);
    return 2;
  }
  cpu_code_changed();  // memory was written directly
  console_in = con_open_input();
  console_out = con_open_output();
  slice_cycles = frequency / 220;
  cycles_per_ms = frequency / 1000;
  start_tick = clk_tick_ms();
  cycles = 0;
  return 0;
}

void mcu_reset() {
  if (io_active) {
    // A PUC: the peripherals take their reset values; RAM and the registers
    // of the CPU but PC and SR keep theirs.
    irq_clear_all();
    io_reset_all(RESET_PUC);
    cpu_disrupted |= DISRUPT_RESET | DISRUPT_IO;
    run_device_reset();
  } else {
    std::memset(memory, 0, 0x200);
  }
  reg[SR] = 0;
  reg[PC] = mem_word(0xFFFE);
  out_printf("{PC=%04X}", reg[PC]);
  if (io_active) io_sr_check();
}

void mcu_device_reset(int kind) {
  if (kind == RESET_POR) {
    // Power-on: events start afresh and every register from its power-on
    // value. Simulated time goes on (the run's start sets it to 0).
    sched_clear();
    io_warn_reset();
    irq_clear_all();
    io_reset_all(RESET_POR);
    run_device_reset();
    reg[SR] = 0;
    reg[PC] = mem_word(0xFFFE);
    out_printf("{PC=%04X}", reg[PC]);
    cpu_disrupted |= DISRUPT_RESET | DISRUPT_IO;
    io_sr_check();
    return;
  }
  mcu_reset();
}

void mcu_probe_reset() {
  if (io_active) {
    mcu_device_reset(RESET_POR);
  } else {
    mcu_reset();
  }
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
