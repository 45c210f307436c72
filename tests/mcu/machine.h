// Test helpers for the simulated microcontroller: a known machine state, words
// placed in memory, readable differences between memory images, and the
// MSP430 assembler (llvm-mc) for checking hand-written encodings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t TEST_RESET_VECTOR = 0xF000;

// State as after initialisation: memory zero below 0x1000, flash erased
// (0xFF), the reset vector TEST_RESET_VECTOR, registers and cycles zero,
// multiplier mode 0, a fresh in-memory console that is not a terminal.
void machine_clear();

void poke_words(uint16_t addr, const std::vector<uint16_t>& words);

// The two ways cpu_run executes code, for tests that run over both: the
// block engine alone, and the translator, which then translates every block
// at its first entry. machine_use_engine(ENGINE_DEFAULT) puts back the
// program's own setting. engine_missing tells whether this build lacks it.
enum EngineKind : int { ENGINE_BLOCKS, ENGINE_TRANSLATOR, ENGINE_DEFAULT };
void machine_use_engine(EngineKind kind);
const char* engine_name(EngineKind kind);
bool engine_missing(EngineKind kind);

// A copy of memory, and the differences of memory from it ("" when equal).
std::vector<uint8_t> memory_copy();
std::string memory_diff(const std::vector<uint8_t>& expected);

// Assembles pieces of MSP430 source text, each on its own (jumps to "." are
// relative; absolute addresses must be written as numbers), into the words of
// each piece. On failure returns false with the tools' messages in *error;
// *available is false when the tools are not installed.
bool assemble(const std::vector<std::string>& pieces, std::vector<std::vector<uint16_t>>* words,
              std::string* error, bool* available);
