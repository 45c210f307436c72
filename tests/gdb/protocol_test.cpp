// The commands over the machine state: register and memory formats, the
// range and digit checks of every argument, breakpoints, resuming, the
// monitor's reset, and what a debugger's access must not do.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/memcon.h"
#include "console/platform.h"
#include "gdb/packet.h"
#include "gdb/protocol.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/run.h"

namespace {

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    memcon_reset(false);
    std::memset(memory, 0, sizeof memory);
    std::memset(memory + 0x1000, 0xFF, sizeof memory - 0x1000);
    std::memset(breakpoints, 0, sizeof breakpoints);
    for (int r = 0; r < 16; ++r) reg[r] = static_cast<uint16_t>(0x0101 * r);
    reg[PC] = 0x1140;
    reg[SP] = 0x0FFE;
    mem_set_word(0xFFFE, 0x1100);
    std::memcpy(before, memory, sizeof memory);
    std::memcpy(regs_before, reg, sizeof reg);
  }

  // The reply to a body; the action must be a plain reply.
  std::string ask(const std::string& body) {
    std::string reply;
    EXPECT_EQ(gdb_command(body, reply), GDB_REPLY) << body;
    return reply;
  }

  bool memory_unchanged() const { return std::memcmp(before, memory, sizeof memory) == 0; }
  bool regs_unchanged() const { return std::memcmp(regs_before, reg, sizeof reg) == 0; }

  uint8_t before[0x10000];
  uint16_t regs_before[16];
};

TEST_F(Commands, RegistersAreFourBytesLittleEndian) {
  const std::string g = ask("g");
  ASSERT_EQ(g.size(), 16u * 8);
  EXPECT_EQ(g.substr(0, 8), "40110000");   // PC 0x1140
  EXPECT_EQ(g.substr(8, 8), "fe0f0000");   // SP 0x0FFE
  EXPECT_EQ(g.substr(15 * 8), "0f0f0000");  // R15
  EXPECT_EQ(ask("p0"), "40110000");
  EXPECT_EQ(ask("pf"), "0f0f0000");
  EXPECT_EQ(ask("P4=3412ffff"), "OK");
  EXPECT_EQ(reg[4], 0x1234);  // the upper half does not exist
  std::string all;
  for (int r = 0; r < 16; ++r) {
    all.push_back('0');
    all.push_back("0123456789abcdef"[r]);
    all.append("a00000");
  }
  EXPECT_EQ(ask("G" + all), "OK");
  EXPECT_EQ(reg[PC], 0xA000);
  EXPECT_EQ(reg[15], 0xA00F);
}

// Malformed register commands: an error, and no register changes.
TEST_F(Commands, MalformedRegisterCommandsChangeNothing) {
  const std::string good(128, '0');
  const char* const bad[] = {"p10", "p", "px", "p0x", "p100000000", "P10=00000000", "P0=0000",
                             "P0=000000000", "P0=0000000g", "P0", "P=00000000", "P0:00000000", "gx"};
  for (const char* body : bad) EXPECT_EQ(ask(body), "E01") << body;
  std::string short_g = "G", long_g = "G", bad_g = "G";
  short_g.append(good, 1);
  long_g.append(good).append("00");
  bad_g.append(good, 1).append("z");
  for (const std::string& body : {short_g, long_g, bad_g}) EXPECT_EQ(ask(body), "E01") << body;
  EXPECT_TRUE(regs_unchanged());
}

TEST_F(Commands, MemoryReadsAsTheDebuggerSeesIt) {
  memory[0x0200] = 0x12;
  memory[0x0201] = 0xAB;
  EXPECT_EQ(ask("m200,2"), "12ab");
  EXPECT_EQ(ask("m00000200,1"), "12");
  EXPECT_EQ(ask("m0000000000000200,00000001"), "12");  // leading zeros of any number
  // Past the end of the address space: the bytes up to it.
  EXPECT_EQ(ask("mfffe,8"), "0011");
  EXPECT_EQ(ask("mffff,1"), "11");
  // A read never answers more than fits a packet.
  EXPECT_EQ(ask("m0,ffffffff").size(), PKT_MAX);
  EXPECT_EQ(ask("m200,0"), "");
}

