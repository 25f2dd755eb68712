// The development panel as tests and the demo use it: pairing, the link's scripted
// behaviour, diagnostics, updates and the /dev/ API for people. Real sockets on 127.0.0.1.
#include "devpanel.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include "base/base64.h"
#include "net/transport.h"
#include "raw_http.h"
#include "sockets.h"
#include "temp_home.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

using devpanel::Panel;

class DevPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { t = NewTransport(false); }
  void TearDown() override { panel.reset(); }

  // The fixture owns the panel. The returned reference is good until TearDown or another start,
  // which would replace the panel.
  Panel& start(devpanel::Options opt = {}) {
    auto p = Panel::Start(opt);
    EXPECT_TRUE(p.has_value());
    panel = std::move(*p);
    return *panel;
  }

  // A null body is sent as no body at all, not as the JSON text "null".
  Result<Json> call(const std::string& method, const std::string& path, const Json& body,
                    int* status = nullptr, std::optional<Headers> headers = std::nullopt) {
    return callRaw(method, path, body.is_null() ? "" : DumpJson(body), status, std::move(headers));
  }

  // Calls to the operator's side carry what the page sends, unless `headers` are given.
  Result<Json> callRaw(const std::string& method, const std::string& path, const std::string& body,
                       int* status = nullptr, std::optional<Headers> headers = std::nullopt) {
    HttpRequest r;
    r.method = method;
    r.url = panel->Url() + path;
    // Given headers replace the defaults entirely, so a /dev/ call that brings its own carries the
    // operator token only if it includes it.
    if (headers) {
      r.headers = std::move(*headers);
    } else if (path.starts_with("/dev/")) {
      r.headers = {{"Authorization", "Bearer " + panel->OperatorToken()},
                   {"Content-Type", "application/json"}};
    }
    r.body = body;
    auto resp = HttpDo(*t, Context::Background(), r, 10s);
    // Only a failed exchange is an error here. An answer such as 503 counts as a result, with its
    // code stored in `status`.
    if (!resp) return Fail(resp.error());
    if (status) *status = resp->status;
    Json j = Json::parse(resp->body, nullptr, false);
    // Since other text is turned into an error, a successful call also shows that the panel
    // answered with JSON, error statuses included.
    if (j.is_discarded()) return Fail("not json: " + resp->body);
    return j;
  }

  std::unique_ptr<WsConn> link(const std::string& token) {
    std::string u = panel->Url();
    auto c = WsDial(*t, Context::Background(), "ws" + u.substr(4) + "/ws/pc",
                    {{"Authorization", "Bearer " + token}}, 5s);
    EXPECT_TRUE(c.has_value());
    // A refused dial yields null and a recorded failure. Tests that expect a refusal call WsDial
    // themselves to look at its error.
    return c ? std::move(*c) : nullptr;
  }

  // Waits for the next message on the link. A failed read gives null, and text that does not parse
  // gives a discarded value, not an exception.
  Json readJson(WsConn& c) {
    auto m = c.Read();
    EXPECT_TRUE(m.has_value());
    return m ? Json::parse(*m, nullptr, false) : Json();
  }

  testing::TempHome home_;  // with no proxy variables, for the transport made in SetUp
  std::unique_ptr<Transport> t;
  std::unique_ptr<Panel> panel;
};

TEST_F(DevPanelTest, PairingWaitsForConfirmation) {
  auto& p = start();
  auto s = call("POST", "/api/pcs/pair/start", Json{{"name", "mac-mini"}});
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*s)["ok"], true);
  EXPECT_EQ((*s)["ttl"], 600);
  std::string code = (*s)["code"], secret = (*s)["secret"];
  // The panel's side reports the same code that the computer was given.
  EXPECT_EQ(p.WaitPairCode(1s), code);
  Json claim = {{"code", code}, {"secret", secret}};
  auto c1 = call("POST", "/api/pcs/pair/claim", claim);
  ASSERT_TRUE(c1.has_value());
  EXPECT_EQ((*c1)["wait"], true);
  // The right code with a wrong secret is refused outright; the absent "wait" sets this apart from
  // a pairing that is merely unconfirmed.
  auto wrong = call("POST", "/api/pcs/pair/claim", Json{{"code", code}, {"secret", "x"}});
  EXPECT_EQ((*wrong)["ok"], false);
  EXPECT_FALSE((*wrong).contains("wait"));

  ASSERT_EQ(p.Pairs().size(), 1u);
  EXPECT_EQ(p.Pairs()[0].startBody["name"], "mac-mini");
  ASSERT_TRUE(p.Confirm(code));
  EXPECT_FALSE(p.Confirm("NOPE-0000"));
  // The same claim body as before now succeeds, because only the confirmation was outstanding.
  auto c2 = call("POST", "/api/pcs/pair/claim", claim);
  ASSERT_TRUE(c2.has_value());
  EXPECT_EQ((*c2)["ok"], true);
  std::string token = (*c2)["token"];
  EXPECT_FALSE(token.empty());
  EXPECT_FALSE((*c2)["id"].get<std::string>().empty());
  EXPECT_EQ((*c2)["name"], "Тестовый ПК");
  EXPECT_EQ(p.IssuedTokens(), std::vector<std::string>{token});
  // A claim that receives its token uses the pairing up.
  EXPECT_TRUE(p.Pairs().empty());
  EXPECT_EQ(p.PairStarts(), 1);
  // Counts each claim, whatever its answer: the one told to wait, the one with the wrong secret
  // and the one that got the token.
  EXPECT_EQ(p.PairClaims(), 3);
  // The issued token opens the link.
  auto l = link(token);
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->Write(R"({"t":"hello","name":"mac-mini"})", 2s));
  Json w = readJson(*l);
  EXPECT_EQ(w["t"], "welcome");
  // The link knows the computer by the id that pairing handed out.
  EXPECT_EQ(w["pc"], (*c2)["id"]);
}

