// The transport against the development panel and a CONNECT proxy, all on 127.0.0.1.
#include "net/transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/thread_annotations.h"
#include "connect_proxy.h"
#include "devpanel.h"
#include "net/dial.h"
#include "net/proxy.h"
#include "scoped_env.h"
#include "temp_home.h"

namespace zelk {
namespace {

using devpanel::Panel;
using testing::ScopedEnv;

class NetTest : public ::testing::Test {
 protected:
  void TearDown() override { panel.reset(); }

  Panel& start(devpanel::Options opt = {}) {
    auto p = Panel::Start(opt);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().Text());
    panel = std::move(*p);
    return *panel;
  }

  std::string wsUrl() const {
    std::string u = panel->Url();
    return (u.starts_with("https") ? "wss" : "ws") + u.substr(u.find(':')) + "/ws/pc";
  }

  std::expected<std::unique_ptr<WsConn>, WsDialFailure> dial(Transport& t, const std::string& token,
                                                             Duration limit = 5s) {
    return WsDial(t, Context::Background(), wsUrl(),
                  {{"Authorization", "Bearer " + token}, {"User-Agent", "ZELKPC/0.3.6"}}, limit);
  }

  // A link to a panel that never reads nor writes on it: writes pile up in the socket.
  std::expected<std::unique_ptr<WsConn>, WsDialFailure> silentLink(Transport& t) {
    panel->AddToken("tok");
    devpanel::LinkScript s;
    s.silent = true;
    panel->SetLinkScript(s);
    return dial(t, "tok");
  }

  // A link that said hello and read its welcome.
  std::unique_ptr<WsConn> greeted(Transport& t, const std::string& token = "tok") {
    panel->AddToken(token);
    auto c = dial(t, token);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().error.Text());
    if (!c) return nullptr;
    EXPECT_TRUE((*c)->Write(R"({"t":"hello"})", 5s));
    auto w = (*c)->Read();
    EXPECT_TRUE(w.has_value());
    return std::move(*c);
  }

  // Its proxy variables are cleared too: the tests choose their proxies.
  testing::TempHome home_;
  std::unique_ptr<Panel> panel;
};

HttpRequest post(const std::string& url, const std::string& body) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"Content-Type", "application/json"}, {"User-Agent", "ZELKPC/0.3.6"}};
  r.body = body;
  return r;
}

TEST_F(NetTest, HttpPostOverPlainHttp) {
  auto& p = start();
  auto t = NewTransport(false);
  auto r = HttpDo(*t, Context::Background(), post(p.Url() + "/api/pcs/pair/start", "{}"), 5s);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  auto j = Json::parse(r->body);
  EXPECT_TRUE(j["ok"].get<bool>());
  auto rec = p.Requests("/api/pcs/pair/start");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].Header("User-Agent"), "ZELKPC/0.3.6");
  EXPECT_EQ(rec[0].Header("Host"), p.Url().substr(7));
  EXPECT_EQ(rec[0].body, "{}");
}

TEST_F(NetTest, HttpsVerifiesUnlessInsecure) {
  devpanel::Options o;
  o.https = true;
  auto& p = start(o);
  auto req = post(p.Url() + "/api/pcs/pair/start", "{}");

  auto secure = HttpDo(*NewTransport(false), Context::Background(), req, 5s);
  ASSERT_FALSE(secure.has_value());
  EXPECT_NE(secure.error().Text().find("certificate"), std::string::npos) << secure.error().Text();
  EXPECT_TRUE(p.Requests("/api/pcs/pair/start").empty());

  auto insecure = HttpDo(*NewTransport(true), Context::Background(), req, 5s);
  ASSERT_TRUE(insecure.has_value()) << insecure.error().Text();
  EXPECT_EQ(insecure->status, 200);
}

// With the panel's certificate trusted, the name still has to match: 127.0.0.1 and
// localhost are in it, another name reaching the same server is not.
TEST_F(NetTest, HttpsChecksTheHostName) {
  devpanel::Options o;
  o.https = true;
  auto& p = start(o);
  auto ca = home_.path() + "/ca.pem";
  std::ofstream(ca) << p.CertPem();
  ScopedEnv trust("SSL_CERT_FILE", ca);
  testing::ConnectProxy proxy;
  proxy.MapHost("other.test");
  ScopedEnv hp("HTTPS_PROXY", proxy.Url());

  auto t = NewTransport(false);
  std::string port = std::to_string(p.Port());
  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto r = HttpDo(*t, Context::Background(),
                    post("https://" + host + ":" + port + "/api/pcs/diag", "{}"), 5s);
    EXPECT_TRUE(r.has_value()) << host << ": " << r.error().Text();
  }
  auto bad = HttpDo(*t, Context::Background(),
                    post("https://other.test:" + port + "/api/pcs/diag", "{}"), 5s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Text().find("certificate"), std::string::npos) << bad.error().Text();
}

