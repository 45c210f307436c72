#include "tests/firmware/image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "console/memcon.h"
#include "loader/hex.h"
#include "mcu/mcu.h"
#include "mcu/state.h"

std::string image_path(const std::string& name, const char* ext) {
  return std::string(CORVANE_FIRMWARE_DIR) + "/" + name + ext;
}

bool image_load(const std::string& name) {
  std::memset(memory, 0, 0x1000);
  std::memset(memory + 0x1000, 0xFF, sizeof memory - 0x1000);
  std::memset(reg, 0, sizeof reg);
  cycles = 0;
  mpy_mode = 0;
  memcon_reset(false);
  int rc = hex_load(image_path(name).c_str(), memory, sizeof memory);
  std::string loader = memcon_take_out();
  EXPECT_EQ(rc, 0) << loader;
  if (rc != 0)
    return false;
  mcu_reset();
  return true;
}

uint16_t image_symbol(const std::string& name, const std::string& symbol) {
  std::ifstream in(image_path(name, ".sym"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string addr, type, sym;
    if (fields >> addr >> type >> sym && sym == symbol)
      return static_cast<uint16_t>(std::strtoul(addr.c_str(), nullptr, 16));
  }
  ADD_FAILURE() << "no symbol " << symbol << " in " << image_path(name, ".sym");
  return 0;
}

ImageRun image_run(uint64_t limit, const std::function<bool(const std::string&)>& enough) {
  ImageRun run;
  for (; run.steps < limit; run.steps++) {
    if (run.steps % 1000 == 0) {
      memory[U0TCTL] |= TXEPT;
      memory[IFG1] |= UTXIFG0;
      memory[IFG2] |= UTXIFG1;
      memory[U1TCTL] |= TXEPT;
      run.out += memcon_take_out();
      if (enough && enough(run.out))
        break;
    }
    cpu_step();
    if (reg[PC] < 0x0200 || reg[PC] == 0xFFFF) {
      run.steps++;
      run.halted = true;
      break;
    }
  }
  run.out += memcon_take_out();
  run.err = memcon_take_err();
  return run;
}

std::string reset_mark() {
  char mark[16];
  std::snprintf(mark, sizeof mark, "{PC=%04X}", mem_word(0xFFFE));
  return mark;
}
