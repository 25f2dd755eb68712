// Windows on a real X server, with no window manager (the root's top-level windows) and
// under openbox (EWMH): the listing, and "focus" by title, process and handle, which raises
// the window and gives it the keyboard.
#include "wait_for.h"
#include "x11_fixture.h"
// Xlib's macros must come after gtest's templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zelk::testing {
namespace {

const std::vector<XClient::Window> kTwo = {
    {.name = "a", .x = 10, .y = 20, .w = 200, .h = 100, .title = "Первое ОКНО"},
    {.name = "b", .x = 300, .y = 50, .w = 150, .h = 120, .title = "Second"},
};

// The listing's windows of the client, by window name, as "title|process|x,y,w,h|flags".
std::map<std::string, std::string> listed(const Json& windows, const XClient& c,
                                          const std::vector<std::string>& names = {"a", "b"}) {
  std::map<std::string, std::string> out;
  for (const Json& w : windows["windows"]) {
    for (const std::string& name : names) {
      if (w["hwnd"] != c.id(name)) continue;
      std::string flags = std::string(w.value("focused", false) ? "F" : "") +
                          (w.value("minimized", false) ? "M" : "");
      out[name] = w["title"].get<std::string>() + "|" + w["process"].get<std::string>() + "|" +
                  w["x"].dump() + "," + w["y"].dump() + "," + w["w"].dump() + "," + w["h"].dump() +
                  "|" + flags;
    }
  }
  return out;
}

// `w` is at the top of the stacking order: the window manager's (_NET_CLIENT_LIST_STACKING,
// bottom first) when one runs, else the root's mapped children.
bool onTop(const std::string& display, uint64_t w) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  bool top = false;
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d),
                         XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False), 0, 1024, False,
                         XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
      n > 0) {
    top = reinterpret_cast<unsigned long*>(data)[n - 1] == w;
  } else {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int k = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &k)) {
      for (int i = int(k) - 1; i >= 0; i--) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) {
          top = children[i] == w;
          break;
        }
      }
    }
    if (children != nullptr) XFree(children);
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(d);
  return top;
}

// The type of `w`'s WM_NAME as the server holds it, with "+_NET_WM_NAME" when it has that too.
std::string nameTypes(const std::string& display, uint64_t w) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return "";
  std::string out;
  for (Atom prop : {Atom(XA_WM_NAME), XInternAtom(d, "_NET_WM_NAME", False)}) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1024, False, AnyPropertyType, &type, &format, &n, &after,
                           &data) == Success &&
        type != 0) {
      char* name = XGetAtomName(d, prop == XA_WM_NAME ? type : prop);
      out += (out.empty() ? "" : "+") + std::string(name);
      XFree(name);
    }
    if (data != nullptr) XFree(data);
  }
  XCloseDisplay(d);
  return out;
}

class X11Windows : public X11Test {
 protected:
  // "focus" by title, process name and handle, each bringing its window forward.
  void FocusCases(XClient& c) {
    const std::string display = xvfb_->display();
    struct {
      Json args;
      const char* name;  // the window that comes forward
      const char* answer;
    } cases[] = {
        {{{"title", "первое"}}, "a", "Первое ОКНО"},
        {{{"title", "cond"}}, "b", "Second"},
        {{{"title", "XCLIENT"}}, "a", "Первое ОКНО"},  // the process's name, in any case
        {{{"hwnd", double(c.id("b"))}, {"title", "первое"}}, "b", "Second"},  // the handle wins
    };
    for (const auto& k : cases) {
      const size_t from = c.Count();
      EXPECT_EQ(Ok("focus", k.args), Json({{"focused", k.answer}})) << k.args;
      const std::string name = k.name;
      EXPECT_TRUE(c.WaitFor(
          [&](const Json& e) { return e["ev"] == "focus" && e["in"] && e["win"] == name; }, from))
          << k.args;
      EXPECT_TRUE(waitFor([&] { return onTop(display, c.id(name)); })) << k.args;
    }
    for (const Json& args : {Json{{"title", "нет такого"}}, Json::object(), Json{{"hwnd", 12345}}})
      EXPECT_EQ(Err("focus", args), "окно не найдено: смотрите pc_windows") << args;
  }
};

TEST_F(X11Windows, WithoutAWindowManagerTheRootsWindows) {
  Start({.width = 800, .height = 600});
  XClient& c = Client(kTwo);
  EXPECT_EQ(listed(Ok("windows"), c),
            (std::map<std::string, std::string>{{"a", "Первое ОКНО|xclient|10,20,200,100|"},
                                                {"b", "Second|xclient|300,50,150,120|"}}));
  EXPECT_EQ(Ok("windows")["windows"].size(), 2u);  // the client's unmapped helper is not there
  FocusCases(c);
  EXPECT_EQ(listed(Ok("windows"), c)["b"], "Second|xclient|300,50,150,120|F");
}

