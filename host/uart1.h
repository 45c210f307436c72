// USART1's side on the host (--uart1), set into serial_host[1]:
//   tcp:PORT  a listener on 127.0.0.1:PORT, like a USB serial adapter: one
//             client at a time, bytes both ways; a client that leaves can
//             come back (or another one comes). Bytes sent while no client
//             is connected are lost, as on a cable that hangs free.
//   FILE      what the firmware sends, written to FILE (created, or emptied
//             when the run starts, as a shell's '>'). Nothing is received.
// Nothing blocks the simulation: the sockets are polled at most once per
// millisecond of wall time, from the USART's own calls and uart1_poll.
#pragma once
#include <cstdint>

enum Uart1Kind : int { UART1_NONE, UART1_TCP, UART1_FILE };

struct Uart1Choice {
  int kind;
  uint16_t port;
  const char* path;  // the option's own text, which outlives the run
};

// Reads the option's text and checks it before the run: a port of 1-65535,
// a file that can be written (not a directory, in a folder that exists). 0,
// or 1 after a message.
int uart1_parse(const char* text, Uart1Choice* choice);
// Opens the endpoint and sets serial_host[1]; 0, or 1 after a message (the
// port is in use, the file cannot be created).
int uart1_open(const Uart1Choice& choice);
// Sends what waits, closes everything and clears serial_host[1].
void uart1_close();
// Between instructions, often: at most once per millisecond of wall time
// the socket is read (and a client taken), and a receiver that waits hears
// of a byte that came (serial_rx_wake[1]).
void uart1_poll();
// Bytes that the firmware sent and the host could not deliver (no client,
// a full queue), for the totals of a test.
uint64_t uart1_dropped();
