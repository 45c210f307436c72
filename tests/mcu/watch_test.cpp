// Watchpoints on the bus: a read or write of a watched byte marks watch_hit,
// and both cpu_step and the block engine stop right after the instruction
// that made the access, whatever its addressing mode (the stack's pushes
// too), also when the code was decoded before the watchpoint was set.
// Fetches and a MOV's write do not count as reads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console/memcon.h"
#include "mcu/mcu.h"
#include "tests/mcu/machine.h"

namespace {

constexpr uint16_t START = 0xF000;
constexpr uint16_t INC_R6 = 0x5316;
constexpr uint16_t JMP_SELF = 0x3FFF;

struct WatchRow {
  const char* name;
  std::vector<uint16_t> access;  // the instruction under test
  uint16_t addr;                 // watched from here
  uint16_t len;
  uint8_t bits;                  // WATCH_READ / WATCH_WRITE
  uint8_t hit_kind;              // 0: no hit
  uint16_t hit_addr;
};

void PrintTo(const WatchRow& r, std::ostream* os) { *os << r.name; }

// r4 = 0x0300, SP = 0x0A00, r5 = 0x5555, three incs, the access, three
// incs, then a jump to itself. Returns the address after the access.
uint16_t load(const std::vector<uint16_t>& access) {
  std::vector<uint16_t> code = {0x4034, 0x0300, 0x4031, 0x0A00, 0x4035, 0x5555, INC_R6, INC_R6, INC_R6};
  code.insert(code.end(), access.begin(), access.end());
  const uint16_t after = static_cast<uint16_t>(START + 2 * code.size());
  code.insert(code.end(), {INC_R6, INC_R6, INC_R6, JMP_SELF});
  poke_words(START, code);
  poke_words(0xF100, {0x4130});  // ret
  reg[PC] = START;
  return after;
}

void watch(uint16_t addr, uint16_t len, uint8_t bits) {
  std::memset(watch_map, 0, sizeof watch_map);
  for (uint32_t a = addr; a < uint32_t{addr} + len; ++a) watch_map[a] = bits;
  watch_count = len;
  watch_hit = WatchHit{};
  cpu_code_changed();
}

class Watch : public ::testing::TestWithParam<WatchRow> {
 protected:
  void SetUp() override { machine_clear(); }
  void TearDown() override {
    watch(0, 0, 0);
    memcon_take_err();
  }
};

// engine: cpu_run; otherwise cpu_step one at a time until the hit.
void run_until_hit(bool engine, uint64_t max) {
  if (engine) {
    cpu_run(max, nullptr, 0);
    return;
  }
  for (uint64_t n = 0; n < max && watch_hit.kind == 0; ++n) cpu_step();
}

TEST_P(Watch, StopsRightAfterTheAccess) {
  const WatchRow& row = GetParam();
  for (bool engine : {false, true}) {
    SCOPED_TRACE(engine ? "cpu_run" : "cpu_step");
    machine_clear();
    const uint16_t after = load(row.access);
    watch(row.addr, row.len, row.bits);
    run_until_hit(engine, 100);
    EXPECT_EQ(watch_hit.kind, row.hit_kind);
    if (row.hit_kind == 0) {
      EXPECT_EQ(reg[PC], after + 6);  // ran on into the jump to itself
      continue;
    }
    EXPECT_EQ(watch_hit.addr, row.hit_addr);
    EXPECT_EQ(reg[6], 3) << "stopped before the access";
    // A CALL's stop is where it went, the others' the next instruction.
    EXPECT_EQ(reg[PC], row.access[0] == 0x12B0 ? 0xF100 : after);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bus, Watch,
    ::testing::Values(
        WatchRow{"write_absolute", {0x40B2, 0x1234, 0x0300}, 0x0300, 2, WATCH_WRITE, WATCH_WRITE, 0x0300},
        WatchRow{"write_absolute_odd_byte_of_word", {0x40B2, 0x1234, 0x0300}, 0x0301, 1, WATCH_WRITE, WATCH_WRITE, 0x0301},
        WatchRow{"write_elsewhere", {0x40B2, 0x1234, 0x0300}, 0x0302, 2, WATCH_WRITE, 0, 0},
        WatchRow{"read_watch_ignores_write", {0x40B2, 0x1234, 0x0300}, 0x0300, 2, WATCH_READ, 0, 0},
        WatchRow{"read_absolute", {0x4215, 0x0300}, 0x0300, 2, WATCH_READ, WATCH_READ, 0x0300},
        WatchRow{"write_watch_ignores_read", {0x4215, 0x0300}, 0x0300, 2, WATCH_WRITE, 0, 0},
        WatchRow{"read_indexed", {0x4415, 0x0000}, 0x0300, 1, WATCH_READ, WATCH_READ, 0x0300},
        WatchRow{"write_indexed", {0x4584, 0x0000}, 0x0301, 1, WATCH_WRITE | WATCH_READ, WATCH_WRITE, 0x0301},
        WatchRow{"read_autoincrement", {0x4435}, 0x0300, 2, WATCH_READ, WATCH_READ, 0x0300},
        WatchRow{"add_reads_and_writes", {0x5292, 0x0300, 0x0300}, 0x0300, 2, WATCH_READ | WATCH_WRITE, WATCH_READ,
                 0x0300},
        WatchRow{"push_onto_a_watched_word", {0x1205}, 0x09FE, 2, WATCH_WRITE, WATCH_WRITE, 0x09FE},
        WatchRow{"call_pushes_its_return", {0x12B0, 0xF100}, 0x09FF, 1, WATCH_WRITE, WATCH_WRITE, 0x09FF},
        // The words of code that run are fetched, not read.
        WatchRow{"fetch_is_no_read", {0x40B2, 0x1234, 0x0300}, 0xF012, 6, WATCH_READ, 0, 0}),
    [](const ::testing::TestParamInfo<WatchRow>& param) { return std::string(param.param.name); });

// Code decoded and run before the watchpoint was set is decoded again.
TEST_F(Watch, SetAfterTheCodeRan) {
  const uint16_t after = load({0x4584, 0x0000});  // mov r5, 0(r4)
  cpu_run(100, nullptr, 0);
  EXPECT_EQ(watch_hit.kind, 0);
  EXPECT_EQ(memory[0x0300], 0x55);
  reg[PC] = START;
  reg[6] = 0;
  watch(0x0300, 1, WATCH_WRITE);
  cpu_run(100, nullptr, 0);
  EXPECT_EQ(watch_hit.kind, WATCH_WRITE);
  EXPECT_EQ(reg[PC], after);
  EXPECT_EQ(reg[6], 3);
}

// Only the first access of a run is the hit; the next run, once the hit is
// cleared, stops at the next.
TEST_F(Watch, EachHitStopsOnce) {
  poke_words(START, {0x4034, 0x0300, 0x4584, 0x0000, INC_R6, 0x4584, 0x0000, JMP_SELF});
  reg[PC] = START;
  reg[5] = 7;
  watch(0x0300, 2, WATCH_WRITE);
  cpu_run(100, nullptr, 0);
  EXPECT_EQ(reg[PC], START + 8);
  watch_hit = WatchHit{};
  cpu_run(100, nullptr, 0);
  EXPECT_EQ(watch_hit.kind, WATCH_WRITE);
  EXPECT_EQ(reg[PC], START + 14);
  EXPECT_EQ(reg[6], 1);
}

}  // namespace
