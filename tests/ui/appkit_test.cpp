// The status menu, the main menu, target-action, dialogs and the main-thread queue on
// GNUstep's AppKit under a private X display, with real clicks. What GNUstep lacks (the
// status item with its button, the activation policy) is a recorder here.
#include <gtest/gtest.h>

#include <atomic>

#include "base/version.h"
#include "journal_lines.h"
#include "objc/runtime.h"
#include "platform/platform.h"
#include "store/config.h"
#include "temp_home.h"
#include "ui/start_desktop.h"
#include "ui_support.h"
#include "update/instance.h"
#include "wait_for.h"

namespace zelk {
namespace {

using testing::CallLog;
using testing::RecordingShell;
using testing::RecordingWindow;
using testing::screen;

// Gives each test its own App and macUI over the one shared application object. A test picks how
// the macUI is made: startUI goes through startCocoa, startUIOver puts a given object in the
// application's place, and two tests build theirs by hand.
class AppKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nsApp = screen().nsApp;
    ASSERT_NE(nsApp, nil);
    Timings t;
    t.busyMark = std::chrono::hours(1);  // an agent's act stays "busy" for the whole test
    app = NewApp(LoadConfig("").config, false, t);
  }
  void TearDown() override {
    // The macUI was built on a reference to the App, so it has to go first.
    ui.reset();
    app.reset();
  }

  // The macUI as the start-up makes it, with the recorders in place.
  void startUI(bool showMenu = true) {
    auto sh = std::make_unique<RecordingShell>(log, showMenu);
    // Taken before the move: the macUI owns the shell from then on, and this pointer is valid for
    // as long as `ui` lives.
    shell = sh.get();
    auto made = startCocoa(*app, testing::recordingRoles(log), std::move(sh));
    // A failed ASSERT leaves this helper but not the test that called it, which then runs on with
    // `ui` unset.
    ASSERT_TRUE(made) << made.error().Text();
    ui = std::move(*made);
    adopt();
  }
  // A macUI over a recording stand-in for the application (quit and activation logged).
  void startUIOver(id application) {
    auto sh = std::make_unique<RecordingShell>(log, false);
    shell = sh.get();
    ui = std::make_unique<macUI>(*app, application, testing::recordingRoles(log), std::move(sh));
    ui->publish();
    adopt();
  }
  // Finishes a new macUI for the tests: the recording window takes the place of the real one
  // before anything can open it, and makeTarget creates the object that statusItems() expects
  // behind every item. It uses `shell`, so that must be set beforehand.
  void adopt() {
    shell->ui = ui.get();
    shell->nsApp = nsApp;
    ui->window = std::make_unique<RecordingWindow>(log);
    auto t = ui->makeTarget();
    ASSERT_TRUE(t) << t.error().Text();
  }

  // "tag title" per item ("—" for a separator), with "[off]" for a disabled item and "[x]"
  // for a checkmark.
  std::vector<std::string> statusItems() {
    // Besides describing the items it checks their wiring: each one that is not a separator must
    // send "click:" to the macUI's target and have no key of its own. Tag 4, enabled and with
    // state 1, becomes "4 Обновлять автоматически [x]".
    std::vector<std::string> out;
    id menu = ui->statusMenu;
    for (NSInteger i = 0; i < send<NSInteger>(menu, "numberOfItems"); ++i) {
      id item = send<id>(menu, "itemAtIndex:", i);
      if (send<BOOL>(item, "isSeparatorItem")) {
        out.push_back("—");
        continue;
      }
      std::string line =
          std::to_string(send<NSInteger>(item, "tag")) + " " + goString(send<id>(item, "title"));
      if (!send<BOOL>(item, "isEnabled")) line += " [off]";
      if (send<NSInteger>(item, "state") == 1) line += " [x]";
      EXPECT_EQ(send<id>(item, "target"), ui->target) << line;
      EXPECT_EQ(selName(send<SEL>(item, "action")), "click:") << line;
      EXPECT_EQ(goString(send<id>(item, "keyEquivalent")), "") << line;
      out.push_back(line);
    }
    return out;
  }

  // Members are destroyed from the last to the first, so the macUI and the App go before the log
  // they write to, the autorelease pool and, at the very end, the private HOME.
  testing::TempHome home_;
  AutoreleasePool pool_;
  CallLog log;
  id nsApp = nil;
  std::unique_ptr<App> app;
  std::unique_ptr<macUI> ui;
  RecordingShell* shell = nullptr;
};