// The receive buffer clears its flag and the 8-bit area reports word
// accesses when the CPU reads them; a debugger's read does neither.
TEST_F(Commands, ReadingPeripheralsHasNoSideEffects) {
  memory[IFG1] = URXIFG0;
  memory[U0RXBUF] = 'k';
  std::memcpy(before, memory, sizeof memory);
  EXPECT_EQ(ask("m76,1"), "6b");
  EXPECT_EQ(ask("m0,40").size(), 0x80u);
  EXPECT_EQ(memory[IFG1], URXIFG0);
  EXPECT_TRUE(memory_unchanged());
  EXPECT_EQ(memcon_take_err(), "");
}

TEST_F(Commands, WritesGoStraightIntoMemoryFlashIncluded) {
  memory[FCTL3] = 0x10;  // flash locked: the bus would refuse the CPU
  EXPECT_EQ(ask("M1100,2:3412"), "OK");
  EXPECT_EQ(mem_word(0x1100), 0x1234);
  EXPECT_EQ(ask("Mfffe,2:0011"), "OK");
  EXPECT_EQ(mem_word(0xFFFE), 0x1100);
  // Binary data with its escapes: '}' '#' '$' '*' among plain bytes.
  const std::string x = std::string("X200,5:}]}\x03}\x04}\x0a") + "\x01";
  EXPECT_EQ(ask(x), "OK");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(memory + 0x200), 5), "}#$*\x01");
  // U0TXBUF takes the byte without sending it.
  EXPECT_EQ(ask("M77,1:41"), "OK");
  EXPECT_EQ(memory[U0TXBUF], 0x41);
  EXPECT_EQ(ask("X300,0:"), "OK");  // gdb's probe for X
  EXPECT_EQ(memcon_take_out(), "");
  EXPECT_EQ(memcon_take_err(), "");
}

// A write over code that already ran (and so is decoded) changes what runs
// next, with M as with X.
TEST_F(Commands, WritesOverCodeThatRanTakeEffect) {
  cpu_code_changed();
  mem_set_word(0x1140, 0x5315);  // inc r5
  mem_set_word(0x1142, 0x3FFE);  // jmp back to it
  reg[5] = 0;
  EXPECT_EQ(cpu_run(10, nullptr, 0), 10u);
  EXPECT_EQ(reg[5], 5);
  EXPECT_EQ(ask("M1140,2:1653"), "OK");  // inc r6
  EXPECT_EQ(cpu_run(10, nullptr, 0), 10u);
  EXPECT_EQ(reg[5], 5);
  EXPECT_EQ(reg[6], 0x0606 + 5);
  EXPECT_EQ(ask("X1140,2:\x15\x53"), "OK");  // inc r5 again
  EXPECT_EQ(cpu_run(10, nullptr, 0), 10u);
  EXPECT_EQ(reg[5], 10);
}

// Malformed or out-of-range writes: an error, and no byte changes.
TEST_F(Commands, MalformedWritesChangeNothing) {
  const std::string bad[] = {
      "M200,2:12",        // fewer digits than the length
      "M200,1:1234",      // more
      "M200,2:12zz",      // not hex
      "M200,2:123",       // odd digit count
      "M200,2",           // no data
      "M200:1234",        // no length
      "M,2:1234",         // no address
      "Mfffe,4:11223344", // past the end
      "M10000,1:11",      // beyond the address space
      "M1ffffffff,1:11",  // more digits than an address has
      "Mfffffffe,4:11223344",
      "X200,2:a",         // fewer bytes than the length
      "X200,1:ab",
      "X200,1:}",         // an escape with nothing after it
      "Xffff,2:ab",
      "X200,1",
      "X200;1:a",
  };
  for (const std::string& body : bad) EXPECT_EQ(ask(body), "E01") << body;
  EXPECT_TRUE(memory_unchanged());
}

