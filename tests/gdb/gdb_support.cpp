#include "tests/gdb/gdb_support.h"
#include "tests/support/hexfile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace {

long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// A port that nothing listens on at the moment.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool start_once(Background& bg, const std::vector<std::string>& args, std::string* why) {
  char pattern[] = "/tmp/corvane-gdb.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *why = "mkdtemp failed";
    return false;
  }
  bg.dir = pattern;
  bg.port = free_port();
  int in[2];
  if (pipe(in) != 0) {
    *why = "pipe failed";
    return false;
  }
  std::vector<std::string> all = {"corvane", "-g", std::to_string(bg.port)};
  all.insert(all.end(), args.begin(), args.end());
  const std::string out = bg.dir + "/out", err = bg.dir + "/err";
  bg.pid = fork();
  if (bg.pid == 0) {
    dup2(in[0], 0);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    for (int fd : {in[0], in[1], o, e}) close(fd);
    std::vector<char*> argv;
    for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(CORVANE_BINARY, argv.data());
    _exit(127);
  }
  close(in[0]);
  bg.stdin_fd = in[1];
  signal(SIGPIPE, SIG_IGN);
  const long deadline = now_ms() + 10000;
  while (now_ms() < deadline) {
    if (server_err(bg).find("Waiting for gdb") != std::string::npos) return true;
    int status = 0;
    if (waitpid(bg.pid, &status, WNOHANG) == bg.pid) {
      *why = "corvane ended before listening: " + server_err(bg);
      bg.pid = -1;
      return false;
    }
    usleep(10000);
  }
  *why = "corvane did not listen within 10 s";
  return false;
}

}  // namespace

bool server_start(Background& bg, const std::vector<std::string>& args, std::string* why) {
  // Another test may take the free port first; then another one is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (start_once(bg, args, why)) return true;
    server_wait(bg, 1000);
  }
  return false;
}

std::string server_err(const Background& bg) { return file_text(bg.dir + "/err"); }

ProcessResult server_wait(Background& bg, int timeout_ms) {
  ProcessResult r{"", "", -1, 0, false};
  if (bg.stdin_fd >= 0) close(bg.stdin_fd);
  bg.stdin_fd = -1;
  if (bg.pid > 0) {
    const long deadline = now_ms() + timeout_ms;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(bg.pid, &status, WNOHANG)) == 0 && now_ms() < deadline) usleep(10000);
    if (done == 0) {
      r.timed_out = true;
      kill(bg.pid, SIGKILL);
      waitpid(bg.pid, &status, 0);
    }
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    bg.pid = -1;
  }
  if (!bg.dir.empty()) {
    r.out = file_text(bg.dir + "/out");
    r.err = file_text(bg.dir + "/err");
    std::error_code ec;
    std::filesystem::remove_all(bg.dir, ec);
    bg.dir.clear();
  }
  return r;
}

int connect_local(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

std::string read_reply(int fd, int timeout_ms) {
  std::string got;
  const long deadline = now_ms() + timeout_ms;
  for (;;) {
    const size_t hash = got.rfind('#');
    if (hash != std::string::npos && got.size() >= hash + 3 && got.find('$') < hash) return got;
    const long left = deadline - now_ms();
    if (left <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

std::string framed(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum += static_cast<unsigned char>(c);
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
  return "$" + body + tail;
}