TEST_F(AppKitTest, TheStatusMenuHasItsItemsInOrderAndFollowsTheStatus) {
  startUI();
  ui->build();
  // The log holds the calls of startUI and build() together. The image is set twice, once before
  // the menu is attached and once after it, the second time with the tool-tip, which is the pair
  // that later refreshes apply as well.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"policy 1", "listenShow", "statusItem",
                                                  "setImage off", "setMenu", "setImage off",
                                                  "setToolTip ZELK: Не подключено к панели"}));
  // Built from the running version, so the expected title does not have to change with each
  // release.
  std::string check = std::string("5 Проверить обновления (сейчас ") + version + ")";
  EXPECT_EQ(statusItems(),
            (std::vector<std::string>{
                "1 Открыть ZELK", "10 Не подключено к панели [off]", "—",
                "2 Доступ агентам к этому Mac", "3 Запускать при входе в систему",
                "4 Обновлять автоматически [x]", check, "6 Журнал действий агентов",
                "7 Подключить к панели", "—", "9 Удалить ZELK с этого Mac", "8 Выйти"}));
}

TEST_F(AppKitTest, WithoutAStatusBarTheMenuKeepsItsFirstTitles) {
  // GNUstep's own status bar is nil: the menu is made, nothing is applied to it.
  auto made = startCocoa(*app, testing::recordingRoles(log), appKitShell());
  // adopt() is not used here: it writes through `shell`, which is null because this test has the
  // real shell. The window and the target are therefore set by hand.
  ASSERT_TRUE(made);
  ui = std::move(*made);
  ui->window = std::make_unique<RecordingWindow>(log);
  ASSERT_TRUE(ui->makeTarget());
#if defined(__APPLE__)
  EXPECT_NE(send<id>(cls("NSStatusBar"), "systemStatusBar"), nil);
#else
  EXPECT_EQ(send<id>(cls("NSStatusBar"), "systemStatusBar"), nil);
#endif
  ui->build();
  // Without a button the items keep the titles they were made with: no version in item 5, no
  // checkmark at item 4 and the "connecting" wording, where the test above finds the real state.
  EXPECT_EQ(ui->button, nil);
  EXPECT_EQ(statusItems(),
            (std::vector<std::string>{
                "1 Открыть ZELK", "10 Подключается к панели [off]", "—",
                "2 Доступ агентам к этому Mac", "3 Запускать при входе в систему",
                "4 Обновлять автоматически", "5 Проверить обновления", "6 Журнал действий агентов",
                "7 Подключить к панели заново", "—", "9 Удалить ZELK с этого Mac", "8 Выйти"}));
}