TEST_F(Commands, MalformedReadsAreErrors) {
  const char* const bad[] = {"m", "m200", "m200,", "m,2", "m10000,1", "mzz,1", "m200,2x", "m200;2",
                             "m123456789,1", "m200,123456789"};
  for (const char* body : bad) EXPECT_EQ(ask(body), "E01") << body;
}

TEST_F(Commands, BreakpointsUseTheirOwnBit) {
  breakpoints[0x1148] = BP_STOP;
  EXPECT_EQ(ask("Z0,1148,2"), "OK");
  EXPECT_EQ(breakpoints[0x1148], BP_STOP | BP_GDB);
  EXPECT_EQ(ask("Z0,ffff,2"), "OK");
  EXPECT_EQ(ask("z0,1148,2"), "OK");
  EXPECT_EQ(breakpoints[0x1148], BP_STOP);  // the terminal's breakpoint stays
  gdb_clear_breakpoints();
  EXPECT_EQ(breakpoints[0xFFFF], 0);
  EXPECT_EQ(breakpoints[0x1148], BP_STOP);
  // A hardware breakpoint (gdb's choice in flash) is the same bit.
  EXPECT_EQ(ask("Z1,1148,2"), "OK");
  EXPECT_EQ(breakpoints[0x1148], BP_STOP | BP_GDB);
  EXPECT_EQ(ask("z1,1148,2"), "OK");
  EXPECT_EQ(ask("Z5,1148,2"), "");  // no such type
  const char* const bad[] = {"Z0,10000,2", "Z0,1148", "Z0,1148,", "Z0,,2", "Z0,1148,2;X1,0", "Z", "Zx,1,2",
                             "z0,zz,2", "Z0;1148,2"};
  for (const char* body : bad) EXPECT_EQ(ask(body), "E01") << body;
  EXPECT_EQ(breakpoints[0x1148], BP_STOP);
}

struct ResumeRow {
  const char* body;
  int action;
  uint16_t pc;  // afterwards
};

class Resume : public Commands, public ::testing::WithParamInterface<ResumeRow> {};

TEST_P(Resume, SetsThePcWhenGivenOne) {
  const ResumeRow& row = GetParam();
  std::string reply;
  EXPECT_EQ(gdb_command(row.body, reply), row.action);
  EXPECT_EQ(reply, row.action == GDB_REPLY ? "E01" : "");
  EXPECT_EQ(reg[PC], row.pc);
}

INSTANTIATE_TEST_SUITE_P(Commands, Resume,
                         ::testing::Values(ResumeRow{"c", GDB_CONTINUE, 0x1140}, ResumeRow{"s", GDB_STEP, 0x1140},
                                           ResumeRow{"c1150", GDB_CONTINUE, 0x1150},
                                           ResumeRow{"s1152", GDB_STEP, 0x1152},
                                           ResumeRow{"C02", GDB_CONTINUE, 0x1140},
                                           ResumeRow{"S05;1160", GDB_STEP, 0x1160},
                                           ResumeRow{"cxyz", GDB_REPLY, 0x1140},
                                           ResumeRow{"c10000", GDB_REPLY, 0x1140},
                                           ResumeRow{"C", GDB_REPLY, 0x1140},
                                           ResumeRow{"S05;", GDB_REPLY, 0x1140},
                                           ResumeRow{"C05:1150", GDB_REPLY, 0x1140}));

// The chip's reset, as firmware's wrong watchdog key gives it; its mark on
// the terminal and the new PC in the reply (hex text).
TEST_F(Commands, MonitorResetIsTheChipsReset) {
  memory[IFG1] = 0xFF;
  reg[SR] = 0x0107;
  std::string reply;
  EXPECT_EQ(gdb_command("qRcmd,7265736574", reply), GDB_RESET);
  EXPECT_EQ(reply, "52657365743a2050433d313130300a");  // "Reset: PC=1100\n"
  EXPECT_EQ(reg[PC], 0x1100);
  EXPECT_EQ(reg[SR], 0);
  EXPECT_EQ(memory[IFG1], 0);
  EXPECT_EQ(reg[SP], 0x0FFE);  // untouched by a reset
  EXPECT_EQ(memcon_take_out(), "{PC=1100}");
}

