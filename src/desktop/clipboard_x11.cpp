// The CLIPBOARD selection: read by asking its owner for UTF-8 text (large texts arrive in
// pieces, INCR), set by becoming its owner on a connection and thread of our own that answers
// every client until one of them, or a later set, takes the selection.
#include <poll.h>

#include <atomic>
#include <thread>

#include "base/utf8.h"
#include "desktop/xlib_x11.h"
#include "platform/pipe.h"

namespace zelk::x11 {

namespace {

constexpr auto kReplyLimit = std::chrono::seconds(5);  // for the owner's answer and each piece

// Waits for an event on `w` that `pred` accepts, dropping the others; false when the limit
// passes or the server goes first.
template <typename Pred>
bool waitEvent(const Connection& c, Clock::time_point until, XEvent& e, Pred pred) {
  Display* d = c.get();
  for (;;) {
    while (XPending(d) > 0) {
      XNextEvent(d, &e);
      if (pred(e)) return true;
    }
    if (c.lost()) return false;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    (void)::poll(&p, 1, int(std::min<int64_t>(left.count(), 1 << 30)));
  }
}

// A window of ours for properties and selections: never shown.
Window helperWindow(const Connection& c) {
  XSetWindowAttributes a{};
  a.event_mask = PropertyChangeMask;
  return XCreateWindow(c.get(), c.root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                       CopyFromParent, CWEventMask, &a);
}

// Reads and deletes property `prop` of `w`.
struct Taken {
  Atom type = None;
  int format = 0;
  std::string bytes;
};
std::optional<Taken> takeProperty(Display* d, Window w, Atom prop) {
  Taken t;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 1 << 24, True, AnyPropertyType, &t.type, &t.format, &count,
                         &after, &data) != Success) {
    return std::nullopt;
  }
  if (data != nullptr) {
    const size_t unit = t.format == 32 ? sizeof(long) : size_t(t.format / 8);
    t.bytes.assign(reinterpret_cast<char*>(data), count * unit);
    XFree(data);
  }
  if (t.type == None) return std::nullopt;
  return t;
}

std::string fromLatin1(std::string_view s) {
  std::string out;
  for (unsigned char ch : s) appendRune(out, ch);
  return out;
}

std::string toLatin1(std::string_view s) {
  std::string out;
  size_t len = 0;
  for (size_t i = 0; i < s.size(); i += len) {
    char32_t r = decodeRune(s.substr(i), len);
    out += r < 0x100 ? char(r) : '?';
  }
  return out;
}

}  // namespace

// One ownership of the selection, served on its own thread.
class Clipboard::Owner {
 public:
  static Result<std::unique_ptr<Owner>> Start(const std::string& text) {
    auto c = Connection::Open();
    if (!c) return Fail(c.error());
    auto wake = MakePipe();
    if (!wake) return Fail(wake.error());
    std::unique_ptr<Owner> o(new Owner(std::move(*c), std::move(*wake), text));
    if (auto taken = o->take(); !taken) return Fail(taken.error());
    o->thread_ = std::thread([p = o.get()] { p->serve(); });
    return o;
  }

  ~Owner() {
    (void)::write(wake_.write.get(), "x", 1);
    if (thread_.joinable()) thread_.join();
  }

  bool done() const { return done_.load(); }

 private:
  Owner(Connection c, Pipe wake, std::string text)
      : c_(std::move(c)), wake_(std::move(wake)), text_(std::move(text)) {}

