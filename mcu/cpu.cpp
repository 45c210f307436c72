// Instruction execution: the decode table, one function per kind for the
// step, the threaded run, and the rare paths.
#include <utility>

#include "console/platform.h"
#include "mcu/cpu_inline.h"

static constexpr std::array<uint16_t, 0x10000> build_decode() {
  std::array<uint16_t, 0x10000> table{};
  for (uint32_t w = 0; w < 0x10000; ++w) table[w] = decode_kind(static_cast<uint16_t>(w));
  return table;
}

constexpr std::array<uint16_t, 0x10000> cpu_decode = build_decode();

template <unsigned K>
static uint16_t cpu_handler(uint16_t ins, uint16_t pc) {
  cycles += kind_info(K).cycles;
  uint16_t sr = reg[SR];
  return cpu_exec_kind<K>(ins, pc, sr);
}

template <size_t... K>
static constexpr std::array<CpuHandler, sizeof...(K)> build_handlers(std::index_sequence<K...>) {
  return {&cpu_handler<K>...};
}

constexpr std::array<CpuHandler, KIND_COUNT> cpu_handlers =
    build_handlers(std::make_index_sequence<KIND_COUNT>());

// Labels L1000 ... L1999 of cpu_run stand for kinds 0 ... 999.
#define CPU_D10(f, p) \
  f(p##0) f(p##1) f(p##2) f(p##3) f(p##4) f(p##5) f(p##6) f(p##7) f(p##8) f(p##9)
#define CPU_D100(f, p)                                                                    \
  CPU_D10(f, p##0) CPU_D10(f, p##1) CPU_D10(f, p##2) CPU_D10(f, p##3) CPU_D10(f, p##4) \
  CPU_D10(f, p##5) CPU_D10(f, p##6) CPU_D10(f, p##7) CPU_D10(f, p##8) CPU_D10(f, p##9)
#define CPU_D1000(f)                                                                     \
  CPU_D100(f, 10) CPU_D100(f, 11) CPU_D100(f, 12) CPU_D100(f, 13) CPU_D100(f, 14) \
  CPU_D100(f, 15) CPU_D100(f, 16) CPU_D100(f, 17) CPU_D100(f, 18) CPU_D100(f, 19)
static_assert(KIND_COUNT <= 1000);

// cpu_run counts in one register: the instructions it may still run in the
// low 32 bits, the cycles run so far in the high 32 bits. Each instruction
// adds its cycles times 2^32 minus one; the low half never borrows, because
// the run stops when it reaches zero.
constexpr unsigned most_cycles() {
  unsigned most = 0;
  for (unsigned k = 0; k < KIND_COUNT; ++k) {
    if (kind_info(k).cycles > most) most = kind_info(k).cycles;
  }
  return most;
}
static_assert(CPU_RUN_ROUND * most_cycles() < (uint64_t{1} << 32),
              "a round's cycles fit in 32 bits");

template <unsigned K>
[[gnu::always_inline]] inline uint16_t cpu_run_kind(uint16_t ins, uint16_t pc, uint16_t& sr,
                                                   uint64_t& acc) {
  if constexpr (K < KIND_COUNT) {
    acc += (static_cast<uint64_t>(kind_info(K).cycles) << 32) - 1;
    return cpu_exec_kind<K>(ins, pc, sr);
  } else {
    __builtin_unreachable();  // no word decodes to it
    return pc;
  }
}

// Stop flags of a run that has none.
static const uint8_t no_stops[0x10000] = {};

// One round of at most CPU_RUN_ROUND instructions; the first one runs
// whatever PC is. Returns the count.
static uint32_t cpu_run_round(uint32_t max, const uint8_t* stop, uint8_t mask) {
#define CPU_LABEL_ADDR(n) &&L##n,
  static const void* const labels[1000] = {CPU_D1000(CPU_LABEL_ADDR)};
  // PC, SR and the counts stay in locals; reg[PC] and reg[SR] are stored as
  // they change, cycles once at the end (nothing reads it before).
  uint16_t pc = reg[PC];
  uint16_t sr = reg[SR];
  uint64_t acc = max;
  uint16_t ins;
  // After each instruction: the stop checks, then the fetch and the jump to
  // the body of the next instruction's kind.
#define CPU_NEXT                                                                    \
  do {                                                                              \
    if (((static_cast<uint32_t>(pc) - RAM_START) & 0x80000001u) != 0) goto unusual; \
    if ((stop[pc] & mask) != 0 || static_cast<uint32_t>(acc) == 0) goto out;        \
    ins = bus_word_at(pc);                                                          \
    pc = static_cast<uint16_t>(pc + 2);                                             \
    reg[PC] = pc;                                                                   \
    goto* labels[cpu_decode[ins]];                                                  \
  } while (0)

  if (((static_cast<uint32_t>(pc) - RAM_START) & 0x80000001u) != 0) goto slow_fetch;
  ins = bus_word_at(pc);
  pc = static_cast<uint16_t>(pc + 2);
  reg[PC] = pc;
  goto* labels[cpu_decode[ins]];

unusual:
  // PC odd or below RAM: 0xFFFF and below 0x0200 end the run; another odd
  // PC is fetched the slow way, which reports it.
  if (pc == 0xFFFF || pc < RAM_START) goto out;
  if ((stop[pc] & mask) != 0 || static_cast<uint32_t>(acc) == 0) goto out;
slow_fetch : {
  const uint32_t fetched = cpu_fetch_slow(pc);
  ins = static_cast<uint16_t>(fetched);
  pc = static_cast<uint16_t>((fetched >> 16) + 2);
  reg[PC] = pc;
  goto* labels[cpu_decode[ins]];
}

#define CPU_LABEL(n)                                    \
  L##n : pc = cpu_run_kind<n - 1000>(ins, pc, sr, acc); \
  CPU_NEXT;
  CPU_D1000(CPU_LABEL)

out:
  cycles += acc >> 32;
  return max - static_cast<uint32_t>(acc);
}

uint64_t cpu_run(uint64_t max, const uint8_t* stop, uint8_t mask) {
  if (max == 0) return 0;
  if (stop == nullptr) stop = no_stops;
  uint64_t done = 0;
  while (true) {
    const uint64_t left = max - done;
    const uint32_t round = static_cast<uint32_t>(left < CPU_RUN_ROUND ? left : CPU_RUN_ROUND);
    const uint32_t ran = cpu_run_round(round, stop, mask);
    done += ran;
    // A round ends early only at a stop; a full round goes on unless done.
    if (ran < round || done == max) return done;
    const uint16_t pc = reg[PC];
    if (pc == 0xFFFF || pc < RAM_START || (stop[pc] & mask) != 0) return done;
  }
}

#undef CPU_LABEL
#undef CPU_LABEL_ADDR
#undef CPU_NEXT
#undef CPU_D1000
#undef CPU_D100
#undef CPU_D10

uint32_t cpu_fetch_slow(uint16_t pc) {
  reg[PC] = pc;
  if ((pc & 1) != 0) {
    err_printf("PC is not aligned!\n");
    pc &= 0xFFFE;
    reg[PC] = pc;
  }
  return static_cast<uint32_t>(pc) << 16 | bus_fetch(pc);
}

void cpu_undefined(uint16_t addr, uint16_t word) {
  err_printf("Udefined instruction! (%04X: %04X)\n", addr, word);
}

void cpu_step() { cpu_step_inline(); }