TEST_F(DevPanelTest, AutoConfirmAndExpiry) {
  // With automatic confirmation the first claim gets its token at once, with no Confirm in
  // between.
  auto& p = start(devpanel::Options{.autoConfirm = true});
  auto s = call("POST", "/api/pcs/pair/start", Json::object());
  auto c =
      call("POST", "/api/pcs/pair/claim", Json{{"code", (*s)["code"]}, {"secret", (*s)["secret"]}});
  EXPECT_EQ((*c)["ok"], true);

  // Switched off so that the second pairing stays unconfirmed until its time runs out.
  p.SetAutoConfirm(false);
  devpanel::PairScript ps;
  // The lifetime is in seconds and is set before the pairing starts; the sleep of 1100 ms then
  // goes just past it.
  ps.ttl = 1;
  p.SetPairScript(ps);
  s = call("POST", "/api/pcs/pair/start", Json::object());
  EXPECT_EQ((*s)["ttl"], 1);
  std::this_thread::sleep_for(1100ms);
  c = call("POST", "/api/pcs/pair/claim", Json{{"code", (*s)["code"]}, {"secret", (*s)["secret"]}});
  EXPECT_EQ((*c)["expired"], true);
}

TEST_F(DevPanelTest, ScriptedPairingAnswers) {
  auto& p = start();
  devpanel::PairScript ps;
  ps.startOk = false;
  ps.startError = "слишком много попыток";
  p.SetPairScript(ps);
  auto s = call("POST", "/api/pcs/pair/start", Json::object());
  EXPECT_EQ(*s, (Json{{"ok", false}, {"error", "слишком много попыток"}}));

  // The script is reset before each step, so that one setting at a time explains the answer.
  ps = {};
  ps.startStatus = 503;
  p.SetPairScript(ps);
  int status = 0;
  ASSERT_TRUE(call("POST", "/api/pcs/pair/start", Json::object(), &status));
  EXPECT_EQ(status, 503);

  ps = {};
  ps.claimStatus = 502;
  p.SetPairScript(ps);
  s = call("POST", "/api/pcs/pair/start", Json::object());
  // The claim leaves out the secret, and still the scripted status is what comes back.
  ASSERT_TRUE(call("POST", "/api/pcs/pair/claim", Json{{"code", (*s)["code"]}}, &status));
  EXPECT_EQ(status, 502);

  ps = {};
  // The reply contradicts itself: ok, yet with an empty token and a request to wait. It must come
  // back unchanged, even for a claim without a code.
  ps.claimReply = Json{{"ok", true}, {"token", ""}, {"wait", true}};
  p.SetPairScript(ps);
  auto c = call("POST", "/api/pcs/pair/claim", Json::object());
  EXPECT_EQ(*c, *ps.claimReply);
}

TEST_F(DevPanelTest, LinkMessagesAndRequests) {
  auto& p = start();
  // Registers a computer directly, without pairing; as the first one it gets the id pc-1.
  p.AddToken("tok", "Рабочий");
  p.SetLatest(Latest{"0.4.0", "abc", 10});
  auto l = link("tok");
  ASSERT_TRUE(l);
  // An open link is not yet a greeting: with no hello sent, the wait runs out.
  EXPECT_FALSE(p.WaitHello("tok", 50ms));
  ASSERT_TRUE(l->Write(R"({"t":"hello","version":"0.3.6"})", 2s));
  Json w = readJson(*l);
  EXPECT_EQ(w, (Json{{"t", "welcome"},
                     {"name", "Рабочий"},
                     {"pc", "pc-1"},
                     {"latest", {{"version", "0.4.0"}, {"sha256", "abc"}, {"size", 10}}}}));
  // An empty token stands for whichever computer greets, and the result says which one it was.
  ASSERT_EQ(p.WaitHello("", 1s), "tok");
  auto pcs = p.Pcs();
  ASSERT_EQ(pcs.size(), 1u);
  EXPECT_TRUE(pcs[0].connected);
  EXPECT_EQ(pcs[0].lastHello["version"], "0.3.6");
  EXPECT_EQ(pcs[0].handshakes, 1);

  // A ping gets no answer of its own, so the next message read below is already the answer to the
  // check.
  ASSERT_TRUE(l->Write(R"({"t":"ping"})", 2s));
  ASSERT_TRUE(l->Write(R"({"t":"check"})", 2s));
  Json latest = readJson(*l);
  EXPECT_EQ(latest["t"], "latest");
  EXPECT_EQ(latest["latest"]["version"], "0.4.0");
  // With no offer set, the answer to a check has no "latest" member at all.
  p.SetLatest(std::nullopt);
  ASSERT_TRUE(l->Write(R"({"t":"check"})", 2s));
  EXPECT_EQ(readJson(*l), (Json{{"t", "latest"}}));
  ASSERT_TRUE(l->Write(R"({"t":"state","access":true})", 2s));
  // The link keeps its order, so once the state message is recorded the earlier ping has been
  // counted too.
  ASSERT_TRUE(p.WaitMessage("state", 1s));
  EXPECT_EQ(p.Pings(), 1);

  // The request's reply arrives on another thread, as the agent would send it.
  std::thread agent([&] {
    // Request blocks the test's thread until a reply comes, which is why the computer's part runs
    // here. The reply repeats the request's id, and that is how the panel matches the two.
    Json req = readJson(*l);
    EXPECT_EQ(req["t"], "req");
    EXPECT_EQ(req["op"], "run");
    EXPECT_EQ(req["who"], "агент");
    EXPECT_EQ(req["args"]["command"], "ls");
    (void)l->Write(DumpJson(Json{{"t", "res"}, {"id", req["id"]}, {"ok", true}, {"result", 1}}),
                   2s);
  });
  auto r = p.Request("tok", "run", Json{{"command", "ls"}}, 2s);
  agent.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["result"], 1);
  // No request had this id, so the wait ends empty.
  EXPECT_FALSE(p.WaitReply(9999, 50ms).has_value());

  ASSERT_TRUE(p.SendAccess("tok", true, "Анна"));
  EXPECT_EQ(readJson(*l), (Json{{"t", "access"}, {"on", true}, {"who", "Анна"}}));
  // An unset switch is left out of the message instead of being sent as null.
  ASSERT_TRUE(p.SendAccess("tok", std::nullopt, ""));
  EXPECT_EQ(readJson(*l), (Json{{"t", "access"}, {"who", ""}}));
  ASSERT_TRUE(p.SendNotify("tok", Json{{"title", "Готово"}, {"tag", "x"}}));
  EXPECT_EQ(readJson(*l), (Json{{"t", "notify"}, {"title", "Готово"}, {"tag", "x"}}));
  ASSERT_TRUE(p.SendLatest("tok", std::nullopt));
  EXPECT_EQ(readJson(*l), (Json{{"t", "latest"}}));
  ASSERT_TRUE(p.SendRaw("tok", "not json"));
  EXPECT_EQ(*l->Read(), "not json");
  ASSERT_TRUE(p.SendRevoked("tok"));
  EXPECT_EQ(readJson(*l), (Json{{"t", "revoked"}}));

  // Destroying the client's end closes the link. Afterwards sending fails both by token and with
  // the empty token, since no computer is connected.
  l.reset();
  EXPECT_TRUE(p.WaitDisconnected("tok", 2s));
  EXPECT_FALSE(p.Send("tok", Json::object()).has_value());
  EXPECT_FALSE(p.Send("", Json::object()).has_value());
}

