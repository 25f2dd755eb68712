// The development panel under attack from loopback: another computer forging replies, a
// computer that ignores its revocation, refused and oversized requests, floods of pairing
// starts and of half-sent requests. Real sockets on 127.0.0.1.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "devpanel.h"
#include "net/transport.h"
#include "raw_http.h"
#include "sockets.h"
#include "temp_home.h"
#include "wait_for.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

using devpanel::Panel;

class HoldsTest : public ::testing::Test {
 protected:
  void SetUp() override { t = NewTransport(false); }

  Panel& start(devpanel::Options opt = {}) {
    auto p = Panel::Start(opt);
    EXPECT_TRUE(p.has_value());
    panel = std::move(*p);
    return *panel;
  }

  // A computer linked with `token` whose greeting has been answered.
  std::unique_ptr<WsConn> linked(const std::string& token) {
    panel->AddToken(token);
    auto c = WsDial(*t, Context::Background(), "ws" + panel->Url().substr(4) + "/ws/pc",
                    {{"Authorization", "Bearer " + token}}, 5s);
    EXPECT_TRUE(c.has_value());
    if (!c) return nullptr;
    EXPECT_TRUE((*c)->Write(R"({"t":"hello"})", 2s));
    EXPECT_EQ(readJson(**c)["t"], "welcome");
    return std::move(*c);
  }

  static Json readJson(WsConn& c) {
    auto m = c.Read();
    return m ? Json::parse(*m, nullptr, false) : Json();
  }

  static std::string res(int64_t id, const std::string& who) {
    return DumpJson(Json{{"t", "res"}, {"id", id}, {"ok", true}, {"result", {{"by", who}}}});
  }

  Result<Json> dev(const std::string& path, const Json& body, int* status = nullptr) {
    HttpRequest r;
    r.method = "POST";
    r.url = panel->Url() + path;
    r.headers = {{"Authorization", "Bearer " + panel->OperatorToken()},
                 {"Content-Type", "application/json"}};
    r.body = DumpJson(body);
    auto resp = HttpDo(*t, Context::Background(), r, 10s);
    if (!resp) return Fail(resp.error());
    if (status) *status = resp->status;
    return Json::parse(resp->body, nullptr, false);
  }

  testing::TempHome home_;
  std::unique_ptr<Transport> t;
  std::unique_ptr<Panel> panel;
};

// A reply counts only from the connection the request went to, for a request pending there,
// once; and the ids give nothing to guess from.
TEST_F(HoldsTest, OnlyTheComputerAskedAnswers) {
  auto& p = start();
  auto forger = linked("forger");
  auto real = linked("real");
  auto id = p.SendRequest("real", "run", Json{{"command", "id"}});
  ASSERT_TRUE(id);
  auto next = p.SendRequest("real", "ls", Json::object());
  ASSERT_TRUE(next);
  EXPECT_GT(std::max(*id, *next) - std::min(*id, *next), 1000) << "ids that count up";
  // The forger answers every small id, and the real one too (as if it had guessed it).
  for (int64_t i = 1; i <= 2000; i++) ASSERT_TRUE(forger->Write(res(i, "forger"), 2s));
  ASSERT_TRUE(forger->Write(res(*id, "forger"), 2s));
  ASSERT_TRUE(p.WaitMessage("res", 10s, 2001));
  EXPECT_EQ(readJson(*real)["id"], *id);
  ASSERT_TRUE(real->Write(res(*id, "real"), 2s));
  auto r = p.WaitReply(*id, 5s);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["result"]["by"], "real");
  // A second answer to the same request is nobody's.
  ASSERT_TRUE(real->Write(res(*id, "real again"), 2s));
  EXPECT_FALSE(p.WaitReply(*id, 200ms));

  // The same through the console's call, with the forger answering every id it reads nowhere.
  std::thread computer([&] {
    Json req = readJson(*real);  // the "ls" sent above
    req = readJson(*real);
    (void)forger->Write(res(req["id"].get<int64_t>(), "forger"), 2s);
    (void)real->Write(res(req["id"].get<int64_t>(), "real"), 2s);
  });
  auto sent = dev("/dev/send", Json{{"pc", "real"}, {"op", "info"}});
  computer.join();
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["reply"]["result"]["by"], "real");
}

