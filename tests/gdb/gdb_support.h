// Corvane started in the background as a gdb server on a free loopback
// port, and a raw client for it: the helpers of the gdb server tests.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

struct Background {
  pid_t pid = -1;
  int port = 0;
  int stdin_fd = -1;  // kept open: the run sees no end of input
  std::string dir;    // holds its standard output and error
};

// Starts CORVANE_BINARY -g <port> with args on a free port and waits until
// it listens. On failure returns false with the reason in why.
bool server_start(Background& bg, const std::vector<std::string>& args, std::string* why);
// Its standard error so far.
std::string server_err(const Background& bg);
// Waits up to timeout_ms for the exit (then kills it) and collects its output.
ProcessResult server_wait(Background& bg, int timeout_ms);

// A TCP connection to 127.0.0.1:port, or -1.
int connect_local(int port);
// Sends all bytes; false on failure.
bool send_all(int fd, const std::string& bytes);
// Reads until the bytes read so far end with a complete reply ("$...#cc")
// or timeout_ms pass; returns everything read.
std::string read_reply(int fd, int timeout_ms = 5000);
// "$body#cc".
std::string framed(const std::string& body);
