// The dialogs of the menu's update check, answered by real clicks on GNUstep's AppKit under a
// private X display: the installed copy linked to the development panel, which answers the
// check with its offer.
#include <gtest/gtest.h>

#include "base/version.h"
#include "devpanel.h"
#include "link_support.h"
#include "objc/runtime.h"
#include "platform/app_paths.h"
#include "temp_home.h"
#include "test_files.h"
#include "ui/start_desktop.h"
#include "ui_support.h"
#include "update_support.h"
#include "wait_for.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const char kToken[] = "dialog-pc";

class UpdateDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nsApp_, nil);
    auto p = devpanel::Panel::Start();
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    panel = std::move(*p);
    panel->AddToken(kToken);
    testing::makeBundle(home_.path() + "/Applications", "v1");
    overrideExecutablePath(installedBundle() + "/Contents/MacOS/ZELK");
    app = testing::makeApp(panel->Url(), testing::fastTimings(), true, kToken);
    // Only the menu's road installs here.
    app->config().SetNoUpdate(true);
    auto sh = std::make_unique<testing::RecordingShell>(log, false);
    testing::RecordingShell* shell = sh.get();
    auto made = startCocoa(*app, testing::recordingRoles(log), std::move(sh));
    ASSERT_TRUE(made) << made.error().Text();
    ui = std::move(*made);
    shell->ui = ui.get();
    ui->window = std::make_unique<testing::RecordingWindow>(log);
    ASSERT_TRUE(ui->makeTarget());
    running = std::make_unique<testing::Running>(*app);
    // Greeted: the link takes the check from here on.
    ASSERT_TRUE(testing::waitFor([&] { return app->Status().Online; }, 20s));
  }
  void TearDown() override {
    testing::spit(go, "");  // the agent's command ends
    running.reset();
    ui.reset();
    app.reset();
    overrideExecutablePath(std::nullopt);
  }

  // From the driver: on the main thread, watches for the dialog with `button` (its texts and
  // buttons read into `texts` and `buttons`) and chooses the check in the menu.
  void checkAnswering(const std::string& button, Lines* texts, Event* up,
                      Lines* buttons = nullptr) {
    ui->later([=, this] {
      testing::expectDialog(button, texts, up, buttons);
      ui->click(5);
    });
  }
  size_t downloads() const { return panel->Requests("/api/pcs/update").size(); }

  // The display first: GNUstep's own HOME comes before this test's.
  const id nsApp_ = testing::screen().nsApp;
  testing::TempHome home_;
  AutoreleasePool pool_;
  testing::CallLog log;
  std::unique_ptr<devpanel::Panel> panel;
  std::unique_ptr<App> app;
  std::unique_ptr<macUI> ui;
  std::unique_ptr<testing::Running> running;
  const std::string go = home_.path() + "/go";
};

// Up to date, the answer is shown under the title "ZELK". With an agent at work a newer offer
// is asked about first: "Позже" (the second button) leaves it be, with no further dialog;
// "Обновить" (the first) installs, and the failure is shown.
TEST_F(UpdateDialogsTest, TheMessageAndTheBusyQuestion) {
  const std::string busy =
      "Агент сейчас выполняет запрос на этом Mac. Обновление перезапустит ZELK и прервёт его.";
  Lines upToDate, asked, failed, agreed, buttons;
  Event upToDateUp, askedUp, failedUp, agreedUp;
  std::thread driver([&] {
    checkAnswering("OK", &upToDate, &upToDateUp);
    EXPECT_TRUE(upToDateUp.Wait(30s));
    ui->tasks.Wait();

    panel->SetLatest(Latest{"9.9.9", "00ff", 10});
    auto slow = panel->SendRequest(
        kToken, "run", Json{{"command", "while [ ! -e '" + go + "' ]; do sleep 0.01; done"}});
    EXPECT_TRUE(slow.has_value());
    EXPECT_TRUE(testing::waitFor([&] { return app->Working(); }, 20s));
    checkAnswering("Позже", &asked, &askedUp, &buttons);
    EXPECT_TRUE(askedUp.Wait(30s));
    // A dialog after the answer (an installation's failure) would come through the queue
    // after this watch is set; the installation below does bring one.
    ui->later([&] { testing::expectDialog("OK", &failed, &failedUp); });
    ui->tasks.Wait();
    EXPECT_FALSE(failedUp.IsSet());
    EXPECT_EQ(downloads(), 0u);

    checkAnswering("Обновить", &agreed, &agreedUp);
    EXPECT_TRUE(agreedUp.Wait(30s));
    EXPECT_TRUE(failedUp.Wait(30s));
    ui->tasks.Wait();
    EXPECT_EQ(downloads(), 1u);
    ui->later(testing::stopApp);
  });
  testing::runLoop(*ui, [] {});
  driver.join();

  EXPECT_EQ(upToDate, (Lines{"ZELK", std::string("Стоит последняя версия, ") + version + "."}));
  EXPECT_EQ(asked, (Lines{"Обновить ZELK до 9.9.9?", busy}));
  EXPECT_EQ(buttons, (Lines{"Обновить ⏎", "Позже"}));
  EXPECT_EQ(agreed, asked);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0], "Обновить не получилось");
  EXPECT_FALSE(failed[1].empty());  // the download's error
}

}  // namespace
}  // namespace zelk