TEST_F(Commands, OtherMonitorCommands) {
  const std::string help = ask("qRcmd,68656c70");
  std::string text;
  for (size_t i = 0; i + 1 < help.size(); i += 2) text.push_back(static_cast<char>(std::stoi(help.substr(i, 2), nullptr, 16)));
  EXPECT_NE(text.find("monitor reset"), std::string::npos) << text;
  EXPECT_NE(ask("qRcmd,6a756e6b"), "");  // an answer that says it is unknown
  EXPECT_EQ(ask("qRcmd,726"), "E01");
  EXPECT_EQ(ask("qRcmd,7z"), "E01");
  EXPECT_TRUE(regs_unchanged());
}

TEST_F(Commands, SessionQueries) {
  EXPECT_EQ(ask("qSupported:multiprocess+;swbreak+;hwbreak+;vContSupported+"),
            "PacketSize=1000;swbreak+;QStartNoAckMode+;qXfer:memory-map:read+;qXfer:features:read+;vContSupported+");
  EXPECT_EQ(ask("qAttached"), "1");  // quitting gdb detaches rather than kills
  EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S;r");
  EXPECT_EQ(ask("qSymbol::"), "OK");
  EXPECT_EQ(ask("Hg0"), "OK");
  EXPECT_EQ(ask("Hc-1"), "OK");
  // Unknown or not offered: the empty reply.
  for (const char* body : {"vMustReplyEmpty", "qTStatus", "qfThreadInfo", "qC", "qOffsets",
                           "qXfer:auxv:read::0,fff", "!", "QNonStop:1", "bc", "i", "\x01"})
    EXPECT_EQ(ask(body), "") << body;
  EXPECT_TRUE(regs_unchanged());
  EXPECT_TRUE(memory_unchanged());
}

TEST_F(Commands, StopRepliesCarryPcAndSp) {
  EXPECT_EQ(gdb_stop_reply(GDB_SIGTRAP, true), "T05swbreak:;00:40110000;01:fe0f0000;");
  EXPECT_EQ(ask("?"), "T05swbreak:;00:40110000;01:fe0f0000;");
  reg[PC] = 0x1234;
  EXPECT_EQ(gdb_stop_reply(GDB_SIGINT, false), "T0200:34120000;01:fe0f0000;");
  EXPECT_EQ(ask("?"), "T0200:34120000;01:fe0f0000;");
}

TEST_F(Commands, EndingTheSession) {
  std::string reply;
  EXPECT_EQ(gdb_command("k", reply), GDB_KILL);
  EXPECT_EQ(reply, "");
  EXPECT_EQ(gdb_command("vKill;a410", reply), GDB_KILL);
  EXPECT_EQ(reply, "OK");
  EXPECT_EQ(gdb_command("D", reply), GDB_DETACH);
  EXPECT_EQ(reply, "OK");
  EXPECT_EQ(gdb_command("D;a410", reply), GDB_DETACH);
}

}  // namespace

