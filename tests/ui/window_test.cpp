// The panel window on GNUstep's AppKit under a private X display: real windows, the real
// callback class with its methods, real NSError, NSURL and NSURLRequest objects. WebKit is not
// here: its configuration, web views, navigation actions, responses, frames and messages are
// run-time classes of this test that answer what the window sends them and log it; decision
// and completion handlers are blocks made here. What GNUstep's AppKit lacks of macOS's
// (transparent title bars, appearances, window drags, sRGB, the Finder) is added to its
// classes as logging methods.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/json.h"
#include "base/markup.h"
#include "base/version.h"
#include "mac_standin.h"
#include "objc/block.h"
#include "objc/runtime.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "scoped_env.h"
#include "standin/standin.h"
#include "store/config.h"
#include "temp_home.h"
#include "test_files.h"
#include "ui/mac_ui.h"
#include "ui/web_kit.h"
#include "ui/web_methods.h"
#include "ui/web_window.h"
#include "ui/window_rules.h"
#include "ui_support.h"
#include "wait_for.h"

extern "C" {
zelk::BOOL class_addMethod(zelk::Class c, zelk::SEL name, zelk::IMP imp, const char* types);
zelk::Class objc_getMetaClass(const char* name);
zelk::BOOL class_respondsToSelector(zelk::Class c, zelk::SEL name);
extern zelk::id const NSLocalizedDescriptionKey;
}

namespace zelk {
namespace {

using testing::CallLog;
using testing::screen;

constexpr char kServer[] = "https://panel.example";
constexpr char kBase[] = "https://panel.example/";

// The log of the test running now; the added methods of AppKit's classes write here.
CallLog* gLog = nullptr;
void note(const std::string& s) {
  if (gLog != nullptr) gLog->add(s);
}

std::string textOf(id obj) {
  if (obj == nil) return "nil";
  if (send<BOOL>(obj, "isKindOfClass:", cls("NSString"))) return goString(obj);
  if (send<BOOL>(obj, "isKindOfClass:", cls("NSURL"))) return urlString(obj);
  if (send<BOOL>(obj, "isKindOfClass:", cls("NSArray")))
    return "[" + textOf(send<id>(obj, "objectAtIndex:", NSUInteger{0})) + "]";
  if (responds(obj, "name")) return goString(send<id>(obj, "name"));
  return "<" + goString(send<id>(send<Class>(obj, "class"), "description")) + ">";
}

// ---- What GNUstep's AppKit lacks, as logging methods.

void logId(id, SEL cmd, id arg) { note(selName(cmd) + " " + textOf(arg)); }
void logBool(id, SEL cmd, BOOL arg) { note(selName(cmd) + " " + (arg ? "YES" : "NO")); }
void logInteger(id, SEL cmd, NSInteger arg) { note(selName(cmd) + " " + std::to_string(arg)); }
id headerField(id self, SEL, id name) {
  return send<id>(send<id>(self, "allHeaderFields"), "objectForKey:", name);
}
id genericRGB(id, SEL) { return send<id>(cls("NSColorSpace"), "genericRGBColorSpace"); }
// NSAppearance's name, kept by the object GNUstep gives (it knows no dark appearance).
id appearanceNamed(id, SEL, id name) { return name; }

template <typename R, typename... A>
void addIfMissing(Class c, const char* name, R (*fn)(id, SEL, A...)) {
  if (class_respondsToSelector(c, sel(name))) return;
  ASSERT_TRUE(class_addMethod(c, sel(name), reinterpret_cast<IMP>(fn), methodEncoding<R, A...>()))
      << name;
}

void addMacOnly() {
  static bool done = [] {
    Class window = cls("NSWindow");
    addIfMissing(window, "setTitlebarAppearsTransparent:", &logBool);
    addIfMissing(window, "setTitleVisibility:", &logInteger);
    addIfMissing(window, "setTabbingMode:", &logInteger);
    addIfMissing(window, "setRestorable:", &logBool);
    addIfMissing(window, "setAppearance:", &logId);
    addIfMissing(window, "performWindowDragWithEvent:", &logId);
    addIfMissing(objc_getMetaClass("NSColorSpace"), "sRGBColorSpace", &genericRGB);
    addIfMissing(objc_getMetaClass("NSAppearance"), "appearanceNamed:", &appearanceNamed);
    addIfMissing(cls("NSWorkspace"), "activateFileViewerSelectingURLs:", &logId);
    addIfMissing(cls("NSAlert"), "setAccessoryView:", &logId);
    addIfMissing(cls("NSHTTPURLResponse"), "valueForHTTPHeaderField:", &headerField);
    return true;
  }();
  (void)done;
}

// ---- WebKit's objects as this test's run-time classes.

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

fake* of(id self) { return state<fake>(self); }
void fLog(id self, SEL cmd, id arg) {
  note(of(self)->name + " " + selName(cmd) + " " + textOf(arg));
}
void fLog2(id self, SEL cmd, id a, id b) {
  note(of(self)->name + " " + selName(cmd) + " " + textOf(a) + " " + textOf(b));
}
void fLogBool(id self, SEL cmd, BOOL arg) {
  note(of(self)->name + " " + selName(cmd) + " " + (arg ? "YES" : "NO"));
}
void fLogUInt(id self, SEL cmd, NSUInteger arg) {
  note(of(self)->name + " " + selName(cmd) + " " + std::to_string(arg));
}
void fLogNone(id self, SEL cmd) { note(of(self)->name + " " + selName(cmd)); }
id fLoadRequest(id self, SEL cmd, id request) {
  note(of(self)->name + " " + selName(cmd) + " " + urlString(send<id>(request, "URL")));
  return nil;
}
id fLoadHTML(id self, SEL cmd, id html, id base) {
  note(of(self)->name + " " + selName(cmd) + " " + textOf(base));
  note(goString(html));
  return nil;
}
void fEvaluate(id self, SEL cmd, id script, id) {
  note(of(self)->name + " " + selName(cmd) + " " + goString(script));
}
id fController(id self, SEL) { return of(self)->controller; }
id fPreferences(id self, SEL) { return of(self)->preferences; }
double fZoom(id self, SEL) { return of(self)->zoom; }
void fSetZoom(id self, SEL, double z) { of(self)->zoom = z; }
id fTheme(id self, SEL) { return of(self)->theme; }
id fRequest(id self, SEL) { return of(self)->request; }
id fFrame(id self, SEL) { return of(self)->hasFrame ? of(self)->frame : nil; }
id fWebView(id self, SEL) { return of(self)->webView; }
id fBody(id self, SEL) { return of(self)->body; }
id fResponse(id self, SEL) { return of(self)->response; }
BOOL fFlag(id self, SEL) { return of(self)->flag; }

Class fakeClass(const char* name, const char* super, std::vector<MethodDef> methods) {
  if (Class c = cls(name)) return c;
  auto c = registerClass(
      {.name = name, .superclass = super, .methods = std::move(methods), .statePointer = true});
  EXPECT_TRUE(c) << c.error().Text();
  return c ? *c : nullptr;
}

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

class FakeWebKit : public WebKit {
 public:
  explicit FakeWebKit(Fakes& f) : fakes_(f) {}

