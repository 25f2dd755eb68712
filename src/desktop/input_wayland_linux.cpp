// Pointer and keyboard through a virtual pointer (wlr-virtual-pointer) and a virtual keyboard
// (virtual-keyboard) of ours, which live as long as the process. The keyboard carries an xkb keymap
// of our own: for a combination the keys of the Mac's positions as a US keyboard has them, for text
// one key per distinct character, so any script types without the session's layout having it.
#include <X11/keysym.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "base/utf8.h"
#include "desktop/keys.h"
#include "desktop/keysym_linux.h"
#include "desktop/wl_wayland.h"
#include "platform/platform.h"

namespace zelk::wl {

namespace {

constexpr int kMaxWheelClicks = 1000;  // per axis and request: a huge "dy" must not hang us
constexpr double kWheelStep = 15;      // the axis value of one wheel click, as libinput's
constexpr int kFirstKey = 9;           // xkb key codes are evdev's plus 8; 8 itself is unused
constexpr int kMaxKeys = 247;          // codes 9..255
// How long the clients are given to take up a pointer or keyboard the seat did not have.
constexpr auto kNewDeviceSettle = std::chrono::milliseconds(200);

// xkb's modifier masks of the keymap's modifier_map lines.
constexpr uint32_t kShift = 1, kControl = 4, kMod1 = 8, kMod4 = 64;

// Gives `device` the keymap `text`.
Result<void> uploadKeymap(zwp_virtual_keyboard_v1* device, const std::string& text) {
  const size_t size = text.size() + 1;  // with the NUL the format asks for
  int fd = sharedFile(size);
  if (fd < 0) return Fail("клавиатура недоступна: нет общей памяти для раскладки");
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    return Fail("клавиатура недоступна: нет общей памяти для раскладки");
  }
  std::memcpy(p, text.c_str(), size);
  munmap(p, size);
  zwp_virtual_keyboard_v1_keymap(device, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
  close(fd);
  return {};
}

// The virtual pointer and keyboard, made at the first request on a connection of their own and
// kept for the process's life: a device made and dropped for each request would come and go
// under the clients' feet (each time the seat loses and regains the capability). Made again
// when the compositor went away.
class Devices {
 public:
  // The devices on platform().waylandDisplay, made when there are none yet. Under mu().
  static Result<Devices*> Get() REQUIRES(mu()) {
    static Devices* d = nullptr;
    if (d != nullptr && d->display_ == platform().waylandDisplay &&
        wl_display_get_error(d->c_->get()) == 0) {
      return d;
    }
    delete d;
    d = nullptr;
    auto c = Connection::Open();
    if (!c) return Fail(c.error());
    std::unique_ptr<Devices> made(new Devices(std::move(*c)));
    if (auto r = made->make(); !r) return Fail(r.error());
    d = made.release();
    return d;
  }
  // Serialises the requests that use the devices.
  static Mutex& mu() {
    static Mutex* m = new Mutex;
    return *m;
  }

  ~Devices() {
    if (pointer_ != nullptr) zwlr_virtual_pointer_v1_destroy(pointer_);
    if (keyboard_ != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard_);
  }

  Connection& connection() { return *c_; }
  zwlr_virtual_pointer_v1* pointer() const { return pointer_; }
  // Null when the compositor has no virtual keyboards.
  zwp_virtual_keyboard_v1* keyboard() const { return keyboard_; }

 private:
  explicit Devices(std::unique_ptr<Connection> c)
      : c_(std::move(c)), display_(platform().waylandDisplay) {}
  static void seatCapabilities(void* data, wl_seat*, uint32_t caps) {
    *static_cast<uint32_t*>(data) = caps;
  }
  static void seatName(void*, wl_seat*, const char*) {}
  static constexpr wl_seat_listener kSeat = {seatCapabilities, seatName};

