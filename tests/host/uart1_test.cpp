// USART1's endpoints: the option's text, the output file (created or emptied
// when the run starts, refused where it cannot be written), and the TCP
// listener with a loopback client: bytes both ways, a client that leaves
// and one that comes back, bytes without a client lost.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "console/memcon.h"
#include "host/uart1.h"
#include "mcu/io.h"
#include "tests/support/hexfile.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

struct SpecRow {
  const char* name;
  std::string text;
  int result;
  int kind;
  uint16_t port;
  std::string error;  // the start of the message
};

void PrintTo(const SpecRow& row, std::ostream* os) { *os << row.name; }

class Uart1Choice_ : public ::testing::TestWithParam<SpecRow> {};

TEST_P(Uart1Choice_, ReadsTheOption) {
  memcon_reset(false);
  const SpecRow& row = GetParam();
  Uart1Choice choice{};
  EXPECT_EQ(uart1_parse(row.text.c_str(), &choice), row.result);
  EXPECT_EQ(choice.kind, row.kind);
  EXPECT_EQ(choice.port, row.port);
  const std::string err = memcon_take_err();
  EXPECT_EQ(err.substr(0, row.error.size()), row.error) << err;
  if (row.error.empty()) {
    EXPECT_EQ(err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Host, Uart1Choice_,
    ::testing::Values(
        SpecRow{"tcp", "tcp:4000", 0, UART1_TCP, 4000, ""},
        SpecRow{"tcp_max", "tcp:65535", 0, UART1_TCP, 65535, ""},
        SpecRow{"tcp_zero", "tcp:0", 1, UART1_NONE, 0, "--uart1 tcp:0: the port must be a number from 1 to 65535.\n"},
        SpecRow{"tcp_big", "tcp:65536", 1, UART1_NONE, 0, "--uart1 tcp:65536: the port must be"},
        SpecRow{"tcp_empty", "tcp:", 1, UART1_NONE, 0, "--uart1 tcp:: the port must be"},
        SpecRow{"tcp_sign", "tcp:+80", 1, UART1_NONE, 0, "--uart1 tcp:+80: the port must be"},
        SpecRow{"empty", "", 1, UART1_NONE, 0, "--uart1 needs tcp:PORT or a file name.\n"},
        SpecRow{"file", temp_dir() + "/out1.txt", 0, UART1_FILE, 0, ""},
        SpecRow{"directory", temp_dir(), 1, UART1_NONE, 0, "Can't write the USART1 output file " + temp_dir() + ": it is a directory\n"},
        SpecRow{"missing_folder", temp_dir() + "/none/out.txt", 1, UART1_NONE, 0,
                "Can't write the USART1 output file " + temp_dir() + "/none/out.txt: its folder " + temp_dir() +
                    "/none does not exist\n"}),
    [](const ::testing::TestParamInfo<SpecRow>& p) { return std::string(p.param.name); });

TEST(Uart1, FileGetsWhatTheFirmwareSendsAndIsEmptiedAtStart) {
  memcon_reset(false);
  const std::string path = temp_file("uart1.txt", "an older run's text\n");
  Uart1Choice choice{};
  ASSERT_EQ(uart1_parse(path.c_str(), &choice), 0);
  EXPECT_EQ(file_text(path), "an older run's text\n") << "checking the path leaves the file as it is";
  ASSERT_EQ(uart1_open(choice), 0);
  ASSERT_NE(serial_host[1].tx, nullptr);
  EXPECT_EQ(serial_host[1].rx_ready, nullptr) << "nothing is received from a file";
  for (char c : std::string("hello\n\x00\xff", 8)) serial_host[1].tx(static_cast<uint8_t>(c));
  EXPECT_EQ(file_text(path), "hello\n") << "a whole line reaches the file at once";
  uart1_close();
  EXPECT_EQ(file_text(path), std::string("hello\n\x00\xff", 8));
  EXPECT_EQ(serial_host[1].tx, nullptr);
  EXPECT_EQ(memcon_take_err(), "");
}

#ifndef _WIN32

// A port that was free a moment ago.
uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

int connect_to(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What arrives within timeout_ms, up to want bytes.
std::string receive(int fd, size_t want, int timeout_ms = 2000) {
  std::string got;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) break;
    char buf[256];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The USART's side: polls the way its receiver does, with the wall clock
// moving on, until a byte is there or the tries run out.
int wait_rx(int tries = 2000) {
  for (int k = 0; k < tries; ++k) {
    memcon_advance(1);
    const int b = serial_host[1].rx_ready();
    if (b >= 0) return b;
    usleep(500);
  }
  return -1;
}

std::string take_rx(size_t n) {
  std::string s;
  while (s.size() < n) {
    const int b = wait_rx();
    if (b < 0) break;
    s += static_cast<char>(b);
    serial_host[1].rx_take();
  }
  return s;
}

void send_tx(const std::string& bytes) {
  for (char c : bytes) serial_host[1].tx(static_cast<uint8_t>(c));
}

class Uart1Tcp : public ::testing::Test {
 protected:
  void SetUp() override {
    memcon_reset(false);
    port = free_port();
    ASSERT_EQ(uart1_open(Uart1Choice{UART1_TCP, port, nullptr}), 0);
    EXPECT_EQ(memcon_take_err(), "USART1 on 127.0.0.1:" + std::to_string(port) + "\n");
  }
  void TearDown() override { uart1_close(); }
  uint16_t port = 0;
};

TEST_F(Uart1Tcp, BytesBothWays) {
  send_tx("lost");  // nobody listens yet
  EXPECT_EQ(uart1_dropped(), 4u);
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(wait_rx(20), -1) << "nothing was sent";
  ASSERT_EQ(send(fd, "AT\r\x00\xff", 5, 0), 5);
  EXPECT_EQ(take_rx(5), std::string("AT\r\x00\xff", 5));
  EXPECT_EQ(serial_host[1].rx_ready(), -1);
  send_tx(std::string("OK\r\n\x00", 5));
  EXPECT_EQ(receive(fd, 5), std::string("OK\r\n\x00", 5));
  EXPECT_EQ(uart1_dropped(), 4u);
  close(fd);
}

TEST_F(Uart1Tcp, AClientThatLeavesCanComeBack) {
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, "1", 1, 0), 1);
  EXPECT_EQ(take_rx(1), "1");
  close(fd);
  // The next poll sees the end; the listener takes the next client.
  EXPECT_EQ(wait_rx(20), -1);
  fd = connect_to(port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, "2", 1, 0), 1);
  EXPECT_EQ(take_rx(1), "2");
  send_tx("back");
  EXPECT_EQ(receive(fd, 4), "back");
  close(fd);
}