  id newConfiguration() override {
    static Class c = fakeClass(
        "ZELKFakeConfiguration", "NSObject",
        {method("setMediaTypesRequiringUserActionForPlayback:", &fLogUInt),
         method("setApplicationNameForUserAgent:", &fLog),
         method("userContentController", &fController), method("preferences", &fPreferences)});
    static Class controller = fakeClass(
        "ZELKFakeController", "NSObject",
        {method("addScriptMessageHandler:name:", &fLog2), method("addUserScript:", &fLog)});
    static Class prefs = fakeClass("ZELKFakePreferences", "NSObject",
                                   {method("_setDeveloperExtrasEnabled:", &fLogBool)});
    note("newConfiguration");
    return fakes_.make(c, {.name = "config",
                           .controller = fakes_.make(controller, {.name = "controller"}),
                           .preferences = fakes_.make(prefs, {.name = "preferences"})});
  }
  id newUserScript(const std::string& source) override {
    scripts.push_back(source);
    note("newUserScript");
    id s = ::zelk::make(cls("NSObject"));
    return s;
  }
  id newWebView(nsRect frame, id configuration) override {
    static Class c = fakeClass(
        "ZELKFakeWebView", "NSView",
        {method("setNavigationDelegate:", &fLog), method("setUIDelegate:", &fLog),
         method("setAllowsMagnification:", &fLogBool), method("_setDrawsBackground:", &fLogBool),
         method("loadRequest:", &fLoadRequest), method("loadHTMLString:baseURL:", &fLoadHTML),
         method("pageZoom", &fZoom), method("setPageZoom:", &fSetZoom),
         method("themeColor", &fTheme), method("setUnderPageBackgroundColor:", &fLog),
         method("stopLoading", &fLogNone), method("reload", &fLogNone),
         method("evaluateJavaScript:completionHandler:", &fEvaluate)});
    std::string name = "web" + std::to_string(++views_);
    note("newWebView " + name + " " + std::to_string(int(frame.W)) + "x" +
         std::to_string(int(frame.H)) + " " + textOf(configuration));
    id v = fakes_.make(c, {.name = name}, true);
    send<void>(v, "release");  // the caller owns the one reference left besides ours
    return send<id>(v, "retain");
  }

  std::vector<std::string> scripts;

 private:
  Fakes& fakes_;
  int views_ = 0;
};

// Entries of the log that start with one of `prefixes`.
std::vector<std::string> only(const std::vector<std::string>& all,
                              std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> out;
  for (const auto& s : all) {
    for (auto p : prefixes) {
      if (s.starts_with(p)) {
        out.push_back(s);
        break;
      }
    }
  }
  return out;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nsApp = screen().nsApp;
    ASSERT_NE(nsApp, nil);
    home_.emplace();
    addMacOnly();
    gLog = &log;
    app = NewApp(LoadConfig("").config, false, Timings{});
    app->config().SetServer(kServer);
    Roles roles = testing::recordingRoles(log);
    roles.windowStep = [this](const std::string& s) { log.add("step " + s); };
    roles.startWatch = [this] { log.add("startWatch"); };
    roles.listenShow = zelk::listenShow;  // the real handlers of other copies' requests
    auto sh = std::make_unique<testing::RecordingShell>(log, false);
    sh->nsApp = nsApp;
    shell = sh.get();
    ui = std::make_unique<macUI>(*app, nsApp, std::move(roles), std::move(sh));
    shell->ui = ui.get();
    ui->publish();
    ASSERT_TRUE(ui->makeTarget());
    auto kit = std::make_unique<FakeWebKit>(fakes);
    webKit = kit.get();
    auto p = std::make_unique<WebWindow>(*ui, std::move(kit));
    webWindow = p.get();
    webWindow->outside = [this](const std::string& url) { log.add("outside " + url); };
    ui->webWindow = webWindow;
    ui->window = std::move(p);
  }
  void TearDown() override {
    // Windows outlive a test (GNUstep keeps them in its list); none may call back into it.
    id windows = send<id>(nsApp, "windows");
    for (NSUInteger i = 0; i < send<NSUInteger>(windows, "count"); ++i) {
      id w = send<id>(windows, "objectAtIndex:", i);
      if (send<id>(w, "delegate") != ui->target) continue;
      send<void>(w, "setDelegate:", nil);
      send<void>(w, "orderOut:", nil);
    }
    drainNow();
    ui.reset();
    app.reset();
    gLog = nullptr;
  }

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

