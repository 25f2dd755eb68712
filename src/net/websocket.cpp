// The WebSocket side of the transport: one io_context and thread per connection. Read and
// Write hand their operation to that thread and wait for it. Writes from any number of
// callers wait in one queue there and go out one at a time, each message as one frame;
// Close closes the socket there, which ends whatever is pending at once.
#include <algorithm>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "base/thread_annotations.h"
#include "net/dial.h"
#include "net/transport.h"

namespace zelk {

using namespace netdetail;
namespace websocket = beast::websocket;
using asio::as_tuple;
using asio::use_awaitable;

namespace {

constexpr uint64_t kDefaultReadLimit = 64ull << 20;
constexpr uint64_t kMaxReadLimit = 1ull << 62;  // keeps the limit's arithmetic in range
constexpr size_t kMaxPiece = 16u << 20;         // read at most this much per step
constexpr char kClosedText[] = "websocket: соединение закрыто";
constexpr char kWriteTimeoutText[] = "websocket: время записи истекло";

std::string describeClose(const websocket::close_reason& cr) {
  std::string t = "websocket: close " + std::to_string(cr.code);
  if (!cr.reason.empty()) t += " " + std::string(cr.reason.c_str());
  return t;
}

template <class Ws>
class WsConnImpl final : public WsConn {
 public:
  explicit WsConnImpl(TransportImpl& t) : work_(asio::make_work_guard(ioc_)), ws_(makeWs(t)) {
    ws_.read_message_max(0);  // readSome keeps the limit
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(256 << 10);
    thread_ = std::thread([this] {
      for (;;) {
        try {
          ioc_.run();
          return;
        } catch (...) {
          // A handler threw: keep serving the rest of the connection.
        }
      }
    });
  }

  // Nobody waits on the connection any more: close it, drop what is still queued (a timer
  // of a closing handshake, say) and end the thread.
  ~WsConnImpl() override {
    Close();
    asio::post(ioc_, [this] { ioc_.stop(); });
    work_.reset();
    thread_.join();
  }

