// The X11 backend: the parts of the *_x11.cpp files behind the common interface, "open"
// through xdg-open, and the system facts, which are Linux's own.
#include "base/utf8.h"
#include "desktop/windows.h"
#include "desktop/x11.h"
#include "desktop/xlib_x11.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace zelk {

namespace {

// xdg-open may stay until the program it started ends (without a desktop environment it
// runs the handler itself): after this long it counts as opened.
constexpr auto kOpenSettle = std::chrono::seconds(2);

// What a launch said about itself.
Result<void> launched(const Result<std::optional<ProcessResult>>& r) {
  if (!r) return Fail(r.error().Wrap("не открылось: "));
  if (!*r || (*r)->Ok()) return {};
  std::string out(trimSpace((*r)->combined));
  return Fail("не открылось: " + (out.empty() ? (*r)->Describe() : out));
}

class X11Desktop final : public Desktop {
 public:
  std::vector<Monitor> displays() override {
    auto c = x11::Connection::Open();
    if (!c) return {};
    std::vector<Monitor> out;
    for (const x11::Screen& s : x11::layout(*c).screens) out.push_back(s.plane);
    return out;
  }
  Result<Shot> screenshot(const ContextPtr&, int screen, int max) override {
    return x11::screenshot(screen, max);
  }
  Result<void> movePointer(const ContextPtr&, Point to) override { return x11::movePointer(to); }
  Result<void> click(const ContextPtr&, Point at, MouseButton button, bool twice) override {
    return x11::click(at, button, twice);
  }
  Result<void> drag(const ContextPtr&, Point from, Point to) override {
    return x11::drag(from, to);
  }
  Result<void> scroll(const ContextPtr&, Point at, double dx, double dy) override {
    return x11::scroll(at, dx, dy);
  }
  Result<void> pressKeys(const ContextPtr&, const std::string& keys) override {
    MutexLock l(mu_);
    return x11::pressKeys(keys_, keys);
  }
  Result<void> typeText(const ContextPtr&, const std::string& text) override {
    MutexLock l(mu_);
    return x11::typeText(keys_, text);
  }
  Result<std::vector<winInfo>> topWindows(const ContextPtr&) override { return x11::topWindows(); }
  Result<std::string> focus(const ContextPtr&, uint64_t hwnd, std::string_view title) override {
    return x11::focus(hwnd, title);
  }
  Result<std::string> clipboardGet() override { return clipboard_.Get(); }
  Result<void> clipboardSet(const std::string& text) override { return clipboard_.Set(text); }

  // A link or a file goes to xdg-open; an application by name is started from PATH with the
  // arguments, which xdg-open has no way to pass on.
  Result<void> shellOpen(const std::string& target, const std::string& args) override {
    auto t = openTarget(target, args);
    if (!t) return Fail(t.error());
    ProcessSpec call;
    call.env = EnvironWith({"DISPLAY=" + platform().xDisplay});
    if (t->kind == OpenTarget::kApp) {
      auto path = FindProgram(t->what);
      if (!path) return Fail("не открылось: программа «" + t->what + "» не найдена в PATH");
      call.argv = {*path};
      call.argv.insert(call.argv.end(), t->args.begin(), t->args.end());
    } else {
      if (!t->args.empty()) {
        return Fail(
            "не открылось: xdg-open открывает ссылку или файл без аргументов (args); "
            "аргументы передаются программе, открытой по имени");
      }
      call.argv = {platform().xdgOpen, t->what};
    }
    return launched(LaunchProcess(call, kOpenSettle));
  }

  bool locked() override { return x11::locked(); }
  std::string osName() override { return linuxOSName(); }
  std::string machineID() override { return linuxMachineID(); }

 private:
  Mutex mu_;
  x11::BorrowedKeys keys_ GUARDED_BY(mu_);
  x11::Clipboard clipboard_;
};

}  // namespace

Desktop& x11Desktop() {
  static X11Desktop* d = new X11Desktop;
  return *d;
}

}  // namespace zelk
