// The link end to end against the development panel on 127.0.0.1: the App in process with
// shrunk timings where the real ones are long (back-off, retries, ping), and the real
// `zelk -headless` where they are short (pairing, requests, the switch, unlinking).
#include <gtest/gtest.h>

#include <set>

#include <signal.h>

#include <filesystem>

#include "app/app.h"
#include "array_message.h"
#include "base/base64.h"
#include "base/version.h"
#include "connect_proxy.h"
#include "devpanel.h"
#include "journal_lines.h"
#include "link_support.h"
#include "platform/app_paths.h"
#include "proc_status.h"
#include "protocol/platform_texts.h"
#include "scoped_env.h"
#include "store/journal.h"
#include "temp_home.h"
#include "test_files.h"
#include "wait_for.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

using testing::Agent;
using testing::fastTimings;
using testing::journalCount;
using testing::journalEntries;
using testing::kAccessOffRefusal;
using testing::readText;
using testing::Recorder;
using testing::Running;
using testing::TempHome;
using testing::waitFor;

const char kUnlinkedEntry[] = "панель  ПК отвязан: токен больше не действует, нужна новая привязка";

// An App already holding a token the panel knows, running its loop.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    run.reset();
    if (panel) panel->Stop();
  }

  void start(devpanel::Options opt = {}, Timings t = fastTimings(), bool insecure = false,
             bool access = false) {
    auto p = devpanel::Panel::Start(opt);
    ASSERT_TRUE(p) << p.error().Text();
    panel = std::move(*p);
    pcId = panel->AddToken(token);
    app = testing::makeApp(panel->Url(), t, access, token, insecure);
    rec = std::make_unique<Recorder>(*app);
  }
  void go() { run = std::make_unique<Running>(*app); }
  // Starts the loop and waits for the welcome.
  void linked() {
    go();
    ASSERT_TRUE(panel->WaitHello(token, 5s));
    ASSERT_TRUE(waitFor([&] { return app->Status().Online; }, 5000ms));
  }

  TempHome home;
  const std::string token = "tok-" + std::to_string(::getpid()) + "-secret";
  std::string pcId;
  std::unique_ptr<devpanel::Panel> panel;
  // The recorder outlives the App: the App's last request tasks end in its destructor and
  // may still report.
  std::unique_ptr<Recorder> rec;
  std::unique_ptr<App> app;
  std::unique_ptr<Running> run;
};

TEST_F(LinkTest, HandshakeGreetingAndWelcome) {
  linked();
  auto hs = panel->Requests("/ws/pc");
  ASSERT_FALSE(hs.empty());
  EXPECT_EQ(hs[0].method, "GET");
  EXPECT_EQ(hs[0].Header("Authorization"), "Bearer " + token);
  EXPECT_EQ(hs[0].Header("User-Agent"), std::string("ZELKPC/") + version);
  EXPECT_EQ(hs[0].Header("Sec-WebSocket-Protocol"), "");
  EXPECT_EQ(hs[0].Header("Sec-WebSocket-Extensions"), "");

  auto hello = panel->WaitMessage("hello", 1s);
  ASSERT_TRUE(hello);
  const Json& h = hello->msg;
  EXPECT_EQ(h["version"], version);
  EXPECT_EQ(h["access"], false);
  EXPECT_EQ(h["remote_access"], true);
  for (const char* k : {"name", "os", "machine", "winuser", "screens"})
    EXPECT_TRUE(h.contains(k)) << k;

  // The welcome's name and id are kept, in memory and in the file.
  ASSERT_FALSE(panel->Pcs().empty());
  const std::string name = panel->Pcs()[0].name;
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(app->config().PcID(), pcId);
  EXPECT_EQ(app->config().Name(), name);
  Loaded saved = LoadConfig("");
  EXPECT_EQ(saved.config->PcID(), pcId);
  EXPECT_EQ(saved.config->Name(), name);
  EXPECT_EQ(app->Status().Text, "Доступ агентам выключен");
  EXPECT_TRUE(rec->WaitLine("состояние: Доступ агентам выключен", 1s));
  // A headless App has no diag callback and sends none.
  EXPECT_TRUE(panel->Messages("diag").empty());

  // The end of the context closes the link and leaves the App offline.
  run.reset();
  EXPECT_TRUE(panel->WaitDisconnected(token, 2s));
  EXPECT_FALSE(app->Status().Online);
  EXPECT_EQ(app->Status().Text, "Подключается к панели");
}

TEST_F(LinkTest, AccessMessagesFromThePanel) {
  linked();
  ASSERT_TRUE(panel->SendAccess(token, std::nullopt, "Иван"));
  ASSERT_TRUE(panel->SendAccess(token, false, "Иван"));  // already off
  ASSERT_TRUE(panel->SendAccess(token, true, "  Иван Петров  "));
  auto state = panel->WaitMessage("state", 3s);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->msg, (Json{{"t", "state"}, {"access", true}}));
  EXPECT_TRUE(
      rec->WaitLine("уведомление: Доступ агентам включён из панели | Агенты панели могут "
                    "запускать команды, работать с файлами и экраном этого компьютера. "
                    "Выключить: галочка «Доступ агентам» в меню значка ZELK. | ",
                    2s));
  EXPECT_TRUE(app->config().Access());
  EXPECT_EQ(Loaded(LoadConfig("")).config->Access(), true);
  ASSERT_TRUE(panel->SendAccess(token, true, "Иван"));  // already on: nothing
  ASSERT_TRUE(panel->SendAccess(token, false, "Иван"));
  auto off = panel->WaitMessage("state", 3s, 2);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->msg["access"], false);
  EXPECT_EQ(journalEntries(), (std::vector<std::string>{
                                  "человек  доступ агентам включён: включён из панели: Иван Петров",
                                  "человек  доступ агентам выключен: выключен из панели"}));
  int notices = 0;
  for (const auto& l : rec->Lines()) notices += l.starts_with("уведомление:");
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(panel->Messages("state").size(), 2u);
}

