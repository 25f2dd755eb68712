// The panel window of Linux desktops in real WebKitGTK, on a private X display with a window
// manager (openbox) and a private session bus: pages served on 127.0.0.1 by a small server of
// the test's own, presses given by xdotool as a person's, the page looked into by script.
#include "tray/dialog_linux.h"
#include "tray/panel_window_linux.h"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "base/files.h"
#include "platform/process.h"
#include "session_bus.h"
#include "temp_home.h"
#include "test_files.h"
#include "window/window_rules.h"
#include "xvfb.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using testing::readText;
using testing::spit;

// One display and one bus for the whole program; GTK is started on them once.
struct Desktop {
  std::unique_ptr<testing::Xvfb> x;
  std::unique_ptr<testing::SessionBus> bus;
};
Desktop* theDesktop = nullptr;

class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    theDesktop = new Desktop;
    auto x = testing::Xvfb::Start({.windowManager = true});
    ASSERT_TRUE(x) << x.error().Text();
    theDesktop->x = std::move(*x);
    auto bus = testing::SessionBus::Start();
    ASSERT_TRUE(bus) << bus.error().Text();
    theDesktop->bus = std::move(*bus);
    setenv("DISPLAY", theDesktop->x->display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", theDesktop->bus->address().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    delete theDesktop;
    theDesktop = nullptr;
  }
};
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// Runs GTK's main loop until `done` holds, or `limit` has passed; whether it holds.
bool spin(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  // Wakes the loop now and then, so that a condition outside GTK's events is seen too.
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

// A page's answer to `script`, as text.
std::string eval(WebKitWebView* view, const std::string& script) {
  struct State {
    bool done = false;
    std::string value;
  } s;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* v, GAsyncResult* r, gpointer raw) {
        auto* s = static_cast<State*>(raw);
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(v), r, nullptr);
        if (value != nullptr) {
          char* t = jsc_value_to_string(value);
          s->value = t;
          g_free(t);
          g_object_unref(value);
        }
        s->done = true;
      },
      &s);
  spin([&] { return s.done; });
  return s.value;
}

void xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = RunProcess(Context::Background(), {.argv = argv, .combineOutput = true});
  ASSERT_TRUE(run && run->Ok()) << (run ? run->combined : run.error().Text());
}

// Answers the next dialog of this process with `keys`, pressed as a person would once it has
// the focus; it runs inside the dialog's own loop.
void answerNextDialog(std::string keys) {
  g_timeout_add(
      20,
      [](gpointer raw) -> gboolean {
        GList* all = gtk_window_list_toplevels();
        GtkWidget* shown = nullptr;
        for (GList* w = all; w != nullptr && shown == nullptr; w = w->next)
          if (GTK_IS_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
            shown = GTK_WIDGET(w->data);
        g_list_free(all);
        if (shown == nullptr) return G_SOURCE_CONTINUE;
        auto* keys = static_cast<std::string*>(raw);
        std::vector<std::string> args{
            "windowactivate",
            "--sync",
            std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(shown))),
            "key",
            "--delay",
            "30"};
        for (const char* k = strtok(keys->data(), " "); k != nullptr; k = strtok(nullptr, " "))
          args.push_back(k);
        xdotool(args);
        delete keys;
        return G_SOURCE_REMOVE;
      },
      new std::string(std::move(keys)));
}

// Saves a picture of `w` once it has painted twice more, as build/test-artifacts/window/<name>.
void savePicture(GtkWidget* w, const std::string& name) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(w);
  int painted = 0;
  gulong id =
      g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* n) { ++*n; }), &painted);
  gtk_widget_queue_draw(w);
  ASSERT_TRUE(spin([&] {
    if (painted < 2) gtk_widget_queue_draw(w);
    return painted >= 2;
  }));
  g_signal_handler_disconnect(clock, id);
  const std::string dir = std::string(ZELK_BUILD_DIR) + "/test-artifacts/window";
  std::filesystem::create_directories(dir);
  // What the screen shows there: WebKit's page and GTK's buttons as they were put together.
  GdkWindow* gw = gtk_widget_get_window(w);
  int x = 0, y = 0;
  gdk_window_get_origin(gw, &x, &y);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y,
                                               gdk_window_get_width(gw), gdk_window_get_height(gw));
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, (dir + "/" + name).c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
}