// The package arrives in pieces through the sink, never whole; the hook sees the status
// first. Content-Length and chunked bodies alike.
TEST_F(NetTest, BodyStreamsToSink) {
  auto& p = start();
  p.AddToken("tok");
  std::string pkg(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < pkg.size(); i++) pkg[i] = static_cast<char>(i * 7 + i / 3);
  p.SetUpdateBytes(pkg);
  for (bool chunked : {false, true}) {
    devpanel::UpdateScript s;
    s.chunked = chunked;
    p.SetUpdateScript(s);
    HttpRequest req;
    req.url = p.Url() + "/api/pcs/update";
    req.headers = {{"Authorization", "Bearer tok"}, {"User-Agent", "ZELKMac/0.3.6"}};
    std::string got;
    int pieces = 0, status = 0;
    auto r = HttpDo(
        *NewTransport(false), Context::Background(), req, 10s,
        [&](int st) -> Result<void> {
          status = st;
          EXPECT_TRUE(got.empty());
          return {};
        },
        [&](std::string_view piece) -> Result<void> {
          EXPECT_LE(piece.size(), 1u << 20);
          got.append(piece);
          pieces++;
          return {};
        });
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body.empty());
    EXPECT_GT(pieces, 1);
    EXPECT_TRUE(got == pkg) << "chunked=" << chunked << " size " << got.size();
  }
}

TEST_F(NetTest, BodyCutShortIsAnError) {
  auto& p = start();
  p.AddToken("tok");
  p.SetUpdateBytes(std::string(500000, 'z'));
  for (bool chunked : {false, true}) {
    devpanel::UpdateScript s;
    s.chunked = chunked;
    s.cutAfter = 300000;
    p.SetUpdateScript(s);
    HttpRequest req;
    req.url = p.Url() + "/api/pcs/update";
    req.headers = {{"Authorization", "Bearer tok"}};
    size_t got = 0;
    auto r = HttpDo(*NewTransport(false), Context::Background(), req, 10s, {},
                    [&](std::string_view piece) -> Result<void> {
                      got += piece.size();
                      return {};
                    });
    EXPECT_FALSE(r.has_value()) << "chunked=" << chunked;
    EXPECT_LE(got, 300000u);
  }
}

TEST_F(NetTest, HookAndSinkErrorsStopTheExchange) {
  auto& p = start();
  p.AddToken("tok");
  p.SetUpdateBytes(std::string(2'000'000, 'z'));
  HttpRequest req;
  req.url = p.Url() + "/api/pcs/update";
  req.headers = {{"Authorization", "Bearer tok"}};
  auto t = NewTransport(false);
  auto r = HttpDo(*t, Context::Background(), req, 10s,
                  [](int) -> Result<void> { return Fail("нет места"); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "нет места");
  int calls = 0;
  r = HttpDo(*t, Context::Background(), req, 10s, {}, [&](std::string_view) -> Result<void> {
    calls++;
    return Fail("диск полон");
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "диск полон");
  EXPECT_EQ(calls, 1);
}

// A listener that never answers: the TCP connection is taken by the backlog.
class BlackHole {
 public:
  BlackHole() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~BlackHole() { ::close(fd_); }
  std::string Url(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/x";
  }

 private:
  int fd_;
  uint16_t port_;
};

TEST_F(NetTest, LimitAndContextEndAnExchange) {
  BlackHole hole;
  auto t = NewTransport(false);
  HttpRequest req;
  req.url = hole.Url("http");

  auto t0 = Clock::now();
  auto r = HttpDo(*t, Context::Background(), req, 300ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "время ожидания истекло");
  EXPECT_LT(Clock::now() - t0, 3s);

  auto ctx = Context::WithCancel(Context::Background());
  std::thread canceler([&] {
    std::this_thread::sleep_for(150ms);
    ctx->Cancel();
  });
  t0 = Clock::now();
  r = HttpDo(*t, ctx, req, 30s);
  canceler.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errCanceled)) << r.error().Text();
  EXPECT_LT(Clock::now() - t0, 3s);

  // Already ended: no connection is tried.
  r = HttpDo(*t, ctx, req, 30s);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(errCanceled));

  // A TLS handshake that never gets an answer is bounded the same way.
  req.url = hole.Url("https");
  t0 = Clock::now();
  r = HttpDo(*t, Context::Background(), req, 300ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_LT(Clock::now() - t0, 3s);
}

