// GNOME is Linux's alone: elsewhere this file compiles to nothing.
#if defined(__linux__)

#include "desktop/session_gnome.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zelk::gnome {

namespace {

constexpr int kCallTimeoutMs = 10000;
// How long the streams' nodes may take to be announced after the start.
constexpr auto kNodesWait = std::chrono::seconds(10);
// How long another client may take to hand over the clipboard's text.
constexpr int kReadTimeoutMs = 5000;
// How long mutter may take to tell that the session owns the clipboard it set.
constexpr auto kOwnerTold = std::chrono::seconds(2);

constexpr char kScreenCastName[] = "org.gnome.Mutter.ScreenCast";
constexpr char kRdPath[] = "/org/gnome/Mutter/RemoteDesktop";
constexpr char kScPath[] = "/org/gnome/Mutter/ScreenCast";
constexpr char kRdIface[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kRdSessionIface[] = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr char kScIface[] = "org.gnome.Mutter.ScreenCast";
constexpr char kScSessionIface[] = "org.gnome.Mutter.ScreenCast.Session";
constexpr char kScStreamIface[] = "org.gnome.Mutter.ScreenCast.Stream";
constexpr char kPropsIface[] = "org.freedesktop.DBus.Properties";

// The text types we offer and, in this order, read.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                      "STRING", "TEXT"};

std::string errorText(GError* e) {
  std::string s = e != nullptr && e->message != nullptr ? e->message : "неизвестная ошибка";
  if (e != nullptr) g_error_free(e);
  return s;
}

// The text of a string, an object path or a signature, also boxed in variants; "" for others.
std::string str(const Variant& v) {
  if (v.get() == nullptr) return {};
  const std::string type = g_variant_get_type_string(v.get());
  if (type == "v") return str(v.child(0));
  if (type != "s" && type != "o" && type != "g") return {};
  const char* s = g_variant_get_string(v.get(), nullptr);
  return s != nullptr ? s : "";
}

bool typeIs(const Variant& v, const char* type) {
  return v.get() != nullptr && std::strcmp(g_variant_get_type_string(v.get()), type) == 0;
}

// Reads all of `fd` (then closed) until its writer closes it, `timeoutMs` at most between
// pieces.
Result<std::string> readAll(int fd, int timeoutMs) {
  std::string out;
  char buf[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready <= 0) {
      close(fd);
      return Fail("буфер обмена GNOME не отдал текст вовремя");
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  close(fd);
  return out;
}

void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
}

}  // namespace

Variant& Variant::operator=(Variant&& o) noexcept {
  if (this != &o) {
    if (v_ != nullptr) g_variant_unref(v_);
    v_ = o.v_;
    o.v_ = nullptr;
  }
  return *this;
}

Variant::~Variant() {
  if (v_ != nullptr) g_variant_unref(v_);
}

Variant Variant::child(size_t i) const {
  if (v_ == nullptr || i >= size()) return {};
  return Variant(g_variant_get_child_value(v_, i));
}

size_t Variant::size() const { return v_ == nullptr ? 0 : g_variant_n_children(v_); }

Variant Variant::lookup(const char* key) const {
  if (v_ == nullptr) return {};
  Variant found(g_variant_lookup_value(v_, key, nullptr));
  // Senders box values in variants of their own at times ("v" inside the a{sv}'s "v").
  while (found.get() != nullptr && std::strcmp(g_variant_get_type_string(found.get()), "v") == 0) {
    found = found.child(0);
  }
  return found;
}

Result<std::unique_ptr<Bus>> Bus::Open() {
  // The bus a session names, or the user's bus; never one started for us (GLib's autolaunch).
  const char* named = getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if ((named == nullptr || *named == 0) &&
      (runtime == nullptr || access((std::string(runtime) + "/bus").c_str(), F_OK) != 0)) {
    return Fail("нет сеансовой шины D-Bus: DBUS_SESSION_BUS_ADDRESS не задан");
  }
  if (auto loaded = loadGio(); !loaded) return Fail(loaded.error());
  GError* e = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (address == nullptr) return Fail("нет сеансовой шины D-Bus: " + errorText(e));
  auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* conn =
      g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &e);
  g_free(address);
  if (conn == nullptr) return Fail("нет сеансовой шины D-Bus: " + errorText(e));
  std::unique_ptr<Bus> b(new Bus);
  b->conn_ = conn;
  b->context_ = g_main_context_new();
  b->loop_ = g_main_loop_new(b->context_, FALSE);
  // The thread owns the context before Open returns, so that everything handed to it
  // (subscriptions, the quit) is queued for its loop rather than run by the caller; and the
  // context is its default, so subscriptions made there deliver to it.
  Mutex mu;
  CondVar owned;
  bool ready = false;
  b->thread_ = std::thread([&, loop = b->loop_, context = b->context_] {
    g_main_context_acquire(context);
    g_main_context_push_thread_default(context);
    {
      MutexLock l(mu);
      ready = true;
      owned.Signal();
    }
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_release(context);
  });
  MutexLock l(mu);
  while (!ready) owned.Wait(mu);
  return b;
}

