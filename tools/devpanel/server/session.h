// A link connection's writing side over a stream (plain TCP or TLS): one write in flight, in
// the order things were sent; a small text message may leave from the sender's thread. Its
// writer is instantiated once per stream in write_tcp.cpp and write_tls.cpp.
#pragma once

#include "net/beast_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <memory>
#include <optional>

#include "base/thread_annotations.h"
#include "link.h"
#include "server/frames.h"

namespace devpanel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::as_tuple;
using asio::use_awaitable;
using zelk::MutexLock;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <class S>
constexpr bool isTls = !std::is_same_v<S, beast::tcp_stream>;

// Larger messages always go through the io_context thread's writer.
constexpr size_t kDirectLimit = 64u << 10;

template <class Stream>
class SessionT final : public Session, public std::enable_shared_from_this<SessionT<Stream>> {
 public:
  SessionT(std::string token, Stream s, asio::io_context& ioc)
      : Session(std::move(token)), ws(std::move(s)), hold(ioc) {}
  ~SessionT() override {
    MutexLock l(wmu);
    closeDirect();
  }

  // A small text message goes out from the calling thread when the connection takes it at
  // once: plain TCP, and nothing else posted, queued or being written, so order holds. That
  // spares a request the hand-off to the io_context thread.
  size_t Unsent() override EXCLUDES(wmu) {
    MutexLock l(wmu);
    return queue.size() + static_cast<size_t>(posted);
  }

  void Send(Outgoing o) override EXCLUDES(wmu) {
    {
      MutexLock l(wmu);
      if (closed) return;
      if (o.kind == Outgoing::kText && o.data.size() <= kDirectLimit && directFd >= 0 &&
          posted == 0 && !writing && queue.empty()) {
        std::string rest;
        switch (writeFrameNow(directFd, o.data, &rest)) {
          case DirectWrite::kSent:
          case DirectWrite::kFailed:  // as a failed write of the writer: the message is lost
            return;
          case DirectWrite::kBroken:
            closed = true;
            queue.clear();
            asio::post(hold.get_executor(),
                       [self = this->shared_from_this()] { self->CloseNow(); });
            return;
          case DirectWrite::kPartial:  // posted first, so it stays ahead of later messages
            o = Outgoing{Outgoing::kRaw, std::move(rest), 0, 0};
            break;
          case DirectWrite::kBusy:
            break;
        }
      }
      postToWriter(std::move(o));
    }
  }

  // Behind every Send already on its way, as one of them: queued at once, it would go out
  // ahead of the rest of a frame that a Send left half-written.
  void Enqueue(Outgoing o) override EXCLUDES(wmu) {
    MutexLock l(wmu);
    if (closed) return;
    postToWriter(std::move(o));
  }

  // io_context thread, once the handshake is done: a second descriptor of the socket for
  // Send's own writes, which Beast's stream (not safe across threads) never sees. Beast's own
  // answers to control frames (a pong, the reply to a close the computer starts) are not
  // ordered with them; our computers send no pings and start a close only as they go.
  void AllowDirect() EXCLUDES(wmu) {
    if constexpr (!isTls<Stream>) {
      MutexLock l(wmu);
      directFd = ::fcntl(beast::get_lowest_layer(ws).socket().native_handle(), F_DUPFD_CLOEXEC, 0);
    }
  }

  // From now on every message goes through the writer (and Beast's rules).
  void StopDirect() EXCLUDES(wmu) {
    MutexLock l(wmu);
    closeDirect();
  }