TEST_F(NetTest, BadAddressesAndRefusedConnections) {
  auto t = NewTransport(false);
  for (std::string url : {"", "panel.example", "ftp://x/y", "http://"}) {
    HttpRequest req;
    req.url = url;
    auto r = HttpDo(*t, Context::Background(), req, 1s);
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error().Text(), "неверный адрес: " + url);
  }
  std::string closedPort;
  {
    BlackHole h;
    closedPort = h.Url("http");
  }
  HttpRequest req;
  req.url = closedPort;
  auto r = HttpDo(*t, Context::Background(), req, 2s);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("dial tcp 127.0.0.1:"), std::string::npos) << r.error().Text();
}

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
TEST_F(NetTest, CloseFromAnotherThreadEndsReadAndWrite) {
  start();
  auto t = NewTransport(false);
  auto c = silentLink(*t);
  ASSERT_TRUE(c.has_value());
  WsConn& conn = **c;
  constexpr int kWriters = 3;
  std::atomic<bool> readDone{false};
  std::atomic<int> writesDone{0};
  std::thread reader([&] {
    EXPECT_FALSE(conn.Read().has_value());
    readDone = true;
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; w++) {
    writers.emplace_back([&] {
      std::string big(8 << 20, 'x');
      Result<void> r;
      for (int i = 0; i < 100 && r; i++) r = conn.Write(big, 30s);
      writesDone++;
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), "websocket: соединение закрыто");
    });
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(readDone);
  EXPECT_EQ(writesDone, 0);
  auto t0 = Clock::now();
  std::thread closer([&] { conn.Close(); });
  reader.join();
  for (auto& w : writers) w.join();
  closer.join();
  EXPECT_LT(Clock::now() - t0, 2s);
  conn.Close();  // idempotent
  EXPECT_FALSE(conn.Read().has_value());
}

// Runs body(0) ... body(n-1) on threads of their own and joins them. A thread still
// running after `bound` may never return (a write whose completion was lost waits
// forever): the test then fails and the process ends instead of hanging.
void runOnThreads(int n, Duration bound, const std::function<void(int)>& body) {
  Mutex mu;
  CondVar cv;
  int running = n;
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++) {
    threads.emplace_back([&, i] {
      body(i);
      MutexLock l(mu);
      running--;
      cv.SignalAll();
    });
  }
  {
    MutexLock l(mu);
    auto deadline = Clock::now() + bound;
    while (running > 0 && cv.WaitUntil(mu, deadline)) {
    }
    if (running > 0) {
      ADD_FAILURE() << running << " of " << n << " threads still blocked after the bound";
      std::fflush(stdout);
      std::_Exit(1);
    }
  }
  for (auto& th : threads) th.join();
}

// The text of writer w's i-th message: letters of its own, in a size of its own (now and
// then half a megabyte, so that frames take many socket writes), so that a frame cut
// short or mixed with another shows.
std::string burstText(int w, int i) {
  size_t size = i % 25 == 24 ? (512u << 10) + i : (i * 7919 + w * 104729) % 65536;
  std::string x(size, '\0');
  for (size_t k = 0; k < size; k++) x[k] = static_cast<char>('a' + (w * 7 + i * 3 + k) % 26);
  return DumpJson(Json{{"t", "burst"}, {"w", w}, {"i", i}, {"x", x}});
}