TEST_F(LinkTest, EveryRequestGetsExactlyOneReply) {
  linked();
  auto info = panel->Request(token, "info", Json::object(), 5s);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ((*info)["ok"], true);
  EXPECT_TRUE((*info)["result"].contains("machine"));
  auto refused = panel->Request(token, "ls", Json{{"path", "~"}}, 5s);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_EQ((*refused)["error"], kAccessOffRefusal);

  app->SetAccess(true, "пункт в строке меню");
  std::vector<int64_t> ids;
  for (int i = 0; i < 64; i++) {
    auto id = panel->SendRequest(token, i % 2 ? "info" : "nosuch", Json::object());
    ASSERT_TRUE(id);
    ids.push_back(*id);
  }
  for (size_t i = 0; i < ids.size(); i++) {
    auto r = panel->WaitReply(ids[i], 5s);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ((*r)["id"], ids[i]);
    EXPECT_EQ((*r)["ok"], i % 2 == 1);
  }
  ASSERT_TRUE(waitFor([&] { return panel->Messages("res").size() == ids.size() + 2; }, 2000ms));
  std::multiset<int64_t> seen;
  for (const auto& m : panel->Messages("res")) seen.insert(m.msg["id"].get<int64_t>());
  for (int64_t id : ids) EXPECT_EQ(seen.count(id), 1u) << id;
  EXPECT_EQ(journalCount("агент  nosuch"), 32);
  // A reply goes out before its task lowers the count: wait for the last task to finish.
  EXPECT_TRUE(waitFor([&] { return !app->Working(); }, 5000ms));
}

TEST_F(LinkTest, MalformedMessagesAreJournaledAndSkipped) {
  linked();
  ASSERT_TRUE(panel->SendRaw(token, "не json"));
  ASSERT_TRUE(panel->SendRaw(token, R"({"t":"req","id":"seven"})"));
  ASSERT_TRUE(panel->SendRaw(token, R"({"t":"something-new","x":1})"));
  auto r = panel->Request(token, "info", Json::object(), 5s);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["ok"], true);
  auto entries = journalEntries();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries)
    EXPECT_TRUE(e.starts_with("ПК  непонятное сообщение панели: ")) << e;
  EXPECT_EQ(panel->Handshakes(), 1);
}

// Nested past the limit, where the library would copy "x" deep when "y" joins the object: a
// malformed message like any other, also with the switch off, and the link goes on.
TEST_F(LinkTest, TooDeepMessageIsJournaledAndTheLinkGoesOn) {
  linked();
  const size_t depth = 200000;
  ASSERT_TRUE(panel->SendRaw(token, R"({"t":"req","id":900001,"op":"ls","args":{"x":)" +
                                        std::string(depth, '[') + std::string(depth, ']') +
                                        R"(,"y":1}})"));
  auto r = panel->Request(token, "ls", Json{{"path", "~"}}, 5s);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["error"], kAccessOffRefusal);
  EXPECT_EQ(journalEntries(),
            (std::vector<std::string>{"ПК  непонятное сообщение панели: сообщение не JSON: "
                                      "вложенность глубже 512 уровней"}));
  EXPECT_EQ(panel->Messages("res").size(), 1u);
  EXPECT_EQ(panel->Handshakes(), 1);
}

// A request's JSON in a binary frame is a malformed message: it never runs, and the text
// request after it is answered on the same connection. "info" would be answered at once, on
// the reader, before the next message is read.
TEST_F(LinkTest, BinaryFrameIsMalformedAndNeverRuns) {
  linked();
  ASSERT_TRUE(panel->SendBinary(token, R"({"t":"req","id":900003,"op":"info","args":{}})"));
  auto r = panel->Request(token, "info", Json::object(), 5s);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["ok"], true);
  EXPECT_EQ(journalEntries(), (std::vector<std::string>{"ПК  непонятное сообщение панели: "
                                                        "websocket: двоичное сообщение вместо "
                                                        "текстового"}));
  const auto replies = panel->Messages("res");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].msg["id"], (*r)["id"]);
  EXPECT_EQ(panel->Handshakes(), 1);
}

// Half an emoji, as JavaScript writes it, reads as U+FFFD and the request is answered.
TEST_F(LinkTest, LoneSurrogateEscapesStillGetTheirReply) {
  linked();
  app->SetAccess(true, "пункт в строке меню");
  ASSERT_TRUE(panel->SendRaw(
      token, R"({"t":"req","id":900002,"op":"ls","args":{"path":"~/\ud83d"},"who":"Бот\udc00"})"));
  auto r = panel->WaitReply(900002, 5s);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["ok"], false);
  EXPECT_EQ(journalCount("Бот\xEF\xBF\xBD  ls: ~/\xEF\xBF\xBD"), 1);
}

