#include "ui/web_methods.h"

#include "objc/block.h"
#include "ui/mac_ui.h"
#include "ui/web_window.h"
#include "window/window_rules.h"

namespace zelk {
namespace {

constexpr NSInteger kCancel = 0;
constexpr NSInteger kDownload = 2;
// WebKit's permission values are a separate set from its navigation policies, so 0 means "ask the
// user" here and "cancel" above.
constexpr NSInteger kPrompt = 0;
constexpr NSInteger kGrant = 1;

WebWindow* webWindow() {
  macUI* ui = macUI::published();
  return ui != nullptr ? ui->webWindow : nullptr;
}

// 1
void decideAction(id, SEL, id view, id action, id handler) {
  WebWindow* p = webWindow();
  callBlock<void>(handler, p != nullptr ? p->actionPolicy(view, action) : kCancel);
}
// 2
void decideResponse(id, SEL, id view, id response, id handler) {
  WebWindow* p = webWindow();
  NSInteger policy = p != nullptr ? responsePolicy(response) : kCancel;
  if (policy == kDownload)
    policy = p->downloadPolicy(view, urlString(send<id>(send<id>(response, "response"), "URL")));
  callBlock<void>(handler, policy);
}
// 3, 4
void becameDownload(id, SEL, id, id, id download) {
  if (WebWindow* p = webWindow()) p->startDownload(download);
}
// 5
void didFinish(id, SEL, id view, id) {
  WebWindow* p = webWindow();
  if (p == nullptr) return;
  p->ui.roles.windowStep("");
  p->syncColor();
  if (view == p->web) {
    p->pad.clear();  // the new document lost the variable
    p->lights();
  }
}
// 6
void scriptMessage(id, SEL, id, id message) {
  if (WebWindow* p = webWindow()) p->windowMessage(message);
}
// 7
void provisionalFailed(id, SEL, id view, id, id error) {
  if (WebWindow* p = webWindow()) p->loadFailed(view, error);
}
// 8
void contentEnded(id, SEL, id view) { send<void>(view, "reload"); }
// 9
void decideDestination(id, SEL, id download, id, id suggested, id handler) {
  WebWindow* p = webWindow();
  if (p == nullptr) {
    callBlock<void>(handler, nil);
    return;
  }
  std::string path = freePath(downloadsDir(), goString(suggested));
  p->downloads[download] = path;
  callBlock<void>(handler, send<id>(cls("NSURL"), "fileURLWithPath:", nsString(path)));
}
// 10
void downloadFinished(id, SEL, id download) {
  WebWindow* p = webWindow();
  if (p == nullptr) return;
  std::string path = p->endDownload(download);
  if (path.empty()) return;
  id url = send<id>(cls("NSURL"), "fileURLWithPath:", nsString(path));
  send<void>(send<id>(cls("NSWorkspace"), "sharedWorkspace"),
             "activateFileViewerSelectingURLs:", send<id>(cls("NSArray"), "arrayWithObject:", url));
}
// 11
void downloadFailed(id, SEL, id download, id error, id) {
  WebWindow* p = webWindow();
  if (p == nullptr) return;
  std::string path = p->endDownload(download);
  // Before a destination was chosen no name is known.
  std::string name = path.empty() ? "файл" : path.substr(path.rfind('/') + 1);
  p->ui.alert("Файл не скачался", name + ": " + goString(send<id>(error, "localizedDescription")),
              {"OK"});
}
// 12
id createWebView(id, SEL, id, id configuration, id action, id) {
  WebWindow* p = webWindow();
  if (p == nullptr) return nil;
  std::string url = urlString(send<id>(send<id>(action, "request"), "URL"));
  if (!p->external(url)) return p->popup(configuration);
  p->outside(url);
  return nil;
}
// 13
void pageClosed(id, SEL, id view) {
  if (id w = send<id>(view, "window")) send<void>(w, "close");
}
// 14
void jsAlert(id, SEL, id, id message, id, id handler) {
  if (WebWindow* p = webWindow()) p->ui.alert(goString(message), "", {"OK"});
  callBlock<void>(handler);
}
// 15
void jsConfirm(id, SEL, id, id message, id, id handler) {
  WebWindow* p = webWindow();
  bool ok = p != nullptr && p->ui.alert(goString(message), "", {"OK", "Отмена"}) == 0;
  callBlock<void>(handler, static_cast<BOOL>(ok ? YES : NO));
}
// 16
void jsPrompt(id, SEL, id, id text, id defaultText, id, id handler) {
  WebWindow* p = webWindow();
  callBlock<void>(handler, p != nullptr ? p->prompt(goString(text), defaultText) : nil);
}
// 17
void openPanel(id, SEL, id, id parameters, id, id handler) {
  id chooser = send<id>(cls("NSOpenPanel"), "openPanel");
  send<void>(chooser, "setCanChooseFiles:", YES);
  send<void>(chooser, "setCanChooseDirectories:", send<BOOL>(parameters, "allowsDirectories"));
  send<void>(chooser,
             "setAllowsMultipleSelection:", send<BOOL>(parameters, "allowsMultipleSelection"));
  callBlock<void>(handler,
                  send<NSInteger>(chooser, "runModal") == 1 ? send<id>(chooser, "URLs") : nil);
}
// 18
void mediaCapture(id, SEL, id, id origin, id, NSInteger, id handler) {
  WebWindow* p = webWindow();
  bool ours = p != nullptr && !p->external("https://" + goString(send<id>(origin, "host")));
  callBlock<void>(handler, ours ? kGrant : kPrompt);
}
// 19
void willClose(id, SEL, id note) {
  if (WebWindow* p = webWindow()) p->closed(send<id>(note, "object"));
}
// 20
void becameKey(id, SEL, id) {
  if (WebWindow* p = webWindow()) {
    p->syncColor();
    p->lights();
  }
}
// 21, 22, 24
void relayLights(id, SEL, id) {
  if (WebWindow* p = webWindow()) p->lights();
}
// 23
void willEnterFullScreen(id, SEL, id note) {
  WebWindow* p = webWindow();
  if (p != nullptr && p->win != nil && send<id>(note, "object") == p->win) p->setPad("1.125rem");
}
// 25
BOOL reopen(id, SEL, id, BOOL) {
  if (WebWindow* p = webWindow()) p->openWindow("");
  return NO;
}
// 26 and 28: the requests of other copies, to the handlers their listener set.
void noted(id, SEL, id notification) {
  if (macUI* ui = macUI::published()) ui->noted(notification);
}
// 27
void willTerminate(id, SEL, id) {
  macUI* ui = macUI::published();
  if (ui == nullptr) return;
  // With the web view disabled the record stays: the next start keeps to the browser.
  if (!ui->noWeb) ui->roles.windowStep("");
  // The process ends as soon as this returns.
  ui->endRun();
}
}  // namespace

NSInteger responsePolicy(id response) {
  if (!send<BOOL>(response, "canShowMIMEType")) return kDownload;
  id http = send<id>(response, "response");
  if (!send<BOOL>(http, "isKindOfClass:", cls("NSHTTPURLResponse"))) return 1;
  id disposition = send<id>(http, "valueForHTTPHeaderField:", nsString("Content-Disposition"));
  return attachment(goString(disposition)) ? kDownload : 1;
}

// The type encoding comes from each function's C++ signature, so parameters must match the
// selector's colons in number and order. WebKit and AppKit find these optional methods by name: a
// misspelt selector gives no error, its callback just never comes.
std::vector<MethodDef> webMethods() {
  return {
      method("webView:decidePolicyForNavigationAction:decisionHandler:", &decideAction),
      method("webView:decidePolicyForNavigationResponse:decisionHandler:", &decideResponse),
      method("webView:navigationAction:didBecomeDownload:", &becameDownload),
      method("webView:navigationResponse:didBecomeDownload:", &becameDownload),
      method("webView:didFinishNavigation:", &didFinish),
      method("userContentController:didReceiveScriptMessage:", &scriptMessage),
      method("webView:didFailProvisionalNavigation:withError:", &provisionalFailed),
      method("webViewWebContentProcessDidTerminate:", &contentEnded),
      method("download:decideDestinationUsingResponse:suggestedFilename:completionHandler:",
             &decideDestination),
      method("downloadDidFinish:", &downloadFinished),
      method("download:didFailWithError:resumeData:", &downloadFailed),
      method("webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:",
             &createWebView),
      method("webViewDidClose:", &pageClosed),
      method("webView:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:",
             &jsAlert),
      method("webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:",
             &jsConfirm),
      method("webView:runJavaScriptTextInputPanelWithPrompt:defaultText:initiatedByFrame:"
             "completionHandler:",
             &jsPrompt),
      method("webView:runOpenPanelWithParameters:initiatedByFrame:completionHandler:", &openPanel),
      method("webView:requestMediaCapturePermissionForOrigin:initiatedByFrame:type:"
             "decisionHandler:",
             &mediaCapture),
      method("windowWillClose:", &willClose),
      method("windowDidBecomeKey:", &becameKey),
      method("windowDidResignKey:", &relayLights),
      method("windowDidResize:", &relayLights),
      method("windowWillEnterFullScreen:", &willEnterFullScreen),
      method("windowDidExitFullScreen:", &relayLights),
      method("applicationShouldHandleReopen:hasVisibleWindows:", &reopen),
      method("quitNote:", &noted),
      method("applicationWillTerminate:", &willTerminate),
      method("show:", &noted),
  };
}

}  // namespace zelk
