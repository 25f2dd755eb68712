#include "ui_support.h"

#include <gtest/gtest.h>
// Xlib's macros (None, Bool, ...) must come after gtest's templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/context.h"
#include "image/jpeg.h"
#include "objc/runtime.h"
#include "platform/process.h"
#include "temp_home.h"
#include "test_files.h"
#include "wait_for.h"
#include "xvfb.h"

namespace zelk::testing {
namespace {

const char* tf(bool b) { return b ? "true" : "false"; }

// The state of the recording run-time objects: the log and, for the button, the shell
// whose macUI names the images.
struct recorder {
  CallLog* log;
  RecordingShell* shell = nullptr;
  id button = nil;  // the status item's
};

std::string textOf(id obj) {
  if (obj == nil) return "nil";
  if (send<BOOL>(obj, "isKindOfClass:", cls("NSString"))) return goString(obj);
  return "<" + goString(send<id>(send<Class>(obj, "class"), "description")) + ">";
}

// A method logging its selector and its argument.
void logged(id self, SEL cmd, id arg) {
  state<recorder>(self)->log->add(selName(cmd) + " " + textOf(arg));
}
id loggedGetter(id self, SEL cmd) {
  state<recorder>(self)->log->add(selName(cmd));
  return nil;
}
// Activation is logged and passed on to the real application, which shows the dialogs.
void loggedActivation(id self, SEL cmd, BOOL arg) {
  state<recorder>(self)->log->add(selName(cmd) + " " + tf(arg));
  send<void>(screen().nsApp, cmd, arg);
}

void itemSetMenu(id self, SEL, id menu) {
  recorder* r = state<recorder>(self);
  r->log->add("setMenu");
  if (r->shell->showMenu) send<void>(r->shell->nsApp, "setMainMenu:", menu);
}
id itemButton(id self, SEL) { return state<recorder>(self)->button; }

void buttonSetImage(id self, SEL, id image) {
  recorder* r = state<recorder>(self);
  std::string name = "?";
  for (const auto& [n, img] : r->shell->ui->icons) {
    if (img == image) name = n;
  }
  r->log->add("setImage " + name);
}
void buttonSetToolTip(id self, SEL, id text) {
  state<recorder>(self)->log->add("setToolTip " + goString(text));
}

Class recorderClass(const std::string& name, std::vector<MethodDef> methods) {
  if (Class c = cls(name.c_str())) return c;
  auto c = registerClass({.name = name, .methods = std::move(methods), .statePointer = true});
  EXPECT_TRUE(c) << c.error().Text();
  return c ? *c : nullptr;
}

// What the clicks and dialog watches did, for the message of a loop that does not end.
CallLog& progress() {
  static auto* log = new CallLog;
  return *log;
}

std::vector<std::thread>& clicks() {
  static auto* threads = new std::vector<std::thread>;
  return *threads;
}

// The display lives as long as the process; the environment's TearDown stops it after the
// last test.
class screenEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    x.reset();
    home.reset();
  }
  std::unique_ptr<Xvfb> x;
  std::unique_ptr<TempHome> home;  // GNUstep's defaults, read once per process
};

Result<void> xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  auto r = RunProcess(Context::Background(),
                      {.argv = args, .env = EnvironWith({"DISPLAY=" + screen().display})});
  if (!r) return Fail(r.error());
  // GNUstep reaps every child once it has started a task of its own (its notification
  // server): a run whose end could not be read went by.
  if (r->failure && r->exitCode == -1 && r->termSignal == 0) return {};
  if (!r->Ok()) return Fail("xdotool: " + r->Describe() + " " + r->err);
  return {};
}

// The pixels of `r` on the screen.
std::vector<unsigned long> pixels(Display* d, nsRect r) {
  std::vector<unsigned long> px;
  int w = std::max(1, int(r.W)), h = std::max(1, int(r.H));
  XImage* img = XGetImage(d, DefaultRootWindow(d), int(r.X), int(r.Y), w, h, AllPlanes, ZPixmap);
  if (img == nullptr) return px;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) px.push_back(XGetPixel(img, x, y));
  }
  XDestroyImage(img);
  return px;
}

// Whether a top-level window of exactly `frame` is mapped and viewable.
bool mapped(Display* d, nsRect frame) {
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return false;
  bool found = false;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    found = XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable &&
            a.x == int(frame.X) && a.y == int(frame.Y) && a.width == int(frame.W) &&
            a.height == int(frame.H);
  }
  if (kids) XFree(kids);
  return found;
}

