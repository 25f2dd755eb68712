// WebSocket connections to the development panel: the handshake, messages, the read limit, and
// how a connection ends (close frames, dropped connections).
#include "net/transport.h"

#include <gtest/gtest.h>

#include <thread>

#include "net_fixture.h"

namespace zelk::testing {

using namespace std::chrono_literals;

namespace {

TEST_F(NetTest, WebSocketExchangesMessagesWithTheCallersHeaders) {
  auto& p = start();
  auto t = NewTransport(false);
  auto c = greeted(*t);
  ASSERT_TRUE(c);
  auto hs = p.Requests("/ws/pc");
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].Header("Authorization"), "Bearer tok");
  EXPECT_EQ(hs[0].Header("User-Agent"), "ZELKPC/0.3.6");
  EXPECT_EQ(hs[0].Header("Sec-WebSocket-Protocol"), "");
  EXPECT_EQ(hs[0].Header("Sec-WebSocket-Extensions"), "");
  ASSERT_TRUE(p.WaitHello("tok", 2s));

  auto id = p.SendRequest("tok", "ls", Json{{"path", "~"}});
  ASSERT_TRUE(id.has_value());
  auto m = c->Read();
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  auto req = Json::parse(*m);
  EXPECT_EQ(req["op"], "ls");
  EXPECT_EQ(req["id"], *id);
  ASSERT_TRUE(c->Write(DumpJson(Json{{"t", "res"}, {"id", *id}, {"ok", true}}), 2s));
  auto reply = p.WaitReply(*id, 2s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["ok"], true);
}

TEST_F(NetTest, RefusedHandshakeReportsTheStatus) {
  auto& p = start();
  auto t = NewTransport(false);
  auto r = dial(*t, "unknown");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().httpStatus, 401);
  p.AddToken("tok");
  for (int status : {401, 403, 500}) {
    devpanel::LinkScript s;
    s.handshakeStatus = status;
    p.SetLinkScript(s);
    auto r2 = dial(*t, "tok");
    ASSERT_FALSE(r2.has_value());
    EXPECT_EQ(r2.error().httpStatus, status);
  }
  // No server at all: no status.
  panel->Stop();
  auto r3 = dial(*t, "tok");
  ASSERT_FALSE(r3.has_value());
  EXPECT_EQ(r3.error().httpStatus, 0);
}

TEST_F(NetTest, HandshakeLimitAndContext) {
  auto& p = start();
  p.AddToken("tok");
  devpanel::LinkScript s;
  s.stallHandshake = true;
  p.SetLinkScript(s);
  auto t = NewTransport(false);
  auto t0 = Clock::now();
  auto r = dial(*t, "tok", 300ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().error.Text(), "время ожидания истекло");
  EXPECT_LT(Clock::now() - t0, 3s);

  auto ctx = Context::WithCancel(Context::Background());
  std::thread canceler([&] {
    std::this_thread::sleep_for(150ms);
    ctx->Cancel();
  });
  auto r2 = WsDial(*t, ctx, wsUrl(), {}, 30s);
  canceler.join();
  ASSERT_FALSE(r2.has_value());
  EXPECT_TRUE(r2.error().error.Is(errCanceled));
}

TEST_F(NetTest, ReadLimitIs64MiB) {
  auto& p = start();
  auto t = NewTransport(false);
  auto c = greeted(*t);
  ASSERT_TRUE(c);
  constexpr uint64_t k64 = 64ull << 20;
  ASSERT_TRUE(p.SendPadded("tok", k64));
  auto m = c->Read();
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->size(), k64);
  ASSERT_TRUE(p.SendPadded("tok", k64 + 1));
  auto m2 = c->Read();
  ASSERT_FALSE(m2.has_value());
  EXPECT_EQ(m2.error().Text(), "websocket: сообщение больше 67108864 байт");
  // Ended at once: no close frame, so no waiting for a peer that may never answer one.
  ASSERT_TRUE(p.WaitDisconnected("tok", 10s));
  EXPECT_TRUE(p.ClosesReceived().empty());
}

TEST_F(NetTest, SetReadLimitLowersIt) {
  auto& p = start();
  auto t = NewTransport(false);
  auto c = greeted(*t);
  ASSERT_TRUE(c);
  c->SetReadLimit(100);
  ASSERT_TRUE(p.SendPadded("tok", 100));
  EXPECT_TRUE(c->Read().has_value());
  ASSERT_TRUE(p.SendPadded("tok", 101));
  EXPECT_FALSE(c->Read().has_value());
}

// A binary message, small or over a frame of the reader's, is refused on its own and the
// connection reads on: the text message after it comes whole.
TEST_F(NetTest, BinaryMessageIsRefusedAndTheConnectionGoesOn) {
  auto& p = start();
  auto t = NewTransport(false);
  auto c = greeted(*t);
  ASSERT_TRUE(c);
  for (size_t size : {size_t{0}, size_t{41}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(p.SendBinary("tok", std::string(size, '{')));
    ASSERT_TRUE(p.SendRaw("tok", R"({"t":"after"})"));
    auto binary = c->Read();
    ASSERT_FALSE(binary.has_value());
    EXPECT_TRUE(binary.error().Is(errBinaryMessage)) << binary.error().Text();
    auto text = c->Read();
    ASSERT_TRUE(text.has_value()) << text.error().Text();
    EXPECT_EQ(*text, R"({"t":"after"})");
  }
  EXPECT_TRUE(c->Write(R"({"t":"ping"})", 2s));
}

// The close frame decides, however the closing handshake after it goes.
TEST_F(NetTest, CloseFrameCodeAndReason) {
  auto& p = start();
  auto t = NewTransport(false);
  const devpanel::CloseEnd ends[] = {devpanel::CloseEnd::kHandshake, devpanel::CloseEnd::kCutTcp,
                                     devpanel::CloseEnd::kReset};
  for (auto end : ends) {
    SCOPED_TRACE(static_cast<int>(end));
    auto c = greeted(*t);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->CloseCode(), 0);
    ASSERT_TRUE(p.CloseLink("tok", 4409, "открыт в другом месте", end));
    auto r = c->Read();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "websocket: close 4409 открыт в другом месте");
    EXPECT_EQ(c->CloseCode(), 4409);
    EXPECT_EQ(c->CloseReason(), "открыт в другом месте");
    EXPECT_FALSE(c->Read().has_value());
    EXPECT_FALSE(c->Write("{}", 1s).has_value());
    ASSERT_TRUE(p.WaitDisconnected("tok", 10s));
  }
}

TEST_F(NetTest, DroppedConnectionsEndRead) {
  auto& p = start();
  auto t = NewTransport(false);
  for (bool midMessage : {false, true}) {
    auto c = greeted(*t);
    ASSERT_TRUE(c);
    ASSERT_TRUE(midMessage ? p.DropMidMessage("tok", 100000) : p.Drop("tok"));
    auto r = c->Read();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(c->CloseCode(), 0);
    ASSERT_TRUE(p.WaitDisconnected("tok", 2s));
  }
}

// A Read blocked on one thread and Writes blocked on others (the peer reads nothing: one
// write goes out, the rest wait their turn) all end promptly when another thread closes
// the connection.

}  // namespace
}  // namespace zelk::testing
