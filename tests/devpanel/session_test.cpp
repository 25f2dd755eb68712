// The writing side of one link connection, on a real socket pair on 127.0.0.1 with buffers
// made small, its network thread run by the test: what the caller's thread writes itself
// and what goes through the panel's writer keep the stream framed.
#include "server/session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <thread>

namespace devpanel {
namespace {

constexpr int kSmallBuffer = 4096;

void setIntOption(int fd, int option, int value) {
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value), 0);
}

// The computer's end reads the panel's unmasked frames by hand, byte for byte. A broken
// stream may leave it waiting for bytes that never come: each wait has a bound far beyond
// any real one, so such a read fails instead of holding the suite.
bool readExactly(int fd, void* to, size_t n) {
  auto* p = static_cast<char*>(to);
  while (n > 0) {
    pollfd w{fd, POLLIN, 0};
    if (::poll(&w, 1, 10000) != 1) return false;
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

struct Frame {
  int opcode = -1;
  std::string payload;
};

std::optional<Frame> readFrame(int fd) {
  unsigned char head[2];
  if (!readExactly(fd, head, 2)) return std::nullopt;
  uint64_t size = head[1] & 0x7f;
  if (size >= 126) {
    unsigned char ext[8];
    const size_t n = size == 126 ? 2 : 8;
    if (!readExactly(fd, ext, n)) return std::nullopt;
    size = 0;
    for (size_t i = 0; i < n; i++) size = size << 8 | ext[i];
  }
  Frame f{head[0] & 0x0f, std::string(size, '\0')};
  if (!readExactly(fd, f.payload.data(), f.payload.size())) return std::nullopt;
  return f;
}

TEST(SessionWrites, AMessageOfThePanelsOwnWaitsForTheRestOfAFrameWrittenInPart) {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket computer(ioc);
  computer.open(tcp::v4());
  setIntOption(computer.native_handle(), SO_RCVBUF, kSmallBuffer);
  computer.connect(acceptor.local_endpoint());
  tcp::socket panelEnd = acceptor.accept();
  setIntOption(panelEnd.native_handle(), SO_SNDBUF, kSmallBuffer);

  asio::write(computer, asio::buffer(std::string("GET /ws/pc HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                 "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                 "Sec-WebSocket-Version: 13\r\n\r\n")));
  auto session = std::make_shared<SessionT<beast::tcp_stream>>(
      "tok", beast::tcp_stream(std::move(panelEnd)), ioc);
  session->ws.accept();
  std::string answer;
  asio::read_until(computer, asio::dynamic_buffer(answer), "\r\n\r\n");
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 101")) << answer;
  session->AllowDirect();

  // Far more than the two buffers hold, still small enough to leave from this thread.
  const std::string request(60000, 'r');
  session->Send(Outgoing{Outgoing::kText, request, 0, 0});
  ASSERT_EQ(session->Unsent(), 1u) << "the socket took it whole: nothing is left to cut into";
  // As the network thread answers the computer's hello while that rest waits for it.
  session->Enqueue(Outgoing{Outgoing::kText, R"({"t":"welcome"})", 0, 0});

  std::thread network([&] { ioc.run(); });
  const std::optional<Frame> first = readFrame(computer.native_handle());
  const std::optional<Frame> second = readFrame(computer.native_handle());
  session->CloseNow();
  network.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->opcode, 1);
  EXPECT_EQ(first->payload.size(), request.size());
  EXPECT_EQ(first->payload.find_first_not_of('r'), std::string::npos) << "another frame inside";
  ASSERT_TRUE(second);
  EXPECT_EQ(second->opcode, 1);
  EXPECT_EQ(second->payload, R"({"t":"welcome"})");
}

}  // namespace
}  // namespace devpanel