bool waitMapped(nsRect frame) {
  Display* d = XOpenDisplay(screen().display.c_str());
  if (d == nullptr) return false;
  bool up = waitFor([&] { return mapped(d, frame); }, std::chrono::seconds(30));
  XCloseDisplay(d);
  return up;
}

// Counts the turns of the tracking loop that a pressed menu item or button runs: a release
// that comes before that loop runs is lost to GNUstep's tracking.
std::atomic<long> trackingTurns{0};
void trackingTick(id, SEL, id) { trackingTurns.fetch_add(1); }

id runLoopMode(const char* name) {
  void* mode = dlsym(RTLD_DEFAULT, name);
  EXPECT_NE(mode, nullptr) << name;
  return mode ? *static_cast<id*>(mode) : nil;
}

// A timer of `interval` seconds sending "tick:" to `target`, in the run loop's `mode`.
id addTimer(id target, double interval, const char* mode) {
  id timer =
      send<id>(cls("NSTimer"), "timerWithTimeInterval:target:selector:userInfo:repeats:", interval,
               target, sel("tick:"), nil, YES);
  send<void>(send<id>(cls("NSRunLoop"), "currentRunLoop"), "addTimer:forMode:", timer,
             runLoopMode(mode));
  return timer;
}

// Presses in the middle of `r`, waits until the tracking loop runs, and releases.
void press(nsRect r) {
  std::string x = std::to_string(int(r.X + r.W / 2)), y = std::to_string(int(r.Y + r.H / 2));
  auto moved = xdotool({"mousemove", x, y});
  EXPECT_TRUE(moved) << moved.error().Text();
  long before = trackingTurns.load();
  auto down = xdotool({"mousedown", "1"});
  EXPECT_TRUE(down) << down.error().Text();
  progress().add("pressed at " + x + "," + y);
  EXPECT_TRUE(waitFor([&] { return trackingTurns.load() > before; }, std::chrono::seconds(30)))
      << "no tracking after the press at " << x << "," << y;
  auto up = xdotool({"mouseup", "1"});
  EXPECT_TRUE(up) << up.error().Text();
  progress().add("released");
}

// Collects the text fields' values and the buttons' titles and finds the button titled
// `title` below `view`. An alert's icon is a button of its picture only, not collected.
void walk(id view, const std::string& title, id* found, std::vector<std::string>* texts,
          std::vector<std::string>* buttons) {
  constexpr NSUInteger kImageOnly = 1;
  if (send<BOOL>(view, "isKindOfClass:", cls("NSButton"))) {
    std::string text = goString(send<id>(view, "title"));
    if (text == title) *found = view;
    if (goString(send<id>(view, "keyEquivalent")) == "\r") text += " ⏎";
    if (buttons && send<NSUInteger>(view, "imagePosition") != kImageOnly) buttons->push_back(text);
  } else if (send<BOOL>(view, "isKindOfClass:", cls("NSTextField"))) {
    if (texts) texts->push_back(goString(send<id>(view, "stringValue")));
  }
  id subviews = send<id>(view, "subviews");
  NSUInteger n = send<NSUInteger>(subviews, "count");
  for (NSUInteger i = 0; i < n; ++i)
    walk(send<id>(subviews, "objectAtIndex:", i), title, found, texts, buttons);
}

// A rectangle of a view on the screen, from the top-left.
nsRect onScreen(id view, nsRect inView) {
  nsRect r = send<nsRect>(view, "convertRect:toView:", inView, nil);
  nsRect frame = send<nsRect>(send<id>(view, "window"), "frame");
  return {frame.X + r.X, screen().height - (frame.Y + r.Y + r.H), r.W, r.H};
}

}  // namespace

void CallLog::add(std::string call) {
  MutexLock l(mu_);
  calls_.push_back(std::move(call));
}
std::vector<std::string> CallLog::take() {
  MutexLock l(mu_);
  return std::exchange(calls_, {});
}
std::vector<std::string> CallLog::all() const {
  MutexLock l(mu_);
  return calls_;
}

RecordingShell::RecordingShell(CallLog& l, bool show) : log(l), showMenu(show) {}
RecordingShell::~RecordingShell() {
  std::unique_ptr<recorder> a(state<recorder>(item_)), b(state<recorder>(button_));
  send<void>(item_, "release");
  send<void>(button_, "release");
}

id RecordingShell::statusItem() {
  log.add("statusItem");
  Class button = recorderClass("ZELKTestStatusButton", {method("setImage:", &buttonSetImage),
                                                        method("setToolTip:", &buttonSetToolTip)});
  Class item = recorderClass("ZELKTestStatusItem",
                             {method("button", &itemButton), method("setMenu:", &itemSetMenu)});
  button_ = make(button);
  setState(button_, new recorder{&log, this});
  item_ = make(item);
  setState(item_, new recorder{&log, this, button_});
  return send<id>(item_, "retain");
}