// The page: a bar 42 pixels high with a button and links in it, reporting a bar of 60.
constexpr char kPage[] = R"(<!doctype html><html><head><meta charset="utf-8"><title>panel</title>
<style>body{margin:0;font:14px sans-serif;background:#fff}
#bar{position:relative;height:42px;background:#1d2330;color:#fff}
#b{position:absolute;left:300px;top:8px;width:90px;height:26px}
#out{position:absolute;left:420px;top:12px;color:#9cf}</style></head>
<body><div id="bar"><span style="position:absolute;left:20px;top:12px">ZELK</span>
<button id="b" onclick="document.title='button'">Кнопка</button>
<a id="out" href="https://outside.example/x">наружу</a>
<iframe src="http://localhost:1/" style="position:absolute;left:0;top:300px"></iframe>
<a id="pop" href="/second" target="_blank" style="position:absolute;left:520px;top:12px">окно</a>
</div><p style="padding:20px">Панель</p>
<script>window.webkit.messageHandlers.zelkWindow.postMessage('bar:60')</script></body></html>)";

// A server on 127.0.0.1: "/" the page, "/second" a plain page, "/report.csv" an attachment.
class Server {
 public:
  explicit Server(unsigned port = 0) {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &handle, this, nullptr);
    GError* error = nullptr;
    ok = soup_server_listen_local(server_, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    if (!ok) {
      complaint = error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    this->port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~Server() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  bool ok = false;
  std::string complaint;
  unsigned port = 0;

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
    std::string p = path;
    std::string body = p == "/"         ? kPage
                       : p == "/second" ? "<!doctype html><title>second</title><p>second</p>"
                                        : "a,b\n1,2\n";
    soup_server_message_set_status(msg, 200, nullptr);
    if (p == "/report.csv")
      soup_message_headers_append(soup_server_message_get_response_headers(msg),
                                  "Content-Disposition", " Attachment; filename=\"report.csv\"");
    soup_server_message_set_response(msg, p == "/report.csv" ? "text/csv" : "text/html",
                                     SOUP_MEMORY_COPY, body.data(), body.size());
  }
  SoupServer* server_;
};

// A panel window over a server, recording what it hands outside and what the page's bridge
// says.
class LinuxWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(theDesktop && theDesktop->bus);
    ASSERT_TRUE(server.ok) << server.complaint;
    downloads = home.path() + "/Загрузки";
    // The size (and place) an earlier run left.
    spit(home.path() + "/window.geometry", "900 600 100 100\n");
    window = std::make_unique<LinuxPanelWindow>(WindowHost{
        .base = [this] { return panel.empty() ? server.url() : panel + "/"; },
        .server = [this] { return panel.empty() ? server.url("") : panel; },
        .outside = [this](const std::string& u) { outside.push_back(u); },
        .alert =
            [this](const std::string& title, const std::string& text,
                   const std::vector<std::string>& buttons) {
              alerts.push_back(title + "|" + text);
              return gtkAlert(title, text, buttons);
            },
        .journal = [this](const std::string& what,
                          const std::string& detail) { journal.push_back(what + ": " + detail); },
        .shown = [this](bool open) { shown.push_back(open); },
        .geometryFile = home.path() + "/window.geometry",
        .downloads = downloads,
    });
    window->onMessage = [this](const std::string& m) { messages.push_back(m); };
  }
  void TearDown() override { window.reset(); }

  // Opens `url` and waits for the page (by its title).
  void openAt(const std::string& url, const std::string& title) {
    window->open(url);
    ASSERT_TRUE(spin([&] { return titleIs(title); })) << "title " << currentTitle();
    ASSERT_TRUE(spin([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->window())); }));
  }
  std::string currentTitle() const {
    const char* t = window->view() ? webkit_web_view_get_title(window->view()) : nullptr;
    return t ? t : "";
  }
  bool titleIs(const std::string& t) const { return currentTitle() == t; }
  // Where the page's point (x, y) is on the screen.
  std::pair<int, int> onScreen(int x, int y) const {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window->view())), &ox, &oy);
    return {ox + x, oy + y};
  }
  std::pair<int, int> origin() const {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window->window())), &x, &y);
    return {x, y};
  }

  testing::TempHome home;
  Server server;
  std::unique_ptr<LinuxPanelWindow> window;
  std::string downloads;
  std::string panel;  // the panel's address when it is not `server`'s
  std::vector<std::string> outside, messages, alerts, journal;
  std::vector<bool> shown;
};