// Revoking closes the computer's connection with 4401 even when it ignores "revoked", ends
// what was pending there, and leaves it nobody's target: calls without a computer go to
// the one still linked, and its token is refused.
TEST_F(HoldsTest, RevocationClosesTheLink) {
  auto& p = start();
  auto other = linked("other");
  auto revoked = linked("revoked");  // the newest: calls without a computer go to it
  auto pending = p.SendRequest("", "info", Json::object());
  ASSERT_TRUE(pending);
  EXPECT_EQ(readJson(*revoked)["id"], *pending);
  int status = 0;
  auto r = dev("/dev/revoke", Json::object(), &status);
  ASSERT_TRUE(r);
  EXPECT_EQ(status, 200) << DumpJson(*r);
  EXPECT_EQ(readJson(*revoked)["t"], "revoked");
  EXPECT_FALSE(revoked->Read().has_value());
  EXPECT_EQ(revoked->CloseCode(), 4401);
  EXPECT_FALSE(p.WaitReply(*pending, 5s));

  ASSERT_EQ(p.Pcs().size(), 1u);
  EXPECT_EQ(p.Pcs()[0].token, "other");
  std::thread computer([&] {
    Json req = readJson(*other);
    (void)other->Write(res(req["id"].get<int64_t>(), "other"), 2s);
  });
  auto sent = dev("/dev/send", Json{{"op", "info"}});
  computer.join();
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["reply"]["result"]["by"], "other");
  auto again = WsDial(*t, Context::Background(), "ws" + p.Url().substr(4) + "/ws/pc",
                      {{"Authorization", "Bearer revoked"}}, 5s);
  EXPECT_FALSE(again.has_value());
  EXPECT_EQ((*dev("/dev/revoke", Json{{"pc", "revoked"}}, &status))["ok"], false);
  EXPECT_EQ(status, 400);
}

// The guard reads a request's head only: a refused one is answered and its connection ended
// without its body being read, and nothing of it is recorded.
TEST_F(HoldsTest, RefusedRequestsAreNeitherReadNorRecorded) {
  auto& p = start();
  const std::string port = std::to_string(p.Port());
  struct Case {
    std::string name, head;
    std::string status;
  } cases[] = {
      {"foreign Host",
       "POST /dev/send HTTP/1.1\r\nHost: evil.example:" + port + "\r\nContent-Type: text/plain\r\n",
       "403"},
      {"no token",
       "POST /dev/send HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nContent-Type: application/json\r\n",
       "401"},
      {"pairing body over its limit",
       "POST /api/pcs/pair/start HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nContent-Type: application/json\r\n",
       "413"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 32 MiB announced, a little of it sent: the answer comes without the rest.
    const std::string answer = testing::rawExchange(
        p.Port(), c.head + "Content-Length: 33554432\r\n\r\n" + std::string(4096, '{'), true);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.status) << answer;
  }
  EXPECT_TRUE(p.Requests("/dev/").empty());
}

// The record keeps the newest entries within its bounds, long texts cut; what a waiter is
// handed is whole.
TEST_F(HoldsTest, TheRecordIsBounded) {
  devpanel::Options opt;
  opt.record = devpanel::RecordBounds{.count = 3, .bytes = 1u << 20, .whole = 160};
  auto& p = start(opt);
  auto c = linked("tok");
  for (int i = 0; i < 5; i++) {
    HttpRequest r;
    r.method = "POST";
    r.url = p.Url() + "/api/pcs/diag";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = DumpJson(Json{{"n", i}, {"text", std::string(1000, 'd')}});
    ASSERT_TRUE(HttpDo(*t, Context::Background(), r, 5s));
  }
  auto diags = p.Requests("/api/pcs/diag");
  ASSERT_EQ(diags.size(), 3u);
  EXPECT_TRUE(diags[0].body.starts_with(R"({"n":2,)")) << diags[0].body;
  EXPECT_LE(diags[2].body.size(), 160u + 3);  // and "…"

  auto id = p.SendRequest("tok", "read", Json::object());
  ASSERT_TRUE(id);
  readJson(*c);
  const std::string big(5000, 'b');
  ASSERT_TRUE(
      c->Write(DumpJson(Json{{"t", "res"}, {"id", *id}, {"ok", true}, {"result", big}}), 2s));
  auto reply = p.WaitReply(*id, 5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["result"], big);
  auto kept = p.Messages("");
  ASSERT_EQ(kept.size(), 2u);  // the greeting and the reply
  const auto& last = kept.back();
  EXPECT_LE(last.raw.size(), 160u + 3);
  EXPECT_GT(last.bytes, 5000u);
  EXPECT_LE(last.msg["result"].get<std::string>().size(), 160u / 16 + 3);
}

