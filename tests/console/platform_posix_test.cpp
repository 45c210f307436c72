// The POSIX console backend in a pseudo-terminal: the cursor report at start,
// raw key input, resizing, and the terminal put back on every way out. With
// pipes: bytes unchanged and in order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "tests/support/process.h"

namespace {

constexpr int WAIT_MS = 10000;  // generous: only a hung probe reaches it

long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// The probe on the slave side of a pseudo-terminal; the test is the terminal.
class PtyProbe : public ::testing::Test {
 protected:
  pid_t pid = -1;
  int master = -1;
  std::string got;        // every byte the probe wrote
  bool answer = true;     // answer cursor position requests
  std::string report = "\x1b[5;10R";
  std::string typed_before_report;
  int status = 0;

  // stdout_fd: when not -1, standard output of the probe goes there instead.
  void start(const char* mode, int cols = 80, int rows = 24, int stdout_fd = -1, int close_fd = -1) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    pid = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (stdout_fd >= 0) {
        dup2(stdout_fd, STDOUT_FILENO);
        close(stdout_fd);
      }
      if (close_fd >= 0) close(close_fd);
      signal(SIGPIPE, SIG_DFL);  // the pipe tests of this process ignore it
      execl(PLATFORM_PROBE, PLATFORM_PROBE, mode, static_cast<char*>(nullptr));
      _exit(127);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }

  void TearDown() override {
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (master >= 0) close(master);
  }

  // Reads what is there; answers a cursor position request once.
  bool pump(int timeout_ms) {
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    size_t before = got.size();
    got.append(buf, static_cast<size_t>(n));
    size_t q = got.find("\x1b[6n", before >= 3 ? before - 3 : 0);
    if (answer && q != std::string::npos) {
      answer = false;
      send(typed_before_report + report);
    }
    return true;
  }

  bool wait_for(const std::string& text) {
    long end = now_ms() + WAIT_MS;
    while (got.find(text) == std::string::npos) {
      if (now_ms() > end) return false;
      pump(50);
    }
    return true;
  }

  void send(const std::string& bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

  // Waits for the probe to end, reading all it writes meanwhile.
  bool wait_exit() {
    long end = now_ms() + WAIT_MS;
    for (;;) {
      while (pump(0)) {
      }
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        while (pump(20)) {
        }
        pid = -1;
        return true;
      }
      if (now_ms() > end) return false;
      pump(20);
    }
  }

  termios modes() {
    termios t{};
    EXPECT_EQ(tcgetattr(master, &t), 0);
    return t;
  }

  // Sends sig and waits until the probe has stopped, reading all it writes.
  bool stop_with(int sig) {
    if (kill(pid, sig) != 0) return false;
    const long end = now_ms() + WAIT_MS;
    int st = 0;
    while (waitpid(pid, &st, WNOHANG | WUNTRACED) != pid) {
      if (now_ms() > end) return false;
      pump(10);
    }
    return WIFSTOPPED(st);
  }

  // Continues the probe and waits until it has made the terminal raw again.
  bool continue_raw() {
    if (kill(pid, SIGCONT) != 0) return false;
    const long end = now_ms() + WAIT_MS;
    while (modes().c_lflag & ECHO) {
      if (now_ms() > end) return false;
      pump(10);
    }
    return true;
  }

  void expect_cooked() {
    termios t = modes();
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_TRUE(t.c_lflag & ISIG);
    EXPECT_TRUE(t.c_iflag & ICRNL);
  }

  // What the probe wrote after the cursor request.
  std::string after_request() {
    size_t q = got.find("\x1b[6n");
    return q == std::string::npos ? got : got.substr(q + 4);
  }
};

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const std::string restore_at_row6 = "\x1b[0m\x1b[?25h\x1b[6;1H";

TEST_F(PtyProbe, OutputStartsAtReportedCursor) {
  start("hello");
  ASSERT_TRUE(wait_exit());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Reported row 5, column 10: the text goes there without a move, and the
  // line feed leaves the cursor at the start of row 6.
  EXPECT_EQ(after_request().rfind("\x1b[0mhello", 0), 0u) << after_request();
  EXPECT_TRUE(ends_with(got, restore_at_row6)) << got;
}

TEST_F(PtyProbe, WithoutReportOutputStartsOnLastRow) {
  answer = false;
  start("hello", 80, 20);
  ASSERT_TRUE(wait_exit());
  EXPECT_EQ(after_request().rfind("\x1b[20;1H", 0), 0u) << after_request();
  EXPECT_NE(got.find("hello"), std::string::npos);
}