// Small messages may leave from the caller's thread and large ones from the panel's own;
// either way they arrive in the order they were sent, and before a close that follows them.
TEST_F(DevPanelTest, MessagesArriveInTheOrderTheyWereSent) {
  auto& p = start();
  p.AddToken("tok");
  auto l = link("tok");
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->Write(R"({"t":"hello"})", 2s));
  ASSERT_EQ(readJson(*l)["t"], "welcome");
  // The sizes alternate so that a small message often follows a large one and could overtake it.
  // The largest is 4 MiB, and 65536 is the first length that needs the 64-bit length field of a
  // WebSocket frame.
  const size_t sizes[] = {10, 300000, 10, 10, 70000, 10, 4u << 20, 10, 65536, 10};
  std::vector<std::string> sent;
  for (size_t i = 0; i < std::size(sizes); i++) {
    std::string text = std::to_string(i) + ":";
    // Each text begins with its index and a colon, then is padded: message 3 is "3:" and eight x.
    // Taking the larger size keeps the prefix whole.
    text.resize(std::max(text.size(), sizes[i]), 'x');
    ASSERT_TRUE(p.SendRaw("tok", text));
    sent.push_back(std::move(text));
  }
  // The close is requested before anything has been read, so all ten messages have to be delivered
  // ahead of it.
  ASSERT_TRUE(p.CloseLink("tok", 4000, "конец", devpanel::CloseEnd::kHandshake));
  for (size_t i = 0; i < sent.size(); i++) {
    auto m = l->Read();
    ASSERT_TRUE(m.has_value()) << i;
    EXPECT_EQ(m->substr(0, m->find(':')), std::to_string(i));
    EXPECT_EQ(m->size(), sent[i].size()) << i;
  }
  // After the last message the link reports its end, and the close code shows it was the requested
  // close.
  EXPECT_FALSE(l->Read().has_value());
  EXPECT_EQ(l->CloseCode(), 4000);
}

TEST_F(DevPanelTest, NoWelcomeWhenScripted) {
  auto& p = start();
  p.AddToken("tok");
  devpanel::LinkScript s;
  // With both answers switched off, the panel should send nothing on its own for a hello or a
  // check.
  s.welcome = false;
  s.answerCheck = false;
  p.SetLinkScript(s);
  auto l = link("tok");
  ASSERT_TRUE(l->Write(R"({"t":"hello"})", 2s));
  ASSERT_TRUE(l->Write(R"({"t":"check"})", 2s));
  // Waiting until the check is recorded puts the marker after it. An answer to the hello or the
  // check sent before the marker would then be read first and fail the test.
  ASSERT_TRUE(p.WaitMessage("check", 1s));
  ASSERT_TRUE(p.Send("tok", Json{{"t", "marker"}}));
  EXPECT_EQ(readJson(*l)["t"], "marker");  // nothing came before it
}

TEST_F(DevPanelTest, ForgottenTokenIsRefused) {
  auto& p = start();
  p.AddToken("tok");
  p.ForgetToken("tok");
  std::string u = p.Url();
  // Dialled directly because link treats a refusal as a failure, while here the refusal's HTTP
  // status is what counts.
  auto c = WsDial(*t, Context::Background(), "ws" + u.substr(4) + "/ws/pc",
                  {{"Authorization", "Bearer tok"}}, 2s);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().httpStatus, 401);
  // A refused handshake is counted as well.
  EXPECT_EQ(p.Handshakes(), 1);
}

TEST_F(DevPanelTest, DiagIsRecorded) {
  auto& p = start();
  int status = 0;
  // The headers are given here because this path is outside /dev/ and would otherwise be sent with
  // none from the helper.
  ASSERT_TRUE(call("POST", "/api/pcs/diag", Json{{"text", "сбой"}}, &status,
                   Headers{{"Authorization", "Bearer tok"}, {"User-Agent", "ZELKPC/0.3.6"}}));
  EXPECT_EQ(status, 200);
  auto r = p.WaitRequest("/api/pcs/diag", 1s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "POST");
  // Sent as "Authorization" and looked up in lower case, so the lookup must ignore case.
  EXPECT_EQ(r->Header("authorization"), "Bearer tok");
  EXPECT_EQ(Json::parse(r->body)["text"], "сбой");
  p.SetDiagStatus(500);
  ASSERT_TRUE(call("POST", "/api/pcs/diag", Json::object(), &status));
  EXPECT_EQ(status, 500);
}

TEST_F(DevPanelTest, UpdateFromFileWithTokenCheckAndScripts) {
  auto& p = start();
  p.AddToken("tok");
  std::string file = home_.path() + "/update.zip";
  std::string data(1'000'003, '\0');
  // The pattern repeats every 251 bytes, which no power-of-two block size is a multiple of, so a
  // lost or doubled block would change the content.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i % 251);
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is hashed or served.
  std::ofstream(file, std::ios::binary) << data;
  p.SetUpdateFile(file);
  auto sum = devpanel::FileSha256(file);
  ASSERT_TRUE(sum.has_value());
  // A SHA-256 digest is 32 bytes, written as 64 hexadecimal digits.
  EXPECT_EQ(sum->size(), 64u);

  auto get = [&](const std::string& token) {
    HttpRequest r;
    r.url = p.Url() + "/api/pcs/update";
    if (!token.empty()) r.headers = {{"Authorization", "Bearer " + token}};
    return HttpDo(*t, Context::Background(), r, 10s);
  };
  auto ok = get("tok");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->status, 200);
  // Compared as a plain condition, so that a mismatch does not print a megabyte of binary data.
  EXPECT_TRUE(ok->body == data);
  EXPECT_EQ(p.UpdateDownloads(), 1);
  EXPECT_EQ(get("")->status, 401);
  EXPECT_EQ(get("other")->status, 401);
  for (int status : {404, 500}) {
    devpanel::UpdateScript s;
    s.status = status;
    p.SetUpdateScript(s);
    EXPECT_EQ(get("tok")->status, status);
  }
  // Only the full download counted; the two refusals and the two scripted errors left the number
  // alone.
  EXPECT_EQ(p.UpdateDownloads(), 1);
  p.SetUpdateFile(home_.path() + "/missing.zip");
  // The last scripted status was also 500, so the script is cleared to make sure that this 500
  // comes from the missing file.
  p.SetUpdateScript({});
  EXPECT_EQ(get("tok")->status, 500);
}