void RecordingShell::setActivationPolicy(id app, NSInteger policy) {
  nsApp = app;
  log.add("policy " + std::to_string(policy));
}

Roles recordingRoles(CallLog& log) {
  auto autostart = std::make_shared<std::atomic<bool>>(false);
  Roles r;
  r.uninstallMac = [&log] { log.add("uninstallMac"); };
  r.listenShow = [&log](DesktopUI&, auto, auto) { log.add("listenShow"); };
  r.autostartOn = [autostart] { return autostart->load(); };
  r.setAutostart = [&log, autostart](bool on) {
    log.add(std::string("setAutostart ") + tf(on));
    autostart->store(on);
    return Result<void>{};
  };
  return r;
}

id recordingObject(CallLog& log, const std::vector<std::string>& selectors) {
  std::string name = "ZELKTestObject";
  for (const auto& s : selectors) name += "_" + s;
  std::erase(name, ':');
  std::vector<MethodDef> methods;
  for (const auto& s : selectors) {
    if (!s.ends_with(":")) {
      methods.push_back(method(s, &loggedGetter));
    } else if (s == "activateIgnoringOtherApps:") {
      methods.push_back(method(s, &loggedActivation));
    } else {
      methods.push_back(method(s, &logged));
    }
  }
  id obj = make(recorderClass(name, std::move(methods)));
  setState(obj, new recorder{&log});  // lives as long as the process, as the class does
  return obj;
}

Screen& screen() {
  static Screen* s = [] {
    auto* env = new screenEnvironment;
    ::testing::AddGlobalTestEnvironment(env);
    env->home = std::make_unique<TempHome>();
    auto x = Xvfb::Start({.width = 800, .height = 600});
    if (!x) {
      ADD_FAILURE() << x.error().Text();
      std::abort();
    }
    env->x = std::move(*x);
    auto* sc = new Screen{.display = env->x->display()};
    // For the whole process: GNUstep opens the display DISPLAY names, once.
    ::setenv("DISPLAY", sc->display.c_str(), 1);
    AutoreleasePool pool;
    sc->nsApp = send<id>(cls("NSApplication"), "sharedApplication");
    send<void>(sc->nsApp, "finishLaunching");
    return sc;
  }();
  return *s;
}

void stopApp() {
  id app = screen().nsApp;
  send<void>(app, "stop:", nil);
  // The loop looks at its flag only after an event: post one of our own.
  id ev = send<id>(cls("NSEvent"),
                   "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:"
                   "subtype:data1:data2:",
                   NSUInteger{15}, nsPoint{}, NSUInteger{0}, 0.0, NSInteger{0}, nil, short{0},
                   NSInteger{0}, NSInteger{0});
  send<void>(app, "postEvent:atStart:", ev, NO);
}

void runLoop(macUI& ui, std::function<void()> start) {
  Event ended;
  std::thread guard([&] {
    if (!ended.Wait(std::chrono::seconds(60))) {
      std::string steps;
      for (const auto& p : progress().all()) steps += "\n  " + p;
      ADD_FAILURE() << "the event loop was still running after a minute; so far:" << steps;
      ui.later(stopApp);
    }
  });
  static Class watch = [] {
    auto c = registerClass(
        {.name = "ZELKTestTrackingWatch", .methods = {method("tick:", &trackingTick)}});
    EXPECT_TRUE(c) << c.error().Text();
    return c ? *c : nullptr;
  }();
  id watcher = make(watch);
  id timer = addTimer(watcher, 0.01, "NSEventTrackingRunLoopMode");
  send<void>(watcher, "release");  // the timer holds it
  ui.later(std::move(start));
  send<void>(screen().nsApp, "run");
  send<void>(timer, "invalidate");
  ended.Set();
  guard.join();
  joinClicks();
}

void clickAt(nsRect r) {
  clicks().emplace_back([r] { press(r); });
}

void joinClicks() {
  for (auto& t : clicks()) t.join();
  clicks().clear();
}

bool waitDrawn(nsRect r) {
  Display* d = XOpenDisplay(screen().display.c_str());
  if (d == nullptr) return false;
  bool drawn = waitFor(
      [&] {
        auto px = pixels(d, r);
        return std::any_of(px.begin(), px.end(),
                           [](unsigned long v) { return (v & 0xFFFFFF) != 0; });
      },
      std::chrono::seconds(30));
  XCloseDisplay(d);
  return drawn;
}

