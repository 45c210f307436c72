// Signals that arrive while the program is already on its way out (after the
// closing line, during exit): a stop signal sent twice still ends the run as
// Ctrl-X ends it, with exit code 0; and no handler touches what exit has
// already destroyed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "tests/support/hexfile.h"

namespace {

long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // standard output and standard error together
  std::string text;

  // Reads until text holds what, the stream ends or the time is up.
  bool read_until(const std::string& what, int timeout_ms) {
    const long deadline = now_ms() + timeout_ms;
    while (what.empty() || text.find(what) == std::string::npos) {
      const long left = deadline - now_ms();
      if (left <= 0) return false;
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t k = read(out, buf, sizeof buf);
      if (k <= 0) return what.empty();
      text.append(buf, static_cast<size_t>(k));
    }
    return true;
  }
};

Child start(const std::string& firmware) {
  int fds[2];
  Child c;
  if (pipe(fds) != 0) return c;
  c.pid = fork();
  if (c.pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    // Stop signals as a shell in the foreground leaves them.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    execl(CORVANE_BINARY, "corvane", firmware.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  c.out = fds[0];
  return c;
}

std::string signal_name(const ::testing::TestParamInfo<int>& p) {
  switch (p.param) {
    case SIGINT: return "INT";
    case SIGTERM: return "TERM";
    case SIGHUP: return "HUP";
    case SIGQUIT: return "QUIT";
    default: return std::to_string(p.param);
  }
}

// Reads to the end and reaps the child; false when it did not end in time.
bool finish(Child& c, int* status) {
  const bool ended = c.read_until("", 20000);
  if (!ended) kill(c.pid, SIGKILL);
  close(c.out);
  waitpid(c.pid, status, 0);
  return ended;
}

class SignalAtExit : public ::testing::TestWithParam<int> {};

TEST_P(SignalAtExit, SecondStopWhileExitingStillExitsCleanly) {
  const int sig = GetParam();
  const std::string fw = temp_file("forever.hex", hex_text({{0xF800, le_words({0x3FFF})},  // jmp $
                                                            {0xFFFE, le_words({0xF800})}}));
  Child c = start(fw);
  ASSERT_GT(c.pid, 0);
  ASSERT_TRUE(c.read_until("Running MCU simulation...", 20000)) << c.text;
  kill(c.pid, sig);
  ASSERT_TRUE(c.read_until("MSP simulation terminated.\n", 20000)) << c.text;
  kill(c.pid, sig);  // the same request once more, as the run is ending
  int status = 0;
  ASSERT_TRUE(finish(c, &status));
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << c.text;
  EXPECT_NE(c.text.find("\nTotal: "), std::string::npos) << c.text;
  EXPECT_EQ(c.text.find("Sanitizer"), std::string::npos) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Reliability, SignalAtExit, ::testing::Values(SIGINT, SIGTERM, SIGHUP), signal_name);

class SignalDuringExit : public ::testing::TestWithParam<int> {};

// The run ends by itself; a signal then meets the exit. Its default action
// may end the process, but nothing is read or written after it was freed.
TEST_P(SignalDuringExit, TouchesNothingFreed) {
  const int sig = GetParam();
  // Prints "Hi", then jumps to 0.
  const std::string fw = temp_file(
      "hi.hex", hex_text({{0xF800, le_words({0x40F2, 0x0048, 0x0077, 0x40F2, 0x0069, 0x0077, 0x4300})},
                          {0xFFFE, le_words({0xF800})}}));
  Child c = start(fw);
  ASSERT_GT(c.pid, 0);
  ASSERT_TRUE(c.read_until("MSP simulation terminated.\n", 20000)) << c.text;
  kill(c.pid, sig);
  int status = 0;
  ASSERT_TRUE(finish(c, &status));
  EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == sig))
      << "status " << status << "\n" << c.text;
  EXPECT_EQ(c.text.find("Sanitizer"), std::string::npos) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Reliability, SignalDuringExit, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         signal_name);

}  // namespace
