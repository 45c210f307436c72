// Loopback TCP on POSIX sockets. Sockets are non-blocking and waits go
// through poll, so that no call can hang the simulation.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/net.h"
#include "console/platform.h"

namespace {

constexpr int WRITE_WAIT_MS = 5000;

int fd_of(NetHandle h) { return static_cast<int>(h); }

// 1 when fd becomes ready for events within wait_ms, 0 when not, -1 on error.
int wait_for(int fd, short events, uint32_t wait_ms) {
  pollfd pfd{fd, events, 0};
  for (;;) {
    int r = poll(&pfd, 1, static_cast<int>(wait_ms));
    if (r >= 0) return r > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
    wait_ms = 0;  // a signal ends the wait; the caller polls again
  }
}

}  // namespace

int net_listen(uint16_t port, NetHandle* listener) { return net_listen_as(port, "gdb", listener); }

int net_listen_as(uint16_t port, const char* purpose, NetHandle* listener) {
  *listener = NET_INVALID;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err_printf("Can't open a socket for %s: %s\n", purpose, strerror(errno));
    return 2;
  }
  // Lets a new run take the port while connections of an old one linger in
  // TIME_WAIT; a port that another program listens on stays refused.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
    const int e = errno;
    close(fd);
    err_printf("Can't listen for %s on 127.0.0.1:%u: %s\n", purpose, port, strerror(e));
    return e == EADDRINUSE ? 1 : 2;
  }
  *listener = fd;
  return 0;
}

NetHandle net_accept(NetHandle listener, uint32_t wait_ms) {
  if (listener == NET_INVALID || wait_for(fd_of(listener), POLLIN, wait_ms) <= 0) return NET_INVALID;
  int fd = accept4(fd_of(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return NET_INVALID;
  // Packets are small and each waits for its answer: no coalescing delay.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

long net_read(NetHandle h, uint8_t* buf, size_t n, uint32_t wait_ms) {
  if (h == NET_INVALID) return -1;
  if (n == 0) return 0;
  const int ready = wait_for(fd_of(h), POLLIN, wait_ms);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  for (;;) {
    ssize_t r = recv(fd_of(h), buf, n, MSG_DONTWAIT);
    if (r > 0) return static_cast<long>(r);
    if (r == 0) return -1;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
}

int net_write(NetHandle h, const uint8_t* buf, size_t n) {
  if (h == NET_INVALID) return -1;
  const uint32_t start = clk_tick_ms();
  while (n > 0) {
    // MSG_NOSIGNAL: a peer that went away is an error here, not a SIGPIPE.
    ssize_t w = send(fd_of(h), buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) {
      buf += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    const uint32_t waited = clk_tick_ms() - start;
    if (waited >= WRITE_WAIT_MS) return -1;
    if (wait_for(fd_of(h), POLLOUT, WRITE_WAIT_MS - waited) < 0) return -1;
  }
  return 0;
}

long net_send(NetHandle h, const uint8_t* buf, size_t n) {
  if (h == NET_INVALID) return -1;
  for (;;) {
    ssize_t w = send(fd_of(h), buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w >= 0) return static_cast<long>(w);
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
}

void net_close(NetHandle h) {
  if (h != NET_INVALID) close(fd_of(h));
}
