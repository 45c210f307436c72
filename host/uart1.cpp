#include "host/uart1.h"

#include <cstring>
#include <string>

#include "console/file.h"
#include "console/net.h"
#include "console/platform.h"
#include "mcu/io.h"

namespace {

int kind = UART1_NONE;
OutFile* file = nullptr;
NetHandle listener = NET_INVALID;
NetHandle client = NET_INVALID;
uint16_t listen_port = 0;

// Received bytes not yet taken by the USART, and sent bytes that the socket
// did not take yet. Both stay bounded: reading stops while rx is full (TCP
// holds the rest back), and tx drops what does not fit.
constexpr size_t RX_MAX = 4096;
constexpr size_t TX_MAX = 1 << 16;
std::string rx;
size_t rx_head = 0;
std::string tx;
uint64_t dropped = 0;
uint32_t last_poll = 0;
bool polled_once = false;

void drop_client() {
  net_close(client);
  client = NET_INVALID;
  tx.clear();
}

void send_pending() {
  if (client == NET_INVALID || tx.empty()) return;
  const long n = net_send(client, reinterpret_cast<const uint8_t*>(tx.data()), tx.size());
  if (n < 0) {
    drop_client();
    return;
  }
  tx.erase(0, static_cast<size_t>(n));
}

// Accepts a waiting client, reads what it sent and sends what waits; at
// most once per millisecond, however often the USART asks.
void poll_socket() {
  const uint32_t now = clk_tick_ms();
  if (polled_once && now == last_poll) return;
  polled_once = true;
  last_poll = now;
  if (client == NET_INVALID) {
    client = net_accept(listener, 0);
    if (client == NET_INVALID) return;
    rx.clear();
    rx_head = 0;
  }
  if (rx_head == rx.size()) {
    rx.clear();
    rx_head = 0;
  }
  if (rx.size() < RX_MAX) {
    uint8_t buf[RX_MAX];
    const long n = net_read(client, buf, RX_MAX - rx.size(), 0);
    if (n < 0) {
      drop_client();
      return;
    }
    rx.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  send_pending();
}

// The receiver that waits with no event posted hears of a byte that came.
void poll_and_wake() {
  const bool had = rx_head < rx.size();
  poll_socket();
  if (!had && rx_head < rx.size() && serial_rx_wake[1] != nullptr) serial_rx_wake[1]();
}

void tcp_tx(uint8_t byte) {
  if (client == NET_INVALID) poll_socket();
  if (client == NET_INVALID) {
    ++dropped;
    return;
  }
  if (tx.size() >= TX_MAX) {
    ++dropped;
    io_warn_once(&tx, "USART1: the client on 127.0.0.1:%u does not read; bytes are lost\n", listen_port);
    return;
  }
  tx += static_cast<char>(byte);
  send_pending();
}

int tcp_rx_ready() {
  if (rx_head == rx.size()) poll_socket();
  return rx_head < rx.size() ? static_cast<uint8_t>(rx[rx_head]) : -1;
}

void tcp_rx_take() {
  if (rx_head < rx.size()) ++rx_head;
}

void file_tx(uint8_t byte) {
  const char c = static_cast<char>(byte);
  file_write(file, &c, 1);
  // A line at a time reaches the file, for a reader that follows it.
  if (c == '\n') file_flush(file);
}

// "1".."65535", decimal digits only.
bool parse_port(const char* text, uint16_t* port) {
  uint32_t v = 0;
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint32_t>(*p - '0');
    if (v > 65535) return false;
  }
  *port = static_cast<uint16_t>(v);
  return v != 0;
}

}  // namespace

int uart1_parse(const char* text, Uart1Choice* choice) {
  *choice = Uart1Choice{UART1_NONE, 0, nullptr};
  if (text == nullptr || *text == '\0') {
    err_printf("--uart1 needs tcp:PORT or a file name.\n");
    return 1;
  }
  if (std::strncmp(text, "tcp:", 4) == 0) {
    if (!parse_port(text + 4, &choice->port)) {
      err_printf("--uart1 %s: the port must be a number from 1 to 65535.\n", file_shown(text).c_str());
      return 1;
    }
    choice->kind = UART1_TCP;
    return 0;
  }
  if (file_check_writable(text, "USART1 output file") != 0) return 1;
  choice->kind = UART1_FILE;
  choice->path = text;
  return 0;
}

int uart1_open(const Uart1Choice& choice) {
  uart1_close();
  dropped = 0;
  if (choice.kind == UART1_FILE) {
    file = file_create(choice.path, "USART1 output file");
    if (file == nullptr) return 1;
    kind = UART1_FILE;
    // Nothing can arrive: no receive side, so a receiver never waits for one.
    serial_host[1] = SerialHost{file_tx, nullptr, nullptr};
    return 0;
  }
  if (choice.kind == UART1_TCP) {
    if (net_listen_as(choice.port, "USART1", &listener) != 0) return 1;
    kind = UART1_TCP;
    listen_port = choice.port;
    polled_once = false;
    err_printf("USART1 on 127.0.0.1:%u\n", choice.port);
    serial_host[1] = SerialHost{tcp_tx, tcp_rx_ready, tcp_rx_take};
    return 0;
  }
  return 0;
}

void uart1_close() {
  if (kind == UART1_TCP) {
    send_pending();
    if (client != NET_INVALID && !tx.empty()) {
      // The last bytes of the run reach a client that reads.
      net_write(client, reinterpret_cast<const uint8_t*>(tx.data()), tx.size());
    }
    drop_client();
    net_close(listener);
    listener = NET_INVALID;
    rx.clear();
    rx_head = 0;
  }
  if (kind == UART1_FILE) {
    file_close(file);
    file = nullptr;
  }
  if (kind != UART1_NONE) serial_host[1] = SerialHost{};
  kind = UART1_NONE;
}

uint64_t uart1_dropped() { return dropped; }

void uart1_poll() {
  if (kind == UART1_TCP) poll_and_wake();
}