// What refresh applies for a state of the App, and that the same state applies nothing.
TEST_F(AppKitTest, RefreshAppliesOnlyWhenTheChangeKeyDiffers) {
  startUI();
  ui->build();
  // Drops the calls of the start, so that the lists below hold what refresh() does and nothing
  // else.
  log.take();
  // build() has already applied this state, so the first refresh must find nothing to do.
  ui->refresh();
  EXPECT_EQ(log.take(), std::vector<std::string>{});

  auto& linkSide = static_cast<LinkHost&>(*app);
  auto& updateSide = static_cast<UpdaterHost&>(*app);
  // The steps build on each other and cannot be reordered: the act noted in step 0, which changes
  // nothing while access is off, supplies the "Последнее" line that appears once step 1 switches
  // access on.
  struct step {
    std::function<void()> change;
    std::vector<std::string> applied;  // the button's calls; the items are read below
    std::vector<std::string> items;    // items 10, 2, 5, 7 as statusItems() gives them
  };
  std::string check = std::string("5 Проверить обновления (сейчас ") + version + ")";
  step steps[] = {
      // An agent acts while the switch is off: still "off", and no last action shown.
      {[&] { linkSide.NoteAct("Анна", "ls", "~/Документы"); },
       {},
       {"10 Не подключено к панели [off]", "2 Доступ агентам к этому Mac", check,
        "7 Подключить к панели"}},
      // Switched on, the link down: "busy" while the mark lasts, with the last action.
      {[&] { app->SetAccess(true, "тест"); },
       {"setImage busy", "setToolTip ZELK: Не подключено к панели\nПоследнее: ls ~/Документы"},
       {"10 Не подключено к панели [off]", "2 Доступ агентам к этому Mac [x]", check,
        "7 Подключить к панели"}},
      {[&] { app->config().SetToken("секрет"); },
       {"setImage busy", "setToolTip ZELK: Подключается к панели\nПоследнее: ls ~/Документы"},
       {"10 Подключается к панели [off]", "2 Доступ агентам к этому Mac [x]", check,
        "7 Подключить к панели заново"}},
      {[&] { updateSide.ShowUpdating("0.9.1"); },
       {"setImage busy", "setToolTip ZELK: Подключается к панели\nПоследнее: ls ~/Документы"},
       {"10 Подключается к панели [off]", "2 Доступ агентам к этому Mac [x]",
        "5 Обновляется до 0.9.1 [off]", "7 Подключить к панели заново"}},
      {[&] {
         // The empty version ends the update shown by the step before; item 5 is then enabled
         // again and names the offered version.
         updateSide.ShowUpdating("");
         linkSide.Offered({.Version = "0.9.2", .Sha256 = "ab", .Size = 1});
       },
       {"setImage busy", "setToolTip ZELK: Подключается к панели\nПоследнее: ls ~/Документы"},
       {"10 Подключается к панели [off]", "2 Доступ агентам к этому Mac [x]", "5 Обновить до 0.9.2",
        "7 Подключить к панели заново"}},
      // Switched off again: "off", and the tool-tip drops the last action.
      {[&] { app->SetAccess(false, "тест"); },
       {"setImage off", "setToolTip ZELK: Подключается к панели"},
       {"10 Подключается к панели [off]", "2 Доступ агентам к этому Mac", "5 Обновить до 0.9.2",
        "7 Подключить к панели заново"}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    steps[i].change();
    ui->refresh();
    // From step 2 to step 4 the image and the tool-tip may come again unchanged: once any part of
    // the state differs, both are applied anew.
    EXPECT_EQ(log.take(), steps[i].applied);
    std::vector<std::string> items;
    for (const auto& line : statusItems()) {
      // The space after the number makes the whole tag match, not just its first digit. The lines
      // are collected in the menu's order: 10, 2, 5, 7.
      for (const char* tag : {"10 ", "2 ", "5 ", "7 "}) {
        if (line.starts_with(tag)) items.push_back(line);
      }
    }
    EXPECT_EQ(items, steps[i].items);
    ui->refresh();
    EXPECT_EQ(log.take(), std::vector<std::string>{}) << "the same key applied again";
  }
}

TEST_F(AppKitTest, TheIconFollowsAccessLinkAndAgents) {
  // Access comes first: without it the icon is "off" even when the link is up and an agent acts.
  // With access, a recent act gives "busy" with or without the link, and "on" needs the link and
  // no act.
  struct row {
    bool access, online, busy;
    const char* image;
  };
  int n = 0;
  for (row r : {row{false, false, false, "off"}, row{false, true, true, "off"},
                row{true, false, false, "off"}, row{true, true, false, "on"},
                row{true, false, true, "busy"}, row{true, true, true, "busy"}}) {
    SCOPED_TRACE(std::to_string(r.access) + std::to_string(r.online) + std::to_string(r.busy));
    Timings t;
    t.busyMark = std::chrono::hours(1);
    // Each row gets a configuration file of its own (c1, c2 and so on), so that no token or access
    // switch saved by an earlier row carries over.
    app = NewApp(std::make_unique<Config>(home_.path() + "/c" + std::to_string(++n)), false, t);
    startUIOver(nsApp);
    auto& linkSide = static_cast<LinkHost&>(*app);
    app->config().SetToken("т");
    app->config().SetAccess(r.access);
    linkSide.ShowOnline(r.online, "");
    if (r.busy) linkSide.NoteAct("агент", "click", "");
    ui->build();
    // startCocoa did not run here, so the log lacks its "policy 1" and entry 4 is the image set
    // after the menu was attached, the one that follows the state.
    EXPECT_EQ(log.take().at(4), std::string("setImage ") + r.image);
    // Must go before the next row replaces the App it refers to.
    ui.reset();
  }
}

TEST_F(AppKitTest, ARealClickOnAStatusItemReachesClickWithItsTag) {
  startUI();
  ui->build();
  log.take();
  // The click comes from a task because the main thread is busy running the loop that has to
  // receive it.
  testing::runLoop(*ui, [&] {
    // "Запускать при входе в систему", the fifth item.
    nsRect r = testing::menuItemRect(ui->statusMenu, 4);
    // The rectangle is captured by copy, since the function that holds it has returned by the time
    // the task uses it.
    ui->tasks.Go([&, r] {
      ASSERT_TRUE(testing::waitDrawn(r));
      // Waits for the main thread, so the picture is taken before the click changes anything.
      ui->onMain([] { testing::screenshot("status-menu.jpg"); }, true);
      testing::clickAt(r);
      // The first logged call shows that the click has arrived. The stop is queued behind it on
      // the main thread, so the handler finishes and the log is complete when the loop ends.
      testing::waitFor([&] { return !log.all().empty(); }, std::chrono::seconds(30));
      ui->later(testing::stopApp);
    });
  });
  // The checkmark shows the new state at once.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"setAutostart true", "setImage off",
                                                  "setToolTip ZELK: Не подключено к панели"}));
  EXPECT_EQ(statusItems().at(4), "3 Запускать при входе в систему [x]");
}