// The /dev/ API a person (or the web page) uses: list, confirm, send and wait for the reply.
TEST_F(DevPanelTest, DevApiForPeople) {
  auto& p = start();
  auto s = call("POST", "/api/pcs/pair/start", Json{{"name", "ноутбук"}});
  auto pcs = call("GET", "/dev/pcs", nullptr);
  ASSERT_TRUE(pcs.has_value());
  ASSERT_EQ((*pcs)["pairs"].size(), 1u);
  EXPECT_EQ((*pcs)["pairs"][0]["code"], (*s)["code"]);
  EXPECT_EQ((*call("POST", "/dev/confirm", Json{{"code", (*s)["code"]}}))["ok"], true);
  auto c =
      call("POST", "/api/pcs/pair/claim", Json{{"code", (*s)["code"]}, {"secret", (*s)["secret"]}});
  std::string token = (*c)["token"];

  auto l = link(token);
  ASSERT_TRUE(l->Write(R"({"t":"hello"})", 2s));
  readJson(*l);
  std::thread agent([&] {
    // Sends the request's arguments back as its result, which lets the caller's path be recognised
    // in the reply.
    Json req = readJson(*l);
    (void)l->Write(
        DumpJson(Json{{"t", "res"}, {"id", req["id"]}, {"ok", true}, {"result", req["args"]}}), 2s);
  });
  // No computer is named, so the request goes to the connected one.
  auto reply = call("POST", "/dev/send", Json{{"op", "ls"}, {"args", {{"path", "~"}}}});
  agent.join();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["reply"]["result"]["path"], "~");

  int status = 0;
  // Nobody reads the link this time, so the wait of a tenth of a second runs out and the caller
  // gets 504.
  auto late = call("POST", "/dev/send", Json{{"op", "ls"}, {"timeout", 0.1}}, &status);
  EXPECT_EQ(status, 504);
  // The timed-out request was still delivered; left unread, it would be taken for the access
  // message below.
  readJson(*l);  // that request

  pcs = call("GET", "/dev/pcs", nullptr);
  EXPECT_EQ((*pcs)["pcs"][0]["connected"], true);
  // The computer is addressed by its token here, not by its id.
  EXPECT_EQ((*call("POST", "/dev/access", Json{{"pc", token}, {"on", true}}))["ok"], true);
  EXPECT_EQ(readJson(*l)["t"], "access");
  EXPECT_EQ(
      (*call("POST", "/dev/close", Json{{"code", 4409}, {"reason", "тест"}, {"end", "cut"}}))["ok"],
      true);
  EXPECT_FALSE(l->Read().has_value());
  EXPECT_EQ(l->CloseCode(), 4409);

  // A computer that drops its connection before it answers: the caller hears so at once,
  // not after the whole wait.
  auto l2 = link(token);
  ASSERT_TRUE(l2->Write(R"({"t":"hello"})", 2s));
  readJson(*l2);
  // Reads the request first, so the connection drops while the panel is already waiting for the
  // reply.
  std::thread dropper([&] {
    readJson(*l2);
    l2->Close();
  });
  // The HTTP client gives up after 10 s, far sooner than the 120 s asked for. An answer can arrive
  // only if the panel ends its wait when the link drops.
  auto dropped = call("POST", "/dev/send", Json{{"op", "ls"}, {"timeout", 120}}, &status);
  dropper.join();
  EXPECT_EQ(status, 502);
  EXPECT_EQ((*dropped)["error"], "ПК отключился, не ответив");

  // Fetched without any header, so the page address has to carry the token itself.
  HttpRequest page;
  page.url = p.PageUrl();
  auto html = HttpDo(*t, Context::Background(), page, 5s);
  ASSERT_TRUE(html.has_value());
  EXPECT_NE(html->body.find("/dev/send"), std::string::npos);
  // Both links are closed by now, so there is no computer left to send to.
  EXPECT_EQ((*call("POST", "/dev/send", Json{{"op", "ls"}}, &status))["ok"], false);
  EXPECT_EQ(status, 400);  // nobody connected
}