namespace {

// Watchpoints of any length become watch_map bits; overlapping ones add
// up and go one by one; the stop reply names the kind that was hit.
TEST_F(Commands, WatchpointsMarkTheirBytes) {
  EXPECT_EQ(ask("Z2,300,2"), "OK");
  EXPECT_EQ(ask("Z3,301,5"), "OK");
  EXPECT_EQ(ask("Z4,1000,100"), "OK");  // 256 bytes of flash
  EXPECT_EQ(watch_map[0x0300], WATCH_WRITE);
  EXPECT_EQ(watch_map[0x0301], WATCH_WRITE | WATCH_READ);
  EXPECT_EQ(watch_map[0x0305], WATCH_READ);
  EXPECT_EQ(watch_map[0x0306], 0);
  EXPECT_EQ(watch_map[0x10FF], WATCH_READ | WATCH_WRITE);
  EXPECT_EQ(watch_count, 6u + 256u);
  EXPECT_EQ(ask("z3,301,5"), "OK");
  EXPECT_EQ(watch_map[0x0301], WATCH_WRITE);
  EXPECT_EQ(ask("z3,301,5"), "E01");  // no longer there
  EXPECT_EQ(ask("z2,300,4"), "E01");  // not as it was set
  for (const char* body : {"Z2,300,0", "Z2,ffff,2", "Z3,10000,1", "Z4,300", "Z2,300,2,1", "Z4,zz,2"})
    EXPECT_EQ(ask(body), "E01") << body;
  gdb_clear_breakpoints();
  EXPECT_EQ(watch_count, 0u);
  EXPECT_EQ(watch_map[0x0300], 0);
  EXPECT_TRUE(memory_unchanged());
}

struct WatchReplyRow {
  const char* name;
  std::vector<std::string> set;
  WatchHit hit;
  std::string reply;
};

class WatchReply : public Commands, public ::testing::WithParamInterface<WatchReplyRow> {};

TEST_P(WatchReply, NamesTheWatchpoint) {
  for (const std::string& body : GetParam().set) ASSERT_EQ(ask(body), "OK") << body;
  watch_hit = GetParam().hit;
  EXPECT_EQ(gdb_stop_reply(GDB_SIGTRAP, false), GetParam().reply);
  EXPECT_EQ(watch_hit.kind, 0);  // seen
  gdb_clear_breakpoints();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WatchReply,
    ::testing::Values(
        WatchReplyRow{"write", {"Z2,300,2"}, {WATCH_WRITE, 0x301}, "T05watch:301;00:40110000;01:fe0f0000;"},
        WatchReplyRow{"read", {"Z3,300,2"}, {WATCH_READ, 0x300}, "T05rwatch:300;00:40110000;01:fe0f0000;"},
        WatchReplyRow{"access_read", {"Z4,300,2"}, {WATCH_READ, 0x300}, "T05awatch:300;00:40110000;01:fe0f0000;"},
        WatchReplyRow{"access_write", {"Z4,300,2"}, {WATCH_WRITE, 0x300}, "T05awatch:300;00:40110000;01:fe0f0000;"},
        // A write watch and an access watch on one byte: the write watch's.
        WatchReplyRow{"write_before_access", {"Z4,300,2", "Z2,300,1"}, {WATCH_WRITE, 0x300},
                      "T05watch:300;00:40110000;01:fe0f0000;"},
        WatchReplyRow{"read_of_write_and_read", {"Z2,300,2", "Z3,300,2"}, {WATCH_READ, 0x300},
                      "T05rwatch:300;00:40110000;01:fe0f0000;"}),
    [](const ::testing::TestParamInfo<WatchReplyRow>& param) { return std::string(param.param.name); });

struct VContRow {
  const char* body;
  int action;
  uint16_t start, end;  // for GDB_RANGE
};

class VCont : public Commands, public ::testing::WithParamInterface<VContRow> {};

TEST_P(VCont, TheFirstActionIsTheChips) {
  const VContRow& row = GetParam();
  std::string reply;
  EXPECT_EQ(gdb_command(row.body, reply), row.action) << row.body;
  EXPECT_EQ(reply, row.action == GDB_REPLY ? "E01" : "");
  if (row.action == GDB_RANGE) {
    EXPECT_EQ(gdb_range_start, row.start);
    EXPECT_EQ(gdb_range_end, row.end);
  }
  EXPECT_TRUE(regs_unchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, VCont,
    ::testing::Values(VContRow{"vCont;c", GDB_CONTINUE, 0, 0}, VContRow{"vCont;s", GDB_STEP, 0, 0},
                      VContRow{"vCont;C05", GDB_CONTINUE, 0, 0}, VContRow{"vCont;S02:1", GDB_STEP, 0, 0},
                      VContRow{"vCont;s:p1.1;c", GDB_STEP, 0, 0}, VContRow{"vCont;c:-1", GDB_CONTINUE, 0, 0},
                      VContRow{"vCont;r1140,1148", GDB_RANGE, 0x1140, 0x1148},
                      VContRow{"vCont;r1140,1148:p1.-1;c", GDB_RANGE, 0x1140, 0x1148},
                      VContRow{"vCont;r1140,1140", GDB_RANGE, 0x1140, 0x1140},
                      VContRow{"vCont", GDB_REPLY, 0, 0}, VContRow{"vCont;", GDB_REPLY, 0, 0},
                      VContRow{"vCont;x", GDB_REPLY, 0, 0}, VContRow{"vCont;cx", GDB_REPLY, 0, 0},
                      VContRow{"vCont;C", GDB_REPLY, 0, 0}, VContRow{"vCont;r1148,1140", GDB_REPLY, 0, 0},
                      VContRow{"vCont;r1140", GDB_REPLY, 0, 0}, VContRow{"vCont;r10000,10002", GDB_REPLY, 0, 0}));

std::string unhex(const std::string& hex) {
  std::string text;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return text;
}

std::string monitor_says(Commands& c, const std::string& command) {
  std::string hex;
  for (unsigned char ch : command) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", ch);
    hex += two;
  }
  std::string reply;
  gdb_command("qRcmd," + hex, reply);
  (void)c;
  return unhex(reply);
}

TEST_F(Commands, MemoryMapAndTargetDescription) {
  const std::string map = ask("qXfer:memory-map:read::0,fff");
  ASSERT_EQ(map.substr(0, 1), "l");  // all of it in one part
  for (const char* part : {"<memory type=\"ram\" start=\"0x0\" length=\"0x1000\"/>",
                           "<memory type=\"flash\" start=\"0x1000\" length=\"0x100\">\n    <property name=\"blocksize\">0x80</property>",
                           "<memory type=\"flash\" start=\"0x1100\" length=\"0x100\">\n    <property name=\"blocksize\">0x100</property>",
                           "<memory type=\"flash\" start=\"0x1200\" length=\"0xee00\">\n    <property name=\"blocksize\">0x200</property>"})
    EXPECT_NE(map.find(part), std::string::npos) << part << "\n" << map;
  // In parts: 'm' while more follows, and the parts make the whole.
  const std::string first = ask("qXfer:memory-map:read::0,20");
  const std::string rest = ask("qXfer:memory-map:read::20,fff");
  EXPECT_EQ(first.substr(0, 1), "m");
  EXPECT_EQ(first.substr(1) + rest.substr(1), map.substr(1));
  EXPECT_EQ(ask("qXfer:memory-map:read::fffff,10"), "l");
  EXPECT_EQ(ask("qXfer:memory-map:read::0"), "E01");
  const std::string xml = ask("qXfer:features:read:target.xml:0,fff");
  EXPECT_NE(xml.find("<architecture>msp430</architecture>"), std::string::npos) << xml;
  EXPECT_EQ(ask("qXfer:features:read:other.xml:0,fff"), "E00");
}

// gdb's load: erase whole segments, then program (bits only go to 0).
TEST_F(Commands, FlashEraseAndWrite) {
  std::memset(memory + 0x1100, 0x00, 0x400);
  EXPECT_EQ(ask("vFlashErase:1100,100"), "OK");  // the partial segment
  EXPECT_EQ(memory[0x1100], 0xFF);
  EXPECT_EQ(memory[0x11FF], 0xFF);
  EXPECT_EQ(memory[0x1200], 0x00);
  EXPECT_EQ(ask("vFlashErase:1180,100"), "OK");  // reaches into 0x1200-0x13FF
  EXPECT_EQ(memory[0x13FF], 0xFF);
  EXPECT_EQ(memory[0x1400], 0x00);
  EXPECT_EQ(ask("vFlashWrite:1100:\x0f\xf0"), "OK");
  EXPECT_EQ(memory[0x1100], 0x0F);
  EXPECT_EQ(memory[0x1101], 0xF0);
  EXPECT_EQ(ask("vFlashWrite:1100:\xf3"), "OK");
  EXPECT_EQ(memory[0x1100], 0x03);  // programming clears bits only
  EXPECT_EQ(ask("vFlashWrite:1102:}]"), "OK");  // an escaped byte: 0x7D
  EXPECT_EQ(memory[0x1102], 0x7D);
  EXPECT_EQ(ask("vFlashDone"), "OK");
  for (const char* body : {"vFlashErase:200,10", "vFlashErase:ff00,200", "vFlashErase:1100", "vFlashErase:0,0"})
    EXPECT_EQ(ask(body), "E01") << body;
  EXPECT_EQ(ask("vFlashWrite:fff0:0123456789abcdef0123456789abcdef"), "E.memtype");  // past 0xFFFF
  EXPECT_EQ(ask("vFlashWrite:0200:ab"), "E.memtype");
  EXPECT_EQ(ask("vFlashWrite:1100"), "E01");
  EXPECT_EQ(ask("vFlashWrite:1100:}"), "E01");
}

TEST_F(Commands, NoAckMode) {
  std::string reply;
  EXPECT_EQ(gdb_command("QStartNoAckMode", reply), GDB_NOACK);
  EXPECT_EQ(reply, "OK");
}

TEST_F(Commands, MonitorCyclesEraseSpeedAndPins) {
  cycles = 1000;
  EXPECT_EQ(monitor_says(*this, "cycles reset"), "Cycle count reset at 1000\n");
  cycles = 1400;  // 400 cycles at 4 MHz: 100 us
  EXPECT_EQ(monitor_says(*this, "cycles"),
            "400 cycles since the last 'cycles reset' (100.000 us simulated); 1400 in all\n");
  EXPECT_EQ(monitor_says(*this, "cycles now"), "Usage: monitor cycles [reset]\n");
  memory[0x1000] = memory[0x1100] = memory[0xFFFE] = 0;
  EXPECT_EQ(monitor_says(*this, "erase"), "Erased the main flash\n");
  EXPECT_EQ(memory[0x1100], 0xFF);
  EXPECT_EQ(memory[0xFFFE], 0xFF);
  EXPECT_EQ(memory[0x1000], 0x00);  // the information memory stays
  EXPECT_EQ(monitor_says(*this, "erase all"), "Erased the main flash and the information memory\n");
  EXPECT_EQ(memory[0x1000], 0xFF);
  memory[0x1234] = memory[0x1400] = 0;
  EXPECT_EQ(monitor_says(*this, "erase segment 0x1234"), "Erased the segment 1200-13FF\n");
  EXPECT_EQ(memory[0x1234], 0xFF);
  EXPECT_EQ(memory[0x1400], 0x00);
  EXPECT_EQ(monitor_says(*this, "erase segment 200"), "Not a flash address\n");
  EXPECT_EQ(monitor_says(*this, "erase everything"), "Usage: monitor erase [main|all|segment ADDR]\n");
  run_unpaced = 0;
  EXPECT_EQ(monitor_says(*this, "speed fast"), "Speed: fast (unpaced)\n");
  EXPECT_EQ(run_unpaced, 1);
  EXPECT_EQ(monitor_says(*this, "speed paced"), "Speed: paced to the clock\n");
  EXPECT_EQ(run_unpaced, 0);
  EXPECT_EQ(monitor_says(*this, "speed"), "Speed: paced to the clock\n");
  EXPECT_EQ(monitor_says(*this, "speed slow"), "Usage: monitor speed fast|paced\n");
  EXPECT_EQ(monitor_says(*this, "pins"), "No device selected (-m): the chip of the default model has no port pins\n");
  EXPECT_EQ(monitor_says(*this, "pin P1.4=0"), "No device selected (-m): the chip of the default model has no port pins\n");
  EXPECT_TRUE(regs_unchanged());
}

}  // namespace