  Result<void> take() {
    Display* d = c_.get();
    const long most = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
    const size_t limit = size_t(most) * 4 - 1024;  // the request's own fields take the rest
    if (text_.size() > limit) {
      return Fail("текст больше, чем X передаёт за один раз (" + std::to_string(limit) + " байт)");
    }
    w_ = helperWindow(c_);
    // The ownership's time: the server's stamp on a change to our own window.
    XChangeProperty(d, w_, c_.atom("ZELK_TIME"), XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e;
    if (!waitEvent(c_, Clock::now() + kReplyLimit, e,
                   [&](const XEvent& x) { return x.type == PropertyNotify; })) {
      return Fail(c_.lost() ? lostError() : Error("экран X не ответил"));
    }
    since_ = e.xproperty.time;
    const Atom clipboard = c_.atom("CLIPBOARD");
    XSetSelectionOwner(d, clipboard, w_, since_);
    if (XGetSelectionOwner(d, clipboard) != w_) {
      return Fail("буфер обмена X не достался ZELK: его держит другая программа");
    }
    return {};
  }

  void serve() {
    Display* d = c_.get();
    for (;;) {
      while (!c_.lost() && XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest) answer(e.xselectionrequest);
        if (e.type == SelectionClear && e.xselectionclear.window == w_) {
          done_ = true;
          return;
        }
      }
      if (c_.lost()) break;
      pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_.read.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) > 0 && p[1].revents != 0) break;
    }
    done_ = true;
  }

  void answer(const XSelectionRequestEvent& r) {
    Display* d = c_.get();
    const Atom utf8 = c_.atom("UTF8_STRING"), plain = c_.atom("text/plain;charset=utf-8");
    const Atom targets = c_.atom("TARGETS"), stamp = c_.atom("TIMESTAMP");
    const Atom text = c_.atom("TEXT");
    // Old clients name no property: the target's name is used.
    const Atom prop = r.property != None ? r.property : r.target;
    bool given = false;
    ErrorTrap trap(d);  // the asking window may be gone
    if (r.time != CurrentTime && r.time < since_) {
      // Asked about a time before we owned it.
    } else if (r.target == targets) {
      const Atom list[] = {targets, stamp, utf8, plain, text, XA_STRING};
      XChangeProperty(d, r.requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list), int(std::size(list)));
      given = true;
    } else if (r.target == stamp) {
      const long t = long(since_);
      XChangeProperty(d, r.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&t), 1);
      given = true;
    } else if (r.target == utf8 || r.target == plain || r.target == text) {
      XChangeProperty(d, r.requestor, prop, r.target == plain ? plain : utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text_.data()), int(text_.size()));
      given = true;
    } else if (r.target == XA_STRING) {
      const std::string latin1 = toLatin1(text_);
      XChangeProperty(d, r.requestor, prop, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(latin1.data()), int(latin1.size()));
      given = true;
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.property = given && trap.Sync() == 0 ? prop : None;
    reply.xselection.time = r.time;
    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
    XFlush(d);
  }

  Connection c_;
  Pipe wake_;
  const std::string text_;
  Window w_ = None;
  Time since_ = CurrentTime;
  std::thread thread_;
  std::atomic<bool> done_{false};
};

Clipboard::Clipboard() = default;
Clipboard::~Clipboard() = default;

Result<void> Clipboard::Set(const std::string& text) {
  auto owner = Owner::Start(text);
  if (!owner) return Fail(owner.error());
  MutexLock l(mu_);
  // The earlier owners have lost the selection to this one, or will in a moment.
  std::erase_if(owners_, [](const std::unique_ptr<Owner>& o) { return o->done(); });
  owners_.push_back(std::move(*owner));
  return {};
}

Result<std::string> Clipboard::Get() {
  auto c = Connection::Open();
  if (!c) return Fail(c.error());
  Display* d = c->get();
  const Atom clipboard = c->atom("CLIPBOARD"), incr = c->atom("INCR");
  const Atom into = c->atom("ZELK_CLIPBOARD");
  if (XGetSelectionOwner(d, clipboard) == None) return std::string();
  const Window w = helperWindow(*c);
  for (Atom target : {c->atom("UTF8_STRING"), Atom(XA_STRING)}) {
    XConvertSelection(d, clipboard, target, into, w, CurrentTime);
    XEvent e;
    if (!waitEvent(*c, Clock::now() + kReplyLimit, e, [&](const XEvent& x) {
          return x.type == SelectionNotify && x.xselection.requestor == w;
        })) {
      if (c->lost()) return Fail(lostError());
      return Fail("буфер обмена X не ответил за 5 с");
    }
    if (e.xselection.property == None) continue;  // not in this form
    auto first = takeProperty(d, w, into);
    if (!first) continue;
    std::string bytes = std::move(first->bytes);
    if (first->type == incr) {
      // In pieces: each comes as a new value of the property once we deleted the last one.
      bytes.clear();
      for (;;) {
        if (!waitEvent(*c, Clock::now() + kReplyLimit, e, [&](const XEvent& x) {
              return x.type == PropertyNotify && x.xproperty.atom == into &&
                     x.xproperty.state == PropertyNewValue;
            })) {
          return Fail(c->lost() ? lostError() : Error("буфер обмена X не ответил за 5 с"));
        }
        auto piece = takeProperty(d, w, into);
        if (!piece || piece->bytes.empty()) break;
        bytes += piece->bytes;
      }
    }
    return target == XA_STRING ? fromLatin1(bytes) : bytes;
  }
  return std::string();  // an owner without text
}

}  // namespace zelk::x11