  std::optional<testing::TempHome> home_;  // made after the display's own
  AutoreleasePool pool_;
  CallLog log;
  Fakes fakes;
  id nsApp = nil;
  std::unique_ptr<App> app;
  std::unique_ptr<macUI> ui;
  testing::RecordingShell* shell = nullptr;
  FakeWebKit* webKit = nullptr;
  WebWindow* webWindow = nullptr;
};

TEST_F(WindowTest, AFirstOpeningRecordsEachStepBeforeItAndClearsTheRecordOnceLoaded) {
  webWindow->openWindow("");
  EXPECT_EQ(
      only(log.all(), {"step", "startWatch", "policy"}),
      (std::vector<std::string>{
          "startWatch", "step значок в Dock", "policy 0", "step окно", "step настройки WebKit",
          "step WKWebView", "step делегаты WKWebView", "step страница в окне",
          "step загрузка панели", "step показ окна", "step панель грузится"}));
  std::string agent = std::string("Version/18.0 Safari/605.1.15 ZELKMac/") + version;
  std::string target = textOf(ui->target);
  EXPECT_EQ(
      only(log.take(), {"config", "controller", "preferences", "new", "web1"}),
      (std::vector<std::string>{
          "newConfiguration", "config setMediaTypesRequiringUserActionForPlayback: 0",
          "config setApplicationNameForUserAgent: " + agent,
          "controller addScriptMessageHandler:name: " + target + " zelkWindow", "newUserScript",
          "controller addUserScript: <NSObject>", "preferences _setDeveloperExtrasEnabled: YES",
          "newWebView web1 1280x860 <ZELKFakeConfiguration>",
          "web1 setNavigationDelegate: " + target, "web1 setUIDelegate: " + target,
          "web1 setAllowsMagnification: YES", "web1 _setDrawsBackground: NO",
          "web1 loadRequest: " + std::string(kBase)}));
  ASSERT_EQ(webKit->scripts.size(), 1u);
  EXPECT_EQ(webKit->scripts[0], kBridgeScript);
  EXPECT_TRUE(webWindow->isOpen());

  // The window as made.
  id win = webWindow->win;
  ASSERT_NE(win, nil);
  EXPECT_EQ(send<id>(win, "contentView"), webWindow->web);
  EXPECT_EQ(send<id>(win, "delegate"), ui->target);
  EXPECT_EQ(goString(send<id>(win, "title")), "ZELK");
  EXPECT_EQ(send<NSUInteger>(win, "styleMask"), NSUInteger{32783});
  EXPECT_EQ(send<nsSize>(win, "minSize"), (nsSize{420, 360}));
  EXPECT_EQ(goString(send<id>(win, "frameAutosaveName")), "ZELK");
  EXPECT_TRUE(send<BOOL>(win, "isVisible"));
  EXPECT_EQ(send<NSUInteger>(webWindow->web, "autoresizingMask"), NSUInteger{18});

  send<void>(ui->target, "webView:didFinishNavigation:", webWindow->web, nil);
  EXPECT_EQ(only(log.take(), {"step"}), std::vector<std::string>{"step "});
}

TEST_F(WindowTest, ReopeningKeepsTheRouteUnlessAnotherAddressIsAsked) {
  openLoaded();
  id web = webWindow->web;
  webWindow->openWindow("");
  EXPECT_EQ(only(log.take(), {"step", "startWatch", "policy", "web", "new"}),
            (std::vector<std::string>{"step значок в Dock", "step показ окна", "step "}));
  std::string pairing = std::string(kBase) + "#/computers?pair=123456";
  webWindow->openWindow(pairing);
  EXPECT_EQ(only(log.take(), {"web", "new"}),
            std::vector<std::string>{"web1 loadRequest: " + pairing});
  EXPECT_EQ(webWindow->web, web);
}

TEST_F(WindowTest, ClosingHidesTheWindowAndGivesUpItsWebViewOnTheNextPass) {
  openLoaded();
  id win = webWindow->win, old = webWindow->web;
  send<id>(old, "retain");   // to look at it afterwards
  send<void>(win, "close");  // the real notification reaches windowWillClose:
  EXPECT_FALSE(webWindow->isOpen());
  EXPECT_EQ(webWindow->web, nil);
  EXPECT_EQ(send<id>(win, "contentView"), old) << "torn down inside the notification";
  EXPECT_EQ(log.take(), std::vector<std::string>{});

  // GNUstep keeps a reference of its own to a former content view; the window's and the
  // panel's go.
  NSUInteger refs = send<NSUInteger>(old, "retainCount");
  drainNow();
  EXPECT_EQ(log.take(), (std::vector<std::string>{"web1 stopLoading", "policy 1"}));
  EXPECT_EQ(send<id>(win, "contentView"), nil);
  EXPECT_EQ(send<NSUInteger>(old, "retainCount"), refs - 2);
  send<void>(old, "release");

  // The next opening makes a new web view for the same window.
  webWindow->openWindow("");
  EXPECT_EQ(webWindow->win, win);
  EXPECT_EQ(send<id>(win, "contentView"), webWindow->web);
  EXPECT_EQ(
      only(log.take(), {"policy", "newWebView"}),
      (std::vector<std::string>{"policy 0", "newWebView web2 1280x860 <ZELKFakeConfiguration>"}));
}

TEST_F(WindowTest, ReopeningBeforeTheTearDownKeepsTheNewWebViewAndTheDockIcon) {
  openLoaded();
  id win = webWindow->win, old = webWindow->web;
  send<id>(old, "retain");
  send<void>(win, "close");
  webWindow->openWindow("");
  id fresh = webWindow->web;
  ASSERT_NE(fresh, old);
  log.take();

  NSUInteger refs = send<NSUInteger>(old, "retainCount");
  drainNow();
  EXPECT_EQ(log.take(), std::vector<std::string>{"web1 stopLoading"}) << "no policy 1";
  EXPECT_EQ(send<id>(win, "contentView"), fresh);
  EXPECT_EQ(send<NSUInteger>(old, "retainCount"), refs - 1) << "the panel's reference";
  EXPECT_TRUE(webWindow->isOpen());
  send<void>(old, "release");
}

TEST_F(WindowTest, WithoutTheWebViewEveryOpeningGoesToTheBrowser) {
  ui->noWeb = true;
  webWindow->openWindow("");
  webWindow->openWindow(std::string(kBase) + "#/x");
  EXPECT_EQ(log.take(), (std::vector<std::string>{"outside " + std::string(kBase),
                                                  "outside " + std::string(kBase) + "#/x"}));
  EXPECT_FALSE(webWindow->isOpen());
  EXPECT_EQ(webWindow->win, nil);
}

TEST_F(WindowTest, ZoomStepsByATenthWithinHalfAndThreeTimes) {
  openLoaded();
  auto zoom = [&] { return send<double>(webWindow->web, "pageZoom"); };
  for (int i = 0; i < 11; ++i) webWindow->zoom(20);
  EXPECT_NEAR(zoom(), 2.8531, 1e-4);
  webWindow->zoom(20);
  EXPECT_EQ(zoom(), 3.0);
  webWindow->zoom(22);
  EXPECT_EQ(zoom(), 1.0);
  for (int i = 0; i < 7; ++i) webWindow->zoom(21);
  EXPECT_NEAR(zoom(), 0.5132, 1e-4);
  webWindow->zoom(21);
  EXPECT_EQ(zoom(), 0.5);
  webWindow->zoom(7);  // any other tag resets
  EXPECT_EQ(zoom(), 1.0);
}

TEST_F(WindowTest, TheWindowTakesThePageColourAndItsAppearance) {
  openLoaded();
  id win = webWindow->win;
  fake* web = state<fake>(webWindow->web);
  webWindow->syncColor();
  EXPECT_EQ(log.take(), std::vector<std::string>{}) << "no theme colour yet";

  struct row {
    double r, g, b;
    const char* appearance;
  };
  for (row c : {row{0.1, 0.1, 0.12, "NSAppearanceNameDarkAqua"},
                row{0.5, 0.2, 0.2, "NSAppearanceNameAqua"},  // brightness exactly 0.5
                row{0.9, 0.9, 0.9, "NSAppearanceNameAqua"}}) {
    id colour = fakes.keep(
        send<id>(cls("NSColor"), "colorWithCalibratedRed:green:blue:alpha:", c.r, c.g, c.b, 1.0));
    web->theme = colour;
    webWindow->syncColor();
    EXPECT_EQ(send<id>(win, "backgroundColor"), colour);
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"web1 setUnderPageBackgroundColor: " + textOf(colour),
                                        std::string("setAppearance: ") + c.appearance}));
    webWindow->syncColor();
    EXPECT_EQ(log.take(), std::vector<std::string>{}) << "the same colour again";
  }
  // A window made later starts in the page's last colour.
  id pop = webWindow->popup(nil);
  EXPECT_EQ(send<id>(send<id>(pop, "window"), "backgroundColor"), webWindow->color);
}

