// USART0/USART1: character times from the baud-rate generator, the flag
// sequence of the transmitter and receiver, overrun, 7-bit characters,
// SWRST, the F12x2 flag layout, clocks that stop, SPI master bytes on
// the pins, and the F16x's I2C mode that stands still.
#include "chip/usart.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "chip/pins.h"
#include "chip/sfr.h"
#include "console/memcon.h"
#include "mcu/io.h"
#include "mcu/state.h"
#include "tests/chip/chip_bench.h"

namespace {

constexpr uint64_t ACLK_PS = 30517578;  // 32768 Hz
constexpr uint64_t SMCLK_PS = 1000000;  // 1 MHz

constexpr uint16_t U0CTL = 0x70, U0TCTL_ = 0x71, U0RCTL = 0x72;
constexpr uint16_t U0RX = 0x76, U0TX = 0x77;
constexpr uint16_t U1CTL = 0x78, U1TX = 0x7F;
constexpr uint16_t P3DIR = 0x1A, P3SEL = 0x1B;
constexpr uint8_t SWRST = 0x01, CHAR8 = 0x10, SPB = 0x20, PEV = 0x40, PENA = 0x80, MM = 0x02, SYNC = 0x04;
constexpr uint8_t LISTEN = 0x08;
constexpr uint8_t SSEL_ACLK = 0x10, SSEL_SMCLK = 0x20, CKPL = 0x40, CKPH = 0x80, URXSE = 0x08, STC = 0x02;
constexpr uint8_t TXEPT_BIT = 0x01, OE = 0x20;
constexpr uint8_t RXB0 = 0x40, TXB0 = 0x80;  // USART0 in IFG1/IE1/ME1
constexpr unsigned VEC_U0RX = 9, VEC_U0TX = 8;

// Port n in UART mode (or ctl's SYNC), released from reset.
void setup(unsigned n, uint8_t ctl, uint8_t tctl, uint16_t br, uint8_t mctl, uint16_t me, uint8_t me_bits) {
  const uint16_t base = static_cast<uint16_t>(0x70 + 8 * n);
  bench_write8(base, static_cast<uint8_t>(ctl | SWRST));
  bench_write8(static_cast<uint16_t>(base + 1), tctl);
  bench_write8(static_cast<uint16_t>(base + 4), static_cast<uint8_t>(br));
  bench_write8(static_cast<uint16_t>(base + 5), static_cast<uint8_t>(br >> 8));
  bench_write8(static_cast<uint16_t>(base + 3), mctl);
  bench_write8(me, static_cast<uint8_t>(memory[me] | me_bits));
  bench_write8(base, ctl);
}

class UsartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memcon_reset(false);
    bench_reset(SMCLK_PS, ACLK_PS, bench_f149());
    bench_wire_hosts();
    usart_attach(bench_f149());
    io_reset_all(RESET_PUC);
    bench_write8(P3SEL, 0xF0);  // UTXD0, URXD0, UTXD1, URXD1
  }
  void TearDown() override { pin_observer = nullptr; }
  void uart0(uint8_t ctl, uint8_t tctl, uint16_t br, uint8_t mctl) {
    setup(0, ctl, tctl, br, mctl, SFR_ME1, RXB0 | TXB0);
  }
};

TEST_F(UsartTest, ResetValuesAndTheTransmitFlagAfterPuc) {
  EXPECT_EQ(memory[U0CTL], SWRST);
  EXPECT_EQ(memory[U0TCTL_], TXEPT_BIT);
  EXPECT_EQ(memory[U0RCTL], 0);
  EXPECT_EQ(memory[U1CTL], SWRST);
  EXPECT_NE(memory[SFR_IFG1] & TXB0, 0);
  EXPECT_NE(memory[SFR_IFG2] & 0x20, 0);
  EXPECT_EQ(memory[SFR_IFG1] & RXB0, 0);
}

struct CharTimeRow {
  const char* name;
  uint8_t ctl;
  uint8_t tctl;
  uint16_t br;
  uint8_t mctl;
  uint64_t brclk_cycles;  // from the write to the end of the last stop bit
  uint64_t period;
};

void PrintTo(const CharTimeRow& row, std::ostream* os) { *os << row.name; }

class UsartCharTime : public UsartTest, public ::testing::WithParamInterface<CharTimeRow> {};