  Result<void> make() {
    auto* pm = static_cast<zwlr_virtual_pointer_manager_v1*>(
        c_->Bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
    if (pm == nullptr) return Fail(missing("мышь недоступна", "wlr-virtual-pointer"));
    wl_seat* seat = c_->Seat();
    uint32_t caps = 0;
    if (seat != nullptr) {
      wl_seat_add_listener(seat, &kSeat, &caps);
      if (auto r = c_->Roundtrip(); !r) return Fail(r.error());
    }
    pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pm, seat);
    auto* km = static_cast<zwp_virtual_keyboard_manager_v1*>(
        c_->Bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    if (km != nullptr && seat != nullptr) {
      keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(km, seat);
      // A keyboard counts once it has a keymap.
      if (auto r = uploadKeymap(keyboard_, keymapText({})); !r) return Fail(r.error());
    }
    if (auto r = c_->Roundtrip(); !r) return Fail(r.error());
    // A seat that had no pointer or no keyboard has one now: the clients learn that and ask
    // for it, and whatever arrives before they have it is lost. They are given a moment.
    const uint32_t both = WL_SEAT_CAPABILITY_POINTER | WL_SEAT_CAPABILITY_KEYBOARD;
    if ((caps & both) != both) std::this_thread::sleep_for(kNewDeviceSettle);
    return {};
  }

  std::unique_ptr<Connection> c_;
  const std::string display_;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

// The pointer for one request, the layout read afresh; used under Devices::mu().
class Pointer {
 public:
  static Result<std::unique_ptr<Pointer>> Make() REQUIRES(Devices::mu()) {
    auto layout = Connection::Open();
    if (!layout) return Fail(layout.error());
    if ((*layout)->outputs().empty()) return Fail(std::string(kNoScreens));
    std::unique_ptr<Pointer> p(new Pointer(std::move(*layout)));
    auto d = Devices::Get();
    if (!d) return Fail(d.error());
    p->d_ = *d;
    p->device_ = (*d)->pointer();
    return p;
  }

  void MoveTo(Point p) {
    const Connection::Box box = layout_->layoutBox();
    const Output& primary = layout_->outputs()[0];
    // The pixel of the layout that holds the point.
    auto at = [](double v, int32_t origin, int32_t from, int32_t extent) {
      const double x = std::floor(v) + origin - from;
      return uint32_t(std::clamp(x, 0.0, double(std::max(extent - 1, 0))));
    };
    zwlr_virtual_pointer_v1_motion_absolute(device_, nowMs(), at(p.x, primary.lx, box.x, box.w),
                                            at(p.y, primary.ly, box.y, box.h), uint32_t(box.w),
                                            uint32_t(box.h));
    zwlr_virtual_pointer_v1_frame(device_);
  }
  void Button(uint32_t button, bool down) {
    zwlr_virtual_pointer_v1_button(
        device_, nowMs(), button,
        down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(device_);
  }
  void Wheel(uint32_t axis, int clicks) {
    const uint32_t t = nowMs();
    zwlr_virtual_pointer_v1_axis_source(device_, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(device_, t, axis,
                                          wl_fixed_from_double(kWheelStep * clicks), clicks);
    zwlr_virtual_pointer_v1_frame(device_);
  }
  // Sends what is queued, then waits: the steps of a gesture reach the compositor spaced as a
  // hand would space them.
  void Pause(int ms) {
    wl_display_flush(d_->connection().get());
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  Result<void> Finish() { return d_->connection().Roundtrip(); }

 private:
  explicit Pointer(std::unique_ptr<Connection> layout) : layout_(std::move(layout)) {}
  std::unique_ptr<Connection> layout_;
  Devices* d_ = nullptr;
  zwlr_virtual_pointer_v1* device_ = nullptr;
};

void clickButton(Pointer& p, uint32_t button) {
  p.Button(button, true);
  p.Button(button, false);
}

// The keyboard for one request, used under Devices::mu(); the modifiers it holds are let go
// with it.
class Keyboard {
 public:
  static Result<std::unique_ptr<Keyboard>> Make() REQUIRES(Devices::mu()) {
    std::unique_ptr<Keyboard> k(new Keyboard);
    auto d = Devices::Get();
    if (!d) return Fail(d.error());
    if ((*d)->keyboard() == nullptr) {
      return Fail(missing("клавиатура недоступна", "virtual-keyboard"));
    }
    k->d_ = *d;
    k->device_ = (*d)->keyboard();
    return k;
  }
  ~Keyboard() {
    if (mods_ != 0) zwp_virtual_keyboard_v1_modifiers(device_, 0, 0, 0, 0);
  }

  // Gives the device `text` as its keymap.
  Result<void> Keymap(const std::string& text) { return uploadKeymap(device_, text); }
  // Key code `code` of the keymap down or up; a modifier's mask changes the modifiers' state.
  void Key(int code, bool down, uint32_t mask = 0) {
    zwp_virtual_keyboard_v1_key(
        device_, nowMs(), uint32_t(code - 8),
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (mask != 0) {
      mods_ = down ? mods_ | mask : mods_ & ~mask;
      zwp_virtual_keyboard_v1_modifiers(device_, mods_, 0, 0, 0);
    }
  }
  Result<void> Finish() { return d_->connection().Roundtrip(); }

 private:
  Keyboard() = default;
  Devices* d_ = nullptr;
  zwp_virtual_keyboard_v1* device_ = nullptr;
  uint32_t mods_ = 0;
};

// The modifier a keysym is in the keymap's modifier_map, 0 for the rest.
uint32_t modifierMask(uint32_t keysym) {
  switch (keysym) {
    case XK_Shift_L:
      return kShift;
    case XK_Control_L:
      return kControl;
    case XK_Alt_L:
      return kMod1;
    case XK_Super_L:
      return kMod4;
  }
  return 0;
}

// What shift gives on a US keyboard's key of `keysym` (a character's); 0 where it gives the
// same.
uint32_t shifted(uint32_t keysym) {
  if (keysym >= 'a' && keysym <= 'z') return keysym - 'a' + 'A';
  static constexpr std::string_view kPairs = "1!2@3#4$5%6^7&8*9(0)-_=+[{]}\\|;:'\"`~,<.>/?";
  for (size_t i = 0; i + 1 < kPairs.size(); i += 2) {
    if (uint32_t(uint8_t(kPairs[i])) == keysym) return uint8_t(kPairs[i + 1]);
  }
  return 0;
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

}  // namespace

std::string keymapText(const std::vector<KeymapKey>& keys) {
  std::string codes, symbols, mods;
  for (size_t i = 0; i < keys.size(); i++) {
    const std::string code = std::to_string(kFirstKey + i);
    const std::string name = "<K" + code + ">";
    codes += "    " + name + " = " + code + ";\n";
    symbols += "    key " + name + " { [ " + hex(keys[i].lower);
    if (keys[i].upper != 0) symbols += ", " + hex(keys[i].upper);
    symbols += " ] };\n";
    static const std::map<uint32_t, const char*> kModifiers = {
        {kShift, "Shift"}, {kControl, "Control"}, {kMod1, "Mod1"}, {kMod4, "Mod4"}};
    if (auto m = kModifiers.find(modifierMask(keys[i].lower)); m != kModifiers.end()) {
      mods += "    modifier_map " + std::string(m->second) + " { " + name + " };\n";
    }
  }
  return "xkb_keymap {\n"
         "  xkb_keycodes \"zelk\" {\n    minimum = 8;\n    maximum = 255;\n" +
         codes +
         "  };\n"
         "  xkb_types \"zelk\" { include \"complete\" };\n"
         "  xkb_compat \"zelk\" { include \"complete\" };\n"
         "  xkb_symbols \"zelk\" {\n" +
         symbols + mods +
         "  };\n"
         "};\n";
}

Result<void> movePointer(Point to) {
  MutexLock l(Devices::mu());
  auto p = Pointer::Make();
  if (!p) return Fail(p.error());
  (*p)->MoveTo(to);
  return (*p)->Finish();
}

Result<void> click(Point at, MouseButton button, bool twice) {
  MutexLock l(Devices::mu());
  auto made = Pointer::Make();
  if (!made) return Fail(made.error());
  Pointer& p = **made;
  const uint32_t b = button == MouseButton::kRight    ? BTN_RIGHT
                     : button == MouseButton::kMiddle ? BTN_MIDDLE
                                                      : BTN_LEFT;
  p.MoveTo(at);
  p.Pause(30);
  clickButton(p, b);
  if (twice) {
    p.Pause(60);
    clickButton(p, b);
  }
  return p.Finish();
}

Result<void> drag(Point from, Point to) {
  MutexLock l(Devices::mu());
  auto made = Pointer::Make();
  if (!made) return Fail(made.error());
  Pointer& p = **made;
  p.MoveTo(from);
  p.Pause(40);
  p.Button(BTN_LEFT, true);
  for (int i = 1; i <= 12; i++) {
    p.MoveTo({from.x + (to.x - from.x) * i / 12, from.y + (to.y - from.y) * i / 12});
    p.Pause(15);
  }
  p.Pause(40);
  p.Button(BTN_LEFT, false);
  return p.Finish();
}

Result<void> scroll(Point at, double dx, double dy) {
  MutexLock l(Devices::mu());
  auto made = Pointer::Make();
  if (!made) return Fail(made.error());
  Pointer& p = **made;
  p.MoveTo(at);
  p.Pause(30);
  // One wheel click is three lines in the toolkits, as one step is on the Mac.
  auto clicks = [](double v) {
    if (!(std::fabs(v) < kMaxWheelClicks)) return v > 0 ? kMaxWheelClicks : -kMaxWheelClicks;
    return int(std::lround(v));
  };
  const int vy = clicks(dy), vx = clicks(dx);
  for (int i = 0; i < std::abs(vy); i++) p.Wheel(WL_POINTER_AXIS_VERTICAL_SCROLL, vy > 0 ? 1 : -1);
  for (int i = 0; i < std::abs(vx); i++) {
    p.Wheel(WL_POINTER_AXIS_HORIZONTAL_SCROLL, vx > 0 ? 1 : -1);
  }
  return p.Finish();
}

Result<void> pressKeys(const std::string& text) {
  auto combo = parseKeys(text);
  if (!combo) return Fail(combo.error());
  // One key per position named, in the order written, with what a US keyboard has there
  // under shift.
  std::vector<KeymapKey> keys;
  std::map<int, int> codeOf;  // position → key code
  auto add = [&](int position) {
    if (codeOf.contains(position)) return;
    const uint32_t ks = positionKeysym(position);
    keys.push_back({ks, shifted(ks)});
    codeOf[position] = kFirstKey + int(keys.size()) - 1;
  };
  for (auto [position, flag] : combo->mods) add(position);
  for (int position : combo->codes) add(position);

  MutexLock l(Devices::mu());
  auto made = Keyboard::Make();
  if (!made) return Fail(made.error());
  Keyboard& k = **made;
  if (auto r = k.Keymap(keymapText(keys)); !r) return Fail(r.error());
  for (auto [position, flag] : combo->mods) {
    k.Key(codeOf[position], true, modifierMask(positionKeysym(position)));
  }
  for (int position : combo->codes) {
    k.Key(codeOf[position], true);
    k.Key(codeOf[position], false);
  }
  for (auto m = combo->mods.rbegin(); m != combo->mods.rend(); ++m) {
    k.Key(codeOf[m->first], false, modifierMask(positionKeysym(m->first)));
  }
  return k.Finish();
}

Result<void> typeText(const std::string& text) {
  if (text.empty()) return {};
  std::vector<uint32_t> syms;
  size_t len = 0;
  for (size_t i = 0; i < text.size(); i += len) {
    const char32_t r = decodeRune(std::string_view(text).substr(i), len);
    if (r == '\r' && text.compare(i + 1, 1, "\n") == 0) continue;  // one line end
    if (auto ks = runeKeysym(r)) syms.push_back(*ks);
  }
  if (syms.empty()) return {};
  MutexLock l(Devices::mu());
  auto made = Keyboard::Make();
  if (!made) return Fail(made.error());
  Keyboard& k = **made;
  // The text in runs of at most kMaxKeys distinct characters, each run with a keymap of its
  // own; the compositor hands the focused client each keymap before the keys that follow it.
  for (size_t from = 0; from < syms.size();) {
    std::vector<KeymapKey> keys;
    std::map<uint32_t, int> codeOf;
    size_t to = from;
    for (; to < syms.size(); to++) {
      if (codeOf.contains(syms[to])) continue;
      if (keys.size() == size_t(kMaxKeys)) break;
      keys.push_back({syms[to], 0});
      codeOf[syms[to]] = kFirstKey + int(keys.size()) - 1;
    }
    if (auto r = k.Keymap(keymapText(keys)); !r) return Fail(r.error());
    for (size_t i = from; i < to; i++) {
      k.Key(codeOf[syms[i]], true);
      k.Key(codeOf[syms[i]], false);
    }
    from = to;
  }
  return k.Finish();
}

}  // namespace zelk::wl