TEST_F(AppKitTest, AnAlertFromATaskIsAnsweredByARealClick) {
  startUI();
  // Starts at -1, so a dialog that was not answered cannot pass for the first button, which is 0.
  std::atomic<int> answer = -1;
  std::vector<std::string> texts;
  testing::runLoop(*ui, [&] {
    // Set up before the task starts, so that somebody is there to press the button when the dialog
    // appears.
    testing::expectDialog("Вторая", &texts);
    ui->tasks.Go([&] {
      // Called off the main thread: the task blocks until the dialog is answered and then gets the
      // button's place in the list, 1 for "Вторая".
      answer = ui->alert("Проверка", "Текст диалога", {"Первая", "Вторая", "Третья"});
      ui->later(testing::stopApp);
    });
  });
  EXPECT_EQ(answer, 1);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Проверка"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Текст диалога"), texts.end());
}

TEST_F(AppKitTest, TheMainThreadQueue) {
  startUI();
  // On the main thread onMain runs at once, with and without waiting.
  int ran = 0;
  // No loop is running yet, so work that was merely queued would not run before the check below; a
  // count of 2 shows that both calls ran directly.
  ui->onMain([&] { ++ran; }, true);
  ui->onMain([&] { ++ran; }, false);
  EXPECT_EQ(ran, 2);

  std::vector<std::string> order;  // main thread only
  std::atomic<bool> waited = false, onMainThread = false;
  testing::runLoop(*ui, [&] {
    // later never runs inside the call, even on the main thread.
    ui->later([&] { order.push_back("later"); });
    // Comes first in the final order although it stands after the call to later(), which shows
    // that later() queues even on the main thread.
    order.push_back("after later");
    ui->tasks.Go([&] {
      int value = 0;
      // The work writes to a local variable of the task by reference. That is sound only because
      // this call waits; without waiting, `value` could be gone.
      ui->onMain(
          [&] {
            onMainThread = send<BOOL>(cls("NSThread"), "isMainThread") != NO;
            value = 42;
          },
          true);
      waited = value == 42;
      // Work queued by several tasks runs in the order queued.
      ui->onMain([&] { order.push_back("first"); }, false);
      ui->later([&] { order.push_back("second"); });
      ui->onMain(
          [&] {
            order.push_back("third");
            // The stop sits in the last piece of queued work, so the ones before it have run when
            // the loop ends.
            testing::stopApp();
          },
          false);
    });
  });
  EXPECT_TRUE(waited);
  EXPECT_TRUE(onMainThread);
  EXPECT_EQ(order, (std::vector<std::string>{"after later", "later", "first", "second", "third"}));
}

