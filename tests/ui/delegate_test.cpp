// The callback object's window methods, called as the platform calls them (window_fixture.h):
// navigation and response policies, new windows, downloads, the error page, the camera, other
// copies' requests, termination, page-bridge messages, the inset, and the page's panels
// answered by real clicks.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "base/markup.h"
#include "objc/block.h"
#include "ui/web_methods.h"
#include "window_fixture.h"

extern "C" {
extern zelk::id const NSLocalizedDescriptionKey;
}

namespace zelk::testing {
namespace {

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
  runLoop(*ui, [&] {
    expectDialog("OK", &alertTexts);
    bool alerted = false;
    Block<void()> alertDone([&] { alerted = true; });
    send<void>(ui->target,
               "webView:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:",
               webWindow->web, nsString("Готово"), nil, alertDone.get());
    answers.push_back(alerted ? 1 : 0);
    for (const char* button : {"OK", "Отмена"}) {
      expectDialog(button, &confirmTexts);
      BOOL got = 2;
      Block<void(BOOL)> confirmed([&](BOOL b) { got = b; });
      send<void>(ui->target,
                 "webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:",
                 webWindow->web, nsString("Удалить?"), nil, confirmed.get());
      answers.push_back(got);
    }
    for (const char* button : {"OK", "Отмена"}) {
      expectDialog(button);
      std::string got = "(none)";
      Block<void(id)> typed([&](id text) { got = text == nil ? "nil" : goString(text); });
      send<void>(ui->target,
                 "webView:runJavaScriptTextInputPanelWithPrompt:defaultText:initiatedByFrame:"
                 "completionHandler:",
                 webWindow->web, nsString("Имя?"), nsString("Анна"), nil, typed.get());
      prompts.push_back(got);
    }
    ui->later(stopApp);
  });
  EXPECT_EQ(answers, (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(prompts, (std::vector<std::string>{"Анна", "nil"}));
  ASSERT_FALSE(alertTexts.empty());
  EXPECT_EQ(alertTexts[0], "Готово");
  ASSERT_FALSE(confirmTexts.empty());
  EXPECT_EQ(confirmTexts[0], "Удалить?");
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
  runLoop(*ui, [&] {
    expectDialog("OK", &texts);
    send<void>(ui->target, "download:didFailWithError:resumeData:", download,
               error("NSURLErrorDomain", -1005, "Сеть пропала", ""), nil);
    ui->later(stopApp);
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

// A WebKit before macOS 11.3 cannot download: what would become a download goes to the
// default browser and the page stays; the rest is decided as always.
TEST_F(DelegateTest, WithoutDownloadsInWebKitTheBrowserGetsTheFile) {
  const char* kAction = "webView:decidePolicyForNavigationAction:decisionHandler:";
  const char* kResponse = "webView:decidePolicyForNavigationResponse:decisionHandler:";
  struct row {
    const char* name;
    std::function<id()> subject;
    const char* selector;
    NSInteger withDownloads;  // the decision where WebKit downloads
    const char* url;          // what the browser gets without downloads; "" for nothing
  };
  const row rows[] = {
      {"download link", [&] { return action("https://panel.example/f.zip", kMainFrame, true); },
       kAction, 2, "https://panel.example/f.zip"},
      {"attachment", [&] { return navResponse(true, httpResponse("attachment")); }, kResponse, 2,
       "https://x.example/f"},
      {"type not shown", [&] { return navResponse(false, httpResponse(nullptr)); }, kResponse, 2,
       "https://x.example/f"},
      {"inline", [&] { return navResponse(true, httpResponse("inline")); }, kResponse, 1, ""},
      {"panel page", [&] { return action("https://panel.example/#/c", kMainFrame); }, kAction, 1,
       ""},
  };
  for (bool downloads : {true, false}) {
    webKit->bareViews = !downloads;
    openLoaded();
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (downloads ? "" : ", no downloads"));
      bool browser = !downloads && *r.url != '\0';
      EXPECT_EQ(decide(r.selector, r.subject()), browser ? 0 : r.withDownloads);
      EXPECT_EQ(log.take(), browser ? std::vector<std::string>{std::string("outside ") + r.url}
                                    : std::vector<std::string>{});
    }
    send<void>(webWindow->win, "close");
    drainNow();
  }
}

}  // namespace
}  // namespace zelk::testing