// A pairing start keeps only its small known fields; starts waiting for confirmation are
// capped, and a confirmed claim makes room.
TEST_F(HoldsTest, PairingStartsKeepLittleAndAreCapped) {
  auto& p = start();
  auto startPairing = [&](const Json& body, int* status) {
    HttpRequest r;
    r.method = "POST";
    r.url = p.Url() + "/api/pcs/pair/start";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = DumpJson(body);
    auto resp = HttpDo(*t, Context::Background(), r, 5s);
    EXPECT_TRUE(resp.has_value());
    if (status && resp) *status = resp->status;
    return resp ? Json::parse(resp->body, nullptr, false) : Json();
  };
  int status = 0;
  startPairing(Json{{"name", std::string(1000, 'n')},
                    {"os", "macOS 14"},
                    {"junk", std::string(30000, 'j')},
                    {"version", {{"nested", true}}}},
               &status);
  EXPECT_EQ(status, 200);
  auto pairs = p.Pairs();
  ASSERT_EQ(pairs.size(), 1u);
  const Json& kept = pairs[0].startBody;
  EXPECT_EQ(kept.size(), 2u) << DumpJson(kept);
  EXPECT_EQ(kept["os"], "macOS 14");
  EXPECT_LE(kept["name"].get<std::string>().size(), 256u + 3);

  Json first;
  for (int i = 1; i < 64; i++) {
    Json s = startPairing(Json{{"name", "ПК " + std::to_string(i)}}, &status);
    ASSERT_EQ(status, 200) << i;
    if (i == 1) first = s;
  }
  Json refused = startPairing(Json{{"name", "лишний"}}, &status);
  EXPECT_EQ(status, 429);
  EXPECT_EQ(refused["ok"], false);
  ASSERT_TRUE(p.Confirm(first["code"]));
  HttpRequest claim;
  claim.method = "POST";
  claim.url = p.Url() + "/api/pcs/pair/claim";
  claim.headers = {{"Content-Type", "application/json"}};
  claim.body = DumpJson(Json{{"code", first["code"]}, {"secret", first["secret"]}});
  ASSERT_TRUE(HttpDo(*t, Context::Background(), claim, 5s));
  startPairing(Json{{"name", "теперь можно"}}, &status);
  EXPECT_EQ(status, 200);
}

// A connection that sends half a request is closed once its time is up.
TEST_F(HoldsTest, AHalfSentRequestTimesOut) {
  auto& p = start();
  const int fd = testing::dialLoopback(p.Port());
  ASSERT_GE(fd, 0);
  const std::string half = "GET /dev/pcs HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_TRUE(testing::sendAll(fd, half.data(), half.size()));
  pollfd w{fd, POLLIN, 0};
  ASSERT_EQ(poll(&w, 1, 30000), 1);
  char b;
  EXPECT_EQ(recv(fd, &b, 1, 0), 0);
  close(fd);
}

// Hundreds of half-sent requests against a panel that may open only 128 descriptors: the
// operator's calls and a computer's link are still answered.
TEST_F(HoldsTest, HalfSentRequestsDoNotLockTheOperatorOut) {
  const std::string bin = std::string(ZELK_BUILD_DIR) + "/devpanel";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    rlimit few{128, 128};
    setrlimit(RLIMIT_NOFILE, &few);
    dup2(out[1], 1);
    close(out[0]);
    execl(bin.c_str(), bin.c_str(), "--quiet", "--operator-token", "s3cret", "--token", "tok",
          nullptr);
    _exit(127);
  }
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[256] = {0};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  const std::string first = line;
  ASSERT_TRUE(first.starts_with("devpanel: http://127.0.0.1:")) << first;
  const std::string url = first.substr(10, first.size() - 11);
  const uint16_t port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  std::vector<int> idle;
  const std::string half =
      "POST /api/pcs/pair/start HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nContent-Le";
  for (int i = 0; i < 300; i++) {
    const int fd = testing::dialLoopback(port);
    ASSERT_GE(fd, 0) << i;
    ASSERT_TRUE(testing::sendAll(fd, half.data(), half.size()));
    idle.push_back(fd);
  }
  HttpRequest api;
  api.url = url + "/dev/pcs";
  api.headers = {{"Authorization", "Bearer s3cret"}};
  auto served = HttpDo(*t, Context::Background(), api, 5s);
  ASSERT_TRUE(served.has_value()) << served.error().Text();
  EXPECT_EQ(served->status, 200);
  auto c = WsDial(*t, Context::Background(), "ws" + url.substr(4) + "/ws/pc",
                  {{"Authorization", "Bearer tok"}}, 5s);
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE((*c)->Write(R"({"t":"hello"})", 2s));
  EXPECT_EQ(readJson(**c)["t"], "welcome");
  for (int fd : idle) close(fd);
  kill(pid, SIGINT);
  int st = 0;
  waitpid(pid, &st, 0);
  fclose(f);
  EXPECT_TRUE(WIFEXITED(st));
}

}  // namespace
}  // namespace zelk