// The window on the screen, in the page's colour: kept as an artifact.
TEST_F(WindowTest, TheOpenWindowIsDrawnInThePageColour) {
  std::atomic<bool> drawn = false;
  testing::runLoop(*ui, [&] {
    openLoaded();
    state<fake>(webWindow->web)->theme = fakes.keep(
        send<id>(cls("NSColor"), "colorWithCalibratedRed:green:blue:alpha:", 0.2, 0.4, 0.8, 1.0));
    webWindow->syncColor();
    send<void>(send<id>(webWindow->win, "contentView"), "setNeedsDisplay:", YES);
    nsRect frame = send<nsRect>(webWindow->win, "frame");
    int h = screen().height;
    nsRect onScreen{frame.X + 20, h - frame.Y - frame.H + 40, 40, 40};
    ui->tasks.Go([&, onScreen] {
      drawn = testing::waitDrawn(onScreen);
      ui->onMain([] { testing::screenshot("panel-window.jpg"); }, true);
      ui->later(testing::stopApp);
    });
  });
  EXPECT_TRUE(drawn);
}

// ---- The callback object's methods, called as the platform calls them.

id fHost(id self, SEL) { return of(self)->body; }

class DelegateTest : public WindowTest {
 protected:
  id url(const std::string& u) { return send<id>(cls("NSURL"), "URLWithString:", nsString(u)); }
  id request(const std::string& u) {
    return send<id>(cls("NSURLRequest"), "requestWithURL:", url(u));
  }
  // A WKNavigationAction for `u`: no target frame (a new window), the main frame or a
  // sub-frame; with `download`, one that asks to download.
  enum frameKind { kNoFrame, kMainFrame, kSubFrame };
  id action(const std::string& u, frameKind frame, bool download = false) {
    static Class c = fakeClass("ZELKFakeAction", "NSObject",
                               {method("request", &fRequest), method("targetFrame", &fFrame),
                                method("shouldPerformDownload", &fFlag)});
    static Class f = fakeClass("ZELKFakeFrame", "NSObject", {method("isMainFrame", &fFlag)});
    id frameObject = fakes.make(f, {.name = "frame", .flag = frame == kMainFrame});
    return fakes.make(c, {.name = "action",
                          .request = request(u),
                          .frame = frameObject,
                          .flag = download,
                          .hasFrame = frame != kNoFrame});
  }
  // A WKNavigationResponse over `response`.
  id navResponse(bool canShow, id response) {
    static Class c = fakeClass("ZELKFakeNavResponse", "NSObject",
                               {method("canShowMIMEType", &fFlag), method("response", &fResponse)});
    return fakes.make(c, {.name = "navResponse", .response = response, .flag = canShow});
  }
  id httpResponse(const char* disposition) {
    id headers =
        disposition == nullptr
            ? send<id>(cls("NSDictionary"), "dictionary")
            : send<id>(cls("NSDictionary"), "dictionaryWithObject:forKey:", nsString(disposition),
                       nsString("Content-Disposition"));
    id r = send<id>(send<id>(cls("NSHTTPURLResponse"), "alloc"),
                    "initWithURL:statusCode:HTTPVersion:headerFields:", url("https://x.example/f"),
                    NSInteger{200}, nsString("HTTP/1.1"), headers);
    return send<id>(r, "autorelease");
  }
  id message(id view, id body) {
    static Class c = fakeClass("ZELKFakeMessage", "NSObject",
                               {method("webView", &fWebView), method("body", &fBody)});
    return fakes.make(c, {.name = "message", .webView = view, .body = body});
  }
  id error(const std::string& domain, NSInteger code, const std::string& description,
           const std::string& failing) {
    id info = send<id>(send<id>(cls("NSMutableDictionary"), "alloc"), "init");
    send<void>(info, "setObject:forKey:", nsString(description), NSLocalizedDescriptionKey);
    if (!failing.empty())
      send<void>(info, "setObject:forKey:", nsString(failing),
                 nsString("NSErrorFailingURLStringKey"));
    id e = send<id>(cls("NSError"), "errorWithDomain:code:userInfo:", nsString(domain), code, info);
    send<void>(info, "release");
    return e;
  }
  // The decision a policy method gives its handler; -1 when it gave none.
  NSInteger decide(const char* selector, id subject) {
    NSInteger got = -1;
    Block<void(NSInteger)> handler([&](NSInteger d) { got = d; });
    send<void>(ui->target, selector, webWindow->web, subject, handler.get());
    return got;
  }
};

TEST_F(DelegateTest, TheCallbackClassHasTheWindowMethodsInOrder) {
  std::vector<std::string> names;
  for (const MethodDef& m : webMethods()) {
    names.push_back(m.name);
    EXPECT_TRUE(responds(ui->target, m.name)) << m.name;
  }
  EXPECT_EQ(names.size(), 28u);
  EXPECT_EQ(names.front(), "webView:decidePolicyForNavigationAction:decisionHandler:");
  EXPECT_EQ(names.at(17),
            "webView:requestMediaCapturePermissionForOrigin:initiatedByFrame:type:"
            "decisionHandler:");
  EXPECT_EQ(names.back(), "show:");
  // BOOL and NSInteger travel in the backend's own widths.
  EXPECT_STREQ(webMethods().at(24).types, (encode<BOOL>() + "@:@" + encode<BOOL>()).c_str());
  EXPECT_STREQ(webMethods().at(17).types,
               (encode<void>() + "@:@@@" + encode<NSInteger>() + "@").c_str());
}

TEST_F(DelegateTest, NavigationActions) {
  openLoaded();
  struct row {
    const char* url;
    frameKind frame;
    bool download;
    NSInteger decision;
    bool outside;
  };
  for (row r : {row{"https://panel.example/#/chats", kMainFrame, false, 1, false},
                row{"https://other.example/", kMainFrame, false, 0, true},
                row{"mailto:a@b.c", kMainFrame, false, 0, true},
                row{"https://other.example/", kSubFrame, false, 1, false},
                row{"https://other.example/", kNoFrame, false, 1, false},
                row{"https://other.example/f.zip", kMainFrame, true, 2, false},
                row{"about:blank", kMainFrame, false, 1, false}}) {
    SCOPED_TRACE(std::string(r.url) + " frame " + std::to_string(r.frame));
    EXPECT_EQ(decide("webView:decidePolicyForNavigationAction:decisionHandler:",
                     action(r.url, r.frame, r.download)),
              r.decision);
    EXPECT_EQ(log.take(), r.outside ? std::vector<std::string>{std::string("outside ") + r.url}
                                    : std::vector<std::string>{});
  }
}

// A handler without a function is not called; the method still decides.
TEST_F(DelegateTest, AHandlerWithoutItsFunctionIsLeftAlone) {
  openLoaded();
  objcBlock empty{};
  send<void>(ui->target, "webView:decidePolicyForNavigationAction:decisionHandler:", webWindow->web,
             action("https://other.example/", kMainFrame), reinterpret_cast<id>(&empty));
  send<void>(ui->target, "webView:decidePolicyForNavigationAction:decisionHandler:", webWindow->web,
             action("https://other.example/", kMainFrame), nil);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"outside https://other.example/",
                                                  "outside https://other.example/"}));
}