// A call whose body is not a JSON object, or whose member has the wrong type or lies out of
// range, is answered 400 with what is wrong, and does nothing.
TEST_F(DevPanelTest, MalformedCallsAreAnswered400) {
  auto& p = start();
  p.AddToken("tok");
  auto l = link("tok");
  ASSERT_TRUE(l->Write(R"({"t":"hello"})", 2s));
  readJson(*l);  // welcome
  // Opens one pairing, so that the checks after the loop can show it was left as it was.
  ASSERT_TRUE(call("POST", "/api/pcs/pair/start", Json::object()));
  // The bounds come from fixed formats. A close reason may have 123 bytes because a WebSocket
  // control frame holds 125 and the code takes two, so 124 is one too many. The size
  // 18446744073709551615 is the largest unsigned 64-bit number, past the signed limit named in the
  // answer. Codes such as 4409.5 and 1e300 are numbers, but neither is a whole number between 1000
  // and 4999.
  struct Case {
    const char* path;
    std::string body;
    std::string error;
  } cases[] = {
      {"/api/pcs/pair/claim", R"({"code":5,"secret":"x"})", R"(поле "code": ожидается текст)"},
      {"/api/pcs/pair/claim", "[1,2]", "тело запроса должно быть JSON-объектом"},
      {"/dev/confirm", R"({"code":["x"]})", R"(поле "code": ожидается текст)"},
      {"/dev/send", "not json", "тело запроса должно быть JSON-объектом"},
      {"/dev/send", R"({"op":1})", R"(поле "op": ожидается текст)"},
      {"/dev/send", R"({"op":"ls","timeout":"скоро"})",
       R"(поле "timeout": ожидается число от 0 до 86400)"},
      {"/dev/send", R"({"op":"ls","timeout":-1})",
       R"(поле "timeout": ожидается число от 0 до 86400)"},
      {"/dev/send", R"({"op":"ls","who":false})", R"(поле "who": ожидается текст)"},
      {"/dev/access", R"({"on":"yes"})", R"(поле "on": ожидается true или false)"},
      {"/dev/close", R"({"code":70000})", R"(поле "code": ожидается целое число от 1000 до 4999)"},
      {"/dev/close", R"({"code":4409.5})", R"(поле "code": ожидается целое число от 1000 до 4999)"},
      {"/dev/close", R"({"code":1e300})", R"(поле "code": ожидается целое число от 1000 до 4999)"},
      {"/dev/close", R"({"end":"later"})", R"(поле "end": ожидается handshake, cut или reset)"},
      {"/dev/close", DumpJson(Json{{"reason", std::string(124, 'x')}}),
       "причина закрытия длиннее 123 байт"},
      {"/dev/latest", R"({"version":"1.0","size":18446744073709551615})",
       R"(поле "size": ожидается целое число от 0 до 9223372036854775807)"},
      {"/dev/latest", R"({"version":"1.0","size":-1})",
       R"(поле "size": ожидается целое число от 0 до 9223372036854775807)"},
      {"/dev/latest", R"({"version":1})", R"(поле "version": ожидается текст)"},
      {"/dev/raw", R"({"text":{}})", R"(поле "text": ожидается текст)"},
      {"/dev/revoke", R"({"pc":1})", R"(поле "pc": ожидается текст)"},
  };
  for (const auto& c : cases) {
    int status = 0;
    // Sent as raw text because call could not produce bodies like "not json".
    auto r = callRaw("POST", c.path, c.body, &status);
    ASSERT_TRUE(r.has_value()) << c.path << " " << c.body << ": " << r.error().Text();
    EXPECT_EQ(status, 400) << c.path << " " << c.body;
    // The whole answer is compared, so an extra member would fail the case as well.
    EXPECT_EQ(*r, (Json{{"ok", false}, {"error", c.error}})) << c.path << " " << c.body;
  }
  // Nothing of it reached the computer, the offer or the pairing.
  EXPECT_EQ(p.Messages("").size(), 1u);  // the hello
  EXPECT_EQ(p.Pairs().size(), 1u);
  EXPECT_FALSE(p.Pairs()[0].confirmed);
  // The two malformed claims in the table are counted, although neither had any effect.
  EXPECT_EQ(p.PairClaims(), 2);
  EXPECT_TRUE((*call("GET", "/dev/pcs", nullptr))["latest"].is_null());
  // Null reads as absent: this drop is well formed and reaches the newest computer.
  int status = 0;
  ASSERT_TRUE(callRaw("POST", "/dev/drop", R"({"pc":null})", &status));
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(l->Read().has_value());  // nothing came before the drop
  // A dropped connection brings no close frame, and so no code: it reads as 0.
  EXPECT_EQ(l->CloseCode(), 0);
}

// What the computer sends is never trusted to be well formed: a type that is no string, a
// reply id past 64 bits, a name of the wrong type at pairing.
TEST_F(DevPanelTest, MalformedInputFromTheComputerIsRecordedAsItCame) {
  // Neither side supplies a usable name: the option is empty and the computer sends a number. The
  // panel then falls back to its own default.
  auto& p = start(devpanel::Options{.autoConfirm = true, .pcName = ""});
  auto s = call("POST", "/api/pcs/pair/start", Json{{"name", 5}});
  auto c =
      call("POST", "/api/pcs/pair/claim", Json{{"code", (*s)["code"]}, {"secret", (*s)["secret"]}});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ((*c)["ok"], true);
  EXPECT_EQ((*c)["name"], "ПК");

  auto l = link((*c)["token"]);
  ASSERT_TRUE(l->Write(R"({"t":5})", 2s));
  // This id is 2^64 - 1, which turns into -1 when squeezed into a signed 64-bit integer; the wait
  // for -1 below checks that no such reply was stored.
  ASSERT_TRUE(l->Write(R"({"t":"res","id":18446744073709551615,"ok":true})", 2s));
  // The two messages arrive in order, so when the second is there the first has been recorded as
  // well.
  ASSERT_TRUE(p.WaitMessage("res", 2s));
  auto all = p.Messages("");
  ASSERT_EQ(all.size(), 2u);
  // The text is kept exactly as received, even though its type is a number.
  EXPECT_EQ(all[0].raw, R"({"t":5})");
  EXPECT_EQ(p.Messages("res").size(), 1u);
  EXPECT_FALSE(p.WaitReply(-1, 50ms).has_value());  // not taken for the id it wraps to
}

// One request written byte for byte on a fresh connection to 127.0.0.1:port; the status of
// the answer, 0 when none came.
int rawStatus(uint16_t port, const std::string& request) {
  int status = 0;
  // When the answer is empty or has another form, nothing is parsed and the status keeps its 0.
  std::sscanf(testing::rawExchange(port, request, true).c_str(), "HTTP/1.1 %d", &status);
  return status;
}