TEST_F(PtyProbe, RawKeysAreDecodedAndModesRestored) {
  start("keys");
  ASSERT_TRUE(wait_for("ready")) << got;
  termios t = modes();
  EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
  EXPECT_FALSE(t.c_iflag & (IXON | ICRNL));
  send("\x1b[A");
  ASSERT_TRUE(wait_for("<26,0,0>")) << got;
  send("\x03");  // Ctrl-C is a key, not a signal
  ASSERT_TRUE(wait_for("<43,3,1>")) << got;
  send("\r");
  ASSERT_TRUE(wait_for("<d,d,0>")) << got;
  send("\x1b");  // alone: comes once the time-out has passed
  ASSERT_TRUE(wait_for("<1b,1b,0>")) << got;
  send("\xc3\xa9");
  ASSERT_TRUE(wait_for("<0,82,0>")) << got;
  send("q");
  ASSERT_TRUE(wait_exit());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  expect_cooked();
  // The character from the key shows as its glyph, never as a raw byte.
  EXPECT_EQ(got.find('\x82'), std::string::npos);
}

TEST_F(PtyProbe, KeysTypedBeforeTheReportAreKept) {
  typed_before_report = "z";
  start("keys");
  ASSERT_TRUE(wait_for("ready")) << got;
  ASSERT_TRUE(wait_for("<5a,7a,0>")) << got;
  send("q");
  ASSERT_TRUE(wait_exit());
}

TEST_F(PtyProbe, ResizeChangesTheScreen) {
  start("keys");
  ASSERT_TRUE(wait_for("ready")) << got;
  send("s");
  ASSERT_TRUE(wait_for("<size 80x24>")) << got;
  winsize ws{};
  ws.ws_col = 50;
  ws.ws_row = 30;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
  send("s");
  ASSERT_TRUE(wait_for("<size 50x30>")) << got;
  ws.ws_col = 132;
  ws.ws_row = 10;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
  send("s");
  ASSERT_TRUE(wait_for("<size 80x10>")) << got;
  send("q");
  ASSERT_TRUE(wait_exit());
}

// What the probe wrote since the given offset of got.
std::string since(const std::string& got, size_t at) { return at < got.size() ? got.substr(at) : std::string(); }

TEST_F(PtyProbe, ResizeRepaintsTheWindowFromTheModel) {
  start("keys");
  ASSERT_TRUE(wait_for("ready")) << got;
  size_t mark = got.size();
  winsize ws{};
  ws.ws_col = 60;
  ws.ws_row = 20;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
  send("s");
  ASSERT_TRUE(wait_for("<size 60x20>")) << got;
  // Every row is drawn again (row 5 holds "ready" after the reported
  // column 10), with the cursor hidden meanwhile.
  const std::string out = since(got, mark);
  size_t hide = out.find("\x1b[?25l");
  ASSERT_NE(hide, std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[1;1H", hide), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[5;1H         ready", hide), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[20;1H", hide), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[?25h", hide), std::string::npos) << out;
  send("q");
  ASSERT_TRUE(wait_exit());
}

// SIGSTOP cannot be caught: the shell may have put the terminal back in
// cooked mode meanwhile; SIGCONT makes it raw again and repaints.
TEST_F(PtyProbe, ContinueAfterStopGoesRawAgainAndRepaints) {
  start("keys");
  ASSERT_TRUE(wait_for("ready")) << got;
  ASSERT_TRUE(stop_with(SIGSTOP));
  termios cooked = modes();
  cooked.c_lflag |= ECHO | ICANON | ISIG;
  ASSERT_EQ(tcsetattr(master, TCSANOW, &cooked), 0);
  size_t mark = got.size();
  ASSERT_TRUE(continue_raw());
  ASSERT_TRUE(wait_for("\x1b[5;1H         ready")) << since(got, mark);
  send("s");
  ASSERT_TRUE(wait_for("<size 80x24>")) << got;
  send("q");
  ASSERT_TRUE(wait_exit());
  ASSERT_TRUE(WIFEXITED(status));
  expect_cooked();
}

struct StopCase {
  const char* name;
  int sig;
};

class PtyStop : public PtyProbe, public ::testing::WithParamInterface<StopCase> {};