// The bridge in real WebKit: a press in the page's bar moves the window, a double press
// maximises it, a press on a control is the page's; the page's "bar:" is taken.
TEST_F(LinuxWindowTest, TheTopBandOfThePageIsTheTitleBar) {
  openAt(server.url(), "panel");
  ASSERT_TRUE(spin([&] { return window->bar() == 60; })) << window->bar();
  EXPECT_NE(
      std::string(webkit_settings_get_user_agent(webkit_web_view_get_settings(window->view())))
          .find(std::string(kUserAgentProduct) + "/"),
      std::string::npos);
  savePicture(GTK_WIDGET(window->window()), "window.png");

  // On the button: the page's click, no message.
  messages.clear();
  auto [bx, by] = onScreen(340, 20);
  xdotool({"mousemove", std::to_string(bx), std::to_string(by), "click", "1"});
  ASSERT_TRUE(spin([&] { return titleIs("button"); })) << currentTitle();
  EXPECT_TRUE(messages.empty()) << messages.front();
  // Below the band: nothing either.
  auto [lx, ly] = onScreen(150, 60);
  xdotool({"mousemove", std::to_string(lx), std::to_string(ly), "click", "1"});

  // In the band: the window follows the pointer while the button is down.
  auto [x0, y0] = origin();
  auto [px, py] = onScreen(150, 20);
  xdotool({"mousemove", std::to_string(px), std::to_string(py), "mousedown", "1"});
  ASSERT_TRUE(spin([&] { return !messages.empty(); }));
  EXPECT_EQ(messages, std::vector<std::string>{"drag"});
  // The window manager takes the pointer over once the window asks it: small steps until the
  // window follows, then the rest of the way.
  bool follows = false;
  for (int i = 1; i <= 40 && !follows; ++i) {
    xdotool({"mousemove", std::to_string(px + 2 * i), std::to_string(py + i)});
    follows = spin([&] { return origin() != std::pair{x0, y0}; }, 100ms);
  }
  xdotool({"mousemove", std::to_string(px + 150), std::to_string(py + 90)});
  bool moved = spin([&] { return origin() == std::pair{x0 + 150, y0 + 90}; }, 5s);
  xdotool({"mouseup", "1"});
  EXPECT_TRUE(follows);
  auto [x1, y1] = origin();
  EXPECT_TRUE(moved) << x1 - x0 << "," << y1 - y0;

  // Its size and place are kept for the next opening.
  int w = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(window->window(), &w, &h);
  gtk_window_get_position(window->window(), &x, &y);
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 600);
  window->close();
  EXPECT_EQ(readText(home.path() + "/window.geometry"),
            "900 600 " + std::to_string(x) + " " + std::to_string(y) + "\n");
  openAt(server.url(), "panel");

  // A double press maximises, another one restores.
  for (bool maximised : {true, false}) {
    messages.clear();
    auto [qx, qy] = onScreen(150, 20);
    xdotool({"mousemove", std::to_string(qx), std::to_string(qy), "click", "--repeat", "2",
             "--delay", "80", "1"});
    ASSERT_TRUE(spin([&] { return gtk_window_is_maximized(window->window()) == maximised; }))
        << "maximised " << maximised << ", messages " << ::testing::PrintToString(messages);
    // The first press's "drag" comes after its release, when there is nothing to move.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "zoom");
    // The window manager's new frame is in place before the next press is aimed.
    ASSERT_TRUE(spin([&] {
      int width = 0;
      gtk_window_get_size(window->window(), &width, nullptr);
      return width == (maximised ? 1280 : 900);
    }));
  }
}

// Where addresses go: another host to the browser, the panel's own pop-up in a window of its
// own; an attachment into Downloads under a free name.
TEST_F(LinuxWindowTest, OutsideLinksPopupsAndDownloads) {
  openAt(server.url(), "panel");
  eval(window->view(), "document.getElementById('out').click()");
  ASSERT_TRUE(spin([&] { return !outside.empty(); }));
  EXPECT_EQ(outside, std::vector<std::string>{"https://outside.example/x"});
  EXPECT_EQ(currentTitle(), "panel");

  // A pop-up of the panel's own: a window of its own with its page.
  eval(window->view(), "document.getElementById('pop').click()");
  auto popupTitle = [&] {
    std::string title;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w != nullptr; w = w->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
      if (w->data != window->window() && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
          WEBKIT_IS_WEB_VIEW(child) && webkit_web_view_get_title(WEBKIT_WEB_VIEW(child)))
        title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(child));
    }
    g_list_free(all);
    return title;
  };
  ASSERT_TRUE(spin([&] { return popupTitle() == "second"; })) << popupTitle();

  for (const char* name : {"report.csv", "report (2).csv"}) {
    eval(window->view(), "location.href = '/report.csv'");
    const std::string path = downloads + "/" + name;
    ASSERT_TRUE(spin([&] {
      auto got = readFile(path);
      return got && *got == "a,b\n1,2\n";
    })) << path;
  }
  EXPECT_EQ(currentTitle(), "panel");
  EXPECT_TRUE(alerts.empty());
}