Bus::~Bus() {
  {
    MutexLock l(mu_);
    for (unsigned id : subscriptions_) g_dbus_connection_signal_unsubscribe(conn_, id);
  }
  g_dbus_connection_close_sync(conn_, nullptr, nullptr);
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_object_unref(conn_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

bool Bus::closed() const { return g_dbus_connection_is_closed(conn_); }

Result<Variant> Bus::Call(const char* dest, const char* path, const char* iface, const char* method,
                          GVariant* params) {
  GError* e = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(conn_, dest, path, iface, method, params, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &e);
  if (reply == nullptr)
    return Fail("mutter не выполнил " + std::string(method) + ": " + errorText(e));
  return Variant(reply);
}

Result<int> Bus::CallForFd(const char* dest, const char* path, const char* iface,
                           const char* method, GVariant* params) {
  GError* e = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      conn_, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
      nullptr, &fds, nullptr, &e);
  if (reply == nullptr)
    return Fail("mutter не выполнил " + std::string(method) + ": " + errorText(e));
  Variant answer(reply);
  int fd = -1;
  if (fds != nullptr) {
    fd = g_unix_fd_list_get(fds, 0, nullptr);  // a duplicate of ours
    g_object_unref(fds);
  }
  if (fd < 0) return Fail("mutter не выполнил " + std::string(method) + ": нет дескриптора");
  return fd;
}

bool Bus::HasOwner(const char* name) {
  auto r = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", g_variant_new("(s)", name));
  return r && r->child(0).get() != nullptr && g_variant_get_boolean(r->child(0).get());
}

void Bus::Subscribe(const char* iface, const char* member, const std::string& path,
                    Handler handler) {
  struct Job {
    Bus* bus;
    const char* iface;
    const char* member;
    const std::string& path;
    Handler handler;
    Mutex mu;
    CondVar done;
    bool finished GUARDED_BY(mu) = false;
  } job{this, iface, member, path, std::move(handler), {}, {}};
  // Made on the bus's thread: a subscription delivers to the default context of the thread
  // that makes it.
  auto subscribe = [](gpointer data) -> gboolean {
    auto& j = *static_cast<Job*>(data);
    auto run = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                  GVariant* params, gpointer h) { (*static_cast<Handler*>(h))(params); };
    {
      MutexLock l(j.bus->mu_);
      j.bus->handlers_.push_back(std::move(j.handler));
      j.bus->subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          j.bus->conn_, nullptr, j.iface, j.member, j.path.c_str(), nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, run, &j.bus->handlers_.back(), nullptr));
    }
    MutexLock l(j.mu);
    j.finished = true;
    j.done.Signal();
    return G_SOURCE_REMOVE;
  };
  g_main_context_invoke(context_, subscribe, &job);
  MutexLock l(job.mu);
  while (!job.finished) job.done.Wait(job.mu);
}