TEST_F(LinkTest, NoticesAndAnnouncements) {
  linked();
  ASSERT_TRUE(panel->SendNotify(token, Json{{"kind", "chat"},
                                            {"title", "  Новое сообщение "},
                                            {"body", "Текст"},
                                            {"hash", "#/chats/5"},
                                            {"tag", "c5"}}));
  EXPECT_TRUE(rec->WaitLine("уведомление: Новое сообщение | Текст | #/chats/5", 2s));
  ASSERT_TRUE(panel->SendNotify(token, Json{{"title", "x"}, {"hash", "#/a?b=c"}}));
  EXPECT_TRUE(rec->WaitLine("уведомление: x |  | ", 2s));

  Latest offer{"9.9.9", "abcd", 42};
  ASSERT_TRUE(panel->SendLatest(token, offer));
  EXPECT_TRUE(waitFor([&] { return app->updater().Offer() == offer; }, 2000ms));
  ASSERT_TRUE(panel->SendLatest(token, std::nullopt));
  EXPECT_TRUE(waitFor([&] { return app->updater().Offer() == Latest{}; }, 2000ms));
}

TEST_F(LinkTest, WelcomeOfferAndDiagnosticStepOncePerProcess) {
  Latest offer{"1.0.0", "ff", 7};
  panel->SetLatest(offer);
  app->diag = [] { return std::string("отчёт о сбое"); };
  app->diagDone = std::make_shared<Event>();
  linked();
  auto d = panel->WaitMessage("diag", 3s);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->msg, (Json{{"t", "diag"}, {"version", version}, {"text", "отчёт о сбое"}}));
  EXPECT_TRUE(app->diagDone->Wait(1s));
  EXPECT_EQ(app->updater().Offer(), offer);
  ASSERT_TRUE(panel->Drop(token));
  ASSERT_TRUE(waitFor([&] { return panel->Handshakes() >= 2; }, 3000ms));
  ASSERT_TRUE(panel->WaitMessage("hello", 3s, 2));
  ASSERT_TRUE(rec->WaitLine("состояние: Доступ агентам выключен", 3s, 1));
  // The reader runs the welcome, diagnostic step included, before it reads this request, and
  // one connection keeps the order of writes: once the reply is in, a second diag would be.
  ASSERT_TRUE(panel->Request(token, "info", Json::object(), 5s));
  EXPECT_EQ(panel->Messages("diag").size(), 1u);
}

TEST_F(LinkTest, PingsKeepComing) {
  Timings t = fastTimings();
  t.ping = 100ms;
  panel->Stop();
  start({}, t);
  linked();
  EXPECT_TRUE(waitFor([&] { return panel->Pings() >= 3; }, 3000ms));
  EXPECT_EQ(panel->Messages("ping").back().msg, (Json{{"t", "ping"}}));
}

TEST_F(LinkTest, UnlinkingEndings) {
  struct Case {
    std::string name;
    std::function<void(devpanel::Panel&, const std::string&)> act;
  } cases[] = {
      {"revoked", [](devpanel::Panel& p, const std::string& t) { ASSERT_TRUE(p.SendRevoked(t)); }},
      {"4401", [](devpanel::Panel& p,
                  const std::string& t) { ASSERT_TRUE(p.CloseLink(t, 4401, "токен")); }},
      // Panels that drop TCP right after their close frame, or reset it.
      {"4401 then cut",
       [](devpanel::Panel& p, const std::string& t) {
         ASSERT_TRUE(p.CloseLink(t, 4401, "токен", devpanel::CloseEnd::kCutTcp));
       }},
      {"4401 then reset",
       [](devpanel::Panel& p, const std::string& t) {
         ASSERT_TRUE(p.CloseLink(t, 4401, "токен", devpanel::CloseEnd::kReset));
       }},
      {"401",
       [](devpanel::Panel& p, const std::string& t) {
         p.ForgetToken(t);
         ASSERT_TRUE(p.Drop(t));
       }},
      {"403",
       [](devpanel::Panel& p, const std::string& t) {
         devpanel::LinkScript s;
         s.handshakeStatus = 403;
         p.SetLinkScript(s);
         ASSERT_TRUE(p.Drop(t));
       }},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {
      run.reset();
      panel->Stop();
      std::filesystem::remove_all(dataDir());
      start();
    }
    first = false;
    linked();
    size_t from = rec->Count();
    c.act(*panel, token);
    // Pairing starts again, and the page opens (it never had been in this process).
    ASSERT_TRUE(rec->WaitLine("Подтвердите ПК в панели: ", 5s, from));
    EXPECT_TRUE(waitFor([&] { return panel->PairStarts() >= 1; }, 2000ms));
    EXPECT_EQ(journalCount(kUnlinkedEntry), 1);
    EXPECT_TRUE(app->config().Token().empty());
    EXPECT_TRUE(app->config().PcID().empty());
    Loaded saved = LoadConfig("");
    EXPECT_TRUE(saved.config->Token().empty());
    EXPECT_TRUE(saved.config->PcID().empty());
    auto lines = rec->Lines();
    EXPECT_NE(std::find(lines.begin() + from, lines.end(),
                        "состояние: Не подключено к панели: ПК отвязан в панели"),
              lines.end());
  }
}

TEST_F(LinkTest, Close4409ShowsTheReasonAndReconnects) {
  linked();
  // The longest reason a close frame holds (123 bytes); the status shows it whole.
  std::string reason;
  for (int i = 0; i < 40; i++) reason += "ж";
  reason += "abcdef";
  ASSERT_EQ(("открыт другой сеанс " + reason).size(), 123u);
  const devpanel::CloseEnd ends[] = {devpanel::CloseEnd::kHandshake, devpanel::CloseEnd::kCutTcp,
                                     devpanel::CloseEnd::kReset};
  size_t hellos = 1;
  for (auto end : ends) {
    SCOPED_TRACE(static_cast<int>(end));
    size_t from = rec->Count();
    ASSERT_TRUE(panel->CloseLink(token, 4409, "открыт другой сеанс " + reason, end));
    EXPECT_TRUE(rec->WaitLine(
        "состояние: Нет связи с панелью: панель закрыла соединение: открыт другой сеанс " + reason,
        3s, from));
    EXPECT_TRUE(panel->WaitMessage("hello", 3s, ++hellos));
    EXPECT_TRUE(rec->WaitLine("состояние: Доступ агентам выключен", 3s, from));
    EXPECT_EQ(app->config().Token(), token);
  }
  EXPECT_EQ(journalCount(kUnlinkedEntry), 0);
}