// Writers on several threads at once, with no lock of their own: the panel receives every
// message whole, once, and each writer's messages in the order it wrote them.
TEST_F(NetTest, ConcurrentWritesArriveWholeAndOnce) {
  auto& p = start();
  auto t = NewTransport(false);
  auto c = greeted(*t);
  ASSERT_TRUE(c);
  constexpr int kWriters = 4, kEach = 150;
  std::atomic<int> failed{0};
  runOnThreads(kWriters, 60s, [&](int w) {
    for (int i = 0; i < kEach; i++) {
      if (!c->Write(burstText(w, i), 30s)) failed++;
    }
  });
  EXPECT_EQ(failed, 0);
  ASSERT_TRUE(p.WaitMessage("burst", 30s, kWriters * kEach));
  std::vector<int> next(kWriters, 0);
  for (const auto& m : p.Messages("burst")) {
    int w = m.msg["w"], i = m.msg["i"];
    ASSERT_TRUE(w >= 0 && w < kWriters) << w;
    EXPECT_EQ(i, next[w]) << "writer " << w;
    next[w] = i + 1;
    EXPECT_TRUE(m.raw == burstText(w, i)) << "writer " << w << " message " << i;
  }
  EXPECT_EQ(next, std::vector<int>(kWriters, kEach));
  EXPECT_EQ(p.Messages("").size(), 1u + kWriters * kEach);  // the hello, and nothing broken
  EXPECT_TRUE(p.WaitHello("tok", 1s));                      // still connected
}

// A message given in pieces arrives as one message, the pieces joined in order; a large
// one goes out in many buffer fills and a small one after it in one.
TEST_F(NetTest, PiecesGoOutAsOneMessage) {
  auto& p = start();
  auto t = NewTransport(false);
  auto c = greeted(*t);
  ASSERT_TRUE(c);
  const std::string big(3 << 20, 'q');
  const std::string head = R"({"t":"pieces","x":")", tail = R"("})";
  const std::vector<std::string_view> large = {head, "", big, tail}, small = {head, "", tail};
  ASSERT_TRUE(c->Write(large, 10s));
  ASSERT_TRUE(c->Write(small, 10s));
  auto first = p.WaitMessage("pieces", 10s, 1), second = p.WaitMessage("pieces", 10s, 2);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->raw == head + big + tail);
  EXPECT_EQ(second->raw, head + tail);
}

// Once the peer has closed (a close frame or a cut connection, as the reader sees it),
// every write fails at once.
TEST_F(NetTest, WritesAfterThePeerClosedFailAtOnce) {
  auto& p = start();
  auto t = NewTransport(false);
  const std::vector<std::pair<const char*, std::function<Result<void>()>>> closes = {
      {"close frame", [&] { return p.CloseLink("tok", 4409, "тест"); }},
      {"dropped", [&] { return p.Drop("tok"); }},
  };
  for (const auto& [how, close] : closes) {
    auto c = greeted(*t);
    ASSERT_TRUE(c);
    ASSERT_TRUE(close()) << how;
    EXPECT_FALSE(c->Read().has_value()) << how;
    auto t0 = Clock::now();
    for (int i = 0; i < 3; i++) EXPECT_FALSE(c->Write("{}", 30s).has_value()) << how;
    EXPECT_LT(Clock::now() - t0, 2s) << how;
  }
}

// A message that waits behind one that cannot go out (the peer reads nothing) gives up
// alone when its limit passes: the connection stays, until Close ends the stuck write.
TEST_F(NetTest, AWriteWaitingItsTurnTimesOutAlone) {
  start();
  auto t = NewTransport(false);
  auto c = silentLink(*t);
  ASSERT_TRUE(c.has_value());
  WsConn& conn = **c;
  Result<void> stuck;
  std::thread big([&] { stuck = conn.Write(std::string(64 << 20, 'x'), 60s); });
  // Small writes pass until the big one holds the line; the first that waits times out.
  Result<void> small;
  auto t0 = Clock::now();
  while (small && Clock::now() - t0 < 20s) small = conn.Write("{}", 1s);
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().Text(), "websocket: время записи истекло");
  auto again = conn.Write("{}", 1s);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "websocket: время записи истекло");  // not given up
  conn.Close();
  big.join();
  ASSERT_FALSE(stuck.has_value());
  EXPECT_EQ(stuck.error().Text(), "websocket: соединение закрыто");
}

TEST_F(NetTest, WriteLimitGivesUpTheConnection) {
  start();
  auto t = NewTransport(false);
  auto c = silentLink(*t);
  ASSERT_TRUE(c.has_value());
  std::string big(8 << 20, 'x');
  auto t0 = Clock::now();
  Result<void> r;
  for (int i = 0; i < 100 && r; i++) r = (*c)->Write(big, 300ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "websocket: время записи истекло");
  EXPECT_LT(Clock::now() - t0, 10s);
  EXPECT_FALSE((*c)->Write("{}", 1s).has_value());
}

