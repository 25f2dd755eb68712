// Private to the GNOME backend: our own connection to the session bus and the remote-desktop
// session mutter gives it. The session is a RemoteDesktop session (pointer, keys, clipboard)
// with a ScreenCast session linked to it that records every monitor (a stream per monitor:
// the pointer's absolute motion names one, and the screenshot reads its PipeWire node). Mutter
// ends the session when our connection closes, so it lives as long as the backend keeps it.
// Signals run on the bus's own thread; everything else is callable from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "desktop/desktop.h"
#include "desktop/gio_gnome.h"

namespace zelk::gnome {

constexpr char kRemoteDesktopName[] = "org.gnome.Mutter.RemoteDesktop";

// An owned reference to a GVariant, given up with the object.
class Variant {
 public:
  Variant() = default;
  explicit Variant(GVariant* v) : v_(v) {}
  Variant(Variant&& o) noexcept : v_(o.v_) { o.v_ = nullptr; }
  Variant& operator=(Variant&& o) noexcept;
  ~Variant();
  GVariant* get() const { return v_; }
  // Child `i` of a tuple or an array.
  Variant child(size_t i) const;
  size_t size() const;
  // The value of `key` in a dictionary a{sv}; null when absent.
  Variant lookup(const char* key) const;

 private:
  GVariant* v_ = nullptr;
};

// A private connection to the session bus of DBUS_SESSION_BUS_ADDRESS and the thread that
// runs its signal handlers. Calls wait for their answer (kCallTimeoutMs at most).
class Bus {
 public:
  using Handler = std::function<void(GVariant* params)>;

  // Fails with "нет сеансовой шины D-Bus: ..." or as loadGio.
  static Result<std::unique_ptr<Bus>> Open();
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  bool closed() const;
  // Calls `method` of `iface` at `path` of `dest`; `params` (a floating tuple, or null) is
  // consumed. Fails with "mutter не выполнил <method>: <D-Bus error>".
  Result<Variant> Call(const char* dest, const char* path, const char* iface, const char* method,
                       GVariant* params);
  // The same for a method that answers a file descriptor (the first of the answer), which the
  // caller then owns.
  Result<int> CallForFd(const char* dest, const char* path, const char* iface, const char* method,
                        GVariant* params);
  // True when the bus has a name `name` owned.
  bool HasOwner(const char* name);
  // Runs `handler` on the bus's thread for each signal `member` of `iface` sent from `path`,
  // for the connection's life.
  void Subscribe(const char* iface, const char* member, const std::string& path, Handler handler);

 private:
  Bus() = default;

  GDBusConnection* conn_ = nullptr;
  GMainContext* context_ = nullptr;  // the signals' context, run on thread_
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  Mutex mu_;
  std::list<Handler> handlers_ GUARDED_BY(mu_);  // stable addresses: the subscriptions' data
  std::vector<unsigned> subscriptions_ GUARDED_BY(mu_);
};

// One monitor as the session records it: its stream, its place in the shared plane and the
// PipeWire node its frames come on.
struct Stream {
  std::string connector;  // "" for the primary, where the monitors could not be read
  std::string path;       // the ScreenCast stream object
  Monitor plane;
  uint32_t node = 0;
};

// The monitors from DisplayConfig's current state, the primary first, in the shared plane
// (each with its connector); fails where DisplayConfig is not served.
Result<std::vector<Stream>> currentMonitors(Bus& bus);

class Session {
 public:
  // Creates, links and starts the sessions and waits for every stream's node. Fails with the
  // call that failed, or "mutter не дал поток экрана PipeWire".
  static Result<std::unique_ptr<Session>> Open(Bus& bus);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // False once mutter closed the session, left the bus, or the bus went: make another.
  bool usable();
  const std::vector<Stream>& streams() const { return streams_; }

  // One RemoteDesktop.Session call, `params` as Bus::Call.
  Result<void> Notify(const char* method, GVariant* params);
  // Moves the pointer to `p` through the stream of the monitor that holds it (the nearest).
  Result<void> MoveTo(Point p);

  // The clipboard, through the session's own calls: Get reads the owner's text (ours when we
  // own it), Set makes the session the owner of `text`, served as other clients ask, and
  // returns once mutter has told so (the focused client has then been offered the text).
  Result<std::string> ClipboardGet();
  Result<void> ClipboardSet(const std::string& text);
  // How many times another client has read the text we own; WaitTransfer waits until the count
  // passes `after`, `timeoutMs` at most.
  uint64_t Transfers();
  bool WaitTransfer(uint64_t after, int timeoutMs);

 private:
  // What the session shares with its signal handlers, which may run after it is gone.
  struct State {
    Mutex mu;
    CondVar changed;
    bool closed GUARDED_BY(mu) = false;
    std::vector<uint32_t> nodes GUARDED_BY(mu);     // as the streams' signals came, by stream
    bool owner GUARDED_BY(mu) = false;              // the session owns the clipboard
    bool told GUARDED_BY(mu) = false;               // an owner's change has been signalled
    std::vector<std::string> mimes GUARDED_BY(mu);  // the owner's types
    std::string text GUARDED_BY(mu);                // what we serve while owner
    uint64_t transfers GUARDED_BY(mu) = 0;
    uint64_t owned GUARDED_BY(mu) = 0;  // changes that made the session the owner
  };
  explicit Session(Bus& bus) : bus_(bus), state_(std::make_shared<State>()) {}
  static void OnOwnerChanged(State& st, GVariant* params);
  static void OnTransfer(Bus& bus, const std::string& rd, State& st, GVariant* params);

  Bus& bus_;
  std::string rd_, sc_;          // the RemoteDesktop and ScreenCast session objects
  std::vector<Stream> streams_;  // made by Open, then constant
  const std::shared_ptr<State> state_;
};

}  // namespace zelk::gnome