// Neither another web page in the person's browser (a form posting text/plain, a page whose
// name was rebound to 127.0.0.1) nor anyone without the operator token drives a computer.
TEST_F(DevPanelTest, OperatorSideWantsTheTokenTheOwnHostAndOrigin) {
  // The MCP endpoint gets a token of its own, so the cases can show that neither token opens the
  // other's door.
  auto& p = start(devpanel::Options{.mcp = true, .mcpToken = "mcp-secret"});
  p.AddToken("tok");
  auto l = link("tok");
  ASSERT_TRUE(l->Write(R"({"t":"hello"})", 2s));
  readJson(*l);  // welcome
  const std::string port = std::to_string(p.Port()), own = "127.0.0.1:" + port;
  const std::string bearer = "Authorization: Bearer " + p.OperatorToken() + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string mcp = "Authorization: Bearer mcp-secret\r\n";
  // Valid JSON that also contains an equals sign, as the name=value body of a text/plain form
  // does. It is therefore a body that a browser form could really send.
  const std::string attack = R"({"op":"run","args":{"command":"echo pwned"},"pad":"="})";
  auto post = [&](const std::string& path, const std::string& host, const std::string& extra) {
    // The length is computed from the body and the connection is closed after the answer, so each
    // request stands on its own.
    return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
           "Content-Length: " + std::to_string(attack.size()) + "\r\nConnection: close\r\n\r\n" +
           attack;
  };
  auto get = [&](const std::string& target, const std::string& host, const std::string& extra) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
           "Connection: close\r\n\r\n";
  };
  // A complete WebSocket handshake with a known token, so that the host alone decides: 403 under a
  // foreign name, 101 under the own one.
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nAuthorization: Bearer tok\r\n";
  // The statuses reveal the order of the checks. A foreign origin gives 403 even without a token,
  // so origin comes before token; text/plain gives 415 even with the right token. The origin must
  // match in scheme too, and the host in port. Cutting three characters from the bearer line
  // removes the line end and the token's last character. The 400 for MCP shows that the request
  // passed every check and failed only on its content.
  struct Case {
    std::string name, request;
    int status;
  } cases[] = {
      {"no token", post("/dev/send", own, json), 401},
      {"wrong token", post("/dev/send", own, json + "Authorization: Bearer x\r\n"), 401},
      {"token of another length",
       post("/dev/send", own, json + bearer.substr(0, bearer.size() - 3) + "\r\n"), 401},
      {"cross-origin form",
       post("/dev/send", own, "Content-Type: text/plain\r\nOrigin: http://evil.example\r\n"), 403},
      {"foreign origin with the token",
       post("/dev/send", own, json + bearer + "Origin: http://evil.example\r\n"), 403},
      {"own host under another scheme",
       post("/dev/send", own, json + bearer + "Origin: https://" + own + "\r\n"), 403},
      {"text/plain with the token", post("/dev/send", own, "Content-Type: text/plain\r\n" + bearer),
       415},
      {"rebound host on /dev/send", post("/dev/send", "evil.example:" + port, json + bearer), 403},
      {"rebound host on the page", get("/?token=" + p.OperatorToken(), "evil.example:" + port, ""),
       403},
      {"rebound host on the link", get("/ws/pc", "evil.example:" + port, upgrade), 403},
      {"own host, another port", get("/dev/pcs", "127.0.0.1:1", bearer), 403},
      {"page without the token", get("/", own, ""), 401},
      {"page with a wrong token", get("/?token=x", own, ""), 401},
      {"page with the token", get("/?token=" + p.OperatorToken(), own, ""), 200},
      {"page with the token as a header", get("/", "LOCALHOST:" + port, bearer), 200},
      {"API from the page itself",
       get("/dev/pcs", "localhost:" + port, bearer + "Origin: http://localhost:" + port + "\r\n"),
       200},
      {"API with the token", get("/dev/pcs", "[::1]:" + port, bearer), 200},
      // The MCP endpoint wants its own token, and the rest as the operator's side.
      {"MCP without a token", post("/mcp", own, json), 401},
      {"MCP with the operator's token", post("/mcp", own, json + bearer), 401},
      {"MCP from a foreign origin",
       post("/mcp", own, json + mcp + "Origin: http://evil.example\r\n"), 403},
      {"MCP on a rebound host", post("/mcp", "evil.example:" + port, json + mcp), 403},
      {"MCP as text/plain", post("/mcp", own, "Content-Type: text/plain\r\n" + mcp), 415},
      {"MCP with its token, a body that is not JSON-RPC", post("/mcp", own, json + mcp), 400},
      {"the operator's side with the MCP token", get("/dev/pcs", own, mcp), 401},
      // The page's live channel is part of the API: the token only in the header.
      {"live channel without the token", get("/dev/events", own, ""), 401},
      {"live channel with the token in the address",
       get("/dev/events?token=" + p.OperatorToken(), own, ""), 401},
      {"live channel for a foreign origin",
       get("/dev/events", own, bearer + "Origin: http://evil.example\r\n"), 403},
      {"live channel with the token", get("/dev/events", own, bearer), 200},
      // The computer's endpoints keep the protocol's rules: no token, any origin.
      {"pairing from anywhere", post("/api/pcs/pair/start", own, "Origin: http://evil.example\r\n"),
       200},
      {"link on the own host", get("/ws/pc", own, upgrade), 101},
  };
  // Each case uses a fresh connection, and a mismatch does not keep the remaining cases from
  // running.
  for (const auto& c : cases) EXPECT_EQ(rawStatus(p.Port(), c.request), c.status) << c.name;
  // Nothing refused reached the computer: the next thing it reads is this.
  ASSERT_EQ((*call("POST", "/dev/raw", Json{{"pc", "tok"}, {"text", "after"}}))["ok"], true);
  auto next = l->Read();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, "after");
}