// Bit k takes UxBR + m(k mod 8) BRCLK cycles, m0 being the start bit's.
// With nobody watching the pins the character is one step; with an
// observer (the other tests) one step per bit.
TEST_P(UsartCharTime, ByteReachesTheHostWhenItsStopBitsEnd) {
  const CharTimeRow& row = GetParam();
  pin_observer = nullptr;
  uart0(row.ctl, row.tctl, row.br, row.mctl);
  bench_write8(U0TX, 0x55);
  const SimTime end = row.brclk_cycles * row.period;
  bench_run_until(end - 1);
  EXPECT_TRUE(bench_host[0].tx.empty());
  EXPECT_EQ(memory[U0TCTL_] & TXEPT_BIT, 0);
  bench_run_until(end + 10 * row.period);
  ASSERT_EQ(bench_host[0].tx.size(), 1u);
  EXPECT_EQ(bench_host[0].tx_when[0], end);
  EXPECT_EQ(bench_host[0].tx[0], (row.ctl & CHAR8) ? 0x55 : 0x55 & 0x7F);
  EXPECT_NE(memory[U0TCTL_] & TXEPT_BIT, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, UsartCharTime,
    ::testing::Values(
        // 0x4A = 0100 1010: m0..m7 = 0,1,0,1,0,0,1,0; 10 bits: 30 + 3 + (m0 + m1) = 34
        CharTimeRow{"b9600_aclk_8n1", CHAR8, SSEL_ACLK, 3, 0x4A, 34, ACLK_PS},
        // 0x6B = 0110 1011: m = 1,1,0,1,0,1,1,0; 10 bits: 130 + 5 + 2 = 137
        CharTimeRow{"b2400_aclk_8n1", CHAR8, SSEL_ACLK, 13, 0x6B, 137, ACLK_PS},
        // 0x5B = 0101 1011: m = 1,1,0,1,1,0,1,0; 10 bits: 80 + 5 + 2 = 87
        CharTimeRow{"b115200_smclk_8n1", CHAR8, SSEL_SMCLK, 8, 0x5B, 87, SMCLK_PS},
        CharTimeRow{"b9600_smclk_7e2", PENA | PEV | SPB, SSEL_SMCLK, 104, 0, 11 * 104, SMCLK_PS},
        CharTimeRow{"b9600_smclk_8o1", CHAR8 | PENA, SSEL_SMCLK, 104, 0, 11 * 104, SMCLK_PS},
        CharTimeRow{"b1200_smclk_br1_8n1", CHAR8, SSEL_SMCLK, 833, 0, 10 * 833, SMCLK_PS},
        CharTimeRow{"address_bit_mode_8n1", CHAR8 | MM, SSEL_SMCLK, 10, 0, 11 * 10, SMCLK_PS},
        CharTimeRow{"ssel3_is_smclk", CHAR8, 0x30, 10, 0xFF, 10 * 11, SMCLK_PS}),
    [](const ::testing::TestParamInfo<CharTimeRow>& row) { return std::string(row.param.name); });

TEST_F(UsartTest, TransmitFlagsFollowTheBufferAndTheShiftRegister) {
  uart0(CHAR8, SSEL_SMCLK, 10, 0);  // 100 us per character
  memory[SFR_IE1] |= TXB0;
  bench_write8(SFR_IE1, memory[SFR_IE1]);
  bench_write8(U0TX, 'A');
  // The buffer moves to the idle shift register at once.
  EXPECT_NE(memory[SFR_IFG1] & TXB0, 0);
  EXPECT_EQ(memory[U0TCTL_] & TXEPT_BIT, 0);
  EXPECT_NE(irq_pending & (1u << VEC_U0TX), 0);
  bench_write8(U0TX, 'B');
  EXPECT_EQ(memory[SFR_IFG1] & TXB0, 0);
  EXPECT_EQ(irq_pending & (1u << VEC_U0TX), 0);
  bench_run_until(100 * PS_PER_US - 1);
  EXPECT_EQ(memory[SFR_IFG1] & TXB0, 0);
  bench_run_until(100 * PS_PER_US);
  EXPECT_NE(memory[SFR_IFG1] & TXB0, 0);
  EXPECT_EQ(memory[U0TCTL_] & TXEPT_BIT, 0);
  // Taking the interrupt clears the flag.
  irq_accepted(VEC_U0TX);
  EXPECT_EQ(memory[SFR_IFG1] & TXB0, 0);
  bench_run_until(300 * PS_PER_US);
  EXPECT_EQ(bench_host[0].tx, (std::vector<uint8_t>{'A', 'B'}));
  EXPECT_EQ(bench_host[0].tx_when[1], 200 * PS_PER_US);
  EXPECT_NE(memory[U0TCTL_] & TXEPT_BIT, 0);
}

TEST_F(UsartTest, TransmitterDisabledHoldsTheByteUntilUtxeIsSet) {
  uart0(CHAR8, SSEL_SMCLK, 10, 0);
  bench_write8(SFR_ME1, RXB0);
  bench_write8(U0TX, 'x');
  bench_run_until(500 * PS_PER_US);
  EXPECT_TRUE(bench_host[0].tx.empty());
  EXPECT_EQ(memory[SFR_IFG1] & TXB0, 0);
  EXPECT_EQ(memcon_take_err(),
            "USART0: U0TXBUF written while the transmitter is disabled (UTXE0 clear in ME1); the character waits for "
            "it\n");
  bench_write8(SFR_ME1, RXB0 | TXB0);
  EXPECT_NE(memory[SFR_IFG1] & TXB0, 0);
  bench_run_until(600 * PS_PER_US);
  EXPECT_EQ(bench_host[0].tx, std::vector<uint8_t>{'x'});
}

TEST_F(UsartTest, ReceiverTakesHostBytesOneCharacterTimeApart) {
  bench_host[0].rx = {'a', 'b'};
  uart0(CHAR8, SSEL_SMCLK, 10, 0);
  bench_write8(SFR_IE1, RXB0);
  // The receiver was released at time 0 and took 'a' then.
  EXPECT_EQ(bench_host[0].rx.size(), 1u);
  bench_run_until(100 * PS_PER_US - 1);
  EXPECT_EQ(memory[SFR_IFG1] & RXB0, 0);
  bench_run_until(100 * PS_PER_US);
  EXPECT_NE(memory[SFR_IFG1] & RXB0, 0);
  EXPECT_NE(irq_pending & (1u << VEC_U0RX), 0);
  EXPECT_EQ(bench_read8(U0RX), 'a');
  EXPECT_EQ(memory[SFR_IFG1] & RXB0, 0);
  EXPECT_EQ(irq_pending & (1u << VEC_U0RX), 0);
  bench_run_until(200 * PS_PER_US);
  EXPECT_EQ(bench_read8(U0RX), 'b');
  EXPECT_EQ(memory[U0RCTL] & OE, 0);
}

TEST_F(UsartTest, HostWakeStartsTheIdleReceiver) {
  uart0(CHAR8, SSEL_SMCLK, 10, 0);
  bench_run_until(10 * PS_PER_MS);
  EXPECT_EQ(sched_when(EV_USART0), SIM_NEVER);  // nothing to wait for
  bench_host[0].rx = {'z'};
  ASSERT_NE(serial_rx_wake[0], nullptr);
  serial_rx_wake[0]();
  EXPECT_TRUE(bench_host[0].rx.empty());
  bench_run_until(10 * PS_PER_MS + 100 * PS_PER_US - 1);
  EXPECT_EQ(memory[SFR_IFG1] & RXB0, 0);
  bench_run_until(10 * PS_PER_MS + 100 * PS_PER_US);
  EXPECT_EQ(bench_read8(U0RX), 'z');
}

TEST_F(UsartTest, AcceptingTheReceiveInterruptClearsTheFlagUnlessUrxse) {
  bench_host[0].rx = {'a', 'b'};
  uart0(CHAR8, SSEL_SMCLK, 10, 0);
  bench_run_until(100 * PS_PER_US);
  irq_accepted(VEC_U0RX);
  EXPECT_EQ(memory[SFR_IFG1] & RXB0, 0);
  bench_write8(U0TCTL_, SSEL_SMCLK | URXSE);
  bench_run_until(200 * PS_PER_US);
  irq_accepted(VEC_U0RX);
  EXPECT_NE(memory[SFR_IFG1] & RXB0, 0);
  EXPECT_EQ(bench_read8(U0RX), 'b');
  EXPECT_EQ(memory[SFR_IFG1] & RXB0, 0);
}

// The firmware of the 2400-baud echo from LPM3: each flag it sees, it reads
// the byte and sends it back. Every byte comes back exactly once.
TEST_F(UsartTest, EchoAt2400BaudFromAclkGivesOneFlagPerByte) {
  uart0(CHAR8, SSEL_ACLK, 13, 0x6B);
  clock_period[CLK_SMCLK] = 0;  // LPM3
  io_clocks_changed();
  const char* text = "hello, echo";
  for (const char* c = text; *c != '\0'; ++c) bench_host[0].rx.push_back(static_cast<uint8_t>(*c));
  serial_rx_wake[0]();
  unsigned flags = 0;
  const SimTime step = ACLK_PS;  // the firmware looks once per ACLK cycle
  for (SimTime t = 0; t < 2 * PS_PER_S; t += step) {
    bench_run_until(t);
    if (memory[SFR_IFG1] & RXB0) {
      ++flags;
      bench_write8(U0TX, bench_read8(U0RX));
    }
  }
  EXPECT_EQ(flags, std::strlen(text));
  EXPECT_EQ(std::string(bench_host[0].tx.begin(), bench_host[0].tx.end()), text);
  EXPECT_EQ(memory[U0RCTL] & OE, 0);
}

TEST_F(UsartTest, ReceiverOnSmclkStandsStillWhileSmclkIsStopped) {
  bench_host[0].rx = {'a', 'b'};
  uart0(CHAR8, SSEL_SMCLK, 10, 0);
  bench_run_until(50 * PS_PER_US);
  clock_period[CLK_SMCLK] = 0;
  io_clocks_changed();
  bench_run_until(PS_PER_S);
  EXPECT_EQ(memory[SFR_IFG1] & RXB0, 0);
  EXPECT_EQ(bench_host[0].rx.size(), 1u);
  clock_period[CLK_SMCLK] = SMCLK_PS;
  io_clocks_changed();
  // The other half of the character.
  bench_run_until(PS_PER_S + 50 * PS_PER_US - 1);
  EXPECT_EQ(memory[SFR_IFG1] & RXB0, 0);
  bench_run_until(PS_PER_S + 50 * PS_PER_US);
  EXPECT_EQ(bench_read8(U0RX), 'a');
}

// URXSE: the start edge requests the receive interrupt with URXIFG still
// clear; the handler toggles URXSE and turns SMCLK back on, and the
// character completes one character time later.
TEST_F(UsartTest, StartEdgeWithUrxseWakesTheCpuWhileSmclkIsStopped) {
  uart0(CHAR8, SSEL_SMCLK | URXSE, 10, 0);
  bench_write8(SFR_IE1, RXB0);
  clock_period[CLK_SMCLK] = 0;
  io_clocks_changed();
  bench_run_until(PS_PER_MS);
  bench_host[0].rx = {'k'};
  serial_rx_wake[0]();
  EXPECT_NE(irq_pending & (1u << VEC_U0RX), 0);
  EXPECT_EQ(memory[SFR_IFG1] & RXB0, 0);
  irq_accepted(VEC_U0RX);
  EXPECT_NE(irq_pending & (1u << VEC_U0RX), 0);  // only toggling URXSE ends it
  bench_write8(U0TCTL_, SSEL_SMCLK);
  bench_write8(U0TCTL_, SSEL_SMCLK | URXSE);
  EXPECT_EQ(irq_pending & (1u << VEC_U0RX), 0);
  bench_run_until(PS_PER_S);
  EXPECT_EQ(memory[SFR_IFG1] & RXB0, 0);
  clock_period[CLK_SMCLK] = SMCLK_PS;
  io_clocks_changed();
  bench_run_until(PS_PER_S + 100 * PS_PER_US - 1);
  EXPECT_EQ(memory[SFR_IFG1] & RXB0, 0);
  bench_run_until(PS_PER_S + 100 * PS_PER_US);
  EXPECT_NE(irq_pending & (1u << VEC_U0RX), 0);
  EXPECT_EQ(bench_read8(U0RX), 'k');
}

TEST_F(UsartTest, UnreadBufferOverrunsAndTheReadClearsOe) {
  bench_host[0].rx = {'1', '2', '3'};
  uart0(CHAR8, SSEL_SMCLK, 10, 0);
  bench_run_until(200 * PS_PER_US);
  EXPECT_NE(memory[U0RCTL] & OE, 0);
  EXPECT_EQ(bench_read8(U0RX), '2');
  EXPECT_EQ(memory[U0RCTL] & OE, 0);
  bench_run_until(300 * PS_PER_US);
  EXPECT_EQ(memory[U0RCTL] & OE, 0);
  EXPECT_EQ(bench_read8(U0RX), '3');
}

TEST_F(UsartTest, SevenBitCharactersDropTheTopBit) {
  bench_host[0].rx = {0xC1};
  uart0(0, SSEL_SMCLK, 10, 0);
  bench_write8(U0TX, 0xFF);
  bench_run_until(PS_PER_MS);
  EXPECT_EQ(bench_read8(U0RX), 0x41);
  EXPECT_EQ(bench_host[0].tx, std::vector<uint8_t>{0x7F});
  EXPECT_EQ(bench_host[0].tx_when[0], 9 * 10 * SMCLK_PS);
}

TEST_F(UsartTest, SwrstStopsTheCharacterAndSetsTheResetFlags) {
  uart0(CHAR8, SSEL_SMCLK, 10, 0);
  bench_write8(SFR_IE1, RXB0 | TXB0 | 0x01);
  bench_host[0].rx = {'a'};
  bench_write8(U0TX, 'x');
  bench_write8(U0TX, 'y');
  bench_run_until(50 * PS_PER_US);
  bench_write8(U0CTL, CHAR8 | SWRST);
  EXPECT_NE(memory[SFR_IFG1] & TXB0, 0);
  EXPECT_NE(memory[U0TCTL_] & TXEPT_BIT, 0);
  EXPECT_EQ(memory[SFR_IE1], 0x01);  // URXIE0 and UTXIE0 cleared, others kept
  bench_run_until(PS_PER_MS);
  EXPECT_TRUE(bench_host[0].tx.empty());
  EXPECT_EQ(memory[SFR_IFG1] & RXB0, 0);
  // Held in reset, a write sends nothing.
  bench_write8(U0TX, 'z');
  bench_run_until(2 * PS_PER_MS);
  EXPECT_TRUE(bench_host[0].tx.empty());
  bench_write8(U0CTL, CHAR8);
  bench_write8(U0TX, 'z');
  bench_run_until(3 * PS_PER_MS);
  EXPECT_EQ(bench_host[0].tx, std::vector<uint8_t>{'z'});
}

TEST_F(UsartTest, ListenFeedsTheTransmitterBackToTheReceiver) {
  uart0(CHAR8 | LISTEN, SSEL_SMCLK, 10, 0);
  bench_write8(U0TX, 0x5A);
  bench_run_until(100 * PS_PER_US);
  EXPECT_EQ(bench_read8(U0RX), 0x5A);
}

TEST_F(UsartTest, F12x2KeepsUsart0FlagsInIfg2) {
  bench_reset(SMCLK_PS, ACLK_PS, bench_f12x2());
  bench_wire_hosts();
  usart_attach(bench_f12x2());
  io_reset_all(RESET_PUC);
  EXPECT_EQ(memory[SFR_IFG2] & 0x02, 0x02);  // UTXIFG0
  EXPECT_EQ(memory[SFR_IFG1], 0);
  bench_host[0].rx = {'q'};
  setup(0, CHAR8, SSEL_SMCLK, 10, 0, SFR_ME2, 0x03);
  bench_write8(SFR_IE2, 0x01);
  bench_write8(U0TX, 'w');
  bench_run_until(100 * PS_PER_US);
  EXPECT_EQ(bench_host[0].tx, std::vector<uint8_t>{'w'});
  EXPECT_EQ(memory[SFR_IFG2] & 0x03, 0x03);
  EXPECT_EQ(memory[SFR_IFG1], 0);
  EXPECT_NE(irq_pending & (1u << 7), 0);  // USART0 receive is vector 7 there
  EXPECT_EQ(bench_read8(U0RX), 'q');
  EXPECT_EQ(memory[SFR_IFG2] & 0x01, 0);
}

TEST_F(UsartTest, Usart1WithoutAnEndpointDropsItsOutputWithOneNotice) {
  bench_wire_hosts(false);
  setup(1, CHAR8, SSEL_SMCLK, 10, 0, SFR_ME2, 0x30);
  bench_write8(U1TX, 'a');
  bench_run_until(200 * PS_PER_US);
  bench_write8(U1TX, 'b');
  bench_run_until(400 * PS_PER_US);
  EXPECT_EQ(memcon_take_err(), "USART1: no endpoint for its output; the bytes it sends are dropped\n");
  EXPECT_NE(memory[SFR_IFG2] & 0x20, 0);
  EXPECT_NE(memory[0x79] & TXEPT_BIT, 0);
}

TEST_F(UsartTest, Usart1SendsToItsOwnEndpoint) {
  setup(1, CHAR8, SSEL_ACLK, 3, 0x4A, SFR_ME2, 0x30);
  bench_write8(U1TX, 'k');
  bench_run_until(PS_PER_S);
  EXPECT_TRUE(bench_host[0].tx.empty());
  EXPECT_EQ(bench_host[1].tx, std::vector<uint8_t>{'k'});
  EXPECT_EQ(bench_host[1].tx_when[0], 34 * ACLK_PS);
}

struct TxdRow {
  const char* name;
  unsigned n;
  unsigned bit;  // UTXDn on P3
  uint16_t me;
  uint8_t me_bits;
  uint8_t p3dir = 0x50;  // the UTXD pins outputs, or (0) left to the module
};

void PrintTo(const TxdRow& row, std::ostream* os) { *os << row.name; }

class UsartTxd : public UsartTest, public ::testing::WithParamInterface<TxdRow> {};

// The line of UTXDn (selected; an output whatever P3DIR says): start bit,
// data LSB first, stop bit; the changes of level with their times (us).
TEST_P(UsartTxd, PinCarriesTheBits) {
  const TxdRow& row = GetParam();
  setup(row.n, CHAR8, SSEL_SMCLK, 10, 0, row.me, row.me_bits);
  bench_write8(P3SEL, 0xF0);
  bench_write8(P3DIR, row.p3dir);
  ASSERT_FALSE(pin_events.empty());
  EXPECT_TRUE(pin_events.back().level);  // the idle line
  pin_events.clear();
  bench_write8(static_cast<uint16_t>(0x77 + 8 * row.n), 0x35);  // 0011 0101: line 0 1010 1100 1
  bench_run_until(PS_PER_MS);
  std::vector<std::pair<SimTime, int>> changes;
  for (const PinEvent& e : pin_events) {
    ASSERT_EQ(e.port, 3u);
    ASSERT_EQ(e.bit, row.bit);
    changes.emplace_back(e.when / PS_PER_US, e.level);
  }
  const std::vector<std::pair<SimTime, int>> expected = {{0, 0},  {10, 1}, {20, 0}, {30, 1},
                                                         {40, 0}, {50, 1}, {70, 0}, {90, 1}};
  EXPECT_EQ(changes, expected);
}

// From the reset on, before the port is set up, the selected line idles.
TEST_P(UsartTxd, LineIdlesHighInReset) {
  const TxdRow& row = GetParam();
  pin_events.clear();
  bench_write8(P3SEL, 0xF0);
  bench_write8(P3DIR, row.p3dir);
  EXPECT_TRUE(pin_level(3, row.bit));
  for (const PinEvent& e : pin_events) EXPECT_TRUE(e.level) << e.port << "." << e.bit;
}

INSTANTIATE_TEST_SUITE_P(Ports, UsartTxd,
                         ::testing::Values(TxdRow{"utxd0_p3_4", 0, 4, SFR_ME1, RXB0 | TXB0},
                                           TxdRow{"utxd1_p3_6", 1, 6, SFR_ME2, 0x30},
                                           TxdRow{"utxd0_p3dir_clear", 0, 4, SFR_ME1, RXB0 | TXB0, 0x00},
                                           TxdRow{"utxd1_p3dir_clear", 1, 6, SFR_ME2, 0x30, 0x00}),
                         [](const ::testing::TestParamInfo<TxdRow>& row) { return std::string(row.param.name); });

struct SpiRow {
  const char* name;
  unsigned n;    // USART0 or USART1
  uint8_t tctl;  // CKPH, CKPL
  bool listen = false;  // LISTEN: SIMO back to the receiver, SOMI held at the other level
  uint8_t dir = 0x0A;   // SIMO and UCLK outputs, or (0) left to the master
};

void PrintTo(const SpiRow& row, std::ostream* os) { *os << row.name; }

class UsartSpi : public UsartTest, public ::testing::WithParamInterface<SpiRow> {};

// Where each port's SPI signals and flags are on the F149.
struct SpiPort {
  unsigned port;  // SIMO .1, SOMI .2, UCLK .3
  uint16_t sel, dir, me, ifg;
  uint8_t rx_bit, tx_bit;
};
constexpr SpiPort spi_ports[2] = {{3, 0x1B, 0x1A, SFR_ME1, SFR_IFG1, RXB0, TXB0},
                                  {5, 0x33, 0x32, SFR_ME2, SFR_IFG2, 0x10, 0x20}};

// SPI master with SOMI wired to SIMO, or looped back inside with LISTEN:
// the byte comes back, MSB first, one bit per UxBR cycles.
TEST_P(UsartSpi, MasterShiftsTheByteOutAndIn) {
  const SpiRow& row = GetParam();
  const SpiPort& sp = spi_ports[row.n];
  const uint16_t base = static_cast<uint16_t>(0x70 + 8 * row.n);
  const bool idle = (row.tctl & CKPL) != 0;
  bench_wire = {!row.listen, sp.port, 1, sp.port, 2};
  if (row.listen) pin_drive(sp.port, 2, true);
  setup(row.n, static_cast<uint8_t>(CHAR8 | SYNC | MM | (row.listen ? LISTEN : 0)),
        static_cast<uint8_t>(row.tctl | SSEL_SMCLK | STC), 4, 0, sp.me, sp.rx_bit);
  bench_write8(sp.sel, 0x0E);
  bench_write8(sp.dir, row.dir);
  pin_events.clear();
  bench_write8(static_cast<uint16_t>(base + 7), 0xA6);
  EXPECT_NE(memory[sp.ifg] & sp.tx_bit, 0);
  bench_run_until(32 * SMCLK_PS - 1);
  EXPECT_EQ(memory[sp.ifg] & sp.rx_bit, 0);
  bench_run_until(32 * SMCLK_PS);
  EXPECT_NE(memory[sp.ifg] & sp.rx_bit, 0);
  EXPECT_EQ(bench_read8(static_cast<uint16_t>(base + 6)), 0xA6);
  EXPECT_NE(memory[base + 1] & TXEPT_BIT, 0);
  // UCLK: 16 edges, every 2 cycles, ending at its idle level; SIMO: the
  // bits MSB first, as the latching edges (the second of each bit with
  // CKPH = 0, the first with CKPH = 1) see them.
  std::vector<SimTime> edges;
  std::vector<int> simo;
  bool clk = idle;
  bool data = false;
  const bool latch_on_first = (row.tctl & CKPH) != 0;
  for (const PinEvent& e : pin_events) {
    ASSERT_EQ(e.port, sp.port);
    if (e.bit == 3) {
      clk = e.level;
      const bool first = (edges.size() % 2) == 0;
      if (first == latch_on_first) simo.push_back(data);
      edges.push_back(e.when);
    } else if (e.bit == 1) {
      data = e.level;
    }
  }
  ASSERT_EQ(edges.size(), 16u);
  const SimTime first = (row.tctl & CKPH) ? 2 * SMCLK_PS : 0;
  for (unsigned k = 0; k < 16; ++k) EXPECT_EQ(edges[k], first + k * 2 * SMCLK_PS) << k;
  EXPECT_EQ(clk, idle);
  EXPECT_EQ(simo, (std::vector<int>{1, 0, 1, 0, 0, 1, 1, 0}));
  EXPECT_TRUE(bench_host[row.n].tx.empty());
}

INSTANTIATE_TEST_SUITE_P(Phases, UsartSpi,
                         ::testing::Values(SpiRow{"u0_ckph0_ckpl0", 0, 0}, SpiRow{"u0_ckph0_ckpl1", 0, CKPL},
                                           SpiRow{"u0_ckph1_ckpl0", 0, CKPH}, SpiRow{"u0_ckph1_ckpl1", 0, CKPH | CKPL},
                                           SpiRow{"u1_ckph0_ckpl0", 1, 0}, SpiRow{"u1_ckph1_ckpl1", 1, CKPH | CKPL},
                                           SpiRow{"u0_listen_ckph0", 0, 0, true},
                                           SpiRow{"u1_listen_ckph1_ckpl1", 1, CKPH | CKPL, true},
                                           SpiRow{"u0_pxdir_clear", 0, 0, false, 0x00},
                                           SpiRow{"u1_pxdir_clear", 1, CKPH, false, 0x00}),
                         [](const ::testing::TestParamInfo<SpiRow>& row) { return std::string(row.param.name); });

TEST_F(UsartTest, SpiBackToBackBytesSetUtxifgWhenEachMoves) {
  pin_drive(3, 2, true);  // SOMI high
  setup(0, CHAR8 | SYNC | MM, SSEL_SMCLK | STC, 2, 0, SFR_ME1, RXB0);
  bench_write8(U0TX, 0x01);
  bench_write8(U0TX, 0x02);
  EXPECT_EQ(memory[SFR_IFG1] & TXB0, 0);
  bench_run_until(16 * SMCLK_PS);
  EXPECT_NE(memory[SFR_IFG1] & TXB0, 0);
  EXPECT_EQ(bench_read8(U0RX), 0xFF);
  EXPECT_EQ(memory[U0TCTL_] & TXEPT_BIT, 0);
  bench_run_until(32 * SMCLK_PS);
  EXPECT_NE(memory[U0TCTL_] & TXEPT_BIT, 0);
  EXPECT_EQ(memory[U0RCTL] & OE, 0);
}

TEST_F(UsartTest, UclkiStandsStillWithOneNotice) {
  uart0(CHAR8, 0x00, 10, 0);
  bench_write8(U0TX, 'x');
  bench_run_until(PS_PER_S);
  EXPECT_TRUE(bench_host[0].tx.empty());
  EXPECT_EQ(memcon_take_err(), "USART0: UCLKI (an external clock) is not simulated; the port stands still\n");
  bench_write8(U0TCTL_, SSEL_SMCLK);
  bench_run_until(PS_PER_S + PS_PER_MS);
  EXPECT_EQ(bench_host[0].tx, std::vector<uint8_t>{'x'});
}

TEST_F(UsartTest, DivisorBelowThreeIsTakenAsThreeWithOneNotice) {
  uart0(CHAR8, SSEL_SMCLK, 1, 0);
  bench_write8(U0TX, 'a');
  bench_write8(U0TX, 'b');
  bench_run_until(PS_PER_MS);
  ASSERT_EQ(bench_host[0].tx_when.size(), 2u);
  EXPECT_EQ(bench_host[0].tx_when[0], 30 * SMCLK_PS);
  EXPECT_EQ(bench_host[0].tx_when[1], 60 * SMCLK_PS);
  EXPECT_EQ(memcon_take_err(), "USART0: UxBR is 1, below the UART mode's minimum of 3; taken as 3\n");
}

// A byte written while SWRST holds the port is lost, with one notice.
TEST_F(UsartTest, ByteWrittenInResetIsNotSent) {
  bench_write8(SFR_ME1, RXB0 | TXB0);
  bench_write8(U0TCTL_, SSEL_SMCLK);
  bench_write8(U0TX, 'x');
  bench_write8(U0CTL, CHAR8);
  bench_run_until(PS_PER_MS);
  EXPECT_TRUE(bench_host[0].tx.empty());
  EXPECT_NE(memory[SFR_IFG1] & TXB0, 0);
  EXPECT_EQ(memcon_take_err(), "USART0: U0TXBUF written while SWRST is set; the character is not sent\n");
}

// Without P3SEL the chip's characters would not reach the line: they still
// go to and come from the host, with one notice each way.
TEST_F(UsartTest, UnselectedPinsStillCarryTheCharactersWithOneNotice) {
  bench_write8(P3SEL, 0x00);
  bench_host[0].rx = {'r', 's'};
  uart0(CHAR8, SSEL_SMCLK, 10, 0);
  bench_write8(U0TX, 't');
  bench_write8(U0TX, 'u');
  bench_run_until(PS_PER_MS);
  EXPECT_EQ(bench_host[0].tx, (std::vector<uint8_t>{'t', 'u'}));
  EXPECT_EQ(bench_read8(U0RX), 's');
  EXPECT_EQ(memcon_take_err(),
            "USART0: P3.5 is not selected for URXD0 (P3SEL); on the chip these characters would not reach the "
            "receiver\n"
            "USART0: P3.4 is not selected for UTXD0 (P3SEL); on the chip these characters would not leave the pin\n");
}

TEST_F(UsartTest, ClockChosenAfterTheReleaseNeedsNoNotice) {
  uart0(CHAR8, 0x00, 10, 0);
  bench_write8(U0TCTL_, SSEL_SMCLK);
  bench_write8(U0TX, 'y');
  bench_run_until(PS_PER_MS);
  EXPECT_EQ(bench_host[0].tx, std::vector<uint8_t>{'y'});
  EXPECT_EQ(memcon_take_err(), "");
}

struct I2cBitRow {
  const char* name;
  const char* device;
  bool shifts;  // SPI master on the F14x; I2C mode, not simulated, on the F16x
  const char* err;
};

void PrintTo(const I2cBitRow& row, std::ostream* os) { *os << row.name; }

class UsartI2cBit : public ::testing::TestWithParam<I2cBitRow> {
 protected:
  void TearDown() override { pin_observer = nullptr; }
};

// U0CTL's 0x20 with SYNC: the F16x's USART0 goes to I2C mode, which stands
// still with one notice; elsewhere it is SPI master with a stop-bit bit
// that does nothing.
TEST_P(UsartI2cBit, SyncWithTheI2cBit) {
  const I2cBitRow& row = GetParam();
  const Device& d = *device_find(row.device);
  memcon_reset(false);
  bench_reset(SMCLK_PS, ACLK_PS, d);
  bench_wire_hosts();
  usart_attach(d);
  io_reset_all(RESET_PUC);
  bench_write8(P3SEL, 0x0E);
  bench_write8(P3DIR, 0x0A);
  setup(0, SPB | SYNC | MM | CHAR8, SSEL_SMCLK | STC, 4, 0, SFR_ME1, RXB0);
  pin_events.clear();
  bench_write8(U0TX, 0x5A);
  bench_run_until(PS_PER_MS);
  EXPECT_EQ(!pin_events.empty(), row.shifts);
  EXPECT_EQ((memory[SFR_IFG1] & RXB0) != 0, row.shifts);
  EXPECT_EQ(memcon_take_err(), row.err);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, UsartI2cBit,
    ::testing::Values(I2cBitRow{"f149_spi", "msp430f149", true, ""},
                      I2cBitRow{"f169_i2c", "msp430f169", false,
                                "USART0: I2C mode is not simulated; the port stands still\n"}),
    [](const ::testing::TestParamInfo<I2cBitRow>& row) { return std::string(row.param.name); });

}  // namespace