Result<std::vector<Stream>> currentMonitors(Bus& bus) {
  auto state = bus.Call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                        "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr);
  if (!state) return Fail(state.error());
  // (u serial, a((ssss) connector-vendor-product-serial, a(siiddada{sv}) modes, a{sv}) monitors,
  //  a(iiduba(ssss)a{sv}) logical monitors, a{sv} properties)
  const Variant monitors = state->child(1), logical = state->child(2);
  const Variant mode = state->child(3).lookup("layout-mode");
  const bool logicalLayout = typeIs(mode, "u") && g_variant_get_uint32(mode.get()) == 1;
  auto modeSize = [&](const std::string& connector) -> std::pair<int, int> {
    for (size_t i = 0; i < monitors.size(); i++) {
      const Variant m = monitors.child(i);
      if (str(m.child(0).child(0)) != connector) continue;
      const Variant modes = m.child(1);
      for (size_t j = 0; j < modes.size(); j++) {
        const Variant md = modes.child(j), current = md.child(6).lookup("is-current");
        if (typeIs(current, "b") && g_variant_get_boolean(current.get())) {
          return {g_variant_get_int32(md.child(1).get()), g_variant_get_int32(md.child(2).get())};
        }
      }
    }
    return {0, 0};
  };
  std::vector<Stream> out;
  for (size_t i = 0; i < logical.size(); i++) {
    const Variant lm = logical.child(i);
    const Variant outputs = lm.child(5);
    if (outputs.size() == 0) continue;
    Stream s;
    s.connector = str(outputs.child(0).child(0));
    auto [w, h] = modeSize(s.connector);
    const uint32_t transform = g_variant_get_uint32(lm.child(3).get());
    if (transform % 2 == 1) std::swap(w, h);  // turned a quarter
    const double scale = g_variant_get_double(lm.child(2).get());
    // In the logical layout the positions are in points and a mode's pixels are `scale` per
    // point; in the physical one positions and sizes are pixels, one per point.
    s.plane.Scale = logicalLayout && scale > 0 ? scale : 1;
    s.plane.X = g_variant_get_int32(lm.child(0).get());
    s.plane.Y = g_variant_get_int32(lm.child(1).get());
    s.plane.W = w / s.plane.Scale;
    s.plane.H = h / s.plane.Scale;
    s.plane.Primary = g_variant_get_boolean(lm.child(4).get());
    out.push_back(std::move(s));
  }
  std::stable_partition(out.begin(), out.end(), [](const Stream& s) { return s.plane.Primary; });
  if (!out.empty()) {
    const double ox = out[0].plane.X, oy = out[0].plane.Y;
    for (Stream& s : out) s.plane.X -= ox, s.plane.Y -= oy;
    out[0].plane.Primary = true;
  }
  return out;
}