// A 401 says what to do: as a bearer-token resource server does (the challenge names the
// token invalid only when one came, its description in ASCII as RFC 6750 wants), and on the
// page's own address as a page a person reads, with no script; the API stays JSON.
TEST_F(DevPanelTest, RefusedForTheTokenTheAnswerSaysWhatToDo) {
  auto& p = start(devpanel::Options{.mcp = true, .mcpToken = "mcp-secret"});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(p.Port()) + "\r\n";
  const std::string plain = R"(Bearer realm="zelk-devpanel")";
  const std::string invalid = plain + R"(, error="invalid_token", error_description=")";
  struct Case {
    std::string name, request;
    std::string challenge;  // its start
    std::string type;
    std::string text;  // in the body
  } cases[] = {
      {"MCP without a token",
       "POST /mcp HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n", plain,
       "application/json", "нужен токен MCP"},
      {"MCP with a wrong token", "POST /mcp HTTP/1.1\r\n" + host + "Authorization: Bearer nope\r\n",
       invalid, "application/json", "токен MCP не подходит"},
      {"MCP with another scheme", "POST /mcp HTTP/1.1\r\n" + host + "Authorization: Basic eDp5\r\n",
       invalid, "application/json", "токен MCP не подходит"},
      {"API without a token", "GET /dev/pcs HTTP/1.1\r\n" + host, plain, "application/json",
       "нужен токен оператора"},
      {"API with a wrong token",
       "GET /dev/pcs HTTP/1.1\r\n" + host + "Authorization: Bearer nope\r\n", invalid,
       "application/json", "нужен токен оператора"},
      {"page without a token", "GET / HTTP/1.1\r\n" + host, plain, "text/html; charset=utf-8",
       "Нужен токен оператора. Откройте адрес страницы"},
      {"page with a wrong token", "GET /?token=nope HTTP/1.1\r\n" + host, invalid,
       "text/html; charset=utf-8", "Этот токен не подходит"},
      {"page as index.html", "GET /index.html HTTP/1.1\r\n" + host, plain,
       "text/html; charset=utf-8", "Нужен токен оператора"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = testing::parseReply(testing::rawExchange(
        p.Port(), c.request + "Content-Length: 0\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(got.status, 401);
    const std::string challenge = got.Header("WWW-Authenticate");
    EXPECT_TRUE(challenge.starts_with(c.challenge)) << challenge;
    if (c.challenge == plain) {
      EXPECT_EQ(challenge, plain);
    }
    for (char ch : challenge) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << challenge;
    EXPECT_TRUE(challenge.ends_with("\"")) << challenge;
    EXPECT_EQ(got.Header("Content-Type"), c.type);
    EXPECT_NE(got.body.find(c.text), std::string::npos) << got.body;
    if (c.type.starts_with("text/html")) {
      EXPECT_EQ(got.body.find("<script"), std::string::npos);
      EXPECT_NE(got.body.find(R"(<form method="get" action="/">)"), std::string::npos);
      const std::string policy = got.Header("Content-Security-Policy");
      EXPECT_TRUE(policy.starts_with("default-src 'none';")) << policy;
      EXPECT_NE(policy.find("form-action 'self'"), std::string::npos) << policy;
    } else {
      EXPECT_EQ(Json::parse(got.body, nullptr, false).value("ok", true), false) << got.body;
    }
  }
}

// One answer read as it streams in over a raw connection.
class RawAnswer {
 public:
  RawAnswer(uint16_t port, const std::string& request) : fd_(testing::dialLoopback(port)) {
    EXPECT_GE(fd_, 0);
    if (fd_ >= 0) {
      EXPECT_TRUE(testing::sendAll(fd_, request.data(), request.size()));
    }
  }
  ~RawAnswer() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Reads until `text` has come (true), the answer ended or `limit` passed (false).
  bool Until(const std::string& text, std::chrono::milliseconds limit = 5000ms) {
    const auto end = Clock::now() + limit;
    while (got_.find(text, used_) == std::string::npos) {
      if (!more(end)) return false;
    }
    return true;
  }
  // The next server-sent event after those taken: its type and data; {"", null} when none
  // came within `limit`.
  std::pair<std::string, Json> Next(std::chrono::milliseconds limit = 5000ms) {
    if (used_ == 0) {  // past the head
      if (!Until("\r\n\r\n", limit)) return {"", Json()};
      used_ = got_.find("\r\n\r\n") + 4;
    }
    for (;;) {
      if (!Until("\n\n", limit)) return {"", Json()};
      const size_t end = got_.find("\n\n", used_);
      std::string block = got_.substr(used_, end - used_);
      used_ = end + 2;
      if (block.starts_with(":")) continue;  // a quiet while
      const size_t data = block.find("\ndata: ");
      if (!block.starts_with("event: ") || data == std::string::npos) return {block, Json()};
      return {block.substr(7, data - 7), Json::parse(block.substr(data + 7), nullptr, false)};
    }
  }
  // The next event of `type` for which `want` holds, skipping the others.
  Json Await(const std::string& type, const std::function<bool(const Json&)>& want) {
    for (;;) {
      auto [t, data] = Next();
      if (t.empty()) return Json();
      if (t == type && want(data)) return data;
    }
  }
  // Reads to the end of the answer; false when it has not ended within `limit`.
  bool Ended(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (more(end)) {
    }
    return ended_;
  }
  const std::string& Got() const { return got_; }

 private:
  // Waits for data and does at most one read, adding it to got_. False covers the answer's end,
  // the deadline and a failed poll.
  bool more(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd pfd{fd_, POLLIN, 0};
    if (ended_ || left.count() <= 0 || ::poll(&pfd, 1, int(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    // Zero means that the panel closed the connection; a read error is treated as the end too.
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    got_.append(buf, size_t(n));
    return true;
  }

  // Owned by this object; -1 when the connection failed, in which case there is nothing to close.
  int fd_;
  std::string got_;
  // Offset in got_ just past the response head and the events already taken; 0 until the head has
  // been skipped.
  size_t used_ = 0;
  bool ended_ = false;
};

// The page's live channel: the computers' state whenever it changes (the access switch as
// the computer last reported it) and what they send, cut short; it ends with the panel.
TEST_F(DevPanelTest, LiveChannelFollowsComputersAndMessages) {
  auto& p = start();
  p.AddToken("tok");
  RawAnswer live(p.Port(),
                 "GET /dev/events HTTP/1.1\r\nHost: localhost:" + std::to_string(p.Port()) +
                     "\r\nAuthorization: Bearer " + p.OperatorToken() + "\r\n\r\n");
  // The first event arrives without any change having happened: it is the present state, so a
  // newly opened page does not start out blank.
  auto [type, first] = live.Next();
  EXPECT_TRUE(live.Got().starts_with("HTTP/1.1 200 OK\r\n")) << live.Got();
  EXPECT_NE(live.Got().find("Content-Type: text/event-stream"), std::string::npos);
  ASSERT_EQ(type, "state");
  ASSERT_EQ(first["pcs"].size(), 1u);
  EXPECT_EQ(first["pcs"][0]["connected"], false);
  // Null, not false: this computer has not reported its switch yet.
  EXPECT_TRUE(first["pcs"][0]["access"].is_null());

  auto l = link("tok");
  ASSERT_TRUE(l->Write(R"({"t":"hello","name":"ноутбук","access":true})", 2s));
  readJson(*l);  // welcome
  // Connected first, then greeted: the switch comes with the greeting.
  Json on = live.Await("state", [](const Json& s) { return s["pcs"][0]["access"] == true; });
  EXPECT_EQ(on["pcs"][0]["connected"], true);
  EXPECT_EQ(on["pcs"][0]["hello"]["name"], "ноутбук");

  ASSERT_TRUE(l->Write(R"({"t":"state","access":false})", 2s));
  Json off = live.Await("state", [](const Json& s) { return s["pcs"][0]["access"] == false; });
  EXPECT_EQ(off["pcs"][0]["connected"], true);

  // A message well over the 300 bytes that the channel shows of one.
  const std::string big = R"({"t":"note","x":")" + std::string(1000, 'x') + R"("})";
  ASSERT_TRUE(l->Write(big, 2s));
  // One event may carry several messages, so the newest is looked at; earlier events about the
  // hello and the state are skipped.
  Json news = live.Await("messages", [](const Json& m) { return m.back()["t"] == "note"; });
  EXPECT_EQ(news.back()["pc"], "pc-1");
  EXPECT_EQ(news.back()["bytes"], big.size());
  // The text is cut to 300 bytes and marked with an ellipsis, while "bytes" above still gives the
  // full length.
  EXPECT_EQ(news.back()["text"], big.substr(0, 300) + "…");

  // Changes made on other threads wake the channel too.
  p.AddToken("tok2", "второй");
  EXPECT_EQ(
      live.Await("state", [](const Json& s) { return s["pcs"].size() == 2; })["pcs"][1]["name"],
      "второй");
  p.ForgetToken("tok2");
  // Await gives null when the change never shows up, so being an object is proof enough that it
  // did.
  EXPECT_TRUE(live.Await("state", [](const Json& s) { return s["pcs"].size() == 1; }).is_object());

  const auto t0 = Clock::now();
  // The stream has no end of its own, so the panel has to close it when it stops, and within two
  // seconds.
  p.Stop();
  EXPECT_TRUE(live.Ended(2000ms));
  EXPECT_LT(Clock::now() - t0, 2s);
}

// The page runs only its own inline script (the policy names its hash) and loads nothing.
TEST_F(DevPanelTest, PageRunsOnlyItsOwnScript) {
  auto& p = start();
  // Read over a raw connection because the test needs the response head as well as the page.
  RawAnswer page(p.Port(), "GET /?token=" + p.OperatorToken() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(p.Port()) + "\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(page.Ended(5000ms));
  const std::string& got = page.Got();
  const size_t body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  const std::string head = got.substr(0, body), html = got.substr(body + 4);
  const size_t open = html.find("<script>"), close = html.find("</script>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  // Searching without the closing bracket also finds a second script tag that has attributes.
  EXPECT_EQ(html.find("<script", open + 1), std::string::npos) << "one script";
  // Eight is the length of the opening tag. A browser hashes exactly the text between the tags, so
  // a single added space would change the result.
  const std::string script = html.substr(open + 8, close - open - 8);
  EXPECT_NE(script.find("/dev/events"), std::string::npos);
  unsigned char digest[32];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  const std::string hash =
      Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  // The leading line break makes sure that the header name starts its own line. With nothing
  // allowed by default, the hash is what permits the inline script.
  EXPECT_NE(head.find("\r\nContent-Security-Policy: default-src 'none'; script-src 'sha256-" +
                      hash + "';"),
            std::string::npos)
      << head;
  EXPECT_NE(head.find("connect-src 'self'"), std::string::npos) << head;
}

// The executable prints its address, its page's and its MCP endpoint's, serves, and stops on
// SIGINT.
TEST_F(DevPanelTest, ExecutableStartsAndStops) {
  std::string bin = std::string(ZELK_BUILD_DIR) + "/devpanel";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // The child becomes the executable, while the parent reads its output through the pipe.
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(bin.c_str(), bin.c_str(), "--auto-confirm", "--quiet", "--operator-token", "s3cret",
          "--mcp", "--mcp-token", "m5cret", nullptr);
    // Reached only if the program could not be started. _exit leaves without running the exit
    // handlers that the child inherited from the test process.
    _exit(127);
  }
  // The parent has to give up its copy of the write end, or fgets would wait forever for a program
  // that died without printing.
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[256] = {0};
  // Blocks until the program has printed its address, so no request is made before the port is
  // known.
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  std::string first = line;
  ASSERT_TRUE(first.starts_with("devpanel: http://127.0.0.1:")) << first;
  // Removes the ten characters of "devpanel: " in front and the newline at the end, hence size
  // minus 11.
  std::string url = first.substr(10, first.size() - 11);
  HttpRequest r;
  r.method = "POST";
  r.url = url + "/api/pcs/pair/start";
  auto resp = HttpDo(*t, Context::Background(), r, 5s);
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(resp->status, 200);
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_EQ(std::string(line), "devpanel: page " + url + "/?token=s3cret\n");
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_EQ(std::string(line), "devpanel: mcp " + url + "/mcp Authorization: Bearer m5cret\n");
  HttpRequest api;
  api.url = url + "/dev/pcs";
  auto refused = HttpDo(*t, Context::Background(), api, 5s);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 401);
  api.headers = {{"Authorization", "Bearer s3cret"}};
  auto served = HttpDo(*t, Context::Background(), api, 5s);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->status, 200);
  // An exit with status 0, checked below, shows that the program handled the signal and was not
  // simply killed by it.
  kill(pid, SIGINT);
  int st = 0;
  waitpid(pid, &st, 0);
  fclose(f);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST_F(DevPanelTest, StopEndsEverythingPromptly) {
  auto& p = start();
  p.AddToken("tok");
  auto l = link("tok");
  devpanel::LinkScript s;
  // Set after the first link is open, so only the next handshake is left hanging.
  s.stallHandshake = true;
  p.SetLinkScript(s);
  std::thread stalled([&] {
    std::string u = p.Url();
    auto c = WsDial(*t, Context::Background(), "ws" + u.substr(4) + "/ws/pc",
                    {{"Authorization", "Bearer tok"}}, 10s);
    EXPECT_FALSE(c.has_value());
  });
  // Gives the second dial time to reach the panel, so that Stop meets one open link and one
  // unfinished handshake.
  std::this_thread::sleep_for(100ms);
  auto t0 = Clock::now();
  p.Stop();
  stalled.join();
  EXPECT_FALSE(l->Read().has_value());
  // The stalled dial would give up by itself only after 10 s, so finishing within two shows that
  // Stop ended it.
  EXPECT_LT(Clock::now() - t0, 2s);
  // Stopping a second time must do no harm.
  p.Stop();
}

}  // namespace
}  // namespace zelk
