// Pointer and keyboard through XTest. Key names go through the same parse as on the Mac
// (desktop/keys.h); each key position is pressed as the keysym a US keyboard has there.
// Text is typed character by character as keysyms; one the keyboard map lacks is put on a
// spare key code first.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "base/utf8.h"
#include "desktop/keys.h"
#include "desktop/keysyms_linux.h"
#include "desktop/xlib_x11.h"
#include "platform/platform.h"

namespace zelk::x11 {

namespace {

constexpr int kMaxWheelClicks = 1000;  // per axis and request: a huge "dy" must not hang us

Result<Connection> openWithXTest() {
  auto c = Connection::Open();
  if (!c) return Fail(c.error());
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(c->get(), &event, &error, &major, &minor)) {
    return Fail(
        "у экрана X нет расширения XTEST: без него ZELK не двигает мышь и не нажимает "
        "клавиши");
  }
  return c;
}

// Sends what is queued, then waits: the steps of a gesture reach the server spaced as a
// hand would space them.
void pause(Display* d, int ms) {
  XFlush(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Result<void> finish(const Connection& c) {
  XSync(c.get(), False);
  if (c.lost()) return Fail(lostError());
  return {};
}

void moveTo(Display* d, const Layout& l, Point p) {
  auto [x, y] = toRoot(l, p);
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
}

void clickButton(Display* d, unsigned button) {
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
}

// The keyboard map of one request: the server's, with our changes to it as we make them.
class Keymap {
 public:
  Keymap(Display* d, BorrowedKeys& borrowed) : d_(d), borrowed_(borrowed) {
    XDisplayKeycodes(d, &min_, &max_);
    syms_ = XGetKeyboardMapping(d, KeyCode(min_), max_ - min_ + 1, &per_);
    if (borrowed_.display != platform().xDisplay) borrowed_ = {platform().xDisplay, {}};
  }
  ~Keymap() {
    if (syms_ != nullptr) XFree(syms_);
  }
  Keymap(const Keymap&) = delete;
  Keymap& operator=(const Keymap&) = delete;

  // The key code and level (0, or 1 with shift) of `ks` in the first group, a code of its
  // own made when the map has none. Fails when no code can be spared.
  Result<std::pair<int, int>> find(KeySym ks) {
    for (int level = 0; level < std::min(per_, 2); level++) {
      for (int code = min_; syms_ != nullptr && code <= max_; code++) {
        if (at(code, level) == ks) {
          used_.insert(code);
          touch(code);
          return std::pair{code, level};
        }
      }
    }
    auto code = borrow(ks);
    if (!code) return Fail(code.error());
    return std::pair{*code, 0};
  }

 private:
  KeySym at(int code, int level) const { return syms_[(code - min_) * per_ + level]; }
  bool empty(int code) const {
    for (int i = 0; i < per_; i++) {
      if (at(code, i) != NoSymbol) return false;
    }
    return true;
  }
  // Ours still: one keysym wherever the code has one (XKB copies it into the second group).
  bool ours(int code) const {
    if (code < min_ || code > max_ || empty(code)) return false;
    for (int i = 1; i < per_; i++) {
      if (at(code, i) != NoSymbol && at(code, i) != at(code, 0)) return false;
    }
    return true;
  }
  void touch(int code) {
    auto& r = borrowed_.recent;
    if (auto it = std::find(r.begin(), r.end(), code); it != r.end()) {
      r.erase(it);
      r.push_back(uint8_t(code));
    }
  }

  Result<int> borrow(KeySym ks) {
    if (syms_ == nullptr || per_ <= 0) return Fail("карта клавиатуры X не читается");
    auto& r = borrowed_.recent;
    std::erase_if(r, [&](uint8_t code) { return !ours(code); });
    int code = -1;
    for (int c = max_; c >= min_ && code < 0; c--) {
      if (empty(c)) code = c;
    }
    if (code < 0) {
      auto it = std::find_if(r.begin(), r.end(), [&](uint8_t c) { return !used_.contains(c); });
      if (it == r.end() && !r.empty()) {
        // Every spare code already typed something in this request: give the clients time to
        // read those keys before one of the codes changes its meaning.
        it = r.begin();
        XSync(d_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (it == r.end()) return Fail("на клавиатуре X нет свободной клавиши для символа");
      code = *it;
    }
    std::vector<KeySym> row(size_t(per_), NoSymbol);
    row[0] = ks;
    if (per_ > 1) row[1] = ks;
    XChangeKeyboardMapping(d_, code, per_, row.data(), 1);
    std::copy(row.begin(), row.end(), syms_ + (code - min_) * per_);
    std::erase(r, uint8_t(code));
    r.push_back(uint8_t(code));
    used_.insert(code);
    return code;
  }

  Display* d_;
  BorrowedKeys& borrowed_;
  int min_ = 0, max_ = 0, per_ = 0;
  KeySym* syms_ = nullptr;
  std::set<int> used_;  // codes pressed in this request
};

void key(Display* d, int code, bool down) {
  XTestFakeKeyEvent(d, unsigned(code), down ? True : False, CurrentTime);
}

}  // namespace

Result<void> movePointer(Point to) {
  auto c = openWithXTest();
  if (!c) return Fail(c.error());
  moveTo(c->get(), layout(*c), to);
  return finish(*c);
}

Result<void> click(Point at, MouseButton button, bool twice) {
  auto c = openWithXTest();
  if (!c) return Fail(c.error());
  Display* d = c->get();
  const unsigned b = button == MouseButton::kRight ? 3 : button == MouseButton::kMiddle ? 2 : 1;
  moveTo(d, layout(*c), at);
  pause(d, 30);
  clickButton(d, b);
  if (twice) {
    pause(d, 60);
    clickButton(d, b);
  }
  return finish(*c);
}

Result<void> drag(Point from, Point to) {
  auto c = openWithXTest();
  if (!c) return Fail(c.error());
  Display* d = c->get();
  const Layout l = layout(*c);
  moveTo(d, l, from);
  pause(d, 40);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  for (int i = 1; i <= 12; i++) {
    moveTo(d, l, {from.x + (to.x - from.x) * i / 12, from.y + (to.y - from.y) * i / 12});
    pause(d, 15);
  }
  pause(d, 40);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  return finish(*c);
}

Result<void> scroll(Point at, double dx, double dy) {
  auto c = openWithXTest();
  if (!c) return Fail(c.error());
  Display* d = c->get();
  moveTo(d, layout(*c), at);
  pause(d, 30);
  // One wheel click is three lines in the toolkits, as one step is on the Mac.
  auto clicks = [](double v) {
    if (!(std::fabs(v) < kMaxWheelClicks)) return v > 0 ? kMaxWheelClicks : -kMaxWheelClicks;
    return int(std::lround(v));
  };
  const int vy = clicks(dy), vx = clicks(dx);
  for (int i = 0; i < std::abs(vy); i++) clickButton(d, vy > 0 ? 5 : 4);
  for (int i = 0; i < std::abs(vx); i++) clickButton(d, vx > 0 ? 7 : 6);
  return finish(*c);
}

Result<void> pressKeys(BorrowedKeys& keys, const std::string& text) {
  auto combo = parseKeys(text);
  if (!combo) return Fail(combo.error());
  auto c = openWithXTest();
  if (!c) return Fail(c.error());
  Display* d = c->get();
  Keymap map(d, keys);
  auto codeOf = [&](int position) -> Result<int> {
    auto found = map.find(positionKeysyms().at(position));
    if (!found) return Fail(found.error());
    return found->first;
  };
  std::vector<int> mods, codes;
  for (auto [position, flag] : combo->mods) {
    auto code = codeOf(position);
    if (!code) return Fail(code.error());
    mods.push_back(*code);
  }
  for (int position : combo->codes) {
    auto code = codeOf(position);
    if (!code) return Fail(code.error());
    codes.push_back(*code);
  }
  for (int m : mods) key(d, m, true);
  for (int k : codes) {
    key(d, k, true);
    key(d, k, false);
  }
  for (auto m = mods.rbegin(); m != mods.rend(); ++m) key(d, *m, false);
  return finish(*c);
}

Result<void> typeText(BorrowedKeys& keys, const std::string& text) {
  if (text.empty()) return {};
  auto c = openWithXTest();
  if (!c) return Fail(c.error());
  Display* d = c->get();
  Keymap map(d, keys);
  std::optional<int> shift;
  size_t len = 0;
  for (size_t i = 0; i < text.size(); i += len) {
    const char32_t r = decodeRune(std::string_view(text).substr(i), len);
    if (r == '\r' && text.compare(i + 1, 1, "\n") == 0) continue;  // one line end
    auto ks = runeKeysym(r);
    if (!ks) continue;
    auto found = map.find(*ks);
    if (!found) return Fail(found.error());
    auto [code, level] = *found;
    if (level == 1 && !shift) {
      auto s = map.find(XK_Shift_L);
      if (!s) return Fail(s.error());
      shift = s->first;
    }
    if (level == 1) key(d, *shift, true);
    key(d, code, true);
    key(d, code, false);
    if (level == 1) key(d, *shift, false);
  }
  return finish(*c);
}

}  // namespace zelk::x11