TEST_F(LinkTest, OtherHandshakeFailuresKeepTheToken) {
  linked();
  devpanel::LinkScript s;
  s.handshakeStatus = 500;
  panel->SetLinkScript(s);
  size_t from = rec->Count();
  ASSERT_TRUE(panel->Drop(token));
  EXPECT_TRUE(waitFor([&] { return panel->Handshakes() >= 4; }, 5000ms));
  EXPECT_TRUE(rec->WaitLine("состояние: Нет связи с панелью: ", 1s, from));
  EXPECT_EQ(app->config().Token(), token);
  EXPECT_EQ(journalCount(kUnlinkedEntry), 0);
  EXPECT_EQ(panel->PairStarts(), 0);
  panel->SetLinkScript({});
  EXPECT_TRUE(panel->WaitMessage("hello", 5s, 2));
  for (const auto& l : rec->Lines()) EXPECT_EQ(l.find(token), std::string::npos) << l;
}

TEST_F(LinkTest, BackoffDoublesToItsCapAndResetsAfterALongConnection) {
  Timings t = fastTimings();
  t.backoffFirst = 50ms;
  t.backoffDoubleBelow = 500ms;  // waits 50, 100, 200, 400, 800, 800
  t.backoffResetAfter = 600ms;
  panel->Stop();
  start({}, t);
  devpanel::LinkScript refuse;
  refuse.handshakeStatus = 502;
  panel->SetLinkScript(refuse);
  go();
  ASSERT_TRUE(panel->WaitRequest("/ws/pc", 10s, 7));
  // When the panel read each attempt, not when this thread saw it: a slow machine may wake
  // this thread late for one attempt and on time for the next.
  std::vector<Clock::time_point> at;
  for (const auto& r : panel->Requests("/ws/pc")) at.push_back(r.at);
  ASSERT_GE(at.size(), 7u);
  // The sequence itself is BackoffTest's. Here: the link waits at least as long as it says
  // (a slow machine only lengthens the gaps), and the cap holds: without it the sixth wait
  // would be 1600 ms.
  const int want[] = {50, 100, 200, 400, 800, 800};
  for (size_t i = 0; i < 6; i++) {
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(at[i + 1] - at[i]).count();
    EXPECT_GE(gap, want[i] - 5) << i;
  }
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(at[6] - at[5]).count(), 1595);
  // A connection that lasts longer than backoffResetAfter starts the sequence again.
  panel->SetLinkScript({});
  ASSERT_TRUE(panel->WaitMessage("hello", 5s));
  std::this_thread::sleep_for(800ms);
  size_t n = panel->Requests("/ws/pc").size();
  panel->SetLinkScript(refuse);
  ASSERT_TRUE(panel->Drop(token));
  ASSERT_TRUE(panel->WaitRequest("/ws/pc", 5s, n + 2));
  auto again = panel->Requests("/ws/pc");
  // Had the link not started again, this wait would be the capped 800 ms.
  auto gap =
      std::chrono::duration_cast<std::chrono::milliseconds>(again[n + 1].at - again[n].at).count();
  EXPECT_LT(gap, 795);
}

TEST_F(LinkTest, MessageLimitIs64MiB) {
  linked();
  ASSERT_TRUE(panel->SendPadded(token, 64ull << 20));
  auto r = panel->Request(token, "info", Json::object(), 20s);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(panel->Handshakes(), 1);
  size_t from = rec->Count();
  ASSERT_TRUE(panel->SendPadded(token, (64ull << 20) + 1));
  EXPECT_TRUE(rec->WaitLine("состояние: Нет связи с панелью: ", 20s, from));
  EXPECT_TRUE(panel->WaitMessage("hello", 5s, 2));
  EXPECT_EQ(app->config().Token(), token);
  EXPECT_EQ(journalCount(kUnlinkedEntry), 0);
}

TEST_F(LinkTest, SelfSignedPanelNeedsInsecure) {
  panel->Stop();
  devpanel::Options tls;
  tls.https = true;
  start(tls);
  ASSERT_TRUE(panel->Url().starts_with("https://"));
  go();
  EXPECT_TRUE(rec->WaitLine("состояние: Нет связи с панелью: ", 5s));
  EXPECT_FALSE(panel->WaitHello(token, 300ms));
  run.reset();

  app = testing::makeApp(panel->Url(), fastTimings(), false, token, /*insecure=*/true);
  rec = std::make_unique<Recorder>(*app);
  linked();
  auto hs = panel->Requests("/ws/pc");
  EXPECT_EQ(hs.back().Header("Authorization"), "Bearer " + token);
}