Result<std::unique_ptr<Session>> Session::Open(Bus& bus) {
  std::unique_ptr<Session> s(new Session(bus));
  auto rd = bus.Call(kRemoteDesktopName, kRdPath, kRdIface, "CreateSession", nullptr);
  if (!rd) return Fail(rd.error());
  s->rd_ = str(rd->child(0));
  std::shared_ptr<State> st = s->state_;
  bus.Subscribe(kRdSessionIface, "Closed", s->rd_, [st](GVariant*) {
    MutexLock l(st->mu);
    st->closed = true;
    st->changed.SignalAll();
  });
  bus.Subscribe(kRdSessionIface, "SelectionOwnerChanged", s->rd_,
                [st](GVariant* p) { OnOwnerChanged(*st, p); });
  bus.Subscribe(kRdSessionIface, "SelectionTransfer", s->rd_,
                [&bus, rdPath = s->rd_, st](GVariant* p) { OnTransfer(bus, rdPath, *st, p); });
  auto id = bus.Call(kRemoteDesktopName, s->rd_.c_str(), kPropsIface, "Get",
                     g_variant_new("(ss)", kRdSessionIface, "SessionId"));
  if (!id) return Fail(id.error());
  const std::string sessionId = str(id->child(0).child(0));

  auto sc =
      bus.Call(kScreenCastName, kScPath, kScIface, "CreateSession",
               g_variant_new_parsed("({'remote-desktop-session-id': <%s>},)", sessionId.c_str()));
  if (!sc) return Fail(sc.error());
  s->sc_ = str(sc->child(0));

  auto monitors = currentMonitors(bus);
  std::vector<Stream> streams =
      monitors && !monitors->empty() ? std::move(*monitors) : std::vector<Stream>(1);
  {
    MutexLock l(st->mu);
    st->nodes.assign(streams.size(), 0);
  }
  for (size_t i = 0; i < streams.size(); i++) {
    // The cursor stays out of the pictures, as in the other backends' screenshots.
    auto recorded = bus.Call(
        kScreenCastName, s->sc_.c_str(), kScSessionIface, "RecordMonitor",
        g_variant_new_parsed("(%s, {'cursor-mode': <uint32 0>})", streams[i].connector.c_str()));
    if (!recorded) return Fail(recorded.error());
    streams[i].path = str(recorded->child(0));
    bus.Subscribe(kScStreamIface, "PipeWireStreamAdded", streams[i].path, [st, i](GVariant* p) {
      uint32_t node = 0;
      g_variant_get(p, "(u)", &node);
      MutexLock l(st->mu);
      st->nodes[i] = node;
      st->changed.SignalAll();
    });
  }
  if (auto started =
          bus.Call(kRemoteDesktopName, s->rd_.c_str(), kRdSessionIface, "Start", nullptr);
      !started) {
    return Fail(started.error());
  }
  {
    MutexLock l(st->mu);
    const auto deadline = std::chrono::steady_clock::now() + kNodesWait;
    auto missing = [&]() REQUIRES(st->mu) {
      return std::count(st->nodes.begin(), st->nodes.end(), 0u) > 0;
    };
    while (!st->closed && missing()) {
      if (!st->changed.WaitUntil(st->mu, deadline)) break;
    }
    if (missing()) return Fail("mutter не дал поток экрана PipeWire");
    for (size_t i = 0; i < streams.size(); i++) streams[i].node = st->nodes[i];
  }
  // Without DisplayConfig the primary's stream tells its size.
  if (streams.size() == 1 && streams[0].plane.W <= 0) {
    auto params = bus.Call(kScreenCastName, streams[0].path.c_str(), kPropsIface, "Get",
                           g_variant_new("(ss)", kScStreamIface, "Parameters"));
    if (params) {
      const Variant size = params->child(0).child(0).lookup("size");
      if (typeIs(size, "(ii)")) {
        int w = 0, h = 0;
        g_variant_get(size.get(), "(ii)", &w, &h);
        streams[0].plane = Monitor{0, 0, double(w), double(h), 1, true};
      }
    }
  }
  s->streams_ = std::move(streams);
  if (auto clip = s->Notify("EnableClipboard", g_variant_new_parsed("(@a{sv} {},)")); !clip) {
    return Fail(clip.error());
  }
  return s;
}

Session::~Session() {
  if (!bus_.closed()) {
    (void)bus_.Call(kRemoteDesktopName, rd_.c_str(), kRdSessionIface, "Stop", nullptr);
  }
}

bool Session::usable() {
  {
    MutexLock l(state_->mu);
    if (state_->closed || bus_.closed()) return false;
  }
  // A mutter that died closes nothing: its name is gone from the bus.
  return bus_.HasOwner(kRemoteDesktopName);
}

Result<void> Session::Notify(const char* method, GVariant* params) {
  auto r = bus_.Call(kRemoteDesktopName, rd_.c_str(), kRdSessionIface, method, params);
  if (!r) return Fail(r.error());
  return {};
}

Result<void> Session::MoveTo(Point p) {
  const Stream* best = &streams_[0];
  double bestDistance = INFINITY;
  for (const Stream& s : streams_) {
    const Monitor& m = s.plane;
    const double dx = std::max({m.X - p.x, 0.0, p.x - (m.X + m.W)});
    const double dy = std::max({m.Y - p.y, 0.0, p.y - (m.Y + m.H)});
    if (dx * dx + dy * dy < bestDistance) best = &s, bestDistance = dx * dx + dy * dy;
  }
  const Monitor& m = best->plane;
  // The stream's coordinates are its pixels; a point off every monitor goes to the nearest edge.
  const double x = std::clamp(p.x - m.X, 0.0, std::max(m.W - 1, 0.0)) * m.Scale;
  const double y = std::clamp(p.y - m.Y, 0.0, std::max(m.H - 1, 0.0)) * m.Scale;
  return Notify("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", best->path.c_str(), x, y));
}

