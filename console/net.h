// Loopback TCP for the debugger server and USART1's endpoint: one listening
// socket bound to 127.0.0.1 and the connections it accepts. Every call returns at once or
// after the wait it is given (net_write: a few seconds at most). A handle
// is the host's socket as an integer wide enough for any (a descriptor, or a
// SOCKET); NET_INVALID (-1) is none. Writing to a peer that is gone is an
// error return, never a signal.
#pragma once
#include <cstddef>
#include <cstdint>

using NetHandle = intptr_t;
constexpr NetHandle NET_INVALID = -1;

// Listens on 127.0.0.1:port (1..65535) for one client. 0 on success; 1 when
// the port is in use, 2 for any other failure, with a message on standard error.
int net_listen(uint16_t port, NetHandle* listener);
// The same for another user of the port: its messages say "for <purpose>".
int net_listen_as(uint16_t port, const char* purpose, NetHandle* listener);
// Waits up to wait_ms for a client; its handle, or NET_INVALID when none came.
NetHandle net_accept(NetHandle listener, uint32_t wait_ms);
// Waits up to wait_ms for bytes and reads at most n of them. Returns how many
// (1..n), 0 when none arrived, -1 when the peer closed or the link failed.
long net_read(NetHandle h, uint8_t* buf, size_t n, uint32_t wait_ms);
// Sends all n bytes, waiting while the peer does not take them, but not for
// more than a few seconds in all. 0 on success, -1 on failure.
int net_write(NetHandle h, const uint8_t* buf, size_t n);
// Sends what the connection takes now without waiting: how many bytes (0..n,
// 0 when its buffers are full), -1 when the peer closed or the link failed.
long net_send(NetHandle h, const uint8_t* buf, size_t n);
// Closes a listener or a connection; NET_INVALID is ignored.
void net_close(NetHandle h);
