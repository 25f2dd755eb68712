// The panel window's fixture on GNUstep's AppKit under the private display (ui_support.h): a
// real window and callback class, an App with its front end, and WebKit's objects as run-time
// classes of the tests that answer what the window sends them and log it. What GNUstep's
// AppKit lacks of macOS's (transparent title bars, appearances, window drags, sRGB, the Finder)
// is added to its classes as logging methods.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "objc/runtime.h"
#include "temp_home.h"
#include "ui/mac_ui.h"
#include "ui/web_kit.h"
#include "ui/web_window.h"
#include "ui_support.h"

namespace zelk::testing {

inline constexpr char kServer[] = "https://panel.example";
inline constexpr char kBase[] = "https://panel.example/";

// An object as the log shows it: a string's or address's text, an array's first element, a
// name, else its class in angle brackets; "nil".
std::string textOf(id obj);

// ---- WebKit's objects as the tests' run-time classes.

// One fake object: its name in the log and what it answers.
struct fake {
  std::string name;
  id controller = nil, preferences = nil;  // a configuration's
  double zoom = 1;                         // a web view's page zoom
  id theme = nil;                          // a web view's theme colour
  id request = nil, frame = nil, webView = nil, body = nil, response = nil;
  BOOL flag = NO;  // isMainFrame, shouldPerformDownload, canShowMIMEType
  bool hasFrame = false;
};

inline fake* of(id self) { return state<fake>(self); }
// Methods of the fakes: one that logs "<name> <selector> <argument>", and getters of the
// fields above.
void fLog(id self, SEL cmd, id arg);
id fRequest(id self, SEL);
id fFrame(id self, SEL);  // none without hasFrame
id fWebView(id self, SEL);
id fBody(id self, SEL);
id fResponse(id self, SEL);
BOOL fFlag(id self, SEL);

// The class `name` with `methods` and a state pointer, registered at its first call.
Class fakeClass(const char* name, const char* super, std::vector<MethodDef> methods);

// Objects live as long as the test; their states with them.
class Fakes {
 public:
  ~Fakes() {
    for (id o : objects_) send<void>(o, "release");
  }
  // `obj` kept until the test ends.
  id keep(id obj) {
    objects_.push_back(send<id>(obj, "retain"));
    return obj;
  }
  id make(Class c, fake f, bool view = false) {
    states_.push_back(std::make_unique<fake>(std::move(f)));
    id o = send<id>(c, "alloc");
    o = view ? send<id>(o, "initWithFrame:", nsRect{0, 0, 100, 100}) : send<id>(o, "init");
    setState(o, states_.back().get());
    objects_.push_back(send<id>(o, "retain"));
    return o;  // the caller's reference, besides ours
  }

 private:
  std::vector<std::unique_ptr<fake>> states_;
  std::vector<id> objects_;
};

// WebKit as the window sees it: configurations with their controller and preferences, and web
// views named web1, web2, ...; the user scripts asked for are kept in `scripts`.
class FakeWebKit : public WebKit {
 public:
  explicit FakeWebKit(Fakes& f) : fakes_(f) {}

  id newConfiguration() override;
  id newUserScript(const std::string& source) override;
  id newWebView(nsRect frame, id configuration) override;

  std::vector<std::string> scripts;
  // Web views from now on answer only what every WebKit has: no page zoom, no downloads, no
  // theme or under-page colour.
  bool bareViews = false;

 private:
  Fakes& fakes_;
  int views_ = 0;
};

// Entries of the log that start with one of `prefixes`.
std::vector<std::string> only(const std::vector<std::string>& all,
                              std::initializer_list<std::string_view> prefixes);

// An App with the menu-bar front end on the shared display, its panel window over FakeWebKit,
// and the log of what was called; a private HOME per test.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The next pass of the main loop, with the pool the loop would drain after it.
  void drainNow() {
    AutoreleasePool pool;
    ui->drain();
  }

  // The window opened and its page loaded, the log emptied.
  void openLoaded() {
    webWindow->openWindow("");
    send<void>(ui->target, "webView:didFinishNavigation:", webWindow->web, nil);
    log.take();
  }

  std::optional<TempHome> home_;  // made after the display's own
  AutoreleasePool pool_;
  CallLog log;
  Fakes fakes;
  id nsApp = nil;
  std::unique_ptr<App> app;
  std::unique_ptr<macUI> ui;
  RecordingShell* shell = nullptr;
  FakeWebKit* webKit = nullptr;
  WebWindow* webWindow = nullptr;
};

}  // namespace zelk::testing
