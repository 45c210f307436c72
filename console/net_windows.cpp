// Loopback TCP on Winsock. Sockets are non-blocking and waits go through
// select, so that no call can hang the simulation.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "console/net.h"
#include "console/platform.h"

namespace {

constexpr uint32_t WRITE_WAIT_MS = 5000;

SOCKET sock_of(NetHandle h) { return static_cast<SOCKET>(h); }

bool winsock_ready() {
  static const bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

// 1 when s becomes ready within wait_ms, 0 when not, -1 on error.
int wait_for(SOCKET s, bool writing, uint32_t wait_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{static_cast<long>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000};
  const int r = select(0, writing ? nullptr : &set, writing ? &set : nullptr, nullptr, &tv);
  if (r == SOCKET_ERROR) return -1;
  return r > 0 ? 1 : 0;
}

void set_nonblocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

}  // namespace

int net_listen(uint16_t port, NetHandle* listener) { return net_listen_as(port, "gdb", listener); }

int net_listen_as(uint16_t port, const char* purpose, NetHandle* listener) {
  *listener = NET_INVALID;
  if (!winsock_ready()) {
    err_printf("Can't open a socket for %s: Winsock did not start\n", purpose);
    return 2;
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    err_printf("Can't open a socket for %s: error %d\n", purpose, WSAGetLastError());
    return 2;
  }
  // Exclusive use: on Windows SO_REUSEADDR would let another program bind
  // the same port beside us.
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  set_nonblocking(s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 1) != 0) {
    const int e = WSAGetLastError();
    closesocket(s);
    // A port held exclusively by another socket answers WSAEACCES.
    if (e == WSAEADDRINUSE || e == WSAEACCES) {
      err_printf("Can't listen for %s on 127.0.0.1:%u: Address already in use\n", purpose, port);
      return 1;
    }
    err_printf("Can't listen for %s on 127.0.0.1:%u: error %d\n", purpose, port, e);
    return 2;
  }
  *listener = static_cast<NetHandle>(s);
  return 0;
}

NetHandle net_accept(NetHandle listener, uint32_t wait_ms) {
  if (listener == NET_INVALID || wait_for(sock_of(listener), false, wait_ms) <= 0) return NET_INVALID;
  SOCKET s = accept(sock_of(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return NET_INVALID;
  set_nonblocking(s);
  // Packets are small and each waits for its answer: no coalescing delay.
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<NetHandle>(s);
}

long net_read(NetHandle h, uint8_t* buf, size_t n, uint32_t wait_ms) {
  if (h == NET_INVALID) return -1;
  if (n == 0) return 0;
  const int ready = wait_for(sock_of(h), false, wait_ms);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  const int want = n > INT_MAX ? INT_MAX : static_cast<int>(n);
  const int r = recv(sock_of(h), reinterpret_cast<char*>(buf), want, 0);
  if (r > 0) return r;
  if (r == 0) return -1;
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

int net_write(NetHandle h, const uint8_t* buf, size_t n) {
  if (h == NET_INVALID) return -1;
  const uint32_t start = clk_tick_ms();
  while (n > 0) {
    const int chunk = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    const int w = send(sock_of(h), reinterpret_cast<const char*>(buf), chunk, 0);
    if (w > 0) {
      buf += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    const uint32_t waited = clk_tick_ms() - start;
    if (waited >= WRITE_WAIT_MS) return -1;
    if (wait_for(sock_of(h), true, WRITE_WAIT_MS - waited) < 0) return -1;
  }
  return 0;
}

long net_send(NetHandle h, const uint8_t* buf, size_t n) {
  if (h == NET_INVALID) return -1;
  const int chunk = n > INT_MAX ? INT_MAX : static_cast<int>(n);
  const int w = send(sock_of(h), reinterpret_cast<const char*>(buf), chunk, 0);
  if (w >= 0) return w;
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

void net_close(NetHandle h) {
  if (h != NET_INVALID) closesocket(sock_of(h));
}
