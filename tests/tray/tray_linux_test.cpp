// The icon application of Linux desktops as a bar sees it: the real zelk, started in a
// graphical session on a private X display and a private session bus, against the development
// panel; the test is the bar (a StatusNotifierWatcher reading the item and its dbusmenu, and
// clicking), the notification service, the person answering GTK's dialogs (xdotool) and the
// default browser (a desktop entry registered in the test's HOME that records what xdg-open
// hands it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

#include "base/version.h"
#include "desktop_entry.h"
#include "devpanel.h"
#include "journal_lines.h"
#include "link_support.h"
#include "menu/menu_model.h"
#include "platform/app_paths.h"
#include "platform/process.h"
#include "session_bus.h"
#include "status_host.h"
#include "store/config.h"
#include "temp_home.h"
#include "test_files.h"
#include "tray/tray_icons_linux.h"
#include "wait_for.h"
#include "xvfb.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using testing::Agent;
using testing::MenuRow;
using testing::StatusHost;

constexpr char kMenu[] = "/MenuBar";

// One display, one bus and one bar for the whole program, stopped at its end.
struct Desktop {
  std::unique_ptr<testing::Xvfb> x;
  std::unique_ptr<testing::SessionBus> bus;
  std::unique_ptr<StatusHost> host;
};
Desktop* theDesktop = nullptr;
Desktop& desktop() { return *theDesktop; }

