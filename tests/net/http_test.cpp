// HTTP exchanges against the development panel: requests, bodies streamed to a sink, the
// limit and the context, bad addresses, and keep-alive on every connection.
#include "net/transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/thread_annotations.h"
#include "net/dial.h"
#include "net_fixture.h"

namespace zelk::testing {

using namespace std::chrono_literals;

namespace {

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
    getsockopt(fd, IPPROTO_TCP, netdetail::kKeepIdleOption, &o.idle, &l);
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
}  // namespace zelk::testing
