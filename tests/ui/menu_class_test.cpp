// The menu-bar run when its callback class cannot be registered. A class registers once per
// process, so this takes its own test program: the name is taken here before the run
// registers it.
#include <gtest/gtest.h>

#include "objc/runtime.h"
#include "store/config.h"
#include "temp_home.h"
#include "ui/start_desktop.h"
#include "ui_support.h"

namespace zelk {
namespace {

TEST(MenuClass, ARunWhoseClassCannotBeRegisteredEndsWithStatusOne) {
  testing::TempHome home;
  AutoreleasePool pool;
  ASSERT_TRUE(registerClass({.name = "ZELKMenuTarget"}));
  auto app = NewApp(LoadConfig("").config, false, {});
  testing::CallLog log;
  macUI ui(*app, nil, testing::recordingRoles(log),
           std::make_unique<testing::RecordingShell>(log, false));
  ui.window = std::make_unique<testing::RecordingWindow>(log);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(runMenuBar(ui, {}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "меню: класс ZELKMenuTarget уже есть\n");
  // Nothing was built and nothing started.
  EXPECT_EQ(ui.target, nil);
  EXPECT_EQ(ui.statusMenu, nil);
  EXPECT_EQ(log.take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zelk
