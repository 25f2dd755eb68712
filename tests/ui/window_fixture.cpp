#include "window_fixture.h"

extern "C" {
zelk::BOOL class_addMethod(zelk::Class c, zelk::SEL name, zelk::IMP imp, const char* types);
zelk::Class objc_getMetaClass(const char* name);
zelk::BOOL class_respondsToSelector(zelk::Class c, zelk::SEL name);
}

namespace zelk::testing {
namespace {

// The log of the test running now; the added methods of AppKit's classes write here.
CallLog* gLog = nullptr;
void note(const std::string& s) {
  if (gLog != nullptr) gLog->add(s);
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

// ---- The fakes' methods that only the fixture's WebKit registers.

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

}  // namespace

std::string textOf(id obj) {
  if (obj == nil) return "nil";
  if (send<BOOL>(obj, "isKindOfClass:", cls("NSString"))) return goString(obj);
  if (send<BOOL>(obj, "isKindOfClass:", cls("NSURL"))) return urlString(obj);
  if (send<BOOL>(obj, "isKindOfClass:", cls("NSArray")))
    return "[" + textOf(send<id>(obj, "objectAtIndex:", NSUInteger{0})) + "]";
  if (responds(obj, "name")) return goString(send<id>(obj, "name"));
  return "<" + goString(send<id>(send<Class>(obj, "class"), "description")) + ">";
}

void fLog(id self, SEL cmd, id arg) {
  note(of(self)->name + " " + selName(cmd) + " " + textOf(arg));
}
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

id FakeWebKit::newConfiguration() {
  static Class c = fakeClass(
      "ZELKFakeConfiguration", "NSObject",
      {method("setMediaTypesRequiringUserActionForPlayback:", &fLogUInt),
       method("setApplicationNameForUserAgent:", &fLog),
       method("userContentController", &fController), method("preferences", &fPreferences)});
  static Class controller =
      fakeClass("ZELKFakeController", "NSObject",
                {method("addScriptMessageHandler:name:", &fLog2), method("addUserScript:", &fLog)});
  static Class prefs = fakeClass("ZELKFakePreferences", "NSObject",
                                 {method("_setDeveloperExtrasEnabled:", &fLogBool)});
  note("newConfiguration");
  return fakes_.make(c, {.name = "config",
                         .controller = fakes_.make(controller, {.name = "controller"}),
                         .preferences = fakes_.make(prefs, {.name = "preferences"})});
}

id FakeWebKit::newUserScript(const std::string& source) {
  scripts.push_back(source);
  note("newUserScript");
  id s = ::zelk::make(cls("NSObject"));
  return s;
}

id FakeWebKit::newWebView(nsRect frame, id configuration) {
  // What every WebKit answers, then what came later: page zoom (macOS 11), downloads (11.3),
  // the page's colours (12).
  std::vector<MethodDef> every = {method("setNavigationDelegate:", &fLog),
                                  method("setUIDelegate:", &fLog),
                                  method("setAllowsMagnification:", &fLogBool),
                                  method("_setDrawsBackground:", &fLogBool),
                                  method("loadRequest:", &fLoadRequest),
                                  method("loadHTMLString:baseURL:", &fLoadHTML),
                                  method("stopLoading", &fLogNone),
                                  method("reload", &fLogNone),
                                  method("evaluateJavaScript:completionHandler:", &fEvaluate)};
  static Class bare = fakeClass("ZELKFakeBareWebView", "NSView", every);
  static Class full = [&every] {
    for (MethodDef m :
         {method("pageZoom", &fZoom), method("setPageZoom:", &fSetZoom),
          method("startDownloadUsingRequest:completionHandler:", &fLog2),
          method("themeColor", &fTheme), method("setUnderPageBackgroundColor:", &fLog)})
      every.push_back(m);
    return fakeClass("ZELKFakeWebView", "NSView", every);
  }();
  Class c = bareViews ? bare : full;
  std::string name = "web" + std::to_string(++views_);
  note("newWebView " + name + " " + std::to_string(int(frame.W)) + "x" +
       std::to_string(int(frame.H)) + " " + textOf(configuration));
  id v = fakes_.make(c, {.name = name}, true);
  send<void>(v, "release");  // the caller owns the one reference left besides ours
  return send<id>(v, "retain");
}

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

void WindowTest::SetUp() {
  nsApp = screen().nsApp;
  ASSERT_NE(nsApp, nil);
  home_.emplace();
  addMacOnly();
  gLog = &log;
  app = NewApp(LoadConfig("").config, false, Timings{});
  app->config().SetServer(kServer);
  Roles roles = recordingRoles(log);
  roles.windowStep = [this](const std::string& s) { log.add("step " + s); };
  roles.startWatch = [this] { log.add("startWatch"); };
  roles.listenShow = zelk::listenShow;  // the real handlers of other copies' requests
  auto sh = std::make_unique<RecordingShell>(log, false);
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

void WindowTest::TearDown() {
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

}  // namespace zelk::testing