TEST_F(LinkTest, ARunningCommandEndsWithItsConnection) {
  app->config().SetAccess(true);
  linked();
  const std::string pidFile = home.path() + "/run.pid";
  auto id = panel->SendRequest(
      token, "run",
      Json{{"command", "echo $$ > " + pidFile + "; sleep 30; echo never"}, {"timeout", 60}});
  ASSERT_TRUE(id);
  ASSERT_TRUE(waitFor([&] { return readText(pidFile).find('\n') != std::string::npos; }, 5000ms));
  const pid_t pid = std::stoi(readText(pidFile));
  ASSERT_EQ(::kill(-pid, 0), 0);  // the command's own process group
  EXPECT_TRUE(app->Working());
  ASSERT_TRUE(panel->Drop(token));
  // The reader's context ends with the connection: the group is killed and reaped.
  EXPECT_TRUE(waitFor([&] { return ::kill(-pid, 0) == -1 && errno == ESRCH; }, 5000ms));
  EXPECT_TRUE(waitFor(
      [&] {
        for (const auto& e : journalEntries()) {
          if (e.starts_with("ПК  ответ не отправлен: ")) return true;
        }
        return false;
      },
      5000ms));
  EXPECT_TRUE(waitFor([&] { return !app->Working(); }, 2000ms));
  // The reply belonged to the old connection; the new one never gets it.
  ASSERT_TRUE(panel->WaitMessage("hello", 5s, 2));
  EXPECT_FALSE(panel->WaitReply(*id, 300ms));
  EXPECT_EQ(journalCount("агент  run: echo $$ > " + pidFile + "; sleep 30; echo never"), 1);
}

TEST_F(LinkTest, ASlowRequestDoesNotHoldUpOthers) {
  app->config().SetAccess(true);
  linked();
  // The slow command ends only once the test lets it: every answer before that came past it.
  std::string go = home.path() + "/go";
  auto slow = panel->SendRequest(
      token, "run",
      Json{{"command", "while [ ! -e '" + go + "' ]; do sleep 0.01; done; echo slow"}});
  ASSERT_TRUE(slow);
  for (int i = 0; i < 5; i++) {
    auto r = panel->Request(token, "info", Json::object(), 5s);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ok"], true);
  }
  zelk::testing::spit(go, "");
  auto done = panel->WaitReply(*slow, 30s);
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["result"]["stdout"], "slow\n");
}

TEST_F(LinkTest, ThroughAConnectProxy) {
  panel->Stop();
  testing::ConnectProxy proxy;
  devpanel::Options tls;
  tls.https = true;
  {
    // The transport takes the proxy when the App is made.
    testing::ScopedEnv viaProxy("HTTPS_PROXY", proxy.Url());
    start(tls, fastTimings(), /*insecure=*/true);
  }
  linked();
  auto targets = proxy.Targets();
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(targets[0], "CONNECT 127.0.0.1:" + std::to_string(panel->Port()));
  auto r = panel->Request(token, "info", Json::object(), 5s);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["ok"], true);
}

// The real program.
class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = devpanel::Panel::Start();
    ASSERT_TRUE(p) << p.error().Text();
    panel = std::move(*p);
  }
  void TearDown() override {
    agent.reset();
    if (panel) panel->Stop();
  }
  void startAgent(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-headless", "-server", panel->Url()};
    args.insert(args.end(), extra.begin(), extra.end());
    agent = std::make_unique<Agent>(home.path(), args);
  }

  TempHome home;
  std::unique_ptr<devpanel::Panel> panel;
  std::unique_ptr<Agent> agent;
};

TEST_F(AgentTest, PairsLinksAndHonoursTheSwitch) {
  startAgent();
  auto page = agent->WaitLine("Подтвердите ПК в панели: ", 10s);
  ASSERT_TRUE(page);
  auto code = panel->WaitPairCode(1s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*page, "Подтвердите ПК в панели: " + panel->Url() + "/#/computers?pair=" + *code);
  ASSERT_TRUE(panel->Confirm(*code));
  ASSERT_TRUE(agent->WaitLine("состояние: Доступ агентам выключен", 10s));
  EXPECT_EQ(journalCount("человек  ПК подключён к панели: Тестовый ПК"), 1);
  auto tokens = panel->IssuedTokens();
  ASSERT_EQ(tokens.size(), 1u);
  const std::string token = tokens[0];

  auto refused = panel->Request(token, "ls", Json{{"path", "~"}}, 5s);
  ASSERT_TRUE(refused) << refused.error().Text();
  EXPECT_EQ((*refused)["error"], kAccessOffRefusal);
  auto info = panel->Request(token, "info", Json::object(), 5s);
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["ok"], true);
  EXPECT_EQ(agent->Interrupt(), 0);

  // The token was saved: the next start links at once, now with the switch on.
  startAgent({"-access", "on"});
  ASSERT_TRUE(agent->WaitLine("состояние: Доступ агентам включён", 10s));
  auto hello = panel->WaitMessage("hello", 1s, 2);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->msg["access"], true);
  auto answered = panel->Request(token, "ls", Json{{"path", "~"}}, 5s);
  ASSERT_TRUE(answered);
  EXPECT_NE((*answered)["error"], kAccessOffRefusal);
  EXPECT_EQ(panel->PairStarts(), 1);
  EXPECT_EQ(agent->Interrupt(), 0);

  for (const auto& l : agent->Lines()) EXPECT_EQ(l.find(token), std::string::npos) << l;
  std::string journal = readText(dataDir() + "/actions.log");
  EXPECT_EQ(journal.find(token), std::string::npos);
}

TEST_F(AgentTest, PanelTurnsAccessOn) {
  panel->AddToken("agent-token-1");
  startAgent({"-token", "agent-token-1"});
  ASSERT_TRUE(agent->WaitLine("состояние: Доступ агентам выключен", 10s));
  size_t from = agent->Count();
  ASSERT_TRUE(panel->SendAccess("agent-token-1", true, "Мария"));
  EXPECT_TRUE(agent->WaitLine("состояние: Доступ агентам включён", 5s, from));
  EXPECT_TRUE(
      agent->WaitLine("уведомление: Доступ агентам включён из панели | Агенты панели", 5s, from));
  auto state = panel->WaitMessage("state", 5s);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->msg["access"], true);
  EXPECT_EQ(journalCount("человек  доступ агентам включён: включён из панели: Мария"), 1);
  auto r = panel->Request("agent-token-1", "nosuch", Json::object(), 5s, "Бот");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "неизвестная операция nosuch");
  EXPECT_EQ(journalCount("Бот  nosuch"), 1);
}