TEST_F(AppKitTest, TheAccessQuestionComesUntilItIsAccepted) {
  startUI();
  ui->build();
  log.take();
  std::vector<std::string> asked;
  testing::runLoop(*ui, [&] {
    // Has to come before the click, which does not return until its dialog has been answered.
    testing::expectDialog("Отмена", &asked);
    ui->click(2);  // the dialog runs here, inside the click
    EXPECT_FALSE(app->config().Access());
    // A refusal does not count as having been asked, so the next click puts the question again.
    // Accepting sets both flags, and after that the switch turns without one.
    EXPECT_FALSE(app->config().Asked());
    testing::expectDialog("Включить");
    ui->click(2);
    EXPECT_TRUE(app->config().Access());
    EXPECT_TRUE(app->config().Asked());
    // Off and on again without a question.
    ui->click(2);
    // No answer is prepared for these two clicks, because neither of them may open a dialog.
    EXPECT_FALSE(app->config().Access());
    ui->click(2);
    EXPECT_TRUE(app->config().Access());
    testing::stopApp();
  });
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "Включить доступ агентам к этому Mac?",
                       "Агенты в чатах ZELK (ваших и админов панели) смогут от вашего имени "
                       "запускать команды, читать и менять файлы, делать снимки экрана, нажимать "
                       "и печатать.\n\nДля экрана и клавиатуры macOS спросит разрешения «Запись "
                       "экрана» и «Универсальный доступ» при первом таком действии.\n\nПока "
                       "доступ включён, значок ZELK в строке меню яркий, а когда агент работает, "
                       "на нём точка. Всё, что делали агенты, записано в «Журнале действий "
                       "агентов». Выключить можно в любой момент этим же пунктом."}));
  // Read afresh from disk, which shows that the switch was saved and not just changed in memory.
  auto saved = LoadConfig("").config;
  EXPECT_TRUE(saved->Access());
  EXPECT_TRUE(saved->Asked());
  // Five clicks leave three entries minus none for the refusal: the first click, cancelled, writes
  // nothing, and the other ones switch on, off and on.
  EXPECT_EQ(testing::journalEntries(),
            (std::vector<std::string>{"человек  доступ агентам включён: пункт в строке меню",
                                      "человек  доступ агентам выключен: пункт в строке меню",
                                      "человек  доступ агентам включён: пункт в строке меню"}));
}

TEST_F(AppKitTest, RemovalAsksFirstAndQuitsOnlyAfterRemoving) {
  // A recording object takes the application's place, since a real "terminate:" would end the test
  // program. The list names the messages it answers.
  startUIOver(testing::recordingObject(
      log, {"activateIgnoringOtherApps:", "terminate:", "setDelegate:", "delegate"}));
  log.take();
  std::vector<std::string> asked;
  testing::runLoop(*ui, [&] {
    testing::expectDialog("Отмена");
    ui->click(9);
    // Cancelling leaves the activation that brings the dialog to the front and nothing else: no
    // removal and no quitting.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"activateIgnoringOtherApps: true"}));
    testing::expectDialog("Удалить", &asked);
    ui->click(9);
    testing::stopApp();
  });
  // The order counts: the removal has to be through before the program is told to quit.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"activateIgnoringOtherApps: true", "uninstallMac",
                                                  "terminate: nil"}));
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "Удалить ZELK с этого Mac?",
                       "Агенты потеряют доступ к этому Mac, автозапуск снимется, программа уйдёт "
                       "в Корзину. Mac останется в списке «Устройства» панели, его можно "
                       "удалить там."}));
}

// The requests of other copies, as the notification center hands them to the callback
// object: "show:" opens the window at the section when its object is one, else at the
// panel's base address; "quitNote:" quits.
TEST_F(AppKitTest, TheRequestsOfOtherCopiesOpenTheWindowOrQuit) {
  auto sh = std::make_unique<RecordingShell>(log, false);
  shell = sh.get();
  Roles roles = testing::recordingRoles(log);
  roles.listenShow = Roles{}.listenShow;
  ui = std::make_unique<macUI>(
      *app, testing::recordingObject(log, {"terminate:", "setDelegate:", "delegate"}), roles,
      std::move(sh));
  ui->publish();
  adopt();
  ui->listenOthers();
  log.take();

  auto deliver = [&](const char* method, const std::string& name, id object) {
    id note =
        send<id>(cls("NSNotification"), "notificationWithName:object:", nsString(name), object);
    send<void>(ui->target, method, note);
  };
  struct row {
    const char* method;
    std::string name;
    id object;
    std::vector<std::string> calls;
  };
  for (const row& r : std::initializer_list<row>{
           {"show:",
            kShowNote,
            nsString("#/chats/7"),
            {"openWindow " + app->PanelURL("#/chats/7")}},
           {"show:", kShowNote, nsString("chats"), {"openWindow " + app->PanelURL("")}},
           {"show:", kShowNote, nil, {"openWindow " + app->PanelURL("")}},
           {"show:",
            kShowNote,
            send<id>(cls("NSNumber"), "numberWithInteger:", NSInteger{7}),
            {"openWindow " + app->PanelURL("")}},
           {"quitNote:", kQuitNote, nil, {"terminate: nil"}},
           {"show:", "zelkapp.mac.other", nil, {}},
       }) {
    SCOPED_TRACE(r.name);
    deliver(r.method, r.name, r.object);
    EXPECT_EQ(log.take(), r.calls);
  }
}

