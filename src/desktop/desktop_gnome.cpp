// The GNOME backend behind the common interface: the session and the captures it keeps, the
// input sequences timed as in the other backends, and the clipboard road for text.
// GNOME is Linux's alone: elsewhere this file compiles to nothing.
#if defined(__linux__)

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

#include "base/number.h"
#include "base/thread_annotations.h"
#include "base/utf8.h"
#include "desktop/capture_gnome.h"
#include "desktop/gnome.h"
#include "desktop/keys.h"
#include "desktop/keysym_linux.h"
#include "desktop/open_linux.h"
#include "desktop/session_gnome.h"
#include "platform/platform.h"

namespace zelk {

const char kGnomeNoWindows[] =
    "на GNOME Wayland окна видит и переключает только оболочка GNOME (gnome-shell): mutter не "
    "даёт другим программам ни списка окон, ни фокуса, поэтому ZELK здесь не перечисляет окна и "
    "не выводит их вперёд";

namespace {

using Clock = std::chrono::steady_clock;

// A PipeWire stream kept after the last screenshot for this long; a later one reconnects.
constexpr auto kStreamIdle = std::chrono::seconds(5);
// After input, a screenshot waits this long for a frame drawn since, then takes what it has.
constexpr auto kFreshAfterInput = std::chrono::milliseconds(250);
// How long the focused client may take to read a pasted text before the clipboard is restored.
constexpr int kPasteReadMs = 2000;
constexpr int kMaxWheelSteps = 1000;  // per axis and request: a huge "dy" must not hang us

// evdev's button codes.
constexpr int kBtnLeft = 0x110, kBtnRight = 0x111, kBtnMiddle = 0x112;
constexpr uint32_t kControlL = 0xffe3, kKeyV = 'v';

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Typed as a keysym: what a US layout has (ASCII; its control characters are keys or nothing).
bool onUsLayout(char32_t r) { return r <= 0x7f; }

class GnomeDesktop final : public Desktop {
 public:
  GnomeDesktop() : idle_([this] { dropIdle(); }) { idle_.detach(); }

  std::vector<Monitor> displays() override {
    std::vector<Monitor> out;
    auto bus = sharedBus();
    if (!bus) return out;
    if (auto ms = gnome::currentMonitors(**bus); ms && !ms->empty()) {
      for (const gnome::Stream& s : *ms) out.push_back(s.plane);
      return out;
    }
    MutexLock l(mu_);
    if (session_ && session_->usable()) {
      for (const gnome::Stream& s : session_->streams()) out.push_back(s.plane);
    }
    return out;
  }

  Result<Shot> screenshot(const ContextPtr&, int screen, int max) override {
    MutexLock l(mu_);
    auto s = session();
    if (!s) return Fail(s.error());
    const auto& streams = (*s)->streams();
    if (streams.empty()) return Fail(std::string(kNoScreens));
    if (screen < 0 || size_t(screen) >= streams.size()) screen = 0;
    const gnome::Stream& st = streams[size_t(screen)];
    auto& capture = captures_[st.node];
    if (!capture) {
      auto c = gnome::Capture::Connect(st.node);
      if (!c) return Fail(c.error().Wrap("снимок не сделан: "));
      capture = std::move(*c);
    }
    auto pic = capture->Shoot(max, lastInput_, kFreshAfterInput);
    lastShot_ = Clock::now();
    idleWake_.Signal();
    if (!pic) {
      captures_.erase(st.node);  // a broken stream is made again next time
      return Fail(pic.error());
    }
    return Shot{std::move(*pic),      truncInt(st.plane.X), truncInt(st.plane.Y),
                truncInt(st.plane.W), truncInt(st.plane.H), screen};
  }

  Result<void> movePointer(const ContextPtr&, Point to) override {
    MutexLock l(mu_);
    auto s = input();
    if (!s) return Fail(s.error());
    return (*s)->MoveTo(to);
  }

  Result<void> click(const ContextPtr&, Point at, MouseButton button, bool twice) override {
    MutexLock l(mu_);
    auto s = input();
    if (!s) return Fail(s.error());
    const int b = button == MouseButton::kRight    ? kBtnRight
                  : button == MouseButton::kMiddle ? kBtnMiddle
                                                   : kBtnLeft;
    if (auto r = (*s)->MoveTo(at); !r) return r;
    pause(30);
    if (auto r = clickButton(**s, b); !r) return r;
    if (!twice) return {};
    pause(60);
    return clickButton(**s, b);
  }