TEST_F(NetTest, WssOverTls) {
  devpanel::Options o;
  o.https = true;
  auto& p = start(o);
  p.AddToken("tok");
  auto secure = dial(*NewTransport(false), "tok");
  ASSERT_FALSE(secure.has_value());
  EXPECT_EQ(secure.error().httpStatus, 0);
  auto t = NewTransport(true);
  auto c = greeted(*t);
  ASSERT_TRUE(c);
  ASSERT_TRUE(p.CloseLink("tok", 4401, "token revoked"));
  EXPECT_FALSE(c->Read().has_value());
  EXPECT_EQ(c->CloseCode(), 4401);
}

// ---- proxies

TEST_F(NetTest, HttpsAndWssGoThroughTheConnectTunnel) {
  devpanel::Options o;
  o.https = true;
  auto& p = start(o);
  p.AddToken("tok");
  testing::ConnectProxy proxy;
  ScopedEnv hp("HTTPS_PROXY", "http://user:p%40ss@127.0.0.1:" + std::to_string(proxy.Port()));
  ScopedEnv wrong("HTTP_PROXY", "http://127.0.0.1:1");  // not for tls
  auto t = NewTransport(true);
  auto r = HttpDo(*t, Context::Background(), post(p.Url() + "/api/pcs/diag", "{}"), 5s);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  auto c = greeted(*t);
  ASSERT_TRUE(c);
  std::string target = "CONNECT 127.0.0.1:" + std::to_string(p.Port());
  EXPECT_EQ(proxy.Targets(), (std::vector<std::string>{target, target}));
  // "user:p@ss" in base64.
  EXPECT_EQ(proxy.Authorizations()[0], "Basic dXNlcjpwQHNz");
}

TEST_F(NetTest, PlainHttpUsesTheAbsoluteFormAndWsTheTunnel) {
  auto& p = start();
  testing::ConnectProxy proxy;
  ScopedEnv hp("http_proxy", "127.0.0.1:" + std::to_string(proxy.Port()));  // no scheme
  ScopedEnv wrong("HTTPS_PROXY", "http://127.0.0.1:1");                     // not for plain
  auto t = NewTransport(false);
  auto r = HttpDo(*t, Context::Background(), post(p.Url() + "/api/pcs/pair/start?x=1", "{}"), 5s);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  auto c = greeted(*t);
  ASSERT_TRUE(c);
  std::string hostport = "127.0.0.1:" + std::to_string(p.Port());
  EXPECT_EQ(proxy.Targets(),
            (std::vector<std::string>{"POST http://" + hostport + "/api/pcs/pair/start?x=1",
                                      "CONNECT " + hostport}));
  EXPECT_EQ(p.Requests("/api/pcs/pair/start").size(), 1u);
}

TEST_F(NetTest, NoProxyBypassesTheProxy) {
  auto& p = start();
  p.AddToken("tok");
  testing::ConnectProxy proxy;
  ScopedEnv hp("HTTP_PROXY", proxy.Url());
  ScopedEnv np("NO_PROXY", "example.com, 127.0.0.1");
  auto t = NewTransport(false);
  auto r = HttpDo(*t, Context::Background(), post(p.Url() + "/api/pcs/diag", "{}"), 5s);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(greeted(*t));
  EXPECT_TRUE(proxy.Targets().empty());
}

TEST_F(NetTest, ProxyFailuresAreReported) {
  auto& p = start(devpanel::Options{.https = true});
  testing::ConnectProxy proxy;
  proxy.SetRefuse(407);
  ScopedEnv hp("HTTPS_PROXY", proxy.Url());
  auto r = HttpDo(*NewTransport(true), Context::Background(), post(p.Url() + "/x", "{}"), 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "прокси ответил 407");
  {
    ScopedEnv bad("HTTPS_PROXY", "socks5://127.0.0.1:1080");
    auto r2 = HttpDo(*NewTransport(true), Context::Background(), post(p.Url() + "/x", "{}"), 5s);
    ASSERT_FALSE(r2.has_value());
    EXPECT_NE(r2.error().Text().find("поддерживается только http://"), std::string::npos);
  }
}