TEST_F(AgentTest, UnlinkedByThePanel) {
  struct Case {
    std::string name;
    std::function<void(devpanel::Panel&, const std::string&)> act;
  } cases[] = {
      {"revoked", [](devpanel::Panel& p, const std::string& t) { ASSERT_TRUE(p.SendRevoked(t)); }},
      {"4401",
       [](devpanel::Panel& p, const std::string& t) { ASSERT_TRUE(p.CloseLink(t, 4401, "")); }},
      {"4401-cut",
       [](devpanel::Panel& p, const std::string& t) {
         ASSERT_TRUE(p.CloseLink(t, 4401, "", devpanel::CloseEnd::kCutTcp));
       }},
      {"401",
       [](devpanel::Panel& p, const std::string& t) {
         p.ForgetToken(t);
         ASSERT_TRUE(p.Drop(t));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dataDir());
    const std::string token = "agent-" + c.name;
    panel->AddToken(token);
    startAgent({"-token", token});
    ASSERT_TRUE(agent->WaitLine("состояние: Доступ агентам выключен", 10s));
    size_t from = agent->Count();
    c.act(*panel, token);
    ASSERT_TRUE(
        agent->WaitLine("состояние: Не подключено к панели: ПК отвязан в панели", 10s, from));
    ASSERT_TRUE(agent->WaitLine("Подтвердите ПК в панели: ", 5s, from));
    EXPECT_EQ(journalCount(kUnlinkedEntry), 1);
    EXPECT_TRUE(Loaded(LoadConfig("")).config->Token().empty());
    EXPECT_EQ(agent->Interrupt(), 0);
  }
}

TEST_F(AgentTest, Close4409Reconnects) {
  panel->AddToken("agent-4409");
  startAgent({"-token", "agent-4409"});
  ASSERT_TRUE(agent->WaitLine("состояние: Доступ агентам выключен", 10s));
  size_t from = agent->Count();
  ASSERT_TRUE(panel->CloseLink("agent-4409", 4409, "ПК подключён в другом месте"));
  EXPECT_TRUE(agent->WaitLine(
      "состояние: Нет связи с панелью: панель закрыла соединение: ПК подключён в другом месте", 5s,
      from));
  EXPECT_TRUE(agent->WaitLine("состояние: Доступ агентам выключен", 10s, from + 1));
  EXPECT_EQ(panel->Handshakes(), 2);
  EXPECT_EQ(agent->Interrupt(), 0);
}

// The printers of the real binary: the notice's separators, and one line per change whatever
// line breaks the panel's texts hold.
TEST_F(AgentTest, EveryChangeIsOneLine) {
  panel->AddToken("agent-lines");
  startAgent({"-token", "agent-lines"});
  ASSERT_TRUE(agent->WaitLine("состояние: Доступ агентам выключен", 10s));
  size_t from = agent->Count();
  ASSERT_TRUE(panel->SendNotify("agent-lines",
                                Json{{"title", "Готово"}, {"body", "Отчёт"}, {"hash", "#/chats"}}));
  EXPECT_TRUE(agent->WaitLine("уведомление: Готово | Отчёт | #/chats", 5s, from));
  ASSERT_TRUE(panel->SendNotify("agent-lines", Json{{"body", "Без заголовка"}}));
  EXPECT_TRUE(agent->WaitLine("уведомление:  | Без заголовка | ", 5s, from));

  ASSERT_TRUE(panel->SendNotify(
      "agent-lines",
      Json{{"title", "Т\nсостояние: Доступ агентам включён"},
           {"body", "а\r\nПодтвердите ПК в панели: https://x\u2028б\u0085в\vг\fд\u2029е"}}));
  EXPECT_TRUE(
      agent->WaitLine("уведомление: Т состояние: Доступ агентам включён | а  Подтвердите "
                      "ПК в панели: https://x б в г д е | ",
                      5s, from));
  // A close reason cannot forge a line either; this panel also drops TCP after its frame.
  ASSERT_TRUE(panel->CloseLink("agent-lines", 4409, "занят\nсостояние: Доступ агентам включён",
                               devpanel::CloseEnd::kCutTcp));
  EXPECT_TRUE(
      agent->WaitLine("состояние: Нет связи с панелью: панель закрыла соединение: занят "
                      "состояние: Доступ агентам включён",
                      5s, from));
  EXPECT_TRUE(agent->WaitLine("состояние: Доступ агентам выключен", 10s, from));
  EXPECT_EQ(agent->Interrupt(), 0);
  for (const auto& l : agent->Lines()) {
    EXPECT_NE(l, "состояние: Доступ агентам включён");
    EXPECT_FALSE(l.starts_with("Подтвердите ПК в панели: https://x")) << l;
  }
}

// Requests change the state without changing its text: the status line is printed again only
// when its text changes, while every notice is printed, the same one twice too.
TEST_F(AgentTest, TheStatusLineOnlyWhenItsTextChanges) {
  panel->AddToken("agent-quiet");
  startAgent({"-token", "agent-quiet", "-access", "on"});
  const std::string on = "состояние: Доступ агентам включён";
  const std::string off = "состояние: Доступ агентам выключен";
  ASSERT_TRUE(agent->WaitLine(on, 10s));
  for (int i = 0; i < 3; i++) {
    auto r = panel->Request("agent-quiet", "ls", Json{{"path", "~"}}, 10s);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ((*r)["ok"], true) << DumpJson(*r);
  }
  const Json notice = {{"title", "Готово"}, {"body", "Отчёт"}, {"hash", "#/chats"}};
  const std::string noticeLine = "уведомление: Готово | Отчёт | #/chats";
  // Each step waits for its own line, looked for from where the step began.
  auto step = [&](auto send, const std::string& line) {
    size_t from = agent->Count();
    ASSERT_TRUE(send());
    ASSERT_TRUE(agent->WaitLine(line, 5s, from)) << line;
  };
  step([&] { return panel->SendNotify("agent-quiet", notice); }, noticeLine);
  step([&] { return panel->SendNotify("agent-quiet", notice); }, noticeLine);
  step([&] { return panel->SendAccess("agent-quiet", false, "Анна"); }, off);
  step([&] { return panel->SendAccess("agent-quiet", true, "Анна"); }, on);
  EXPECT_EQ(agent->Interrupt(), 0);

  std::vector<std::string> seen;
  std::string lastStatus;
  for (const auto& l : agent->Lines()) {
    if (l == on || l == off || l == noticeLine) seen.push_back(l);
    if (!l.starts_with("состояние:")) continue;
    EXPECT_NE(l, lastStatus);
    lastStatus = l;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{on, noticeLine, noticeLine, off, on}));
}

