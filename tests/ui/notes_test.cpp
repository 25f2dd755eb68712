// The menu-bar object's side of the notifications between copies and of the delayed end, as
// the platform receives them: a recording center in the place of the default distributed
// notification center, and a recording application. Like the distributed center between two
// copies, the recording one hands every post to the observers of its name.
#include <gtest/gtest.h>

#include <cstdio>

#include "objc/runtime.h"
#include "store/config.h"
#include "temp_home.h"
#include "ui/mac_ui.h"
#include "ui/shell.h"
#include "ui_support.h"
#include "update/instance.h"

namespace zelk {
namespace {

using testing::CallLog;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// What the recording objects share: the log, the callback object (logged as "<target>") and
// the application's delegate.
struct platformState {
  CallLog* log = nullptr;
  id target = nil;
  id delegate = nil;
  struct observer {
    id who;
    SEL action;
    std::string name;
  };
  std::vector<observer> observers = {};

  std::string describe(id obj) const {
    if (obj == nil) return "nil";
    if (obj == target) return "<target>";
    if (send<BOOL>(obj, "isKindOfClass:", cls("NSString"))) return "\"" + goString(obj) + "\"";
    return "<" + goString(send<id>(send<Class>(obj, "class"), "description")) + ">";
  }
};

void centerPost(id self, SEL, id name, id object, id userInfo, BOOL now) {
  auto* s = state<platformState>(self);
  s->log->add("post " + s->describe(name) + " " + s->describe(object) + " " +
              s->describe(userInfo) + (now ? " YES" : " NO"));
  for (const auto& o : s->observers) {
    if (o.name != goString(name)) continue;
    id note = send<id>(cls("NSNotification"), "notificationWithName:object:", name, object);
    send<void>(o.who, o.action, note);
  }
}

void centerObserve(id self, SEL, id observer, SEL action, id name, id object) {
  auto* s = state<platformState>(self);
  const std::string method = selName(action);
  s->log->add("observe " + s->describe(observer) + " " + method + " " + s->describe(name) + " " +
              s->describe(object));
  // A selector the observer does not answer would raise at the first delivery.
  if (!responds(observer, method)) s->log->add(method + " unanswered");
  s->observers.push_back({observer, action, goString(name)});
}

void appSetDelegate(id self, SEL, id delegate) { state<platformState>(self)->delegate = delegate; }
id appDelegate(id self, SEL) { return state<platformState>(self)->delegate; }
void appPerformLater(id self, SEL, SEL action, id object, double delay) {
  auto* s = state<platformState>(self);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", delay);
  s->log->add("performSelector:withObject:afterDelay: " + selName(action) + " " +
              s->describe(object) + " " + seconds);
}
void appTerminate(id self, SEL, id sender) {
  auto* s = state<platformState>(self);
  s->log->add("terminate: " + s->describe(sender));
}
void appRun(id self, SEL) { state<platformState>(self)->log->add("run"); }

Class registered(ClassDef def) {
  if (Class c = cls(def.name.c_str())) return c;
  def.statePointer = true;
  auto c = registerClass(def);
  EXPECT_TRUE(c) << c.error().Text();
  return c ? *c : nullptr;
}

class centerShell : public Shell {
 public:
  explicit centerShell(id center) : center_(center) {}
  id statusItem() override { return nil; }
  void setActivationPolicy(id, NSInteger) override {}
  id notificationCenter() override { return center_; }

 private:
  id center_;
};

class NotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    center = make(
        registered({.name = "ZELKTestNoteCenter",
                    .methods = {method("postNotificationName:object:userInfo:"
                                       "deliverImmediately:",
                                       &centerPost),
                                method("addObserver:selector:name:object:", &centerObserve)}}));
    nsApp = make(registered(
        {.name = "ZELKTestApplication",
         .methods = {method("setDelegate:", &appSetDelegate), method("delegate", &appDelegate),
                     method("performSelector:withObject:afterDelay:", &appPerformLater),
                     method("terminate:", &appTerminate), method("run", &appRun)}}));
    setState(center, &shared);
    setState(nsApp, &shared);
    app = NewApp(LoadConfig("").config, false, {});
    Roles roles = testing::recordingRoles(log);
    roles.listenShow = Roles{}.listenShow;
    ui = std::make_unique<macUI>(*app, nsApp, roles, std::make_unique<centerShell>(center));
    ui->window = std::make_unique<testing::RecordingWindow>(log);
    ui->publish();
  }
  void TearDown() override {
    ui.reset();
    send<void>(center, "release");
    send<void>(nsApp, "release");
  }

  testing::TempHome home_;
  AutoreleasePool pool_;
  CallLog log;
  platformState shared{.log = &log};
  id center = nil, nsApp = nil;
  std::unique_ptr<App> app;
  std::unique_ptr<macUI> ui;
};

TEST_F(NotesTest, ShowAndQuitRequestsArePostedImmediatelyWithTheSectionAsTheirObject) {
  const InstanceTimings t{.showWait = 0ms};
  EXPECT_NO_THROW(showRunning(*ui, "", t));
  EXPECT_NO_THROW(showRunning(*ui, "#/chats/7", t));
  EXPECT_NO_THROW(ui->Post(kQuitNote, std::nullopt));
  EXPECT_EQ(log.take(), (Lines{
                            "post \"zelkapp.mac.show\" nil nil YES",
                            "post \"zelkapp.mac.show\" \"#/chats/7\" nil YES",
                            "post \"zelkapp.mac.quit\" nil nil YES",
                        }));
}

// The callback object observes both names without an object filter, with methods it answers;
// what the center then delivers opens the window or quits.
TEST_F(NotesTest, TheCallbackObjectObservesBothRequests) {
  ASSERT_TRUE(ui->makeTarget());
  shared.target = ui->target;
  EXPECT_NO_THROW(ui->listenOthers());
  EXPECT_EQ(log.take(), (Lines{
                            "observe <target> show: \"zelkapp.mac.show\" nil",
                            "observe <target> quitNote: \"zelkapp.mac.quit\" nil",
                        }));

  EXPECT_NO_THROW(showRunning(*ui, "#/chats/7", {.showWait = 0ms}));
  EXPECT_NO_THROW(ui->Post(kQuitNote, std::nullopt));
  EXPECT_EQ(log.take(), (Lines{
                            "post \"zelkapp.mac.show\" \"#/chats/7\" nil YES",
                            "openWindow " + app->PanelURL("#/chats/7"),
                            "post \"zelkapp.mac.quit\" nil nil YES",
                            "terminate: nil",
                        }));
}

TEST_F(NotesTest, TheDelayedEndIsTerminatePerformedAfterTheDelay) {
  EXPECT_NO_THROW(quitAfter(*ui, {.quitDelay = 1500ms}));
  EXPECT_NO_THROW(quitAfter(*ui));
  EXPECT_EQ(log.take(), (Lines{
                            "performSelector:withObject:afterDelay: terminate: nil 1.5",
                            "run",
                            "performSelector:withObject:afterDelay: terminate: nil 1",
                            "run",
                        }));
}

}  // namespace
}  // namespace zelk
