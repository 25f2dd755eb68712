// The connection to the compositor: the registry's globals, the outputs and their layout.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "desktop/wl_wayland.h"
#include "platform/platform.h"

namespace zelk::wl {

struct RegistryEvents {
  static void global(void* data, wl_registry*, uint32_t name, const char* interface,
                     uint32_t version) {
    static_cast<Connection*>(data)->globals_.push_back({name, version, interface});
  }
  static void remove(void* data, wl_registry*, uint32_t name) {
    std::erase_if(static_cast<Connection*>(data)->globals_,
                  [&](const Global& g) { return g.name == name; });
  }
};

namespace {

const wl_registry_listener kRegistry = {RegistryEvents::global, RegistryEvents::remove};

void outputGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                    const char*, const char*, int32_t transform) {
  auto* o = static_cast<Output*>(data);
  o->lx = x, o->ly = y;
  o->transform = transform;
}
void outputMode(void* data, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
  auto* o = static_cast<Output*>(data);
  if (flags & WL_OUTPUT_MODE_CURRENT) o->pw = w, o->ph = h;
}
void outputDone(void*, wl_output*) {}
void outputScale(void* data, wl_output*, int32_t factor) {
  static_cast<Output*>(data)->scale = factor;
}
void outputText(void*, wl_output*, const char*) {}  // name and description, from version 4
const wl_output_listener kOutput = {outputGeometry, outputMode, outputDone,
                                    outputScale,    outputText, outputText};

void xdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* o = static_cast<Output*>(data);
  o->lx = x, o->ly = y;
}
void xdgSize(void* data, zxdg_output_v1*, int32_t w, int32_t h) {
  auto* o = static_cast<Output*>(data);
  o->lw = w, o->lh = h;
}
void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void* data, zxdg_output_v1*, const char* name) {
  static_cast<Output*>(data)->name = name;
}
void xdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutput = {xdgPosition, xdgSize, xdgDone, xdgName, xdgDescription};

}  // namespace

Result<std::unique_ptr<Connection>> Connection::Open() { return Open(platform().waylandDisplay); }

Result<std::unique_ptr<Connection>> Connection::Open(const std::string& display) {
  if (auto loaded = loadWayland(); !loaded) return Fail(loaded.error());
  std::unique_ptr<Connection> c(new Connection);
  c->display_ = wl_display_connect(display.empty() ? nullptr : display.c_str());
  if (c->display_ == nullptr) return Fail("сеанс Wayland «" + display + "» не открывается");
  c->registry_ = wl_display_get_registry(c->display_);
  wl_registry_add_listener(c->registry_, &kRegistry, c.get());
  if (auto r = c->Roundtrip(); !r) return Fail(r.error());
  if (auto r = c->readOutputs(); !r) return Fail(r.error());
  return c;
}

Connection::~Connection() {
  if (display_ == nullptr) return;
  for (Output& o : outputs_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(o.output));
  for (void* p : bound_) wl_proxy_destroy(static_cast<wl_proxy*>(p));
  if (seat_ != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));
  if (xdgOutputs_ != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(xdgOutputs_));
  if (registry_ != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(registry_));
  wl_display_disconnect(display_);
}

Error Connection::Lost() { return Error("связь с композитором Wayland потеряна"); }

Result<void> Connection::Roundtrip() {
  if (wl_display_roundtrip(display_) < 0) return Fail(Lost());
  return {};
}

Result<void> Connection::Dispatch() {
  if (wl_display_dispatch(display_) < 0) return Fail(Lost());
  return {};
}

uint32_t Connection::VersionOf(const char* interface) const {
  for (const Global& g : globals_) {
    if (g.interface == interface) return g.version;
  }
  return 0;
}

bool Connection::Has(const char* interface) const { return VersionOf(interface) != 0; }

void* Connection::Bind(const wl_interface* interface, uint32_t version) {
  for (const Global& g : globals_) {
    if (g.interface != interface->name) continue;
    void* p = wl_registry_bind(registry_, g.name, interface, std::min(version, g.version));
    bound_.push_back(p);
    return p;
  }
  return nullptr;
}