TEST_F(AgentTest, AProxyPasswordIsNeverPrinted) {
  const std::string proxy = "socks5://user:secret-pw@127.0.0.1:1080";
  agent = std::make_unique<Agent>(
      home.path(), std::vector<std::string>{"-headless", "-server", panel->Url()},
      std::vector<std::string>{"HTTP_PROXY=" + proxy, "HTTPS_PROXY=" + proxy});
  EXPECT_TRUE(
      agent->WaitLine("состояние: Не подключено к панели: панель недоступна: прокси "
                      "socks5://127.0.0.1:1080: поддерживается только http://",
                      10s));
  EXPECT_EQ(agent->Interrupt(), 0);
  for (const auto& l : agent->Lines()) EXPECT_EQ(l.find("secret-pw"), std::string::npos) << l;
  EXPECT_EQ(readText(dataDir() + "/actions.log").find("secret-pw"), std::string::npos);
}

// 64 MiB of empty objects in a message of a type the program ignores: parsed, they would take
// gigabytes. The message is refused as malformed before it is parsed, the link goes on, and
// the agent's peak stays near what the text itself takes.
TEST_F(AgentTest, AMessageOfTooManyValuesIsRefusedInLittleMemory) {
  const std::string token = "agent-token-big";
  panel->AddToken(token);
  startAgent({"-token", token});
  ASSERT_TRUE(agent->WaitLine("состояние: Доступ агентам выключен", 10s));
  ASSERT_TRUE(panel->SendRaw(token, testing::arrayMessage("{}", 64ull << 20)));
  auto r = panel->Request(token, "info", Json::object(), 60s);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["ok"], true);
  EXPECT_EQ(
      journalCount("ПК  непонятное сообщение панели: сообщение не JSON: больше 4096 значений"), 1);
#if defined(__linux__)
  if (!testing::kSanitizerAllocator) {
    const testing::ProcStatus mem = testing::procStatus(agent->pid());
    ASSERT_GT(mem.hwmKB, 0);
    // The text arrives in a growing buffer and is copied out of it once: a few times 64 MiB.
    EXPECT_LT(mem.hwmKB, 300 * 1024);
  }
#endif
  EXPECT_EQ(panel->Handshakes(), 1);
}

#if defined(__linux__)
// Thousands of short texts come from the heap, which keeps them once freed; after a large
// message the agent hands them back.
TEST_F(AgentTest, ALargeMessageLeavesNoMemoryBehind) {
  if (testing::kSanitizerAllocator) GTEST_SKIP() << "a sanitizer's allocator keeps what is freed";
  const std::string token = "agent-token-large";
  panel->AddToken(token);
  startAgent({"-token", token});
  ASSERT_TRUE(agent->WaitLine("состояние: Доступ агентам выключен", 10s));
  ASSERT_TRUE(panel->Request(token, "info", Json::object(), 10s));
  const testing::ProcStatus linked = testing::procStatus(agent->pid());
  ASSERT_GT(linked.rssKB, 0);
  // 18 MB in 3000 values, within the cap.
  Json texts = Json::array();
  for (int i = 0; i < 3000; i++) texts.push_back(std::string(6000, 'x'));
  ASSERT_TRUE(panel->Send(token, Json{{"t", "x"}, {"a", texts}}));
  ASSERT_TRUE(panel->Request(token, "info", Json::object(), 30s));
  const testing::ProcStatus after = testing::procStatus(agent->pid());
  ASSERT_GT(after.rssKB, 0);
  EXPECT_GT(after.hwmKB - linked.rssKB, 18 * 1024);  // the message was held
  EXPECT_LT(after.rssKB - linked.rssKB, 8 * 1024);
}
#endif