class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    theDesktop = new Desktop;
    auto x = testing::Xvfb::Start({.windowManager = true});
    ASSERT_TRUE(x) << x.error().Text();
    theDesktop->x = std::move(*x);
    auto bus = testing::SessionBus::Start();
    ASSERT_TRUE(bus) << bus.error().Text();
    theDesktop->bus = std::move(*bus);
    auto host = StatusHost::Start(theDesktop->bus->address());
    ASSERT_TRUE(host) << host.error().Text();
    theDesktop->host = std::move(*host);
  }
  void TearDown() override {
    delete theDesktop;
    theDesktop = nullptr;
  }
};
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(theDesktop && theDesktop->host);
    host = desktop().host.get();
    auto p = devpanel::Panel::Start();
    ASSERT_TRUE(p) << p.error().Text();
    panel = std::move(*p);
    panel->AddToken(kToken);
    registerBrowser();
  }
  void TearDown() override {
    for (auto& a : agents) a->Interrupt(5s);
    agents.clear();
    if (panel) panel->Stop();
  }

  // What xdg-open opens in this HOME, web pages and text files alike, lands in `opened`.
  void registerBrowser() {
    std::string script = home.path() + "/browser.sh";
    testing::writeText(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + opened() + "\n", 0755);
    testing::writeText(
        home.path() + "/.local/share/applications/recorder.desktop",
        "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script + " %u\n");
    testing::writeText(home.path() + "/.config/mimeapps.list",
                       "[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
                       "text/plain=recorder.desktop\ntext/x-log=recorder.desktop\n");
  }
  std::string opened() const { return home.path() + "/opened"; }
  bool wasOpened(const std::string& what) {
    return testing::waitFor(
        [&] { return testing::readText(opened()).find(what + "\n") != std::string::npos; }, 10s);
  }

  // The panel's window (its X title "ZELK") is on the screen.
  bool windowShown() {
    return testing::waitFor(
        [&] {
          auto run = RunProcess(
              Context::Background(),
              {.argv = {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^ZELK$"},
               .env = EnvironWith({desktop().x->envEntry()}),
               .combineOutput = true});
          return run && run->Ok();
        },
        20s);
  }
  std::vector<std::string> env() const {
    return {desktop().x->envEntry(), desktop().bus->envEntry(), "NO_AT_BRIDGE=1",
            "WAYLAND_DISPLAY="};
  }
  // zelk with the panel's address and token and `args`, in this HOME.
  Agent& start(std::vector<std::string> args = {"--tray"}) {
    std::vector<std::string> all = {"-server", panel->Url(), "-token", kToken};
    all.insert(all.end(), args.begin(), args.end());
    agents.push_back(std::make_unique<Agent>(home.path(), all, env()));
    return *agents.back();
  }
  // Starts zelk and waits for its item and its link; the item's bus name.
  std::string startItem(std::vector<std::string> args = {"--tray"}) {
    std::vector<std::string> known = host->items();
    start(std::move(args));
    auto item = host->waitNewItem(known, 20s);
    EXPECT_TRUE(item) << "no item registered";
    EXPECT_TRUE(panel->WaitHello(kToken, 20s));
    return item.value_or("");
  }

  void click(const std::string& item, int id) {
    auto clicked = host->click(item, kMenu, id);
    ASSERT_TRUE(clicked) << clicked.error().Text();
  }
  std::optional<MenuRow> row(const std::string& item, int id) {
    auto rows = host->layout(item, kMenu);
    if (!rows) return std::nullopt;
    for (const MenuRow& r : *rows)
      if (r.id == id) return r;
    return std::nullopt;
  }
  bool waitRow(const std::string& item, int id, const std::function<bool(const MenuRow&)>& ok) {
    return host->waitUntil(
        [&] {
          auto r = row(item, id);
          return r && ok(*r);
        },
        10s);
  }
  bool waitIcon(const std::string& item, const char* name) {
    TrayIcon want = trayIcon(name);
    return host->waitUntil(
        [&] {
          auto got = host->icon(item);
          return got && got->argb == want.argb;
        },
        10s);
  }
  // The person answers the dialog with `key` once it is up, and it goes away. The key goes
  // through XTEST to the focused window: GTK ignores keys sent to a window directly, which is
  // what a key chained after xdotool's search would be.
  // With `picture`, the screen with the dialog is kept first in the build folder's
  // "test-artifacts" under that name.
  static void answer(const std::string& key, const std::string& picture = "") {
    auto xdotool = [](std::vector<std::string> args) {
      args.insert(args.begin(), "/usr/bin/xdotool");
      return RunProcess(Context::Background(),
                        {.argv = args, .env = EnvironWith({desktop().x->envEntry()})});
    };
    auto up = xdotool(
        {"search", "--sync", "--onlyvisible", "--name", "^ZELK$", "windowactivate", "--sync"});
    ASSERT_TRUE(up && up->Ok()) << (up ? up->err : up.error().Text());
    if (!picture.empty()) {
      std::string dir = std::string(ZELK_BUILD_DIR) + "/test-artifacts";
      std::filesystem::create_directories(dir);
      auto shot = RunProcess(Context::Background(),
                             {.argv = {"/usr/bin/import", "-window", "root", dir + "/" + picture},
                              .env = EnvironWith({desktop().x->envEntry()})});
      EXPECT_TRUE(shot && shot->Ok()) << (shot ? shot->err : shot.error().Text());
    }
    auto pressed = xdotool({"key", "--clearmodifiers", key});
    ASSERT_TRUE(pressed && pressed->Ok()) << (pressed ? pressed->err : pressed.error().Text());
    EXPECT_TRUE(testing::waitFor([&] {
      auto left = xdotool({"search", "--onlyvisible", "--name", "^ZELK$"});
      return left && left->exitCode == 1;
    }));
  }

  static constexpr char kToken[] = "tray-token";
  testing::TempHome home;
  StatusHost* host = nullptr;
  std::unique_ptr<devpanel::Panel> panel;
  std::vector<std::unique_ptr<Agent>> agents;
};

TEST_F(TrayTest, TheItemShowsTheStateAndTheMenuSwitchesAutostart) {
  std::string item = startItem();
  EXPECT_EQ(host->stringProperty(item, "Id").value_or(""), "zelk");
  EXPECT_EQ(host->stringProperty(item, "Menu").value_or(""), kMenu);
  EXPECT_EQ(host->stringProperty(item, "Status").value_or(""), "Active");

  // Linked with the switch off: the dim icon, the status in the tool-tip and the menu.
  ASSERT_TRUE(host->waitUntil(
      [&] {
        auto tip = host->toolTip(item);
        return tip && tip->first == "ZELK: Доступ агентам выключен";
      },
      10s));
  EXPECT_TRUE(waitIcon(item, "off"));
  auto rows = host->layout(item, kMenu);
  ASSERT_TRUE(rows) << rows.error().Text();
  std::vector<std::string> lines;
  for (const MenuRow& r : *rows) {
    if (r.type == "separator") {
      lines.push_back("—");
      continue;
    }
    std::string line = std::to_string(r.id) + " " + r.label;
    if (!r.enabled) line += " [off]";
    if (r.toggle >= 0) line += r.toggle ? " [x]" : " [ ]";
    lines.push_back(line);
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "1 Открыть ZELK", "10 Доступ агентам выключен [off]", "—",
                "2 Доступ агентам к этому компьютеру [ ]", "3 Запускать при входе в систему [ ]",
                "5 Версия " + std::string(version) + ", обновления ставят не отсюда [off]",
                "6 Журнал действий агентов", "7 Подключить к панели заново", "—",
                "9 Удалить ZELK с этого компьютера", "8 Выйти"}));

  // Autostart on: the entry starts zelk beside zelk-tray with --tray; off: it is gone.
  const std::string entry = home.path() + "/.config/autostart/zelk.desktop";
  ASSERT_NO_FATAL_FAILURE(click(item, kTagAutostart));
  ASSERT_TRUE(waitRow(item, kTagAutostart, [](const MenuRow& r) { return r.toggle == 1; }));
  testing::DesktopEntry read = testing::readDesktopEntry(testing::readText(entry));
  EXPECT_EQ(read["Desktop Entry"]["Type"], "Application");
  EXPECT_EQ(testing::execArguments(read["Desktop Entry"]["Exec"]),
            (std::vector<std::string>{ZELK_BINARY, "--tray"}));
  ASSERT_NO_FATAL_FAILURE(click(item, kTagAutostart));
  ASSERT_TRUE(waitRow(item, kTagAutostart, [](const MenuRow& r) { return r.toggle == 0; }));
  EXPECT_FALSE(testing::exists(entry));

  // The icon itself: a white mark with a black rim, for dark and light bars.
  TrayIcon off = trayIcon("off"), on = trayIcon("on"), busy = trayIcon("busy");
  ASSERT_EQ(off.width, 36);
  ASSERT_EQ(off.height, 36);
  int white = 0, black = 0, maxOff = 0;
  for (size_t i = 0; i < on.argb.size(); i += 4) {
    if (on.argb[i] == 255 && on.argb[i + 1] == 255) ++white;
    if (on.argb[i] == 255 && on.argb[i + 1] == 0) ++black;
    maxOff = std::max<int>(maxOff, off.argb[i]);
  }
  EXPECT_GT(white, 20);
  EXPECT_GT(black, 20);
  EXPECT_LE(maxOff, 120);
  EXPECT_NE(busy.argb, on.argb);
  // With --tray nothing opened by itself.
  EXPECT_FALSE(testing::exists(opened()));
  // The session's end: the run ends as by the menu's quit, with status 0.
  EXPECT_EQ(agents.back()->Interrupt(20s), 0);
}

