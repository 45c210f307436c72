// The cycle profile in one process, counted by each engine: the translated
// code (translating at once), the block engine, and one instruction at a
// time. The files are the same byte for byte; the translator's run is seen
// to run translated code.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "mcu/jit.h"
#include "run/observe.h"
#include "run/profile.h"
#include "tests/run/run_fixture.h"
#include "tests/support/hexfile.h"

namespace {

const std::string kDir = CORVANE_FIRMWARE_DIR;

enum Engine { TRANSLATED, BLOCKS, STEPS };

struct ProfileRow {
  const char* name;
  const char* image;
  uint64_t cycles;  // the run's limit; 0: the firmware ends it
  bool stepped_too;  // the step's model of calls agrees on this code
};

class ProfileEngines : public ::testing::TestWithParam<ProfileRow> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-profile.XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    path_ = pattern;
  }
  void TearDown() override {
    std::remove(path_.c_str());
    jit_off = 0;
    jit_hot = 2;
    cycle_limit = 0;
    run_unpaced = 0;
    observe_active = 0;
  }

  // The profile file of a run of the row's image by engine e.
  std::string profile(Engine e) {
    const ProfileRow& row = GetParam();
    const std::string image = kDir + "/" + row.image;
    run_reset_machine();
    jit_off = e == BLOCKS;
    jit_hot = 0;
    run_unpaced = 1;
    cycle_limit = row.cycles;
    EXPECT_EQ(mcu_init(image.c_str(), nullptr), 0);
    EXPECT_EQ(profile_open(path_.c_str(), image.c_str(), e == STEPS), 0);
    observe_active = 1;
    blocks_before_ = jit_stats.blocks;
    run_simulation(UINT64_MAX);
    profile_write();
    observe_active = 0;
    return file_text(path_);
  }

  std::string path_;
  uint64_t blocks_before_ = 0;
};

TEST_P(ProfileEngines, SameFileFromEachEngine) {
  const std::string blocks = profile(BLOCKS);
  ASSERT_NE(blocks.find("\ncalls="), std::string::npos) << blocks;
  const std::string translated = profile(TRANSLATED);
  if (jit_available()) {
    EXPECT_GT(jit_stats.blocks, blocks_before_);
  }
  EXPECT_EQ(translated, blocks);
  if (GetParam().stepped_too) {
    EXPECT_EQ(profile(STEPS), blocks);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Profile, ProfileEngines,
    ::testing::Values(ProfileRow{"nested_calls", "profile_calls.elf", 0, true},
                      ProfileRow{"calls_in_a_loop_and_recursion", "bench_calls.elf", 2000000, true},
                      ProfileRow{"compiled_c", "bench_compute.elf", 3000000, true},
                      ProfileRow{"lines_of_c", "gdb_target.elf", 200000, true},
                      // A call returns where no CALL was when the profile began, to code
      // translated before; reads at a peripheral register leave translated
      // blocks early.
                      ProfileRow{"calls_from_ram_and_early_exits", "profile_ram.elf", 0, false},
                      ProfileRow{"hex_image_without_symbols", "profile_calls.hex", 0, true},
                      ProfileRow{"hex_image_calls_and_recursion", "bench_calls.hex", 2000000, true}),
    RowName());

}  // namespace
