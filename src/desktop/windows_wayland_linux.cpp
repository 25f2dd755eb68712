// Windows through wlr-foreign-toplevel-management: each toplevel's title, application id (as
// the process's name) and state, in the order the compositor announces them; focus is the
// handle's "activate" on our seat. The protocol names no window across connections and gives
// no geometry: under sway its IPC tree gives each window its container's id as the handle and
// its rectangle; elsewhere the handle is the window's place in that order, from 1, and the
// rectangle stays 0.
#include <algorithm>
#include <fstream>
#include <list>

#include "desktop/windows.h"
#include "desktop/wl_wayland.h"
#include "platform/platform.h"

namespace zelk::wl {

namespace {

struct Toplevel {
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  winInfo info;
  bool closed = false;
};

void tlTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
  static_cast<Toplevel*>(data)->info.Title = title;
}
void tlAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* id) {
  static_cast<Toplevel*>(data)->info.Process = id;
}
void tlOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void tlOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void tlState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* state) {
  auto* t = static_cast<Toplevel*>(data);
  t->info.Focused = t->info.Minimized = false;
  const auto* s = static_cast<const uint32_t*>(state->data);
  for (size_t i = 0; i < state->size / sizeof(uint32_t); i++) {
    if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) t->info.Focused = true;
    if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) t->info.Minimized = true;
  }
}
void tlDone(void*, zwlr_foreign_toplevel_handle_v1*) {}
void tlClosed(void* data, zwlr_foreign_toplevel_handle_v1*) {
  static_cast<Toplevel*>(data)->closed = true;
}
void tlParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
const zwlr_foreign_toplevel_handle_v1_listener kToplevel = {
    tlTitle, tlAppId, tlOutputEnter, tlOutputLeave, tlState, tlDone, tlClosed, tlParent};

// The toplevels of one connection, destroyed with it.
struct Toplevels {
  std::list<Toplevel> all;  // the handles' listeners hold pointers into it
  bool finished = false;
};

void mgrToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                 zwlr_foreign_toplevel_handle_v1* handle) {
  Toplevel& t = static_cast<Toplevels*>(data)->all.emplace_back();
  t.handle = handle;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevel, &t);
}
void mgrFinished(void* data, zwlr_foreign_toplevel_manager_v1*) {
  static_cast<Toplevels*>(data)->finished = true;
}
const zwlr_foreign_toplevel_manager_v1_listener kManager = {mgrToplevel, mgrFinished};

// The listing of one connection: the toplevels, each with its info numbered.
class Listing {
 public:
  static Result<std::unique_ptr<Listing>> Read() {
    auto c = Connection::Open();
    if (!c) return Fail(c.error());
    std::unique_ptr<Listing> l(new Listing(std::move(*c)));
    auto* m = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        l->c_->Bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
    if (m == nullptr) {
      return Fail(missing("окна недоступны", "wlr-foreign-toplevel-management"));
    }
    zwlr_foreign_toplevel_manager_v1_add_listener(m, &kManager, &l->toplevels_);
    // The toplevels come with the first round trip, their titles and states with the next.
    for (int i = 0; i < 2; i++) {
      if (auto r = l->c_->Roundtrip(); !r) return Fail(r.error());
    }
    uint64_t n = 0;
    for (Toplevel& t : l->toplevels_.all) {
      if (!t.closed) t.info.Hwnd = ++n;
    }
    l->placeBySway();
    for (Toplevel& t : l->toplevels_.all) {
      if (!t.closed) l->windows_.push_back(t.info);
    }
    return l;
  }
  ~Listing() {
    for (Toplevel& t : toplevels_.all) zwlr_foreign_toplevel_handle_v1_destroy(t.handle);
  }

  const std::vector<winInfo>& windows() const { return windows_; }

  // Asks the compositor to activate the window numbered `hwnd`.
  Result<void> Activate(uint64_t hwnd) {
    wl_seat* seat = c_->Seat();
    if (seat == nullptr) return Fail(missing("окно не выбрано", "wl_seat"));
    for (Toplevel& t : toplevels_.all) {
      if (t.info.Hwnd != hwnd) continue;
      if (t.info.Minimized) zwlr_foreign_toplevel_handle_v1_unset_minimized(t.handle);
      zwlr_foreign_toplevel_handle_v1_activate(t.handle, seat);
      return c_->Roundtrip();
    }
    return Fail(std::string(kNoWindow));
  }

 private:
  explicit Listing(std::unique_ptr<Connection> c) : c_(std::move(c)) {}

  // Each toplevel takes the first window of sway's tree with its application id and title
  // that no other took: its id, its rectangle in the plane, its process where it names no
  // application.
  void placeBySway() {
    std::vector<SwayWindow> sway = swayWindows(platform().swaySock);
    if (sway.empty()) return;
    const int64_t ox = c_->outputs().empty() ? 0 : c_->outputs()[0].lx;
    const int64_t oy = c_->outputs().empty() ? 0 : c_->outputs()[0].ly;
    std::vector<bool> taken(sway.size());
    for (Toplevel& t : toplevels_.all) {
      if (t.closed) continue;
      for (size_t i = 0; i < sway.size(); i++) {
        const SwayWindow& w = sway[i];
        if (taken[i] || w.appId != t.info.Process || w.title != t.info.Title) continue;
        taken[i] = true;
        t.info.Hwnd = uint64_t(w.id);
        t.info.X = w.x - ox, t.info.Y = w.y - oy, t.info.W = w.w, t.info.H = w.h;
        if (t.info.Process.empty()) t.info.Process = processName(w.pid);
        break;
      }
    }
  }
  // The name the kernel gives process `pid`; empty when it is gone.
  static std::string processName(int64_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(f, name);
    return name;
  }

  std::unique_ptr<Connection> c_;
  Toplevels toplevels_;
  std::vector<winInfo> windows_;
};

}  // namespace

Result<std::vector<winInfo>> topWindows() {
  auto l = Listing::Read();
  if (!l) return Fail(l.error());
  return (*l)->windows();
}

Result<std::string> focus(uint64_t hwnd, std::string_view title) {
  auto l = Listing::Read();
  if (!l) return Fail(l.error());
  auto found = findWindow((*l)->windows(), hwnd, title);
  if (!found) return Fail(found.error());
  const winInfo& hit = **found;
  if (auto r = (*l)->Activate(hit.Hwnd); !r) return Fail(r.error());
  return hit.Title.empty() ? hit.Process : hit.Title;
}

}  // namespace zelk::wl