void Session::OnOwnerChanged(State& st, GVariant* params) {
  Variant options(g_variant_get_child_value(params, 0));
  const Variant owner = options.lookup("session-is-owner");
  Variant types = options.lookup("mime-types");
  if (typeIs(types, "(as)")) types = types.child(0);  // mutter 43 sends the list in a tuple
  MutexLock l(st.mu);
  st.told = true;
  st.owner = typeIs(owner, "b") && g_variant_get_boolean(owner.get());
  if (st.owner) st.owned++;
  st.changed.SignalAll();
  st.mimes.clear();
  for (size_t i = 0; i < types.size(); i++) st.mimes.push_back(str(types.child(i)));
}

void Session::OnTransfer(Bus& bus, const std::string& rd, State& st, GVariant* params) {
  const char* mime = nullptr;
  uint32_t serial = 0;
  g_variant_get(params, "(&su)", &mime, &serial);
  std::string text;
  {
    MutexLock l(st.mu);
    text = st.text;
  }
  auto fd = bus.CallForFd(kRemoteDesktopName, rd.c_str(), kRdSessionIface, "SelectionWrite",
                          g_variant_new("(u)", serial));
  if (fd) writeAll(*fd, text);
  (void)bus.Call(kRemoteDesktopName, rd.c_str(), kRdSessionIface, "SelectionWriteDone",
                 g_variant_new("(ub)", serial, gboolean(fd.has_value())));
  MutexLock l(st.mu);
  st.transfers++;
  st.changed.SignalAll();
}

Result<std::string> Session::ClipboardGet() {
  std::string type = kTextTypes[0];  // before any change is told: the usual type, if any
  bool guess = false;
  {
    MutexLock l(state_->mu);
    if (state_->owner) return state_->text;
    guess = !state_->told;
    if (!guess) type.clear();
    for (const char* t : kTextTypes) {
      if (std::find(state_->mimes.begin(), state_->mimes.end(), t) != state_->mimes.end()) {
        type = t;
        break;
      }
    }
    if (type.empty()) return std::string();  // the owner offers no text
  }
  auto fd = bus_.CallForFd(kRemoteDesktopName, rd_.c_str(), kRdSessionIface, "SelectionRead",
                           g_variant_new("(s)", type.c_str()));
  if (!fd && guess) return std::string();  // no owner, or none with text
  if (!fd) return Fail(fd.error());
  return readAll(*fd, kReadTimeoutMs);
}

Result<void> Session::ClipboardSet(const std::string& text) {
  uint64_t before = 0;
  {
    MutexLock l(state_->mu);
    state_->text = text;
    before = state_->owned;
  }
  const char* types[std::size(kTextTypes) + 1] = {};
  std::copy(std::begin(kTextTypes), std::end(kTextTypes), types);
  auto r = Notify("SetSelection", g_variant_new_parsed("({'mime-types': <%^as>},)", types));
  if (!r) return r;
  MutexLock l(state_->mu);
  state_->owner = true;
  const auto deadline = std::chrono::steady_clock::now() + kOwnerTold;
  while (state_->owned <= before && state_->changed.WaitUntil(state_->mu, deadline)) {
  }
  return {};
}

uint64_t Session::Transfers() {
  MutexLock l(state_->mu);
  return state_->transfers;
}

bool Session::WaitTransfer(uint64_t after, int timeoutMs) {
  MutexLock l(state_->mu);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (state_->transfers <= after) {
    if (!state_->changed.WaitUntil(state_->mu, deadline)) return state_->transfers > after;
  }
  return true;
}

}  // namespace zelk::gnome

#endif  // defined(__linux__)