  // The opening: TCP (maybe through a proxy), TLS, the upgrade. On the connection's thread.
  asio::awaitable<std::expected<void, WsDialFailure>> dial(TransportImpl& t, Target tg,
                                                           Headers headers, Aborter& ab) {
    auto& tcpS = beast::get_lowest_layer(ws_);
    std::string proxyAuth;
    bool viaProxy = false;
    auto fail = [&](Error e) { return std::unexpected(WsDialFailure{std::move(e), 0}); };
    auto r = co_await openTcp(t, tcpS, tg, true, ab, &proxyAuth, &viaProxy);
    if (!r) co_return fail(r.error());
    if constexpr (kTls) {
      r = co_await tlsHandshake(t, ws_.next_layer(), tg, ab);
      if (!r) co_return fail(r.error());
    }
    // The opening is bounded by the watchdog; Beast's own timer is only for the closing.
    websocket::stream_base::timeout to{};
    to.handshake_timeout = websocket::stream_base::none();
    to.idle_timeout = websocket::stream_base::none();
    to.keep_alive_pings = false;
    ws_.set_option(to);
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& rq) {
      for (const auto& [k, v] : headers) rq.set(k, v);
    }));
    websocket::response_type res;
    ab.closer = [this] { beast::get_lowest_layer(ws_).socket().close(); };
    auto [ec] =
        co_await ws_.async_handshake(res, tg.hostHeader, tg.target, as_tuple(use_awaitable));
    if (ab.why) co_return fail(*ab.why);
    if (ec == websocket::error::upgrade_declined) {
      int status = res.result_int();
      co_return std::unexpected(WsDialFailure{
          Error("websocket: bad handshake (HTTP " + std::to_string(status) + ")"), status});
    }
    if (ec) co_return fail(netError("websocket", ec));
    // The closing handshake, when the peer starts one, is bounded too.
    to.handshake_timeout = std::chrono::seconds(5);
    ws_.set_option(to);
    ws_.text(true);
    co_return std::expected<void, WsDialFailure>{};
  }

  asio::io_context& ioc() { return ioc_; }

  Result<std::string> Read() override {
    if (closeCalled_) return Fail(kClosedText);
    auto done = std::make_shared<std::promise<Result<std::string>>>();
    auto fut = done->get_future();
    asio::post(ioc_, [this, done] {
      if (socketClosed_) {
        done->set_value(Fail(kClosedText));
        return;
      }
      readSome(done);
    });
    return fut.get();
  }

  Result<void> Write(std::string_view text, Duration limit) override {
    if (closeCalled_) return Fail(kClosedText);
    auto w = std::make_shared<QueuedWrite>(text, ioc_);
    // The limit counts from the call, so a message also times out waiting for its turn.
    w->deadline.expires_after(limit);
    auto result = w->done.get_future();
    asio::post(ioc_, [this, w = std::move(w)] { enqueueWrite(w); });
    return result.get();
  }

  void Close() override {
    if (closeCalled_.exchange(true)) return;
    asio::post(ioc_, [this] { closeSocket(); });
  }

  void SetReadLimit(uint64_t bytes) override {
    std::promise<void> done;
    asio::post(ioc_, [&] {
      readLimit_ = std::min(bytes, kMaxReadLimit);
      done.set_value();
    });
    done.get_future().wait();
  }

  int CloseCode() const override {
    MutexLock l(mu_);
    return closeCode_;
  }
  std::string CloseReason() const override {
    MutexLock l(mu_);
    return closeReason_;
  }

 private:
  static constexpr bool kTls = !std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>;

  Ws makeWs(TransportImpl& t) {
    if constexpr (kTls) {
      return Ws(ioc_.get_executor(), t.tls());
    } else {
      (void)t;
      return Ws(ioc_.get_executor());
    }
  }

  // One caller's message, from its Write until its answer. The caller waits on `done`, so
  // the text it points to stays alive until then; a message whose frame has begun is
  // answered only when its write has ended.
  struct QueuedWrite {
    QueuedWrite(std::string_view t, asio::io_context& ioc) : text(t), deadline(ioc) {}
    std::string_view text;
    asio::steady_timer deadline;
    std::promise<Result<void>> done;
    bool started = false;   // its frame has begun to go out
    bool timedOut = false;  // the deadline passed while it went out
    bool answered = false;  // `done` is set
  };
  using WritePtr = std::shared_ptr<QueuedWrite>;

  // From here to the fields: on the connection's thread.

  using ReadDone = std::shared_ptr<std::promise<Result<std::string>>>;

  // Reads a message piece by piece and counts it against the limit itself: Beast's own limit
  // would start a closing handshake and wait for the peer, where an oversize message should
  // end the connection at once.
  void readSome(ReadDone done) {
    const uint64_t room = readLimit_ - readBuf_.size() + 1;  // one byte past the limit tells
    const size_t want = static_cast<size_t>(std::min<uint64_t>(room, kMaxPiece));
    ws_.async_read_some(readBuf_, want, [this, done](boost::system::error_code ec, size_t) {
      if (ec) return done->set_value(Fail(readFailure(ec)));
      if (readBuf_.size() > readLimit_) {
        closeSocket();
        readBuf_ = beast::flat_buffer();
        return done->set_value(
            Fail("websocket: сообщение больше " + std::to_string(readLimit_) + " байт"));
      }
      if (!ws_.is_message_done()) return readSome(done);
      std::string msg = beast::buffers_to_string(readBuf_.data());
      readBuf_.consume(readBuf_.size());
      // Large buffers are not kept for the life of the connection.
      if (readBuf_.capacity() > (1u << 20)) readBuf_ = beast::flat_buffer();
      done->set_value(std::move(msg));
    });
  }

  // The error of a failed read. A close frame from the peer decides it whatever became of
  // the closing handshake after it: many servers drop TCP right after their close frame.
  Error readFailure(boost::system::error_code ec) {
    readBuf_ = beast::flat_buffer();
    const websocket::close_reason& cr = ws_.reason();
    if (ec == websocket::error::closed || cr.code != websocket::close_code::none) {
      {
        MutexLock l(mu_);
        closeCode_ = cr.code;
        closeReason_ = std::string(cr.reason.c_str());
      }
      return Error(describeClose(cr));
    }
    if (socketClosed_ && ec == asio::error::operation_aborted) return Error(kClosedText);
    return netError("websocket", ec);
  }

  static void answer(QueuedWrite& w, Result<void> r) {
    if (w.answered) return;
    w.answered = true;
    w.deadline.cancel();
    w.done.set_value(std::move(r));
  }

  // Why no more writes can go out, or nullopt while they can.
  std::optional<Error> writeRefusal() const {
    if (socketClosed_) return Error(kClosedText);
    return writeFailure_;
  }

  void enqueueWrite(const WritePtr& w) {
    if (auto refused = writeRefusal()) return answer(*w, Fail(*refused));
    w->deadline.async_wait([this, w](boost::system::error_code ec) {
      if (!ec) onWriteDeadline(w);
    });
    writeQueue_.push_back(w);
    if (!writing_) writeNext();
  }

  void writeNext() {
    writing_ = !writeQueue_.empty();
    if (!writing_) return;
    WritePtr w = std::move(writeQueue_.front());
    writeQueue_.pop_front();
    w->started = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(w->text.data(), w->text.size()),
                    [this, w](boost::system::error_code ec, size_t) {
                      if (w->timedOut) {
                        answer(*w, Fail(kWriteTimeoutText));
                      } else if (ec) {
                        if (!writeRefusal()) breakWrites(netError("websocket", ec));
                        answer(*w, Fail(*writeRefusal()));
                      } else {
                        answer(*w, Result<void>{});
                      }
                      writeNext();
                    });
  }

  // A message still waiting gives up alone. One whose frame has begun leaves the stream
  // mid-frame: the connection is given up, which ends that write.
  void onWriteDeadline(const WritePtr& w) {
    if (w->answered) return;
    if (!w->started) {
      std::erase(writeQueue_, w);
      answer(*w, Fail(kWriteTimeoutText));
      return;
    }
    w->timedOut = true;
    closeSocket();
  }

  // After a failed write the stream cannot frame another message: every waiting and later
  // write fails with the same error.
  void breakWrites(Error why) {
    writeFailure_ = std::move(why);
    failQueuedWrites(*writeFailure_);
  }

  void failQueuedWrites(const Error& why) {
    std::deque<WritePtr> queued;
    queued.swap(writeQueue_);
    for (const auto& w : queued) answer(*w, Fail(why));
  }

  void closeSocket() {
    socketClosed_ = true;
    failQueuedWrites(Error(kClosedText));
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  asio::io_context ioc_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  Ws ws_;
  // The connection's thread only.
  beast::flat_buffer readBuf_;
  uint64_t readLimit_ = kDefaultReadLimit;
  bool socketClosed_ = false;          // by Close, or by a write past its limit
  std::deque<WritePtr> writeQueue_;    // waiting for their turn, oldest first
  bool writing_ = false;               // a frame is going out
  std::optional<Error> writeFailure_;  // the error that broke the stream for writing
  // Any thread.
  std::atomic<bool> closeCalled_{false};
  mutable Mutex mu_;  // the close frame from the peer
  int closeCode_ GUARDED_BY(mu_) = 0;
  std::string closeReason_ GUARDED_BY(mu_);
  std::thread thread_;
};