TEST_P(PtyStop, SignalEndsTheRunAsCtrlX) {
  start("keys");
  ASSERT_TRUE(wait_for("ready")) << got;
  ASSERT_EQ(kill(pid, GetParam().sig), 0);
  ASSERT_TRUE(wait_for("<58,18,1><ended 1>")) << got;
  ASSERT_TRUE(wait_exit());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(got.find("bye"), std::string::npos);
  expect_cooked();
}

INSTANTIATE_TEST_SUITE_P(Signals, PtyStop,
                         ::testing::Values(StopCase{"Int", SIGINT}, StopCase{"Term", SIGTERM}, StopCase{"Hup", SIGHUP}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PtyProbe, StopFromOutsideRestoresAndContinueGoesRawAgain) {
  start("keys");
  ASSERT_TRUE(wait_for("ready")) << got;
  ASSERT_TRUE(stop_with(SIGTSTP));
  expect_cooked();
  ASSERT_TRUE(continue_raw());
  send("s");
  ASSERT_TRUE(wait_for("<size 80x24>")) << got;
  send("q");
  ASSERT_TRUE(wait_exit());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  expect_cooked();
}

TEST_F(PtyProbe, CrashRestoresTerminalThenDies) {
  start("keys");
  ASSERT_TRUE(wait_for("ready")) << got;
  send("c");
  ASSERT_TRUE(wait_exit());
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  expect_cooked();
  // The key's echo "<63,63,0>" was drawn on row 6, then the cursor is put back.
  EXPECT_TRUE(ends_with(got, "\x1b[0m\x1b[?25h\x1b[6;10H")) << got;
}

TEST_F(PtyProbe, ClosedOutputPipeRestoresTerminalThenDies) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  start("keys", 80, 24, p[1], p[0]);
  close(p[1]);
  std::string out;
  long end = now_ms() + WAIT_MS;
  while (out.find("ready") == std::string::npos) {
    ASSERT_LT(now_ms(), end);
    pump(0);
    pollfd pfd{p[0], POLLIN, 0};
    if (poll(&pfd, 1, 20) > 0) {
      char buf[256];
      ssize_t n = read(p[0], buf, sizeof buf);
      ASSERT_GT(n, 0);
      out.append(buf, static_cast<size_t>(n));
    }
  }
  EXPECT_FALSE(modes().c_lflag & ECHO);
  close(p[0]);
  send("x");
  ASSERT_TRUE(wait_exit());
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  expect_cooked();
}

TEST_F(PtyProbe, ExitCodeTwoRestoresTerminal) {
  start("keys");
  ASSERT_TRUE(wait_for("ready")) << got;
  send("e");
  ASSERT_TRUE(wait_exit());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  expect_cooked();
  EXPECT_TRUE(ends_with(got, "\x1b[0m\x1b[?25h\x1b[6;10H")) << got;
}

TEST_F(PtyProbe, LargeOutputIsWrittenInFewCalls) {
  start("big");
  ASSERT_TRUE(wait_for("writes ")) << got;
  ASSERT_TRUE(wait_exit());
  size_t at = got.find("writes ");
  long writes = atol(got.c_str() + at + 7);
  EXPECT_GT(writes, 0);
  EXPECT_LT(writes, 100);  // 200 KiB
}

TEST(PipeProbe, BytesPassUnchangedAndInOrder) {
  ProcessResult r = run_process("/bin/sh", {"sh", "-c", std::string(PLATFORM_PROBE) + " pipe 2>&1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string("abcd\n\x1b[2J\0\xff\r\nno screen\n", 23));
}

// Piped bytes take the terminal's key decoder: a key's string is that key,
// an ESC that begins no sequence is the ESC key (at the end of input too).
TEST(PipeProbe, InputBytesGoThroughTheKeyDecoder) {
  ProcessResult r = run_process(PLATFORM_PROBE, {"probe", "keys"},
                                std::string("a\x1b[A\x7f\x00\x02\x1bx\x1b\x1b[15~\x1bOP\x1b", 19));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "ready\n<41,61,0><26,0,0><8,8,0><42,2,1><1b,1b,0><58,78,0><1b,1b,0><74,0,0><70,0,0>"
            "<1b,1b,0><end>\nbye\n");
}

TEST(PipeProbe, CtrlXInInputEndsIt) {
  ProcessResult r = run_process(PLATFORM_PROBE, {"probe", "keys"}, std::string("\x1b[B\x18z", 5));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "ready\n<28,0,0><58,18,1><ended 0>\nbye\n");
}

}  // namespace
