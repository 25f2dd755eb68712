// The selection through wlr-data-control: read by asking the offer of the current selection
// for UTF-8 text through a pipe, set by offering a source of our own on a connection and
// thread of ours that writes the text to every client that asks, until the compositor
// cancels the source (another client, or a later set, took the selection).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "desktop/wl_wayland.h"
#include "platform/pipe.h"

namespace zelk::wl {

namespace {

constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                      "TEXT", "STRING"};
constexpr int kReplyLimitMs = 5000;  // for each piece of the owner's answer

// The device's view of the selection: the offers announced and the one that is current.
struct Selection {
  struct Offer {
    zwlr_data_control_offer_v1* offer = nullptr;
    std::vector<std::string> types;
  };
  std::vector<std::unique_ptr<Offer>> offers;
  Offer* current = nullptr;
  bool known = false;
  ~Selection() {
    for (auto& o : offers) zwlr_data_control_offer_v1_destroy(o->offer);
  }
};

void offerType(void* data, zwlr_data_control_offer_v1*, const char* type) {
  static_cast<Selection::Offer*>(data)->types.push_back(type);
}
const zwlr_data_control_offer_v1_listener kOffer = {offerType};

void deviceOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto& o = static_cast<Selection*>(data)->offers.emplace_back(new Selection::Offer{offer, {}});
  zwlr_data_control_offer_v1_add_listener(offer, &kOffer, o.get());
}
void deviceSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto* s = static_cast<Selection*>(data);
  s->known = true;
  s->current = nullptr;
  for (auto& o : s->offers) {
    if (o->offer == offer) s->current = o.get();
  }
}
void deviceFinished(void*, zwlr_data_control_device_v1*) {}
void devicePrimary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
const zwlr_data_control_device_v1_listener kDevice = {deviceOffer, deviceSelection, deviceFinished,
                                                      devicePrimary};

// The data-control device of `c`'s seat; fails when the compositor offers none.
Result<zwlr_data_control_device_v1*> device(Connection& c) {
  auto* m = static_cast<zwlr_data_control_manager_v1*>(
      c.Bind(&zwlr_data_control_manager_v1_interface, 1));
  if (m == nullptr) return Fail(missing("буфер обмена недоступен", "wlr-data-control"));
  wl_seat* seat = c.Seat();
  if (seat == nullptr) return Fail(missing("буфер обмена недоступен", "wl_seat"));
  return zwlr_data_control_manager_v1_get_data_device(m, seat);
}

// Reads `fd` to its end, waiting at most kReplyLimitMs for each piece.
Result<std::string> readAll(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kReplyLimitMs) == 0) return Fail("буфер обмена не ответил за 5 с");
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, size_t(n));
  }
}

}  // namespace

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
    if (source_ != nullptr) zwlr_data_control_source_v1_destroy(source_);
    if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
  }

  bool done() const { return done_.load(); }

 private:
  Owner(std::unique_ptr<Connection> c, Pipe wake, std::string text)
      : c_(std::move(c)), wake_(std::move(wake)), text_(std::move(text)) {}

  static void send(void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
    auto* o = static_cast<Owner*>(data);
    // Blocking writes: a reader takes the text at its own pace, and our thread has nothing
    // else to do meanwhile.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    for (size_t at = 0; at < o->text_.size();) {
      const ssize_t n = ::write(fd, o->text_.data() + at, o->text_.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the reader went away
      at += size_t(n);
    }
    close(fd);
  }
  static void cancelled(void* data, zwlr_data_control_source_v1*) {
    static_cast<Owner*>(data)->done_ = true;
  }
  static constexpr zwlr_data_control_source_v1_listener kSource = {send, cancelled};

  Result<void> take() {
    auto d = device(*c_);
    if (!d) return Fail(d.error());
    device_ = *d;
    auto* m = static_cast<zwlr_data_control_manager_v1*>(
        c_->Bind(&zwlr_data_control_manager_v1_interface, 1));
    source_ = zwlr_data_control_manager_v1_create_data_source(m);
    zwlr_data_control_source_v1_add_listener(source_, &kSource, this);
    for (const char* type : kTextTypes) zwlr_data_control_source_v1_offer(source_, type);
    zwlr_data_control_device_v1_set_selection(device_, source_);
    return c_->Roundtrip();
  }

  // One thread reads the connection, another may send the signal to stop through the pipe.
  void serve() {
    wl_display* d = c_->get();
    const int fd = wl_display_get_fd(d);
    while (!done_) {
      while (wl_display_prepare_read(d) != 0) {
        if (wl_display_dispatch_pending(d) < 0) return finish();
      }
      if (wl_display_flush(d) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(d);
        return finish();
      }
      pollfd p[2] = {{fd, POLLIN, 0}, {wake_.read.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 || p[1].revents != 0) {
        wl_display_cancel_read(d);
        return finish();
      }
      if (wl_display_read_events(d) < 0 || wl_display_dispatch_pending(d) < 0) return finish();
    }
  }
  void finish() { done_ = true; }

  std::unique_ptr<Connection> c_;
  Pipe wake_;
  const std::string text_;
  zwlr_data_control_device_v1* device_ = nullptr;
  zwlr_data_control_source_v1* source_ = nullptr;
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
  auto opened = Connection::Open();
  if (!opened) return Fail(opened.error());
  Connection& c = **opened;
  Selection sel;
  auto d = device(c);
  if (!d) return Fail(d.error());
  struct DeviceGone {
    zwlr_data_control_device_v1* d;
    ~DeviceGone() { zwlr_data_control_device_v1_destroy(d); }
  } gone{*d};
  zwlr_data_control_device_v1_add_listener(*d, &kDevice, &sel);
  // The compositor tells a new device the selection at once.
  for (int i = 0; i < 2 && !sel.known; i++) {
    if (auto r = c.Roundtrip(); !r) return Fail(r.error());
  }
  if (sel.current == nullptr) return std::string();
  for (const char* type : kTextTypes) {
    if (std::find(sel.current->types.begin(), sel.current->types.end(), type) ==
        sel.current->types.end()) {
      continue;
    }
    auto pipe = MakePipe();
    if (!pipe) return Fail(pipe.error());
    zwlr_data_control_offer_v1_receive(sel.current->offer, type, pipe->write.get());
    if (wl_display_flush(c.get()) < 0) return Fail(Connection::Lost());
    pipe->write.reset();  // the owner's copy is the one left: its end of the text closes it
    return readAll(pipe->read.get());
  }
  return std::string();  // a selection without text
}

}  // namespace zelk::wl