TEST_F(AppKitTest, AFailedUpdateCheckShowsItsError) {
  startUI();
  std::vector<std::string> shown;
  Event up;
  // A thread of its own does the waiting, since the main thread has to stay free to show the
  // dialog. It waits for the dialog first: before the check has started there might be no task to
  // wait for, and the loop would be stopped too early.
  std::thread stopper([&] {
    up.Wait(std::chrono::seconds(30));
    ui->tasks.Wait();  // the check, and with it the dialog, has ended
    ui->later(testing::stopApp);
  });
  testing::runLoop(*ui, [&] {
    testing::expectDialog("OK", &shown, &up);
    ui->click(5);  // the check runs on a task; its dialog comes through the queue
  });
  // Joined before `shown` is read and before `up`, which the thread uses by reference, goes out of
  // scope.
  stopper.join();
  EXPECT_EQ(shown, (std::vector<std::string>{"Обновить не получилось", "нет связи с панелью"}));
}

// The menu-bar run: the App's callbacks reach the front end, the window opens by itself at
// the first greeting (unless started for the tray), and the ticker syncs the colour.
class MenuBarRunTest : public AppKitTest {
 protected:
  void SetUp() override {
    AppKitTest::SetUp();
    // There is no such program, so every notification fails in the same way and leaves the journal
    // line that the first test looks for.
    platform().osascript = home_.path() + "/no-osascript";  // notifications fail here
  }
  void TearDown() override {
    // The platform settings are shared by the whole process; the defaults are put back so that the
    // next test does not inherit the missing path.
    platform() = Platform{};
    AppKitTest::TearDown();
  }
  // Replaces the App made by SetUp with one that has the given timings. This has to happen before
  // startUI, which ties the macUI to the App.
  void startRun(Duration tick, Duration windowWait) {
    Timings t;
    t.statusTick = tick;
    t.windowWait = windowWait;
    app = NewApp(LoadConfig("").config, false, t);
    app->config().SetToken("токен");
    // Stands for the end of the first diagnostics, which the test signals itself when it wants the
    // window to open.
    app->diagDone = std::make_shared<Event>();
    startUI();
  }
  bool logged(const std::string& call) {
    return testing::waitFor(
        [&] {
          auto all = log.all();
          return std::find(all.begin(), all.end(), call) != all.end();
        },
        std::chrono::seconds(30));
  }
  // Reads the log without emptying it, so the same call can be counted again later.
  int count(const std::string& call) {
    auto all = log.all();
    return static_cast<int>(std::count(all.begin(), all.end(), call));
  }
};

TEST_F(MenuBarRunTest, TheAppReachesTheFrontEnd) {
  startRun(std::chrono::hours(1), std::chrono::hours(1));  // no tick: refreshes come from onChange
  // runMenuBar keeps the main thread until stopApp, so the checks run on a second thread.
  std::thread driver([&] {
    // With a wait of an hour, the window can open by itself within the test only after diagDone is
    // set, which the next line does.
    EXPECT_EQ(count("openWindow "), 0);
    app->diagDone->Set();  // the first greeting's diagnostics are through
    EXPECT_TRUE(logged("openWindow "));
    app->openURL("https://panel.example/#/pair");
    EXPECT_TRUE(logged("openWindow https://panel.example/#/pair"));
    EXPECT_FALSE(app->windowOpen());
    auto accessChecked = [&] {
      NSInteger state = 0;
      // The menu item is read on the main thread, and the call waits so that `state` is filled in
      // when it returns.
      ui->onMain([&] { state = send<NSInteger>(ui->items[2], "state"); }, true);
      return state == 1;
    };
    EXPECT_FALSE(accessChecked());
    // The ticker is set to an hour, so a checkmark that appears within the wait must come from the
    // App's change callback.
    app->SetAccess(true, "тест");  // onChange: the refresh comes through the queue
    EXPECT_TRUE(testing::waitFor(accessChecked));
    Notice n;
    n.Title = "Готово";
    n.Body = "Отчёт";
    app->notify(n);
    ui->later(testing::stopApp);
  });
  EXPECT_EQ(runMenuBar(*ui, {}), 0);
  driver.join();
  EXPECT_EQ(send<id>(nsApp, "delegate"), ui->target);
  auto lines = testing::journalLinesWith("уведомление не показано");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("панель  уведомление не показано: fork/exec"), std::string::npos)
      << lines[0];
}