TEST_F(X11Windows, UnderAWindowManagerItsClientList) {
  Start({.width = 800, .height = 600, .windowManager = true});
  XClient& c = Client(kTwo);
  // Openbox frames the windows and lists them in its own time after they are mapped; the
  // listing gives where their contents are.
  Json list;
  ASSERT_TRUE(waitFor([&] {
    list = Ok("windows");
    return listed(list, c).size() == 2;
  })) << list;
  for (const char* name : {"a", "b"}) {
    const Json* w = nullptr;
    for (const Json& x : list["windows"])
      if (x["hwnd"] == c.id(name)) w = &x;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ((*w)["process"], "xclient");
    EXPECT_EQ((*w)["w"], std::string(name) == "a" ? 200 : 150);
    EXPECT_GE((*w)["x"].get<int>(), 0);
  }
  FocusCases(c);
  EXPECT_TRUE(waitFor([&] { return listed(Ok("windows"), c)["b"].ends_with("|F"); }));

  // Minimised by the window manager, and brought back by "focus".
  c.Send({{"cmd", "iconify"}, {"win", "a"}});
  EXPECT_TRUE(waitFor([&] { return listed(Ok("windows"), c)["a"].ends_with("|M"); }));
  const size_t from = c.Count();
  EXPECT_EQ(Ok("focus", {{"title", "первое"}}), Json({{"focused", "Первое ОКНО"}}));
  EXPECT_TRUE(c.WaitFor(
      [&](const Json& e) { return e["ev"] == "focus" && e["in"] && e["win"] == "a"; }, from));
  EXPECT_TRUE(waitFor([&] { return listed(Ok("windows"), c)["a"].ends_with("|F"); }));
}

// Titles in each encoding a client may use, and a program named by its WM_CLASS alone: listed
// in UTF-8 and found by "focus", with and without a window manager.
TEST_F(X11Windows, TitlesInEveryEncoding) {
  const struct {
    XClient::Window window;
    const char* held;    // the title's type on the server
    const char* listed;  // "title|process"
  } cases[] = {
      {{.name = "u", .x = 0, .title = "Юникод ☃"}, "STRING+_NET_WM_NAME", "Юникод ☃|xclient"},
      {{.name = "s", .x = 110, .title = "Café crème", .titleType = "STRING"},
       "STRING",
       "Café crème|xclient"},
      // As xterm sets a Cyrillic title: COMPOUND_TEXT in WM_NAME, no _NET_WM_NAME.
      {{.name = "k", .x = 220, .title = "Проба ZELK", .titleType = "COMPOUND_TEXT"},
       "COMPOUND_TEXT",
       "Проба ZELK|xclient"},
      {{.name = "m", .x = 330, .title = "Ελληνικά и Straße", .titleType = "COMPOUND_TEXT"},
       "COMPOUND_TEXT",
       "Ελληνικά и Straße|xclient"},
      {{.name = "c", .x = 440, .title = "Клиент", .titleType = "UTF8_STRING", .wmClass = "Zélk"},
       "UTF8_STRING",
       "Клиент|Zélk"},
  };
  std::vector<XClient::Window> windows;
  std::vector<std::string> names;
  std::map<std::string, std::string> want;
  for (const auto& k : cases) {
    windows.push_back(k.window);
    names.push_back(k.window.name);
    want[k.window.name] = k.listed;
  }
  struct {
    const char* title;
    const char* name;  // the window that comes forward
    const char* answer;
  } focusCases[] = {
      {"проба", "k", "Проба ZELK"},
      {"crème", "s", "Café crème"},
      {"ελληνικά", "m", "Ελληνικά и Straße"},
      {"zélk", "c", "Клиент"},  // the class's name
      {"юникод", "u", "Юникод ☃"},
  };
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
    Start({.width = 800, .height = 600, .windowManager = managed});
    XClient& c = Client(windows);
    for (const auto& k : cases)
      EXPECT_EQ(nameTypes(xvfb_->display(), c.id(k.window.name)), k.held) << k.window.name;
    std::map<std::string, std::string> got;
    EXPECT_TRUE(waitFor([&] {
      got.clear();
      for (const auto& [name, line] : listed(Ok("windows"), c, names))
        got[name] = line.substr(0, line.find('|', line.find('|') + 1));
      return got.size() == names.size();
    }));
    EXPECT_EQ(got, want);
    for (const auto& k : focusCases) {
      const size_t from = c.Count();
      EXPECT_EQ(Ok("focus", {{"title", k.title}}), Json({{"focused", k.answer}})) << k.title;
      const std::string name = k.name;
      EXPECT_TRUE(c.WaitFor(
          [&](const Json& e) { return e["ev"] == "focus" && e["in"] && e["win"] == name; }, from))
          << k.title;
    }
    Stop();
  }
}

}  // namespace
}  // namespace zelk::testing
