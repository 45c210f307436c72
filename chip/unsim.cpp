// Registers without a model: stored as written, one diagnostic per peripheral.
#include "chip/unsim.h"

#include "mcu/io.h"
#include "mcu/state.h"

namespace {

struct Range {
  uint16_t first, last;
};

// Register ranges by peripheral, from the devices' headers (USART0 keeps
// the I2C registers that it shares).
struct Unsimulated {
  PeriphId id;
  const char* name;
  Range bytes[2];  // 8-bit registers (first > last: none)
  Range words[2];  // 16-bit registers
};
constexpr Unsimulated unsimulated[] = {
    {PER_ADC10, "ADC10", {{0x0048, 0x004A}, {1, 0}}, {{0x01B0, 0x01BF}, {1, 0}}},
    {PER_DAC12, "DAC12", {{1, 0}, {1, 0}}, {{0x01C0, 0x01CB}, {1, 0}}},
    {PER_DMA, "DMA", {{1, 0}, {1, 0}}, {{0x0122, 0x0125}, {0x01E0, 0x01F7}}},
    {PER_I2C, "I2C", {{0x0050, 0x0052}, {1, 0}}, {{0x0118, 0x011D}, {1, 0}}},
    {PER_SVS, "SVS", {{0x0055, 0x0055}, {1, 0}}, {{1, 0}, {1, 0}}},
};

template <unsigned K>
uint16_t unsim_read(uint16_t addr, bool byte) {
  io_warn_once(&unsimulated[K], "%s is not simulated: its registers only keep what is written! (%04X:%04X)\n",
               unsimulated[K].name, reg[PC], addr);
  return byte ? memory[addr] : mem_word(addr);
}

template <unsigned K>
void unsim_write(uint16_t addr, bool byte, uint16_t value) {
  io_warn_once(&unsimulated[K], "%s is not simulated: its registers only keep what is written! (%04X:%04X)\n",
               unsimulated[K].name, reg[PC], addr);
  if (byte) {
    memory[addr] = static_cast<uint8_t>(value);
  } else {
    mem_set_word(addr, value);
  }
}

template <unsigned K, uint8_t WIDTH>
constexpr IoHandler handler = {unsimulated[K].name, WIDTH, unsim_read<K>, unsim_write<K>};

struct Handlers {
  const IoHandler* bytes;
  const IoHandler* words;
};
constexpr Handlers handlers[] = {
    {&handler<0, IO_8>, &handler<0, IO_16>}, {&handler<1, IO_8>, &handler<1, IO_16>},
    {&handler<2, IO_8>, &handler<2, IO_16>}, {&handler<3, IO_8>, &handler<3, IO_16>},
    {&handler<4, IO_8>, &handler<4, IO_16>},
};
static_assert(sizeof handlers / sizeof handlers[0] == sizeof unsimulated / sizeof unsimulated[0]);

}  // namespace

void unsim_attach(const Device& d) {
  for (unsigned k = 0; k < sizeof unsimulated / sizeof unsimulated[0]; ++k) {
    const Unsimulated& u = unsimulated[k];
    if ((d.peripherals & per_bit(u.id)) == 0 || (d.simulated & per_bit(u.id)) != 0) continue;
    for (const Range& r : u.bytes) {
      if (r.first <= r.last) io_map(r.first, r.last, handlers[k].bytes);
    }
    for (const Range& r : u.words) {
      if (r.first <= r.last) io_map(r.first, r.last, handlers[k].words);
    }
  }
}