TEST_F(MenuBarRunTest, WithTrayTheWindowDoesNotOpenByItself) {
  // The wait for the window is zero, so without the tray option it would be due at once, and the
  // fast ticks keep the test short.
  startRun(std::chrono::milliseconds(20), Duration::zero());
  std::thread driver([&] {
    EXPECT_TRUE(
        testing::waitFor([&] { return count("syncColor") >= 5; }, std::chrono::seconds(30)));
    ui->later(testing::stopApp);
  });
  // The five colour syncs that the driver waits for give an unwanted window time to open before
  // the log is counted.
  EXPECT_EQ(runMenuBar(*ui, {.tray = true}), 0);
  driver.join();
  EXPECT_EQ(count("openWindow "), 0);
}

TEST_F(AppKitTest, TheMainMenuHasEveryItemWithKeysMasksAndTags) {
  startUI();
  ui->mainMenu();
  id bar = send<id>(nsApp, "mainMenu");
  std::vector<std::string> got;
  id windows = nil;
  for (NSInteger i = 0; i < send<NSInteger>(bar, "numberOfItems"); ++i) {
    id holder = send<id>(bar, "itemAtIndex:", i);
    id menu = send<id>(holder, "submenu");
    got.push_back("[" + goString(send<id>(menu, "title")) + "]");
    if (goString(send<id>(menu, "title")) == "Окно") windows = menu;
    for (NSInteger j = 0; j < send<NSInteger>(menu, "numberOfItems"); ++j) {
      id item = send<id>(menu, "itemAtIndex:", j);
      if (send<BOOL>(item, "isSeparatorItem")) {
        got.push_back("—");
        continue;
      }
      std::string key = goString(send<id>(item, "keyEquivalent"));
      // One line holds the title, the action, the key, the key's modifier mask when there is a
      // key, and the tag when it is not 0.
      std::string line =
          goString(send<id>(item, "title")) + " " + selName(send<SEL>(item, "action")) + " " + key;
      if (!key.empty())
        line += " " + std::to_string(send<NSUInteger>(item, "keyEquivalentModifierMask"));
      NSInteger tag = send<NSInteger>(item, "tag");
      if (tag != 0) line += " #" + std::to_string(tag);
      id target = send<id>(item, "target");
      // Tagged items go to the macUI's own target. The others have none, so AppKit offers their
      // action to the responder chain, where the focused view or window can take it.
      EXPECT_EQ(target, tag != 0 ? ui->target : nil) << line;
      got.push_back(line);
    }
  }
  // The masks are sums of AppKit's modifier bits: 1048576 is Command, 1179648 adds Shift, 1572864
  // adds Option and 1310720 adds Control. Both "+" and "=" carry tag 20, so enlarging works with
  // either key.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "[ZELK]",
                     "О программе ZELK orderFrontStandardAboutPanel: ",
                     "—",
                     "Скрыть ZELK hide: h 1048576",
                     "Скрыть остальные hideOtherApplications: h 1572864",
                     "Показать все unhideAllApplications: ",
                     "—",
                     "Выйти из ZELK click: q 1048576 #8",
                     "[Правка]",
                     "Отменить undo: z 1048576",
                     "Повторить redo: z 1179648",
                     "—",
                     "Вырезать cut: x 1048576",
                     "Скопировать copy: c 1048576",
                     "Вставить paste: v 1048576",
                     "Выбрать всё selectAll: a 1048576",
                     "[Вид]",
                     "Обновить reload: r 1048576",
                     "—",
                     "Увеличить click: + 1048576 #20",
                     "Увеличить click: = 1048576 #20",
                     "Уменьшить click: - 1048576 #21",
                     "Исходный размер click: 0 1048576 #22",
                     "—",
                     "Во весь экран toggleFullScreen: f 1310720",
                     "[Окно]",
                     "Свернуть performMiniaturize: m 1048576",
                     "Изменить масштаб performZoom: ",
                     "—",
                     "Закрыть performClose: w 1048576",
                 }));
  EXPECT_NE(windows, nil);
  // AppKit must know this menu as the windows menu to list the open windows in it.
  EXPECT_EQ(send<id>(nsApp, "windowsMenu"), windows);
}

}  // namespace
}  // namespace zelk