  Result<void> drag(const ContextPtr&, Point from, Point to) override {
    MutexLock l(mu_);
    auto s = input();
    if (!s) return Fail(s.error());
    if (auto r = (*s)->MoveTo(from); !r) return r;
    pause(40);
    if (auto r = button(**s, kBtnLeft, true); !r) return r;
    for (int i = 1; i <= 12; i++) {
      auto r = (*s)->MoveTo({from.x + (to.x - from.x) * i / 12, from.y + (to.y - from.y) * i / 12});
      if (!r) {
        (void)button(**s, kBtnLeft, false);
        return r;
      }
      pause(15);
    }
    pause(40);
    return button(**s, kBtnLeft, false);
  }

  Result<void> scroll(const ContextPtr&, Point at, double dx, double dy) override {
    MutexLock l(mu_);
    auto s = input();
    if (!s) return Fail(s.error());
    if (auto r = (*s)->MoveTo(at); !r) return r;
    pause(30);
    // One wheel step is three lines in the toolkits, as one step is on the Mac; positive steps
    // go down and to the right.
    auto steps = [](double v) {
      if (!(std::fabs(v) < kMaxWheelSteps)) return v > 0 ? kMaxWheelSteps : -kMaxWheelSteps;
      return int(std::lround(v));
    };
    for (auto [axis, n] : {std::pair{0u, steps(dy)}, std::pair{1u, steps(dx)}}) {
      if (n == 0) continue;
      auto r = (*s)->Notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", axis, n));
      if (!r) return r;
    }
    return {};
  }

  Result<void> pressKeys(const ContextPtr&, const std::string& keys) override {
    auto combo = parseKeys(keys);
    if (!combo) return Fail(combo.error());
    MutexLock l(mu_);
    auto s = input();
    if (!s) return Fail(s.error());
    std::vector<uint32_t> mods, codes;
    for (auto [position, flag] : combo->mods) mods.push_back(positionKeysym(position));
    for (int position : combo->codes) codes.push_back(positionKeysym(position));
    return press(**s, mods, codes);
  }

  Result<void> typeText(const ContextPtr&, const std::string& text) override {
    if (text.empty()) return {};
    MutexLock l(mu_);
    auto s = input();
    if (!s) return Fail(s.error());
    std::string pasted;  // the run of characters off the layout, still to paste
    size_t len = 0;
    for (size_t i = 0; i < text.size(); i += len) {
      const char32_t r = decodeRune(std::string_view(text).substr(i), len);
      if (r == '\r' && text.compare(i + 1, 1, "\n") == 0) continue;  // one line end
      if (!onUsLayout(r)) {
        pasted.append(text, i, len);
        continue;
      }
      if (!pasted.empty()) {
        if (auto p = paste(**s, pasted); !p) return p;
        pasted.clear();
      }
      auto ks = runeKeysym(r);
      if (!ks) continue;
      if (auto k = press(**s, {}, {*ks}); !k) return k;
    }
    if (!pasted.empty()) return paste(**s, pasted);
    return {};
  }

  Result<std::vector<winInfo>> topWindows(const ContextPtr&) override {
    return Fail(kGnomeNoWindows);
  }
  Result<std::string> focus(const ContextPtr&, uint64_t, std::string_view) override {
    return Fail(kGnomeNoWindows);
  }

  Result<std::string> clipboardGet() override {
    MutexLock l(mu_);
    auto s = session();
    if (!s) return Fail(s.error());
    return (*s)->ClipboardGet();
  }
  Result<void> clipboardSet(const std::string& text) override {
    MutexLock l(mu_);
    auto s = session();
    if (!s) return Fail(s.error());
    return (*s)->ClipboardSet(text);
  }

  Result<void> shellOpen(const std::string& target, const std::string& args) override {
    return openOnLinux(target, args, {});
  }

  bool locked() override {
    auto bus = sharedBus();
    if (!bus || !(*bus)->HasOwner("org.gnome.ScreenSaver")) return false;
    auto r = (*bus)->Call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                          "org.gnome.ScreenSaver", "GetActive", nullptr);
    if (!r) return false;
    const gnome::Variant active = r->child(0);
    return active.get() != nullptr && g_variant_get_boolean(active.get());
  }
  std::string osName() override { return linuxOSName(); }
  std::string machineID() override { return linuxMachineID(); }

 private:
  // The bus, opened at the first call and again after it closed.
  Result<std::shared_ptr<gnome::Bus>> sharedBus() {
    MutexLock l(busMu_);
    if (!bus_ || bus_->closed()) {
      auto b = gnome::Bus::Open();
      if (!b) return Fail(b.error());
      bus_ = std::move(*b);
    }
    return bus_;
  }