TEST(NoProxy, Matching) {
  struct Case {
    const char* list;
    const char* host;
    uint16_t port;
    bool want;
  } cases[] = {
      {"", "example.com", 443, false},
      {"*", "anything.org", 443, true},
      {"example.com", "example.com", 443, true},
      {"example.com", "api.example.com", 443, true},
      {"example.com", "badexample.com", 443, false},
      {".example.com", "example.com", 443, true},
      {".example.com", "a.b.example.com", 80, true},
      {"*.example.com", "a.example.com", 80, true},
      {"EXAMPLE.com", "Api.Example.COM", 80, true},
      {"other.org, example.com", "example.com", 80, true},
      {"other.org,,  ", "example.com", 80, false},
      {"example.com:8443", "example.com", 8443, true},
      {"example.com:8443", "example.com", 443, false},
      {"10.0.0.0/8", "10.1.2.3", 80, true},
      {"10.0.0.0/8", "11.1.2.3", 80, false},
      {"10.0.0.0/8", "ten.example", 80, false},
      {"127.0.0.1", "127.0.0.1", 80, true},
      {"127.0.0.1:81", "127.0.0.1", 80, false},
      {"::1", "::1", 80, true},
      {"[::1]:80", "[::1]", 80, true},
      {"fd00::/8", "fd12::1", 80, true},
      {"localhost", "localhost", 80, true},
      {"example.com", "example.com.", 80, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(noProxyMatch(c.list, c.host, c.port), c.want)
        << "list=" << c.list << " host=" << c.host << " port=" << c.port;
}

TEST(ProxyChoice, ByScheme) {
  ProxySettings s{"http://h:3128", "https://bad", ""};
  auto plain = proxyFor(s, false, "x.org", 80);
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((*plain)->host, "h");
  EXPECT_EQ((*plain)->port, 3128);
  EXPECT_EQ((*plain)->authorization, "");
  EXPECT_FALSE(proxyFor(s, true, "x.org", 443).has_value());  // https:// proxies: refused
  s.httpsProxy = "[::1]:8080";
  auto tls = proxyFor(s, true, "x.org", 443);
  ASSERT_TRUE(tls && *tls);
  EXPECT_EQ((*tls)->host, "::1");
  EXPECT_EQ((*tls)->port, 8080);
  s.noProxy = "*";
  auto none = proxyFor(s, true, "x.org", 443);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// A proxy's password never reaches a text, whether the address parses or not.
TEST(ProxyChoice, ErrorsNeverShowThePassword) {
  struct Case {
    std::string proxy, want;
  } cases[] = {
      {"socks5://user:pw@host:1080", "прокси socks5://host:1080: поддерживается только http://"},
      {"https://user:pw@host", "прокси https://host: поддерживается только http://"},
      {"http://us er:pw@host", "неверный адрес прокси http://host"},
      {"user:pw@host:0", "неверный порт прокси http://host:0"},
  };
  for (const auto& c : cases) {
    auto r = proxyFor(ProxySettings{c.proxy, c.proxy, ""}, true, "x.org", 443);
    ASSERT_FALSE(r.has_value()) << c.proxy;
    EXPECT_EQ(r.error().Text(), c.want) << c.proxy;
  }
  EXPECT_EQ(withoutUserinfo("http://h:3128"), "http://h:3128");
  EXPECT_EQ(withoutUserinfo("h@x:1"), "x:1");
  EXPECT_EQ(withoutUserinfo("http://u:p@ss@h"), "http://h");
}

TEST_F(NetTest, EveryConnectionHasKeepAlive) {
  auto& p = start();
  p.AddToken("tok");
  struct Opts {
    int on = 0, idle = 0, intvl = 0, cnt = 0;
  };
  Mutex mu;
  std::vector<Opts> seen;
  SetDialHookForTest([&](int fd) {
    Opts o;
    socklen_t l = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &o.on, &l);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &o.idle, &l);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &o.intvl, &l);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &o.cnt, &l);
    MutexLock g(mu);
    seen.push_back(o);
  });
  auto t = NewTransport(false);
  auto r = HttpDo(*t, Context::Background(), post(p.Url() + "/api/pcs/diag", "{}"), 5s);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(greeted(*t));
  SetDialHookForTest(nullptr);
  MutexLock g(mu);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& o : seen) {
    EXPECT_NE(o.on, 0);
    EXPECT_EQ(o.idle, 30);
    EXPECT_EQ(o.intvl, 10);
    EXPECT_EQ(o.cnt, 3);
  }
}

}  // namespace
}  // namespace zelk