TEST_F(TrayTest, TheAccessSwitchAsksOnceAndTheDotShowsAnAgentAtWork) {
  std::string item = startItem();
  ASSERT_TRUE(waitRow(item, kTagStatus,
                      [](const MenuRow& r) { return r.label == "Доступ агентам выключен"; }));

  // "Отмена" (the dialog closed with Escape): still off, and the question comes again.
  ASSERT_NO_FATAL_FAILURE(click(item, kTagAccess));
  answer("Escape");
  ASSERT_TRUE(waitRow(item, kTagAccess, [](const MenuRow& r) { return r.toggle == 0; }));
  EXPECT_FALSE(LoadConfig("").config->Asked());
  EXPECT_EQ(panel->Pcs().at(0).access, std::optional<bool>(false));

  // "Включить": on, told to the panel, the icon bright.
  ASSERT_NO_FATAL_FAILURE(click(item, kTagAccess));
  answer("Return", "tray-access-question.png");
  ASSERT_TRUE(waitRow(item, kTagAccess, [](const MenuRow& r) { return r.toggle == 1; }));
  EXPECT_TRUE(waitIcon(item, "on"));
  EXPECT_TRUE(testing::waitFor([&] { return panel->Pcs().at(0).access == true; }));
  EXPECT_TRUE(LoadConfig("").config->Asked());

  // An agent's request: the dot, and the last action under the status in the tool-tip.
  auto reply = panel->Request(kToken, "ls", Json{{"path", "~"}}, 10s);
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_TRUE(waitIcon(item, "busy"));
  ASSERT_TRUE(host->waitUntil(
      [&] {
        auto tip = host->toolTip(item);
        return tip && tip->second.starts_with("Последнее: ");
      },
      10s));

  // Off again without a question; on again, once asked, without one too.
  ASSERT_NO_FATAL_FAILURE(click(item, kTagAccess));
  ASSERT_TRUE(waitRow(item, kTagAccess, [](const MenuRow& r) { return r.toggle == 0; }));
  EXPECT_TRUE(waitIcon(item, "off"));
  ASSERT_NO_FATAL_FAILURE(click(item, kTagAccess));
  ASSERT_TRUE(waitRow(item, kTagAccess, [](const MenuRow& r) { return r.toggle == 1; }));
}

TEST_F(TrayTest, ASecondCopyShowsTheFirstAndTheRemovalQuitsIt) {
  std::string item = startItem();
  Agent& first = *agents.back();
  ASSERT_NO_FATAL_FAILURE(click(item, kTagAutostart));
  ASSERT_TRUE(waitRow(item, kTagAutostart, [](const MenuRow& r) { return r.toggle == 1; }));

  // The second copy does not get the lock: it asks the first to show the panel and ends.
  Agent& second = start({});
  auto ended = second.WaitStatus(20s);
  ASSERT_TRUE(ended) << "the second copy runs on";
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
  EXPECT_TRUE(windowShown());
  EXPECT_EQ(host->items().back(), item);

  // The removal: autostart off, the running copy asked to quit; the data stays.
  Agent& remover = start({"-uninstall"});
  auto removed = remover.WaitStatus(20s);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(WIFEXITED(*removed) && WEXITSTATUS(*removed) == 0) << *removed;
  EXPECT_TRUE(first.WaitStatus(20s)) << "the first copy did not quit";
  EXPECT_FALSE(testing::exists(home.path() + "/.config/autostart/zelk.desktop"));
  EXPECT_TRUE(testing::exists(dataDir() + "/config.json"));
}

