#include "ui/web_window.h"

#include "base/version.h"
#include "objc/runtime.h"
#include "ui/mac_ui.h"
#include "window/window_rules.h"

namespace zelk {
namespace {

constexpr NSUInteger kFullContentMask = 32783;  // titled, closable, miniaturizable, resizable,
                                                // full-size content view
constexpr NSUInteger kPopupMask = 15;
constexpr NSUInteger kFullSizeContentBit = 32768;
constexpr NSUInteger kFullScreenBit = 16384;
constexpr nsRect kMainFrame{0, 0, 1280, 860};
constexpr nsRect kPopupFrame{0, 0, 1100, 800};
constexpr char kFullScreenPad[] = "1.125rem";

bool fullContent(id window) {
  return window != nil && (send<NSUInteger>(window, "styleMask") & kFullSizeContentBit) != 0;
}

Rect rect(nsRect r) { return {r.X, r.Y, r.W, r.H}; }

void openOutsideAsync(const std::string& url) { openOutside(url); }

}  // namespace

WebWindow::WebWindow(macUI& owner, std::unique_ptr<WebKit> kit)
    : ui(owner), webKit(std::move(kit)), outside(openOutsideAsync) {}

WebWindow::~WebWindow() {
  // A test may put another window in this one's place.
  if (ui.webWindow == this) ui.webWindow = nullptr;
  send<void>(web, "release");
  send<void>(color, "release");
  for (auto& [download, path] : downloads) send<void>(download, "release");
  if (win != nil) {
    send<void>(win, "setDelegate:", nil);
    send<void>(win, "release");
  }
}

std::string WebWindow::baseURL() const { return ui.app.PanelURL(""); }

bool WebWindow::external(const std::string& url) const {
  return zelk::external(url, ui.app.config().Server());
}

void WebWindow::step(const std::string& text) { ui.roles.windowStep(text); }

void WebWindow::openWindow(const std::string& url) {
  if (ui.noWeb || !webKit) {
    outside(url.empty() ? baseURL() : url);
    return;
  }
  ui.onMain(
      [this, url] {
        AutoreleasePool pool;
        const std::string base = baseURL();
        const std::string address = url.empty() ? base : url;
        const bool reused = web != nil;
        if (!watching) {
          watching = true;
          ui.roles.startWatch();
        }
        step("значок в Dock");
        setPolicy(0);
        if (win == nil) {
          step("окно");
          win = newWindow("ZELK", true, kMainFrame);
        }
        if (reused) {
          // The base address alone keeps the page and its route as they are.
          if (address != base) load(web, address);
        } else {
          web = newWeb();
          step("страница в окне");
          send<void>(win, "setContentView:", web);
          step("загрузка панели");
          load(web, address);
        }
        step("показ окна");
        send<void>(win, "makeKeyAndOrderFront:", nil);
        (void)send<BOOL>(win, "makeFirstResponder:", web);
        send<void>(ui.nsApp, "activateIgnoringOtherApps:", YES);
        opened.store(true, std::memory_order_release);
        // A new page clears the record once its navigation finishes.
        step(reused ? "" : "панель грузится");
      },
      false);
}

void WebWindow::setPolicy(NSInteger policy) {
  if (policy == ui.policy) return;
  ui.shell->setActivationPolicy(ui.nsApp, policy);
  ui.policy = policy;
}

id WebWindow::newWindow(const std::string& name, bool full, nsRect frame) {
  id w = send<id>(send<id>(cls("NSWindow"), "alloc"),
                  "initWithContentRect:styleMask:backing:defer:", frame,
                  full ? kFullContentMask : kPopupMask, NSUInteger{2}, NO);
  // Closing never frees a window: pop-ups are released here, the main one is kept.
  send<void>(w, "setReleasedWhenClosed:", NO);
  send<void>(w, "setRestorable:", NO);
  send<void>(w, "setTitle:", nsString("ZELK"));
  send<void>(w, "setTitlebarAppearsTransparent:", YES);
  send<void>(w, "setTitleVisibility:", NSInteger{1});
  send<void>(w, "setTabbingMode:", NSInteger{2});
  if (responds(w, "setTitlebarSeparatorStyle:"))
    send<void>(w, "setTitlebarSeparatorStyle:", NSInteger{1});
  send<void>(w, "setMinSize:", nsSize{420, 360});
  send<void>(w,
             "setBackgroundColor:", color != nil ? color : send<id>(cls("NSColor"), "blackColor"));
  send<void>(w, "setDelegate:", ui.target);
  if (name.empty() || !send<BOOL>(w, "setFrameUsingName:", nsString(name))) send<void>(w, "center");
  if (!name.empty()) (void)send<BOOL>(w, "setFrameAutosaveName:", nsString(name));
  return w;
}

id WebWindow::newWeb() {
  id config = webKit->newConfiguration();
  send<void>(config, "setMediaTypesRequiringUserActionForPlayback:", NSUInteger{0});
  send<void>(config, "setApplicationNameForUserAgent:",
             nsString(std::string("Version/18.0 Safari/605.1.15 ZELKMac/") + version));
  addBridge(config);
  step("настройки WebKit");
  id prefs = send<id>(config, "preferences");
  if (responds(prefs, "_setDeveloperExtrasEnabled:"))
    send<void>(prefs, "_setDeveloperExtrasEnabled:", YES);
  step("WKWebView");
  id view = webKit->newWebView(kMainFrame, config);
  send<void>(config, "release");  // the web view keeps its own
  setupWeb(view);
  return view;
}

void WebWindow::setupWeb(id view) {
  step("делегаты WKWebView");
  send<void>(view, "setNavigationDelegate:", ui.target);
  send<void>(view, "setUIDelegate:", ui.target);
  send<void>(view, "setAllowsMagnification:", YES);
  send<void>(view, "setAutoresizingMask:", NSUInteger{18});
  // The page covers the transparent title bar; the bridge makes that band usable.
  if (responds(view, "_setAutomaticallyAdjustsContentInsets:"))
    send<void>(view, "_setAutomaticallyAdjustsContentInsets:", NO);
  if (responds(view, "_setDrawsBackground:")) send<void>(view, "_setDrawsBackground:", NO);
  if (responds(view, "setInspectable:")) send<void>(view, "setInspectable:", YES);
}

void WebWindow::load(id view, const std::string& url) {
  id address = send<id>(cls("NSURL"), "URLWithString:", nsString(url));
  if (address == nil) return;
  (void)send<id>(view, "loadRequest:", send<id>(cls("NSURLRequest"), "requestWithURL:", address));
}

id WebWindow::popup(id configuration) {
  id w = newWindow("", false, kPopupFrame);
  (void)send<nsPoint>(w, "cascadeTopLeftFromPoint:", nsPoint{40, 40});
  id view = webKit->newWebView(kPopupFrame, configuration);
  setupWeb(view);
  send<void>(w, "setContentView:", view);
  send<void>(view, "release");  // the window holds it
  send<void>(w, "makeKeyAndOrderFront:", nil);
  return view;
}

void WebWindow::loadFailed(id view, id error) {
  AutoreleasePool pool;
  // Cancelled loads, and WebKit's own errors (a navigation that became a download), leave
  // the page as it is.
  if (goString(send<id>(error, "domain")) != "NSURLErrorDomain" ||
      send<NSInteger>(error, "code") == -999)
    return;
  id failing = send<id>(send<id>(error, "userInfo"),
                        "objectForKey:", nsString("NSErrorFailingURLStringKey"));
  std::string retry;
  if (send<BOOL>(failing, "isKindOfClass:", cls("NSString"))) retry = goString(failing);
  if (retry.empty() || external(retry)) retry = baseURL();
  std::string page = errorPage(goString(send<id>(error, "localizedDescription")), retry);
  (void)send<id>(view, "loadHTMLString:baseURL:", nsString(page),
                 send<id>(cls("NSURL"), "URLWithString:", nsString(retry)));
}

void WebWindow::closed(id window) {
  if (window == nil) return;
  if (window != win) {
    ui.later([window] {
      send<void>(window, "setContentView:", nil);  // frees its web view
      send<void>(window, "release");
    });
    return;
  }
  id old = web;
  web = nil;
  opened.store(false, std::memory_order_release);
  // Never inside the closing notification: WebKit is still delivering it.
  ui.later([this, old] {
    send<void>(old, "stopLoading");
    if (web == nil) send<void>(win, "setContentView:", nil);  // not reopened meanwhile
    send<void>(old, "release");
    if (!opened.load(std::memory_order_acquire)) setPolicy(1);
  });
  // An automatic update may have waited for the window.
  ui.app.kickUpdate();
}

void WebWindow::syncColor() {
  if (web == nil || win == nil || !responds(web, "themeColor")) return;
  AutoreleasePool pool;
  id theme = send<id>(web, "themeColor");
  if (theme == nil || (color != nil && send<BOOL>(color, "isEqual:", theme))) return;
  send<id>(theme, "retain");
  send<void>(color, "release");
  color = theme;
  send<void>(win, "setBackgroundColor:", color);
  if (responds(web, "setUnderPageBackgroundColor:"))
    send<void>(web, "setUnderPageBackgroundColor:", color);
  id srgb =
      send<id>(color, "colorUsingColorSpace:", send<id>(cls("NSColorSpace"), "sRGBColorSpace"));
  if (srgb == nil) return;
  bool dark = send<double>(srgb, "brightnessComponent") < 0.5;
  send<void>(win, "setAppearance:",
             send<id>(cls("NSAppearance"), "appearanceNamed:",
                      nsString(dark ? "NSAppearanceNameDarkAqua" : "NSAppearanceNameAqua")));
}

double WebWindow::pageZoom() const {
  if (!responds(web, "pageZoom")) return 1;
  double z = send<double>(web, "pageZoom");
  return z > 0 ? z : 1;
}

void WebWindow::zoom(NSInteger tag) {
  if (!responds(web, "setPageZoom:")) return;
  send<void>(web, "setPageZoom:", zoomStep(pageZoom(), tag));
  // The page's inset is in page pixels.
  lights();
}

void WebWindow::addBridge(id configuration) {
  id controller = send<id>(configuration, "userContentController");
  if (controller == nil) return;
  send<void>(controller, "addScriptMessageHandler:name:", ui.target, nsString(kBridgeHandler));
  id script = webKit->newUserScript(kBridgeScript);
  send<void>(controller, "addUserScript:", script);
  send<void>(script, "release");
}

void WebWindow::windowMessage(id message) {
  id view = send<id>(message, "webView");
  if (view == nil) return;
  id w = send<id>(view, "window");
  if (!fullContent(w)) return;  // pop-ups have their own title bar
  id body = send<id>(message, "body");
  if (body == nil || !send<BOOL>(body, "isKindOfClass:", cls("NSString"))) return;
  const std::string text = goString(body);
  if (text == "drag") {
    id event = send<id>(ui.nsApp, "currentEvent");
    NSUInteger type = send<NSUInteger>(event, "type");
    if (event == nil || (type != 1 && type != 6)) return;  // left mouse down or dragged
    send<void>(w, "performWindowDragWithEvent:", event);
  } else if (text == "zoom") {
    id defaults = send<id>(cls("NSUserDefaults"), "standardUserDefaults");
    std::string action =
        goString(send<id>(defaults, "stringForKey:", nsString("AppleActionOnDoubleClick")));
    if (action == "None") return;
    if (action == "Minimize")
      send<void>(w, "performMiniaturize:", nil);
    else
      send<void>(w, "performZoom:", nil);
  } else if (double height = barHeight(text); height > 0) {
    bar = height;
    pad.clear();  // sent again even when unchanged
    lights();
  }
}

void WebWindow::lights() {
  if (!fullContent(win)) return;
  if ((send<NSUInteger>(win, "styleMask") & kFullScreenBit) != 0) {
    setPad(kFullScreenPad);  // the system places the buttons in full screen
    return;
  }
  double z = pageZoom();
  id buttons[3];
  for (NSUInteger j = 0; j < 3; ++j) {
    buttons[j] = send<id>(win, "standardWindowButton:", j);
    if (buttons[j] == nil) return;
  }
  id box = send<id>(send<id>(buttons[0], "superview"), "superview");
  if (box == nil) return;
  LightsLayout l = layLights(rect(send<nsRect>(buttons[0], "frame")),
                             rect(send<nsRect>(buttons[1], "frame")), bar, z);
  nsRect own = send<nsRect>(box, "frame");
  double height = send<nsRect>(win, "frame").H;
  send<void>(box, "setFrame:", nsRect{own.X, height - l.band, own.W, l.band});
  for (int j = 0; j < 3; ++j)
    send<void>(buttons[j], "setFrameOrigin:", nsPoint{l.offset + j * l.spacing, l.offset});
  setPad(l.pad);
}

void WebWindow::setPad(const std::string& value) {
  if (web == nil || value == pad) return;
  pad = value;
  // The value is always one made here: a number with "px", or the full-screen rem.
  send<void>(web, "evaluateJavaScript:completionHandler:",
             nsString("document.documentElement.style.setProperty('--mac-pad','" + value + "')"),
             nil);
}

NSInteger WebWindow::actionPolicy(id view, id action) {
  std::string url = urlString(send<id>(send<id>(action, "request"), "URL"));
  if (responds(action, "shouldPerformDownload") && send<BOOL>(action, "shouldPerformDownload"))
    return downloadPolicy(view, url);
  id frame = send<id>(action, "targetFrame");
  // Frames of a page load what they like; a new-window request is decided on its own.
  if (frame != nil && send<BOOL>(frame, "isMainFrame") && external(url)) {
    outside(url);
    return 0;
  }
  return 1;
}

NSInteger WebWindow::downloadPolicy(id view, const std::string& url) {
  // WKDownload and the download decision came with macOS 11.3, as this message did.
  if (responds(view, "startDownloadUsingRequest:completionHandler:")) return 2;
  outside(url);
  return 0;
}

void WebWindow::startDownload(id download) {
  send<id>(download, "retain");
  send<void>(download, "setDelegate:", ui.target);
}

std::string WebWindow::endDownload(id download) {
  std::string path;
  if (auto it = downloads.find(download); it != downloads.end()) {
    path = it->second;
    downloads.erase(it);
  }
  send<void>(download, "release");
  return path;
}

id WebWindow::prompt(const std::string& text, id defaultText) {
  send<void>(ui.nsApp, "activateIgnoringOtherApps:", YES);
  id dialog = make("NSAlert");
  send<void>(dialog, "setMessageText:", nsString(text));
  send<id>(dialog, "addButtonWithTitle:", nsString("OK"));
  send<id>(dialog, "addButtonWithTitle:", nsString("Отмена"));
  id field =
      send<id>(send<id>(cls("NSTextField"), "alloc"), "initWithFrame:", nsRect{0, 0, 320, 24});
  if (defaultText != nil) send<void>(field, "setStringValue:", defaultText);
  send<void>(dialog, "setAccessoryView:", field);
  send<void>(send<id>(dialog, "window"), "setInitialFirstResponder:", field);
  id answer = nil;
  if (send<NSInteger>(dialog, "runModal") == 1000)
    answer = send<id>(send<id>(send<id>(field, "stringValue"), "copy"), "autorelease");
  send<void>(field, "release");
  send<void>(dialog, "release");
  return answer;
}

}  // namespace zelk