TEST_F(DelegateTest, NavigationResponses) {
  openLoaded();
  struct row {
    bool canShow;
    bool http;
    const char* disposition;
    NSInteger decision;
  };
  for (row r : {row{true, true, nullptr, 1}, row{true, true, "inline", 1},
                row{true, true, "  Attachment; filename=x.csv", 2},
                row{true, true, "attachment", 2}, row{false, true, "inline", 2},
                row{false, false, nullptr, 2}, row{true, false, nullptr, 1}}) {
    SCOPED_TRACE(std::to_string(r.canShow) + std::to_string(r.http) +
                 (r.disposition ? r.disposition : "-"));
    id response = r.http ? httpResponse(r.disposition)
                         : send<id>(send<id>(send<id>(cls("NSURLResponse"), "alloc"),
                                             "initWithURL:MIMEType:expectedContentLength:"
                                             "textEncodingName:",
                                             url("file:///tmp/f.txt"), nsString("text/plain"),
                                             NSInteger{1}, nil),
                                    "autorelease");
    EXPECT_EQ(decide("webView:decidePolicyForNavigationResponse:decisionHandler:",
                     navResponse(r.canShow, response)),
              r.decision);
  }
}

TEST_F(DelegateTest, NewWindowsOnThePanelsHostArePopUpsOthersGoToTheBrowser) {
  openLoaded();
  const char* kCreate =
      "webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:";
  id view = send<id>(ui->target, kCreate, webWindow->web, nil,
                     action("https://panel.example/#/doc", kNoFrame), nil);
  ASSERT_NE(view, nil);
  id pop = send<id>(view, "window");
  ASSERT_NE(pop, nil);
  EXPECT_NE(pop, webWindow->win);
  EXPECT_EQ(send<id>(pop, "contentView"), view);
  EXPECT_EQ(send<NSUInteger>(pop, "styleMask"), NSUInteger{15});
  EXPECT_EQ(send<id>(pop, "delegate"), ui->target);
  EXPECT_TRUE(send<BOOL>(pop, "isVisible"));
  EXPECT_EQ(only(log.take(), {"newWebView", "outside", "step"}),
            (std::vector<std::string>{"newWebView web2 1100x800 nil", "step делегаты WKWebView"}));

  EXPECT_EQ(send<id>(ui->target, kCreate, webWindow->web, nil,
                     action("https://other.example/", kNoFrame), nil),
            nil);
  EXPECT_EQ(log.take(), std::vector<std::string>{"outside https://other.example/"});

  // A pop-up that closes is freed on the next pass; the main window stays open.
  send<id>(pop, "retain");
  send<void>(pop, "close");
  EXPECT_TRUE(webWindow->isOpen());
  NSUInteger refs = send<NSUInteger>(pop, "retainCount");
  drainNow();
  EXPECT_EQ(send<id>(pop, "contentView"), nil);
  EXPECT_EQ(send<NSUInteger>(pop, "retainCount"), refs - 1) << "the panel's own reference";
  send<void>(pop, "release");
  EXPECT_EQ(log.take(), std::vector<std::string>{}) << "no policy change for a pop-up";
}

TEST_F(DelegateTest, DownloadsTakeFreeNamesInDownloadsAndShowTheFile) {
  openLoaded();
  std::string downloads = home_->path() + "/Downloads";
  ASSERT_EQ(::mkdir(downloads.c_str(), 0700), 0);
  static Class c = fakeClass("ZELKFakeDownload", "NSObject", {method("setDelegate:", &fLog)});
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    id download = fakes.make(c, {.name = "download"});
    NSUInteger refs = send<NSUInteger>(download, "retainCount");
    send<void>(ui->target, "webView:navigationResponse:didBecomeDownload:", webWindow->web, nil,
               download);
    EXPECT_EQ(send<NSUInteger>(download, "retainCount"), refs + 1);
    id chosen = nil;
    Block<void(id)> handler([&](id u) { chosen = send<id>(u, "retain"); });
    send<void>(ui->target,
               "download:decideDestinationUsingResponse:suggestedFilename:completionHandler:",
               download, nil, nsString("отчёт.csv"), handler.get());
    ASSERT_NE(chosen, nil);
    std::string path = goString(send<id>(chosen, "path"));
    send<void>(chosen, "release");
    names.push_back(path.substr(downloads.size() + 1));
    std::ofstream(path) << "x";
    send<void>(ui->target, "downloadDidFinish:", download);
    EXPECT_EQ(send<NSUInteger>(download, "retainCount"), refs);
    EXPECT_EQ(
        log.take(),
        (std::vector<std::string>{
            "download setDelegate: " + textOf(ui->target),
            "activateFileViewerSelectingURLs: [" +
                urlString(send<id>(cls("NSURL"), "fileURLWithPath:", nsString(path))) + "]"}));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"отчёт.csv", "отчёт (2).csv", "отчёт (3).csv"}));
  EXPECT_TRUE(webWindow->downloads.empty());
}