nsRect menuItemRect(id menu, NSInteger index) {
  id rep = send<id>(menu, "menuRepresentation");
  return onScreen(rep, send<nsRect>(rep, "rectOfItemAtIndex:", index));
}

bool modalButton(const std::string& button, nsRect* rect, std::vector<std::string>* texts,
                 nsRect* window, std::vector<std::string>* buttons) {
  id win = send<id>(screen().nsApp, "modalWindow");
  if (win == nil || !send<BOOL>(win, "isVisible")) return false;
  // A click on a window that is not the key one only makes it key. Without a window manager
  // GNUstep now and then leaves a new dialog without the keyboard: give it, as macOS would.
  if (!send<BOOL>(win, "isKeyWindow")) {
    progress().add("dialog not key");
    send<void>(win, "makeKeyWindow");
    return false;
  }
  id found = nil;
  texts->clear();
  if (buttons) buttons->clear();
  walk(send<id>(win, "contentView"), button, &found, texts, buttons);
  if (found == nil) return false;
  *rect = onScreen(found, send<nsRect>(found, "bounds"));
  if (window) {
    nsRect f = send<nsRect>(win, "frame");
    *window = {f.X, screen().height - (f.Y + f.H), f.W, f.H};
  }
  return true;
}

namespace {

// A watch for the next dialog: its timer runs in the modal loop, where the queue does not.
struct dialogWatch {
  std::string button;
  std::vector<std::string>* texts;
  Event* up;
  std::vector<std::string>* buttons;
};
std::vector<std::unique_ptr<dialogWatch>>& watches() {
  static auto* w = new std::vector<std::unique_ptr<dialogWatch>>;
  return *w;
}

void dialogTick(id self, SEL, id timer) {
  auto* w = state<dialogWatch>(self);
  nsRect button, window;
  std::vector<std::string> texts, buttons;
  if (!modalButton(w->button, &button, &texts, &window, &buttons)) return;
  send<void>(timer, "invalidate");
  progress().add("dialog up: " + w->button);
  if (w->texts) *w->texts = texts;
  if (w->buttons) *w->buttons = buttons;
  if (w->up) w->up->Set();
  // AppKit has ordered the dialog in; the click waits until the X server shows it, or it
  // would land on what was there before.
  clicks().emplace_back([window, button] {
    EXPECT_TRUE(waitMapped(window)) << "the dialog is not on the screen";
    EXPECT_TRUE(waitDrawn(button));
    progress().add("dialog drawn");
    press(button);
  });
}

}  // namespace

void expectDialog(const std::string& button, std::vector<std::string>* texts, Event* up,
                  std::vector<std::string>* buttons) {
  static Class c = [] {
    auto r = registerClass({.name = "ZELKTestDialogWatch",
                            .methods = {method("tick:", &dialogTick)},
                            .statePointer = true});
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : nullptr;
  }();
  watches().push_back(std::make_unique<dialogWatch>(dialogWatch{button, texts, up, buttons}));
  id watcher = make(c);
  setState(watcher, watches().back().get());
  id timer =
      send<id>(cls("NSTimer"), "timerWithTimeInterval:target:selector:userInfo:repeats:", 0.02,
               watcher, sel("tick:"), nil, YES);
  send<void>(watcher, "release");  // the timer holds it
  void* mode = dlsym(RTLD_DEFAULT, "NSModalPanelRunLoopMode");
  ASSERT_NE(mode, nullptr);
  send<void>(send<id>(cls("NSRunLoop"), "currentRunLoop"), "addTimer:forMode:", timer,
             *static_cast<id*>(mode));
}

void screenshot(const std::string& name) {
  Display* d = XOpenDisplay(screen().display.c_str());
  ASSERT_NE(d, nullptr);
  XImage* img =
      XGetImage(d, DefaultRootWindow(d), 0, 0, screen().width, screen().height, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  Image pic{screen().width, screen().height, {}};
  pic.px.reserve(size_t(pic.w) * pic.h * 4);
  for (int y = 0; y < pic.h; ++y) {
    for (int x = 0; x < pic.w; ++x) {
      unsigned long v = XGetPixel(img, x, y);
      pic.px.insert(pic.px.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255});
    }
  }
  XDestroyImage(img);
  XCloseDisplay(d);
  auto jpeg = EncodeJpeg(pic, 90);
  ASSERT_TRUE(jpeg) << jpeg.error().Text();
  std::string dir = std::string(ZELK_BUILD_DIR) + "/test-artifacts";
  std::filesystem::create_directories(dir);
  spit(dir + "/" + name, *jpeg);
}

}  // namespace zelk::testing