// An unreachable panel shows the error page; its retry loads the panel once it is there.
TEST_F(LinuxWindowTest, AnUnreachablePanelShowsTheErrorPageAndItsRetry) {
  unsigned port = 0;
  {
    Server gone;
    ASSERT_TRUE(gone.ok);
    port = gone.port;
  }
  panel = "http://127.0.0.1:" + std::to_string(port);
  const std::string url = panel + "/";
  window->open("");
  ASSERT_TRUE(spin([&] {
    return eval(window->view(), "document.body ? document.body.innerText : ''")
               .find("Панель ZELK не открылась: ") != std::string::npos;
  }));
  EXPECT_EQ(eval(window->view(), "document.querySelector('a').getAttribute('href')"), url);
  Server back(port);
  ASSERT_TRUE(back.ok) << back.complaint;
  eval(window->view(), "document.querySelector('a').click()");
  ASSERT_TRUE(spin([&] { return titleIs("panel"); })) << currentTitle();
}

// Ctrl with +, - and 0 zooms the page by the same steps and caps as the Mac's window.
TEST_F(LinuxWindowTest, ZoomKeysStepAndCap) {
  openAt(server.url(), "panel");
  auto zoomAfter = [&](const char* key, int times) {
    for (int i = 0; i < times; ++i) {
      double before = webkit_web_view_get_zoom_level(window->view());
      xdotool({"key", key});
      spin([&] { return webkit_web_view_get_zoom_level(window->view()) != before; }, 2s);
    }
    return webkit_web_view_get_zoom_level(window->view());
  };
  EXPECT_NEAR(zoomAfter("ctrl+plus", 11), 2.8531, 1e-3);
  EXPECT_DOUBLE_EQ(zoomAfter("ctrl+equal", 1), 3.0);
  EXPECT_DOUBLE_EQ(zoomAfter("ctrl+0", 1), 1.0);
  EXPECT_NEAR(zoomAfter("ctrl+minus", 7), 0.5132, 1e-3);
  EXPECT_DOUBLE_EQ(zoomAfter("ctrl+minus", 1), 0.5);
  EXPECT_DOUBLE_EQ(zoomAfter("ctrl+0", 1), 1.0);
}

// A crash of the page's process is journaled and the page loaded again, once.
TEST_F(LinuxWindowTest, TheWebProcessCrashReloadsThePage) {
  openAt(server.url(), "panel");
  eval(window->view(), "document.title = 'changed'");
  ASSERT_TRUE(spin([&] { return titleIs("changed"); }));
  webkit_web_view_terminate_web_process(window->view());
  ASSERT_TRUE(spin([&] { return titleIs("panel"); })) << currentTitle();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0], "процесс страницы остановлен: страница перезагружена");
}

// The page's alert, confirm and prompt as GTK dialogs, answered by the keyboard.
TEST_F(LinuxWindowTest, PageDialogsAreAnsweredInRealDialogs) {
  openAt(server.url(), "panel");
  struct row {
    const char* script;
    const char* keys;
    const char* answer;
  };
  for (const row& r :
       {row{"confirm('Удалить?')", "Return", "true"}, row{"confirm('Удалить?')", "Escape", "false"},
        row{"alert('Готово')", "Return", "undefined"},
        row{"prompt('Имя?', 'old')", "ctrl+a n e w Return", "new"},
        row{"prompt('Имя?', 'old')", "Escape", "null"}}) {
    answerNextDialog(r.keys);
    EXPECT_EQ(eval(window->view(), std::string("String(") + r.script + ")"), r.answer)
        << r.script << " " << r.keys;
  }
  EXPECT_EQ(alerts, (std::vector<std::string>{"Удалить?|", "Удалить?|", "Готово|"}));
}

}  // namespace
}  // namespace zelk