wl_seat* Connection::Seat() {
  if (seat_ != nullptr) return seat_;
  for (const Global& g : globals_) {
    if (g.interface != wl_seat_interface.name) continue;
    seat_ = static_cast<wl_seat*>(wl_registry_bind(registry_, g.name, &wl_seat_interface, 1));
    break;
  }
  return seat_;
}

Result<void> Connection::readOutputs() {
  outputs_.reserve(globals_.size());  // the listeners hold pointers into it
  for (const Global& g : globals_) {
    if (g.interface != wl_output_interface.name) continue;
    Output& o = outputs_.emplace_back();
    o.output = static_cast<wl_output*>(
        wl_registry_bind(registry_, g.name, &wl_output_interface, std::min(g.version, 2u)));
    wl_output_add_listener(o.output, &kOutput, &o);
  }
  for (const Global& g : globals_) {
    if (g.interface != zxdg_output_manager_v1_interface.name) continue;
    xdgOutputs_ = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
        registry_, g.name, &zxdg_output_manager_v1_interface, std::min(g.version, 2u)));
  }
  if (auto r = Roundtrip(); !r) return Fail(r.error());
  std::vector<zxdg_output_v1*> xdg;
  if (xdgOutputs_ != nullptr) {
    for (Output& o : outputs_) {
      xdg.push_back(zxdg_output_manager_v1_get_xdg_output(xdgOutputs_, o.output));
      zxdg_output_v1_add_listener(xdg.back(), &kXdgOutput, &o);
    }
    if (auto r = Roundtrip(); !r) return Fail(r.error());
    for (zxdg_output_v1* x : xdg) zxdg_output_v1_destroy(x);
  }
  for (Output& o : outputs_) {
    // Without xdg-output the logical size is the mode's over the integer scale, turned with
    // the output.
    if (o.lw <= 0 || o.lh <= 0) {
      const bool turned = o.transform % 2 == 1;
      const int32_t s = std::max(o.scale, 1);
      o.lw = (turned ? o.ph : o.pw) / s;
      o.lh = (turned ? o.pw : o.ph) / s;
    }
  }
  auto primary = std::find_if(outputs_.begin(), outputs_.end(),
                              [](const Output& o) { return o.lx == 0 && o.ly == 0; });
  if (primary != outputs_.end()) std::rotate(outputs_.begin(), primary, primary + 1);
  for (size_t i = 0; i < outputs_.size(); i++) {
    Output& o = outputs_[i];
    wl_output_set_user_data(o.output, &o);  // later events find it where it is now
    const bool turned = o.transform % 2 == 1;
    const int32_t pixelsWide = turned ? o.ph : o.pw;
    o.plane = Monitor{double(o.lx - outputs_[0].lx),
                      double(o.ly - outputs_[0].ly),
                      double(o.lw),
                      double(o.lh),
                      pixelsWide > 0 ? double(pixelsWide) / o.lw : 1.0,
                      i == 0};
  }
  return {};
}

Connection::Box Connection::layoutBox() const {
  if (outputs_.empty()) return {};
  int32_t x0 = outputs_[0].lx, y0 = outputs_[0].ly;
  int32_t x1 = x0 + outputs_[0].lw, y1 = y0 + outputs_[0].lh;
  for (const Output& o : outputs_) {
    x0 = std::min(x0, o.lx), y0 = std::min(y0, o.ly);
    x1 = std::max(x1, o.lx + o.lw), y1 = std::max(y1, o.ly + o.lh);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

Error missing(const std::string& what, const char* protocol) {
  return Error(what + ": композитор не поддерживает " + protocol);
}

uint32_t nowMs() {
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

int sharedFile(size_t size) {
  int fd = memfd_create("zelk", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (ftruncate(fd, off_t(size)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::vector<Monitor> displays() {
  auto c = Connection::Open();
  if (!c) return {};
  std::vector<Monitor> out;
  for (const Output& o : (*c)->outputs()) out.push_back(o.plane);
  return out;
}

}  // namespace zelk::wl
