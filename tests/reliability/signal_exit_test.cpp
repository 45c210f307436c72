// A stop signal that arrives twice, the second time while the program is
// already on its way out (after the closing line, during exit): the run still
// ends as Ctrl-X ends it, with exit code 0, and the handler touches nothing
// that exit has already destroyed.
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
  const bool ended = c.read_until("", 20000);
  if (!ended) kill(c.pid, SIGKILL);
  close(c.out);
  int status = 0;
  waitpid(c.pid, &status, 0);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << c.text;
  EXPECT_NE(c.text.find("\nTotal: "), std::string::npos) << c.text;
  EXPECT_EQ(c.text.find("Sanitizer"), std::string::npos) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Reliability, SignalAtExit, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGINT ? "INT" : p.param == SIGTERM ? "TERM" : "HUP");
                         });

}  // namespace