template <class Ws>
std::expected<std::unique_ptr<WsConn>, WsDialFailure> dialWith(TransportImpl& t,
                                                               const ContextPtr& ctx,
                                                               const Target& tg,
                                                               const Headers& headers,
                                                               Duration limit) {
  auto conn = std::make_unique<WsConnImpl<Ws>>(t);
  Aborter ab;  // touched on the connection's thread only, while the dial runs
  std::promise<std::expected<void, WsDialFailure>> done;
  {
    Watchdog dog(conn->ioc(), ab, ctx, limit);
    asio::co_spawn(conn->ioc(), conn->dial(t, tg, headers, ab),
                   [&](std::exception_ptr e, std::expected<void, WsDialFailure> r) {
                     ab.closer = nullptr;
                     if (e) {
                       std::string what = "websocket: сбой";
                       try {
                         std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                         what = std::string("websocket: ") + ex.what();
                       } catch (...) {
                       }
                       done.set_value(std::unexpected(WsDialFailure{Error(what), 0}));
                     } else {
                       done.set_value(std::move(r));
                     }
                   });
    auto r = done.get_future().get();
    if (!r) return std::unexpected(std::move(r.error()));
  }
  return conn;
}

}  // namespace

std::expected<std::unique_ptr<WsConn>, WsDialFailure> WsDial(Transport& t, const ContextPtr& ctx,
                                                             const std::string& url,
                                                             const Headers& headers,
                                                             Duration limit) {
  auto tg = parseTarget(url, true);
  if (!tg) return std::unexpected(WsDialFailure{tg.error(), 0});
  if (ctx->Done()) return std::unexpected(WsDialFailure{ctx->Err().value_or(errCanceled), 0});
  auto& impl = static_cast<TransportImpl&>(t);
  if (tg->tls) {
    return dialWith<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(impl, ctx, *tg,
                                                                             headers, limit);
  }
  return dialWith<websocket::stream<beast::tcp_stream>>(impl, ctx, *tg, headers, limit);
}

}  // namespace zelk
