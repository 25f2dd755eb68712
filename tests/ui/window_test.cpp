// The panel window on GNUstep's AppKit under a private X display (window_fixture.h): the first
// opening and its step record, reopening, closing and the tear-down after it, the browser
// without the web view, zoom, the page's colour and appearance, and the title-bar buttons.
#include <gtest/gtest.h>

#include "base/version.h"
#include "window/window_rules.h"
#include "window_fixture.h"

namespace zelk::testing {
namespace {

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
  runLoop(*ui, [&] {
    openLoaded();
    state<fake>(webWindow->web)->theme = fakes.keep(
        send<id>(cls("NSColor"), "colorWithCalibratedRed:green:blue:alpha:", 0.2, 0.4, 0.8, 1.0));
    webWindow->syncColor();
    send<void>(send<id>(webWindow->win, "contentView"), "setNeedsDisplay:", YES);
    nsRect frame = send<nsRect>(webWindow->win, "frame");
    int h = screen().height;
    nsRect onScreen{frame.X + 20, h - frame.Y - frame.H + 40, 40, 40};
    ui->tasks.Go([&, onScreen] {
      drawn = waitDrawn(onScreen);
      ui->onMain([] { screenshot("panel-window.jpg"); }, true);
      ui->later(stopApp);
    });
  });
  EXPECT_TRUE(drawn);
}

// A window with title-bar buttons as macOS lays them out: buttons 14 by 16, 20 apart, in a
// container inside the title bar's view. GNUstep's windows have no such buttons.
struct lightsWindow {
  NSUInteger mask = 32783;
  nsRect frame{0, 0, 1280, 860};
  nsRect buttons[3] = {{7, 3, 14, 16}, {27, 3, 14, 16}, {47, 3, 14, 16}};
  // The container lies along the top edge of the window: 828 + 32 = 860, the frame's height.
  nsRect box{0, 828, 1280, 32};
  id button[3] = {nil, nil, nil};
  id titleBar = nil, container = nil;
};
// The methods below get no state of their own and read the window through this pointer. It points
// to a local of the test and has to be cleared before that goes.
lightsWindow* gLights = nullptr;
NSUInteger lwMask(id, SEL) { return gLights->mask; }
nsRect lwFrame(id, SEL) { return gLights->frame; }
id lwButton(id, SEL, NSUInteger j) { return j < 3 ? gLights->button[j] : nil; }
int buttonIndex(id self) {
  for (int j = 0; j < 3; ++j) {
    if (gLights->button[j] == self) return j;
  }
  // Also the result for the title bar, which shares the buttons' class. The frame methods use the
  // index unchecked, so only the three buttons may be asked for or given a position.
  return -1;
}
nsRect lbFrame(id self, SEL) { return gLights->buttons[buttonIndex(self)]; }
void lbSetOrigin(id self, SEL, nsPoint p) {
  nsRect& r = gLights->buttons[buttonIndex(self)];
  r.X = p.X;
  r.Y = p.Y;
}
// Gives the chain a layout walks up: button, title bar, container. The container's class has no
// such method, so the walk has to end there.
id lbSuperview(id self, SEL) {
  if (self == gLights->titleBar) return gLights->container;
  return buttonIndex(self) >= 0 ? gLights->titleBar : nil;
}
nsRect lcFrame(id, SEL) { return gLights->box; }
// Recording the new frame lets the test read back where the panel put the container.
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

// A web view that answers only what every WebKit has is sent nothing newer: zoom does
// nothing and counts as 1, the page's colours are left alone. An unknown message would raise.
TEST_F(WindowTest, AnOlderWebKitIsSentNothingItLacks) {
  webKit->bareViews = true;
  openLoaded();
  for (NSInteger tag : {20, 21, 22}) {
    EXPECT_NO_THROW(webWindow->zoom(tag)) << tag;
    EXPECT_EQ(webWindow->pageZoom(), 1.0);
  }
  EXPECT_NO_THROW(webWindow->syncColor());
  EXPECT_EQ(webWindow->color, nil);
  EXPECT_NO_THROW(webWindow->lights());
  EXPECT_EQ(only(log.take(), {"web1"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace zelk::testing