  void CloseNow() EXCLUDES(wmu) {
    {
      MutexLock l(wmu);
      closed = true;
      queue.clear();
      closeDirect();
    }
    hold.cancel();
    boost::system::error_code ec;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  // Ends the connection with a TCP reset instead of an orderly end.
  void ResetNow() EXCLUDES(wmu) {
    boost::system::error_code ec;
    beast::get_lowest_layer(ws).socket().set_option(asio::socket_base::linger(true, 0), ec);
    {
      MutexLock l(wmu);
      closed = true;
      queue.clear();
      closeDirect();  // the reset goes out when the last descriptor closes
    }
    hold.cancel();
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  // Called by the stream when a control frame arrives: a close frame answering the panel's
  // own may be the cue for a reset.
  void OnControl(websocket::frame_type kind) {
    if (kind == websocket::frame_type::close && resetOnPeerClose) ResetNow();
  }

  // Sends what is queued, one at a time; instantiated in write_*.cpp.
  static asio::awaitable<void> writer(std::shared_ptr<SessionT> self);

  // Keeps the connection open, doing nothing, until CloseNow.
  asio::awaitable<void> HoldOpen() {
    hold.expires_at(asio::steady_timer::time_point::max());
    co_await hold.async_wait(as_tuple(use_awaitable));
  }

  // The next queued thing to do, taken off the queue; none once it is empty or closed, and
  // then the writer is no longer running.
  std::optional<Outgoing> nextToWrite() EXCLUDES(wmu) {
    MutexLock l(wmu);
    if (queue.empty() || closed) {
      writing = false;
      return std::nullopt;
    }
    Outgoing o = std::move(queue.front());
    queue.pop_front();
    return o;
  }
  void dropQueued() EXCLUDES(wmu) {
    MutexLock l(wmu);
    queue.clear();
  }

  websocket::stream<Stream> ws;
  asio::steady_timer hold;        // a stalled or silent session waits on it
  bool resetOnPeerClose = false;  // a scripted close ends with a reset; io_context thread

 private:
  // Hands `o` to the io_context thread, after everything posted before it.
  void postToWriter(Outgoing o) REQUIRES(wmu) {
    posted++;
    asio::post(hold.get_executor(), [self = this->shared_from_this(), o = std::move(o)]() mutable {
      self->push(std::move(o));
    });
  }

  // io_context thread: queues `o`, which was posted, and starts the writer.
  void push(Outgoing o) EXCLUDES(wmu) {
    {
      MutexLock l(wmu);
      posted--;
      if (closed) return;
      queue.push_back(std::move(o));
      if (writing) return;
      writing = true;
    }
    asio::co_spawn(hold.get_executor(), writer(this->shared_from_this()),
                   [](std::exception_ptr) {});
  }
  void closeDirect() REQUIRES(wmu) {
    if (directFd >= 0) ::close(directFd);
    directFd = -1;
  }

  // The writing side, shared by the io_context thread and the threads that Send.
  zelk::Mutex wmu;
  std::deque<Outgoing> queue GUARDED_BY(wmu);
  bool writing GUARDED_BY(wmu) = false;  // the writer coroutine runs
  bool closed GUARDED_BY(wmu) = false;
  int posted GUARDED_BY(wmu) = 0;     // Sends on their way to the io_context thread
  int directFd GUARDED_BY(wmu) = -1;  // the socket's second descriptor, plain TCP only
};

template <class Stream>
asio::awaitable<void> SessionT<Stream>::writer(std::shared_ptr<SessionT> self) {
  while (std::optional<Outgoing> next = self->nextToWrite()) {
    Outgoing& o = *next;
    switch (o.kind) {
      case Outgoing::kText:
      case Outgoing::kBinary: {
        self->ws.text(o.kind == Outgoing::kText);
        auto [ec, n] = co_await self->ws.async_write(asio::buffer(o.data), as_tuple(use_awaitable));
        if (ec) self->dropQueued();
        break;
      }
      case Outgoing::kClose: {
        self->StopDirect();  // nothing may follow the close frame
        if (o.end != CloseEnd::kHandshake) {
          // Past Beast: it would wait for the computer's answer before ending TCP.
          std::string f = closeFrame(o.code, o.data);
          self->resetOnPeerClose = o.end == CloseEnd::kReset;
          [[maybe_unused]] auto [ec, n] = co_await asio::async_write(
              self->ws.next_layer(), asio::buffer(f), as_tuple(use_awaitable));
          if (o.end == CloseEnd::kCutTcp || ec) self->CloseNow();
          self->dropQueued();
          break;
        }
        websocket::close_reason cr;
        cr.code = static_cast<uint16_t>(o.code);
        cr.reason = o.data;
        [[maybe_unused]] auto [ec] = co_await self->ws.async_close(cr, as_tuple(use_awaitable));
        self->dropQueued();
        break;
      }
      case Outgoing::kDrop:
        self->CloseNow();
        break;
      case Outgoing::kRaw: {
        auto [ec, n] = co_await asio::async_write(self->ws.next_layer(), asio::buffer(o.data),
                                                  as_tuple(use_awaitable));
        if (ec) self->dropQueued();
        break;
      }
      case Outgoing::kCutFrame: {
        std::string f = halfFrame(o.bytes);
        [[maybe_unused]] auto [ec, n] = co_await asio::async_write(
            self->ws.next_layer(), asio::buffer(f), as_tuple(use_awaitable));
        self->CloseNow();
        break;
      }
    }
  }
}

extern template asio::awaitable<void> SessionT<beast::tcp_stream>::writer(
    std::shared_ptr<SessionT<beast::tcp_stream>>);
extern template asio::awaitable<void> SessionT<TlsStream>::writer(
    std::shared_ptr<SessionT<TlsStream>>);

}  // namespace devpanel