  // The session, made when there is none or mutter closed it.
  Result<gnome::Session*> session() REQUIRES(mu_) {
    if (session_ && session_->usable()) return session_.get();
    captures_.clear();
    session_.reset();
    sessionBus_.reset();
    auto bus = sharedBus();
    if (!bus) return Fail(bus.error());
    if (!(*bus)->HasOwner(gnome::kRemoteDesktopName)) {
      return Fail(
          "mutter не отвечает на сеансовой шине (нет org.gnome.Mutter.RemoteDesktop): "
          "сеанс GNOME завершён или это не GNOME");
    }
    auto s = gnome::Session::Open(**bus);
    if (!s) return Fail(s.error());
    sessionBus_ = *bus;
    session_ = std::move(*s);
    return session_.get();
  }

  // The session for an input operation, which later screenshots should show.
  Result<gnome::Session*> input() REQUIRES(mu_) {
    lastInput_ = Clock::now();
    return session();
  }

  static Result<void> button(gnome::Session& s, int b, bool down) {
    return s.Notify("NotifyPointerButton", g_variant_new("(ib)", b, gboolean(down)));
  }
  static Result<void> clickButton(gnome::Session& s, int b) {
    if (auto r = button(s, b, true); !r) return r;
    return button(s, b, false);
  }
  static Result<void> key(gnome::Session& s, uint32_t keysym, bool down) {
    return s.Notify("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, gboolean(down)));
  }
  // The modifiers held around the keys, each pressed and released in turn; whatever went
  // down goes up again, also on a failure.
  static Result<void> press(gnome::Session& s, const std::vector<uint32_t>& mods,
                            const std::vector<uint32_t>& keys) {
    Result<void> r;
    size_t held = 0;
    for (; held < mods.size() && r; held++) r = key(s, mods[held], true);
    if (!r) held--;
    for (size_t i = 0; i < keys.size() && r; i++) {
      r = key(s, keys[i], true);
      if (r) r = key(s, keys[i], false);
    }
    while (held > 0) {
      auto up = key(s, mods[--held], false);
      if (r && !up) r = up;
    }
    return r;
  }

  // `text` through the clipboard and ctrl+v, the clipboard's text put back afterwards.
  Result<void> paste(gnome::Session& s, const std::string& text) REQUIRES(mu_) {
    auto saved = s.ClipboardGet();
    const uint64_t before = s.Transfers();
    if (auto set = s.ClipboardSet(text); !set) return set;
    auto pressed = press(s, {kControlL}, {kKeyV});
    if (pressed) s.WaitTransfer(before, kPasteReadMs);
    (void)s.ClipboardSet(saved ? *saved : std::string());
    return pressed;
  }

  // The reaper of idle PipeWire streams, for the process's life.
  void dropIdle() {
    MutexLock l(mu_);
    for (;;) {
      if (captures_.empty()) {
        idleWake_.Wait(mu_);
        continue;
      }
      const auto due = lastShot_ + kStreamIdle;
      if (Clock::now() >= due) {
        captures_.clear();
        continue;
      }
      idleWake_.WaitUntil(mu_, due);
    }
  }

  Mutex busMu_ ACQUIRED_AFTER(mu_);
  std::shared_ptr<gnome::Bus> bus_ GUARDED_BY(busMu_);

  Mutex mu_;  // the session and its streams
  CondVar idleWake_;
  std::shared_ptr<gnome::Bus> sessionBus_ GUARDED_BY(mu_);  // outlives session_
  std::unique_ptr<gnome::Session> session_ GUARDED_BY(mu_);
  std::map<uint32_t, std::unique_ptr<gnome::Capture>> captures_ GUARDED_BY(mu_);  // by node
  Clock::time_point lastInput_ GUARDED_BY(mu_);
  Clock::time_point lastShot_ GUARDED_BY(mu_);
  std::thread idle_;  // last: it starts once the rest is made
};

}  // namespace

Desktop& gnomeDesktop() {
  static GnomeDesktop* d = new GnomeDesktop;
  return *d;
}

Result<void> probeGnome() {
  auto bus = gnome::Bus::Open();
  if (!bus) return Fail(bus.error());
  if (!(*bus)->HasOwner(gnome::kRemoteDesktopName)) {
    return Fail("mutter не найден: на сеансовой шине нет org.gnome.Mutter.RemoteDesktop");
  }
  return {};
}

}  // namespace zelk

#endif  // defined(__linux__)
