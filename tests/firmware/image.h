// Our MSP430 images on the simulated chip, without the simulation loop:
// load as the driver does, step from reset, collect the serial output.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// Path of a built image or of its symbol list (llvm-nm -n).
std::string image_path(const std::string& name, const char* ext = ".hex");

// Zero RAM and registers, erased flash, the image, then mcu_reset. Returns
// false (with a test failure) when the image does not load. The loader's
// progress lines are dropped; the reset's mark stays in the output.
bool image_load(const std::string& name);

// Address of a symbol of the image; 0 (with a test failure) when missing.
uint16_t image_symbol(const std::string& name, const std::string& symbol);

struct ImageRun {
  std::string out;     // standard output: the reset mark, then the serial text
  std::string err;     // standard error: diagnostics
  uint64_t steps = 0;  // instructions executed
  bool halted = false; // PC left the code area (below 0x0200 or 0xFFFF)
};

// Steps until PC leaves the code area, the step limit, or until enough()
// accepts the output so far (asked every 1000 steps). Both transmitters are
// marked ready every 1000 steps, as between the simulation loop's chunks.
ImageRun image_run(uint64_t limit,
                   const std::function<bool(const std::string&)>& enough = nullptr);

// The text that mcu_reset prints for the loaded reset vector.
std::string reset_mark();