TEST_F(TrayTest, NoticesGoToTheNotificationServiceAndOpenTheirSection) {
  std::string item = startItem();
  size_t before = host->shown().size();
  ASSERT_TRUE(panel->SendNotify(kToken, Json{{"kind", "chat"},
                                             {"title", "Новое сообщение"},
                                             {"body", "Текст"},
                                             {"hash", "#/chats/5"}}));
  ASSERT_TRUE(host->waitUntil([&] { return host->shown().size() > before; }, 10s));
  testing::Shown shown = host->shown().back();
  EXPECT_EQ(shown.app, "ZELK");
  EXPECT_EQ(shown.summary, "Новое сообщение");
  EXPECT_EQ(shown.body, "Текст");
  ASSERT_GE(shown.actions.size(), 2u);
  EXPECT_EQ(shown.actions[0], "default");

  host->invoke(shown.id, "default");
  EXPECT_TRUE(windowShown());

  // Without a notification service the notice is journaled as not shown.
  ASSERT_TRUE(host->serveNotifications(false));
  ASSERT_TRUE(panel->SendNotify(kToken, Json{{"title", "Второе"}, {"body", "Текст"}}));
  bool journaled = testing::waitFor([] {
    for (const std::string& e : testing::journalEntries())
      if (e.starts_with("панель  уведомление не показано: ")) return true;
    return false;
  });
  ASSERT_TRUE(host->serveNotifications(true));
  EXPECT_TRUE(journaled) << testing::readText(dataDir() + "/actions.log");
  EXPECT_EQ(host->shown().size(), before + 1);
}

TEST_F(TrayTest, RemovalAsksFirstThenTakesAutostartAwayAndQuits) {
  std::string item = startItem();
  Agent& agent = *agents.back();
  ASSERT_NO_FATAL_FAILURE(click(item, kTagAutostart));
  ASSERT_TRUE(waitRow(item, kTagAutostart, [](const MenuRow& r) { return r.toggle == 1; }));
  const std::string entry = home.path() + "/.config/autostart/zelk.desktop";

  // "Отмена": everything stays.
  ASSERT_NO_FATAL_FAILURE(click(item, kTagRemove));
  answer("Escape");
  EXPECT_TRUE(testing::exists(entry));
  EXPECT_FALSE(agent.WaitStatus(0ms));

  // "Удалить": the entry goes, the program quits, the data stays.
  ASSERT_NO_FATAL_FAILURE(click(item, kTagRemove));
  answer("Return", "tray-removal-question.png");
  auto ended = agent.WaitStatus(20s);
  ASSERT_TRUE(ended) << "still running after the removal";
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
  EXPECT_FALSE(testing::exists(entry));
  EXPECT_TRUE(testing::exists(dataDir() + "/config.json"));
}

TEST_F(TrayTest, PairingAgainForgetsTheTokenAndAsksForACode) {
  std::string item = startItem();
  ASSERT_TRUE(waitRow(item, kTagRepair,
                      [](const MenuRow& r) { return r.label == "Подключить к панели заново"; }));
  ASSERT_NO_FATAL_FAILURE(click(item, kTagRepair));
  ASSERT_TRUE(panel->WaitPairCode(20s));
  ASSERT_TRUE(
      waitRow(item, kTagRepair, [](const MenuRow& r) { return r.label == "Подключить к панели"; }));
  EXPECT_TRUE(waitRow(item, kTagStatus, [](const MenuRow& r) {
    return r.label.starts_with("Ждёт подтверждения в панели, код ");
  }));
}

TEST_F(TrayTest, TheMenuOpensThePanelAndTheJournalAndQuits) {
  // Without --tray, the panel opens by itself once the link has greeted it.
  std::string item = startItem({});
  Agent& agent = *agents.back();
  ASSERT_TRUE(windowShown());
  // Opening it again reuses the window; nothing goes to the browser.
  ASSERT_NO_FATAL_FAILURE(click(item, kTagOpen));
  EXPECT_TRUE(windowShown());
  ASSERT_NO_FATAL_FAILURE(click(item, kTagJournal));
  EXPECT_TRUE(wasOpened(dataDir() + "/actions.log")) << testing::readText(opened());
  ASSERT_NO_FATAL_FAILURE(click(item, kTagQuit));
  auto ended = agent.WaitStatus(20s);
  ASSERT_TRUE(ended) << "still running after Выйти";
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
}

}  // namespace
}  // namespace zelk