TEST_F(Uart1Tcp, ManyBytesArriveInOrder) {
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  std::string all;
  for (int k = 0; k < 20000; ++k) all += static_cast<char>('A' + k % 26);
  ASSERT_EQ(send(fd, all.data(), all.size(), 0), static_cast<ssize_t>(all.size()));
  EXPECT_EQ(take_rx(all.size()), all) << "reading pauses while the USART's buffer is full";
  send_tx(all);
  EXPECT_EQ(receive(fd, all.size()), all);
  close(fd);
}

TEST(Uart1, PortInUseIsAnError) {
  memcon_reset(false);
  const uint16_t port = free_port();
  ASSERT_EQ(uart1_open(Uart1Choice{UART1_TCP, port, nullptr}), 0);
  memcon_take_err();
  const int fd = connect_to(port);
  EXPECT_GE(fd, 0);
  // A second listener on the same port: what a second corvane would meet.
  const int other = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(other);
  uart1_close();
  if (fd >= 0) close(fd);
  // Now the port is ours in this process: a listener on it fails.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  EXPECT_EQ(uart1_open(Uart1Choice{UART1_TCP, port, nullptr}), 1);
  EXPECT_EQ(memcon_take_err().rfind("Can't listen for USART1 on 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u);
  EXPECT_EQ(serial_host[1].tx, nullptr);
  close(holder);
}

#endif

}  // namespace