TEST_F(AgentTest, FileAndCommandOperations) {
  panel->AddToken("agent-ops");
  startAgent({"-token", "agent-ops", "-access", "on"});
  ASSERT_TRUE(agent->WaitLine("состояние: Доступ агентам включён", 10s));
  const std::string dir = home.path() + "/work";
  std::filesystem::create_directories(dir);
  auto ask = [&](const std::string& op, const Json& args) {
    auto r = panel->Request("agent-ops", op, args, 10s, "Бот");
    EXPECT_TRUE(r) << op << ": " << (r ? "" : r.error().Text());
    if (!r) return Json();
    EXPECT_EQ((*r)["ok"], true) << op << ": " << r->dump();
    return (*r)["result"];
  };
  Json w = ask("write", {{"path", dir + "/a.txt"}, {"content", "привет\n"}});
  EXPECT_EQ(w["size"], 13);
  Json rd = ask("read", {{"path", dir + "/a.txt"}});
  EXPECT_EQ(rd["text"], "привет\n");
  Json ls = ask("ls", {{"path", dir}});
  ASSERT_TRUE(ls["entries"].is_array());
  ASSERT_EQ(ls["entries"].size(), 1u);
  EXPECT_EQ(ls["entries"][0]["name"], "a.txt");
  ask("write_chunk", {{"path", dir + "/b.bin"}, {"offset", 0}, {"data", Base64Encode("abc")}});
  Json wc =
      ask("write_chunk",
          {{"path", dir + "/b.bin"}, {"offset", 3}, {"data", Base64Encode("def")}, {"last", true}});
  EXPECT_EQ(readText(dir + "/b.bin"), "abcdef");
  Json rc = ask("read_chunk", {{"path", dir + "/b.bin"}, {"offset", 1}, {"size", 4}});
  EXPECT_EQ(rc["data"], Base64Encode("bcde"));
  EXPECT_EQ(rc["eof"], false);
  EXPECT_EQ(rc["total"], 6);
  Json run = ask("run", {{"command", "printf hi; exit 3"}});
  EXPECT_EQ(run["code"], 3);
  EXPECT_EQ(run["stdout"], "hi");
  EXPECT_EQ(journalEntries(), (std::vector<std::string>{
                                  "Бот  write: " + dir + "/a.txt", "Бот  read: " + dir + "/a.txt",
                                  "Бот  ls: " + dir, "Бот  run: printf hi; exit 3"}));
}

// A panel's megabytes in "who" and in a click's "x", escape codes in front: each lands as one
// short line, and the entries before them stay in the current journal instead of being pushed
// into rotation.
TEST_F(AgentTest, HugeFieldsGiveShortJournalLines) {
  panel->AddToken("agent-huge");
  startAgent({"-token", "agent-huge", "-access", "on"});
  ASSERT_TRUE(agent->WaitLine("состояние: Доступ агентам включён", 10s));
  const std::string big(3 << 20, 'w');
  struct Ask {
    std::string op;
    Json args;
    std::string who;
  } asks[] = {
      {"ls", {{"path", "~"}}, "Бот"},
      {"ls", {{"path", "~"}}, big},
      {"nosuch", {{"x", "\x1b]0;pwned\x07\x1b[2J" + big}, {"y", 1}}, "Бот"},
      {"ls", {{"path", "~"}}, "Бот"},
  };
  for (const auto& a : asks) {
    auto r = panel->Request("agent-huge", a.op, a.args, 20s, a.who);
    ASSERT_TRUE(r) << a.op << ": " << r.error().Text();
  }
  EXPECT_EQ(agent->Interrupt(), 0);

  EXPECT_FALSE(std::filesystem::exists(dataDir() + "/actions.log.1"));
  const std::string journal = readText(dataDir() + "/actions.log");
  EXPECT_LT(journal.size(), 4 * (4 * (kJournalLineChars + 3) + 2));  // 4 bytes a character
  EXPECT_EQ(journal.find('\x1b'), std::string::npos);
  EXPECT_EQ(journal.find('\x07'), std::string::npos);
  // The line of "nosuch" holds the detail at its cap: the escapes as spaces, the rest of "x"
  // up to 1000 characters and the mark.
  EXPECT_EQ(
      journalEntries(),
      (std::vector<std::string>{"Бот  ls: ~", std::string(120, 'w') + "...  ls: ~",
                                "Бот  nosuch:  ]0;pwned  [2J" + std::string(1000 - 14, 'w') + "...",
                                "Бот  ls: ~"}));
}

TEST_F(AgentTest, PairsAndLinksThroughAProxy) {
  panel->Stop();
  auto p = devpanel::Panel::Start(devpanel::Options{.https = true, .autoConfirm = true});
  ASSERT_TRUE(p);
  panel = std::move(*p);
  testing::ConnectProxy proxy;
  agent = std::make_unique<Agent>(
      home.path(), std::vector<std::string>{"-headless", "-server", panel->Url(), "-insecure"},
      std::vector<std::string>{"HTTPS_PROXY=" + proxy.Url()});
  ASSERT_TRUE(agent->WaitLine("состояние: Доступ агентам выключен", 10s));
  std::string port = std::to_string(panel->Port());
  auto targets = proxy.Targets();
  ASSERT_GE(targets.size(), 3u);  // start, a claim, the link
  for (const auto& t : targets) EXPECT_EQ(t, "CONNECT 127.0.0.1:" + port);
}

TEST_F(AgentTest, SelfSignedCertificateIsRefusedWithoutInsecure) {
  panel->Stop();
  auto p = devpanel::Panel::Start(devpanel::Options{.https = true, .autoConfirm = true});
  ASSERT_TRUE(p);
  panel = std::move(*p);
  startAgent();
  auto line = agent->WaitLine("состояние: Не подключено к панели: панель недоступна: ", 10s);
  ASSERT_TRUE(line);
  EXPECT_EQ(panel->PairStarts(), 0);
  agent->Interrupt();
  startAgent({"-insecure"});
  EXPECT_TRUE(agent->WaitLine("состояние: Доступ агентам выключен", 10s));
}

}  // namespace
}  // namespace zelk