TEST_F(DelegateTest, AFailedProvisionalLoadShowsTheErrorPageEscaped) {
  openLoaded();
  const char* kFailed = "webView:didFailProvisionalNavigation:withError:";
  struct row {
    std::string domain;
    NSInteger code;
    std::string failing;
    std::string retry;  // "" when no page is shown
  };
  for (const row& r :
       {row{"NSURLErrorDomain", -999, kBase, ""}, row{"WebKitErrorDomain", 102, kBase, ""},
        row{"NSURLErrorDomain", -1004, "https://other.example/x", kBase},
        row{"NSURLErrorDomain", -1009, "", kBase},
        row{"NSURLErrorDomain", -1001, std::string(kBase) + "#/chats?a=1&b=2",
            std::string(kBase) + "#/chats?a=1&b=2"}}) {
    SCOPED_TRACE(r.domain + " " + std::to_string(r.code) + " " + r.failing);
    send<void>(ui->target, kFailed, webWindow->web, nil,
               error(r.domain, r.code, "Сервер <script>alert(1)</script> & \"ушёл\"", r.failing));
    auto calls = log.take();
    if (r.retry.empty()) {
      EXPECT_EQ(calls, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "web1 loadHTMLString:baseURL: " + r.retry);
    EXPECT_EQ(calls[1].find("<script>"), std::string::npos) << calls[1];
    EXPECT_NE(
        calls[1].find("Панель ZELK не открылась: Сервер &lt;script&gt;alert(1)&lt;/script&gt; "
                      "&amp; &#34;ушёл&#34;"),
        std::string::npos)
        << calls[1];
    EXPECT_NE(calls[1].find("href=\"" + escapeMarkup(r.retry) + "\""), std::string::npos);
  }
}

TEST_F(DelegateTest, TheCameraIsGrantedToThePanelsHostOnly) {
  static Class c = fakeClass("ZELKFakeOrigin", "NSObject", {method("host", &fHost)});
  const char* kMedia =
      "webView:requestMediaCapturePermissionForOrigin:initiatedByFrame:type:decisionHandler:";
  struct row {
    const char* server;
    const char* host;
    NSInteger decision;
  };
  for (row r :
       {row{kServer, "panel.example", 1}, row{kServer, "PANEL.example", 1},
        row{kServer, "other.example", 0}, row{"https://panel.example:8443", "panel.example", 0}}) {
    app->config().SetServer(r.server);
    id origin = fakes.make(c, {.name = "origin", .body = nsString(r.host)});
    for (NSInteger type : {0, 1, 2}) {
      NSInteger got = -1;
      Block<void(NSInteger)> handler([&](NSInteger d) { got = d; });
      send<void>(ui->target, kMedia, nil, origin, nil, type, handler.get());
      EXPECT_EQ(got, r.decision) << r.server << " " << r.host << " " << type;
    }
  }
}

TEST_F(DelegateTest, OtherCopiesAndTheDockOpenTheWindowAtTheirRoute) {
  ui->noWeb = true;  // the openings show up as browser calls
  ui->listenOthers();
  auto show = [&](id object) {
    send<void>(ui->target, "show:",
               send<id>(cls("NSNotification"), "notificationWithName:object:", nsString(kShowNote),
                        object));
  };
  show(nsString("#/x"));
  show(nil);
  show(nsString("x"));
  EXPECT_EQ(send<BOOL>(ui->target, "applicationShouldHandleReopen:hasVisibleWindows:", nsApp, NO),
            NO);
  std::string base = kBase;
  EXPECT_EQ(only(log.take(), {"outside"}),
            (std::vector<std::string>{"outside " + base + "#/x", "outside " + base,
                                      "outside " + base, "outside " + base}));
}

TEST_F(DelegateTest, TerminationClearsTheStepRecordUnlessTheWebViewIsOff) {
  send<void>(ui->target, "applicationWillTerminate:", nil);
  EXPECT_EQ(log.take(), std::vector<std::string>{"step "});
  ui->noWeb = true;
  send<void>(ui->target, "applicationWillTerminate:", nil);
  EXPECT_EQ(log.take(), std::vector<std::string>{});
}

TEST_F(DelegateTest, BarMessagesFromTheMainPageOnly) {
  openLoaded();
  const char* kMessage = "userContentController:didReceiveScriptMessage:";
  struct row {
    const char* body;
    double bar;
  };
  for (row r : {row{"bar:56", 56}, row{"bar:19.5", 56}, row{"bar:121", 56}, row{"bar:", 56},
                row{"bar:20", 20}, row{"bar:120", 120}, row{"hello", 120}}) {
    send<void>(ui->target, kMessage, nil, message(webWindow->web, nsString(r.body)));
    EXPECT_EQ(webWindow->bar, r.bar) << r.body;
  }
  // A body that is not text, and a message from a pop-up.
  send<void>(ui->target, kMessage, nil,
             message(webWindow->web, send<id>(cls("NSNumber"), "numberWithLong:", NSInteger{40})));
  EXPECT_EQ(webWindow->bar, 120);
  id pop = webWindow->popup(nil);
  send<void>(ui->target, kMessage, nil, message(pop, nsString("bar:40")));
  EXPECT_EQ(webWindow->bar, 120);
  // Nothing moves without a mouse event in progress.
  send<void>(ui->target, kMessage, nil, message(webWindow->web, nsString("drag")));
  EXPECT_EQ(only(log.take(), {"performWindowDragWithEvent:"}), std::vector<std::string>{});
  send<void>(send<id>(pop, "window"), "close");
}

TEST_F(DelegateTest, TheInsetIsSentOnlyWhenItChangesAndAgainForANewPage) {
  openLoaded();
  webWindow->setPad("81px");
  webWindow->setPad("81px");
  EXPECT_EQ(log.take(), std::vector<std::string>{
                            "web1 evaluateJavaScript:completionHandler: "
                            "document.documentElement.style.setProperty('--mac-pad','81px')"});
  send<void>(ui->target, "windowWillEnterFullScreen:",
             send<id>(cls("NSNotification"), "notificationWithName:object:", nsString("fs"),
                      webWindow->win));
  EXPECT_EQ(only(log.take(), {"web1"}),
            std::vector<std::string>{
                "web1 evaluateJavaScript:completionHandler: "
                "document.documentElement.style.setProperty('--mac-pad','1.125rem')"});
  webWindow->setPad("81px");
  log.take();
  // A finished navigation empties the last value: the same one goes out again.
  send<void>(ui->target, "webView:didFinishNavigation:", webWindow->web, nil);
  webWindow->setPad("81px");
  EXPECT_EQ(only(log.take(), {"web1 evaluate"}).size(), 1u);
}

TEST_F(DelegateTest, PagePanelsAreAnsweredByThePerson) {
  openLoaded();
  std::vector<std::string> alertTexts, confirmTexts;
  std::vector<int> answers;
  std::vector<std::string> prompts;
  testing::runLoop(*ui, [&] {
    testing::expectDialog("OK", &alertTexts);
    bool alerted = false;
    Block<void()> alertDone([&] { alerted = true; });
    send<void>(ui->target,
               "webView:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:",
               webWindow->web, nsString("Готово"), nil, alertDone.get());
    answers.push_back(alerted ? 1 : 0);
    for (const char* button : {"OK", "Отмена"}) {
      testing::expectDialog(button, &confirmTexts);
      BOOL got = 2;
      Block<void(BOOL)> confirmed([&](BOOL b) { got = b; });
      send<void>(ui->target,
                 "webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:",
                 webWindow->web, nsString("Удалить?"), nil, confirmed.get());
      answers.push_back(got);
    }
    for (const char* button : {"OK", "Отмена"}) {
      testing::expectDialog(button);
      std::string got = "(none)";
      Block<void(id)> typed([&](id text) { got = text == nil ? "nil" : goString(text); });
      send<void>(ui->target,
                 "webView:runJavaScriptTextInputPanelWithPrompt:defaultText:initiatedByFrame:"
                 "completionHandler:",
                 webWindow->web, nsString("Имя?"), nsString("Анна"), nil, typed.get());
      prompts.push_back(got);
    }
    ui->later(testing::stopApp);
  });
  EXPECT_EQ(answers, (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(prompts, (std::vector<std::string>{"Анна", "nil"}));
  ASSERT_FALSE(alertTexts.empty());
  EXPECT_EQ(alertTexts[0], "Готово");
  ASSERT_FALSE(confirmTexts.empty());
  EXPECT_EQ(confirmTexts[0], "Удалить?");
}

// A window with title-bar buttons as macOS lays them out: buttons 14 by 16, 20 apart, in a
// container inside the title bar's view. GNUstep's windows have no such buttons.
struct lightsWindow {
  NSUInteger mask = 32783;
  nsRect frame{0, 0, 1280, 860};
  nsRect buttons[3] = {{7, 3, 14, 16}, {27, 3, 14, 16}, {47, 3, 14, 16}};
  nsRect box{0, 828, 1280, 32};
  id button[3] = {nil, nil, nil};
  id titleBar = nil, container = nil;
};
lightsWindow* gLights = nullptr;
NSUInteger lwMask(id, SEL) { return gLights->mask; }
nsRect lwFrame(id, SEL) { return gLights->frame; }
id lwButton(id, SEL, NSUInteger j) { return j < 3 ? gLights->button[j] : nil; }
int buttonIndex(id self) {
  for (int j = 0; j < 3; ++j) {
    if (gLights->button[j] == self) return j;
  }
  return -1;
}
nsRect lbFrame(id self, SEL) { return gLights->buttons[buttonIndex(self)]; }
void lbSetOrigin(id self, SEL, nsPoint p) {
  nsRect& r = gLights->buttons[buttonIndex(self)];
  r.X = p.X;
  r.Y = p.Y;
}
id lbSuperview(id self, SEL) {
  if (self == gLights->titleBar) return gLights->container;
  return buttonIndex(self) >= 0 ? gLights->titleBar : nil;
}
nsRect lcFrame(id, SEL) { return gLights->box; }
void lcSetFrame(id, SEL, nsRect r) { gLights->box = r; }

TEST_F(WindowTest, TheButtonsSitCentredInThePagesBarAndThePageKeepsRoomForThem) {
  openLoaded();
  static Class window = fakeClass("ZELKFakeLightsWindow", "NSObject",
                                  {method("styleMask", &lwMask), method("frame", &lwFrame),
                                   method("standardWindowButton:", &lwButton)});
  static Class button =
      fakeClass("ZELKFakeLightsButton", "NSObject",
                {method("frame", &lbFrame), method("setFrameOrigin:", &lbSetOrigin),
                 method("superview", &lbSuperview)});
  static Class box = fakeClass("ZELKFakeLightsBox", "NSObject",
                               {method("frame", &lcFrame), method("setFrame:", &lcSetFrame)});
  lightsWindow lw;
  gLights = &lw;
  for (auto& b : lw.button) b = fakes.make(button, {.name = "button"});
  lw.titleBar = fakes.make(button, {.name = "titleBar"});
  lw.container = fakes.make(box, {.name = "container"});
  id real = webWindow->win;
  webWindow->win = fakes.make(window, {.name = "window"});

  struct row {
    double zoom;
    nsRect box;
    double x[3], y;
    const char* pad;
  };
  for (row r : {row{1, {0, 818, 1280, 42}, {13, 33, 53}, 13, "81px"},
                row{1.1, {0, 814, 1280, 46}, {15, 35, 55}, 15, "75.45px"}}) {
    state<fake>(webWindow->web)->zoom = r.zoom;
    webWindow->lights();
    EXPECT_EQ(lw.box, r.box) << r.zoom;
    for (int j = 0; j < 3; ++j) EXPECT_EQ(lw.buttons[j], (nsRect{r.x[j], r.y, 14, 16})) << j;
    EXPECT_EQ(only(log.take(), {"web1 evaluate"}),
              std::vector<std::string>{"web1 evaluateJavaScript:completionHandler: "
                                       "document.documentElement.style.setProperty('--mac-pad','" +
                                       std::string(r.pad) + "')"});
  }
  // The page's own bar height, then full screen, where the system places the buttons.
  state<fake>(webWindow->web)->zoom = 1;
  send<void>(ui->target, "userContentController:didReceiveScriptMessage:", nil, [&] {
    static Class c = fakeClass("ZELKFakeMessage", "NSObject",
                               {method("webView", &fWebView), method("body", &fBody)});
    static Class v = fakeClass("ZELKFakeViewInWindow", "NSObject", {method("window", &fWebView)});
    id view = fakes.make(v, {.name = "view", .webView = webWindow->win});
    return fakes.make(c, {.name = "message", .webView = view, .body = nsString("bar:60")});
  }());
  EXPECT_EQ(lw.box, (nsRect{0, 800, 1280, 60}));
  EXPECT_EQ(only(log.take(), {"web1 evaluate"}).size(), 1u);
  lw.mask |= 16384;
  webWindow->lights();
  EXPECT_EQ(only(log.take(), {"web1 evaluate"}),
            std::vector<std::string>{
                "web1 evaluateJavaScript:completionHandler: "
                "document.documentElement.style.setProperty('--mac-pad','1.125rem')"});
  webWindow->win = real;
  gLights = nullptr;
}

TEST_F(DelegateTest, AFailedDownloadIsEndedAndTold) {
  openLoaded();
  static Class c = fakeClass("ZELKFakeDownload", "NSObject", {method("setDelegate:", &fLog)});
  id download = fakes.make(c, {.name = "download"});
  NSUInteger refs = send<NSUInteger>(download, "retainCount");
  send<void>(ui->target, "webView:navigationAction:didBecomeDownload:", webWindow->web, nil,
             download);
  Block<void(id)> handler([](id) {});
  send<void>(ui->target,
             "download:decideDestinationUsingResponse:suggestedFilename:completionHandler:",
             download, nil, nsString("x/отчёт.csv"), handler.get());
  ASSERT_EQ(webWindow->downloads.size(), 1u);
  std::vector<std::string> texts;
  testing::runLoop(*ui, [&] {
    testing::expectDialog("OK", &texts);
    send<void>(ui->target, "download:didFailWithError:resumeData:", download,
               error("NSURLErrorDomain", -1005, "Сеть пропала", ""), nil);
    ui->later(testing::stopApp);
  });
  EXPECT_EQ(texts, (std::vector<std::string>{"Файл не скачался", "отчёт.csv: Сеть пропала"}));
  EXPECT_TRUE(webWindow->downloads.empty());
  EXPECT_EQ(send<NSUInteger>(download, "retainCount"), refs);
}

TEST_F(DelegateTest, AnEndedPageProcessReloadsAndAPageThatClosesItselfClosesItsWindow) {
  openLoaded();
  send<void>(ui->target, "webViewWebContentProcessDidTerminate:", webWindow->web);
  EXPECT_EQ(log.take(), std::vector<std::string>{"web1 reload"});
  id web = webWindow->web;
  send<void>(ui->target, "webViewDidClose:", web);
  EXPECT_FALSE(webWindow->isOpen()) << "the main window closed";
  EXPECT_FALSE(send<BOOL>(webWindow->win, "isVisible"));
}

// The page bridge's script, exactly as compiled in, in a real chromium: where a press in the
// page's bar posts a message to the window, and where it leaves the press to the page.
TEST(PageBridge, PressesInTheTopBandMoveOrZoomTheWindow) {
  const std::string node = standin::nodePath();
  ASSERT_FALSE(node.empty()) << "node is not installed: scripts/deps installs it";
  const std::string dir = std::string(ZELK_SOURCE_DIR) + "/tests/e2e/browser";
  ASSERT_TRUE(std::filesystem::exists(dir + "/node_modules/playwright-core/package.json"))
      << "playwright-core is not installed: scripts/deps runs npm ci in tests/e2e/browser";
  testing::TempHome home;
  const std::string script = home.path() + "/bridge.js", result = home.path() + "/result.json";
  testing::spit(script, kBridgeScript);
  auto run = RunProcess(Context::Background(),
                        {.argv = {node, dir + "/bridge.mjs", script, result,
                                  std::string(ZELK_BUILD_DIR) + "/test-artifacts/bridge"},
                         .combineOutput = true});
  ASSERT_TRUE(run) << run.error().Text();
  ASSERT_TRUE(run->Ok()) << run->combined;
  Json got = Json::parse(testing::readText(result));
  EXPECT_EQ(got["errors"], Json::array()) << got.dump();
  struct row {
    const char* press;
    std::vector<std::string> posted;
  };
  for (const row& r :
       {row{"plain at 10", {"drag"}}, row{"plain at 41", {"drag"}}, row{"plain at 42", {}},
        row{"double click", {"drag", "zoom"}}, row{"right button", {}}, row{"button", {}},
        row{"link", {}}, row{"input", {}}, row{"inside data-nodrag", {}},
        row{"default prevented", {}}, row{"own bar", {}}}) {
    ASSERT_TRUE(got.contains(r.press)) << r.press;
    EXPECT_EQ(got[r.press].get<std::vector<std::string>>(), r.posted) << r.press;
  }
}

// The real hand-over: "open" (its stand-in here) gets the address as its only argument.
TEST(WindowRules, OutsideAddressesGoToOpen) {
  testing::TempHome home;
  const std::string log = home.path() + "/calls.log";
  Platform saved = platform();
  platform().open = ZELK_STANDIN_DIR "/open";
  testing::ScopedEnv logTo("ZELK_STANDIN_LOG", log);
  openOutside("mailto:анна@example.com?subject=a b");
  EXPECT_TRUE(testing::waitFor([&] { return !testing::standinCalls(log, "open").empty(); },
                               std::chrono::seconds(30)));
  auto calls = testing::standinCalls(log, "open");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], Json::array({"mailto:анна@example.com?subject=a b"}));
  platform() = saved;
}

TEST(WindowRules, ExternalAddresses) {
  struct row {
    const char* url;
    bool leaves;
  };
  for (row r : {row{"https://panel.example/#/chats", false}, row{"HTTPS://Panel.EXAMPLE/x", false},
                row{"https://panel.example:8443/", true}, row{"https://panel.example:443/", true},
                row{"http://panel.example/", false}, row{"https://other.example/", true},
                row{"about:blank", false}, row{"data:text/html,hi", false},
                row{"blob:https://panel.example/1", false}, row{"mailto:a@b.c", true},
                row{"tel:+100", true}, row{"zelk-pc:show", true}, row{"file:///etc/passwd", true},
                row{"/relative/path", false}, row{"http://[::1", false}, row{"", false}}) {
    EXPECT_EQ(external(r.url, kServer), r.leaves) << r.url;
  }
  EXPECT_TRUE(external("https://panel.example/", "http://[bad")) << "a panel address that fails";
  EXPECT_FALSE(external("https://h:8080/", "https://H:8080")) << "the same port stays";
}

TEST(WindowRules, TheErrorPageEscapesEveryText) {
  std::string page = errorPage("<script>alert('x')</script> & \"q\"", "https://p/?a=1&b=<2>");
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("Панель ZELK не открылась: &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; "
                      "&amp; &#34;q&#34;<br><br>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("href=\"https://p/?a=1&amp;b=&lt;2&gt;\""), std::string::npos) << page;
  for (const char* part : {"background:#000", "color:#9a9aa0", "14px -apple-system,sans-serif",
                           "max-width:420px", "line-height:1.5", "height:100vh", "display:grid",
                           "margin:0", "color:#fff\">Повторить</a>", "charset=\"utf-8\""}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
}

TEST(WindowRules, TitleBarButtonsAndTheInset) {
  struct row {
    double bar, zoom;
    double band, offset;
    const char* pad;
  };
  // Buttons 14 wide and 16 high, 20 apart.
  nsRect close{7, 3, 14, 16}, mini{27, 3, 14, 16};
  for (row r :
       {row{0, 1, 42, 13, "81px"}, row{42, 1, 42, 13, "81px"}, row{0, 1.1, 46, 15, "75.45px"},
        row{20, 0.5, 20, 2, "140px"}, row{60, 2, 120, 52, "60px"}}) {
    LightsLayout l = layLights(close, mini, r.bar, r.zoom);
    EXPECT_EQ(l.band, r.band) << r.bar << " " << r.zoom;
    EXPECT_EQ(l.offset, r.offset) << r.bar << " " << r.zoom;
    EXPECT_EQ(l.spacing, 20);
    EXPECT_EQ(l.pad, r.pad) << r.bar << " " << r.zoom;
  }
  // Overlapping buttons are spread by their width and 6; a tall button sets the least band.
  LightsLayout l = layLights({0, 0, 30, 40}, {10, 0, 30, 40}, 0, 1);
  EXPECT_EQ(l.spacing, 36);
  EXPECT_EQ(l.band, 44);
}

TEST(WindowRules, BarHeightsFromThePage) {
  struct row {
    const char* body;
    double height;
  };
  for (row r : {row{"bar:20", 20}, row{"bar:120", 120}, row{"bar:56.5", 56.5}, row{"bar:19.5", 0},
                row{"bar:121", 0}, row{"bar:", 0}, row{"bar:abc", 0}, row{"bar:nan", 0},
                row{"bar:inf", 0}, row{"bar:40px", 0}, row{"bar: 40", 0}, row{"bar:+40", 0},
                row{"bar:0x28", 0}, row{"bar:4.0.0", 0}, row{"bar:.", 0}, row{"drag", 0}}) {
    EXPECT_EQ(barHeight(r.body), r.height) << r.body;
  }
}

TEST(WindowRules, FreeFileNames) {
  testing::TempHome home;
  std::string dir = home.path() + "/dl";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  auto touch = [&](const std::string& name) { std::ofstream(dir + "/" + name) << "x"; };
  touch("report.pdf");
  touch("archive.tar.gz");
  touch("README");
  touch("файл");
  touch("many.txt");
  touch("many (2).txt");
  touch("many (3).txt");
  struct row {
    const char* suggested;
    const char* saved;
  };
  for (row r :
       {row{"report.pdf", "report (2).pdf"}, row{"archive.tar.gz", "archive.tar (2).gz"},
        row{"README", "README (2)"}, row{"many.txt", "many (4).txt"}, row{"new.csv", "new.csv"},
        row{".env", "env"}, row{"a:b", "a_b"}, row{"...", "файл (2)"}, row{"_", "файл (2)"},
        row{"", "файл (2)"}, row{"/", "файл (2)"}, row{"../../etc/x.sh", "x.sh"},
        row{"dir/", "dir"}, row{"tab\there", "tab_here"}}) {
    EXPECT_EQ(freePath(dir, r.suggested), dir + "/" + r.saved) << r.suggested;
  }
}

TEST(WindowRules, AttachmentHeaders) {
  EXPECT_TRUE(attachment("attachment"));
  EXPECT_TRUE(attachment("  Attachment; filename=x.csv"));
  EXPECT_TRUE(attachment("ATTACHMENT ;filename=\"a b\""));
  EXPECT_FALSE(attachment("inline"));
  EXPECT_FALSE(attachment("inline; filename=attachment.csv"));
  EXPECT_FALSE(attachment(""));
}

}  // namespace
}  // namespace zelk
