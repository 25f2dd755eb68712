// The WebSocket side of the transport: one io_context per connection and no thread of its
// own. Its handlers run on a strand, on the threads that wait for the connection: Read,
// Write, Close and the dial post their step to the strand and then run the io_context
// themselves until their step is done, unless another waiting thread runs it already (one at
// a time blocks in it; see await). So a message read reaches the reader without a hand-off,
// and a write the socket takes at once goes out from the writer's own thread. Writes from
// any number of callers wait in one queue and go out one at a time, each message as one
// frame; Close closes the socket, which ends whatever is pending at once.
#include "net/beast_config.h"

#include <algorithm>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "net/dial.h"
#include "net/transport.h"

namespace zelk {

const Error& errBinaryMessage =
    *new Error(Error::Sentinel("websocket: двоичное сообщение вместо текстового"));

using namespace netdetail;
namespace websocket = beast::websocket;
using asio::as_tuple;
using asio::use_awaitable;

namespace {

constexpr uint64_t kDefaultReadLimit = 64ull << 20;
constexpr uint64_t kMaxReadLimit = 1ull << 62;  // keeps the limit's arithmetic in range
constexpr size_t kMaxPiece = 16u << 20;         // read at most this much per step
constexpr size_t kSmallWriteBuffer = 64u << 10;
constexpr size_t kLargeWriteBuffer = 1u << 20;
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
  explicit WsConnImpl(TransportImpl& t)
      : work_(asio::make_work_guard(ioc_)), strand_(asio::make_strand(ioc_)), ws_(makeWs(t)) {
    ws_.read_message_max(0);  // readSome keeps the limit
    ws_.auto_fragment(false);
  }

  // Nobody waits on the connection any more: close it; what is still queued (a timer of a
  // closing handshake, say) is dropped with the io_context.
  ~WsConnImpl() override {
    Close();
    work_.reset();
    ioc_.stop();
  }

  // The opening: TCP (maybe through a proxy), TLS, the upgrade. On the strand.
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

  using Strand = asio::strand<asio::io_context::executor_type>;
  const Strand& strand() const { return strand_; }

  // One step of a waiting thread: `done` is set once, by a handler, under driveMu_.
  struct Step {
    bool done = false;
  };

  // Runs the connection's handlers on this thread until `step` is done. While another
  // waiting thread runs them (the driver, blocked in the io_context), this one only waits;
  // when the driver is done with its own step it hands the running over, so a waiting step
  // always has a thread that runs the io_context. Not from inside a handler.
  void await(Step& step) EXCLUDES(driveMu_) {
    MutexLock l(driveMu_);
    while (!step.done) {
      if (driving_) {
        driveCv_.Wait(driveMu_);
        continue;
      }
      driving_ = true;
      driverStep_ = &step;
      driverThread_ = std::this_thread::get_id();
      while (!step.done) {
        driveMu_.Unlock();
        runOne();
        driveMu_.Lock();
        driverWake_ = false;
      }
      driving_ = false;
      driverStep_ = nullptr;
      driveCv_.SignalAll();
    }
  }

  // From a handler: `step` is done; its thread may go on. When a writer's poll (not the
  // driver) finishes the driver's own step, the driver may be asleep in the io_context with
  // nothing left to run: the writer wakes it once its poll is over (wakeDriver).
  void finish(Step& step) EXCLUDES(driveMu_) {
    {
      MutexLock l(driveMu_);
      step.done = true;
      if (&step == driverStep_ && driverThread_ != std::this_thread::get_id()) driverWake_ = true;
    }
    driveCv_.SignalAll();
  }

  // After a poll: a handler for the driver to run, when the poll finished the driver's step.
  // Only the driver runs handlers once the poll is over, unless another writer polls and takes
  // it; that one then posts the next.
  void wakeDriver() EXCLUDES(driveMu_) {
    bool wake;
    {
      MutexLock l(driveMu_);
      wake = driverWake_;
    }
    if (wake) asio::post(ioc_, [] {});
  }

  Result<std::string> Read() override {
    if (closeCalled_) return Fail(kClosedText);
    ReadStep r;
    asio::post(strand_, [this, &r] {
      if (socketClosed_) {
        r.result = Fail(kClosedText);
        return finish(r);
      }
      readSome(r);
    });
    await(r);
    return std::move(r.result);
  }

  using WsConn::Write;
  Result<void> Write(std::span<const std::string_view> pieces, Duration limit) override {
    if (closeCalled_) return Fail(kClosedText);
    auto w = std::make_shared<QueuedWrite>(pieces, strand_);
    // The limit counts from the call, so a message also times out waiting for its turn.
    w->deadline.expires_after(limit);
    asio::post(strand_, [this, w] { enqueueWrite(w); });
    // Whoever runs the io_context now would take the write too; running the ready handlers
    // here as well lets the socket take it from this thread without waiting for that one.
    poll();
    wakeDriver();
    await(*w);
    return std::move(w->result);
  }

  void Close() override {
    if (closeCalled_.exchange(true)) return;
    asio::post(strand_, [this] {
      closeSocket();
      finish(closed_);
    });
    if (!ioc_.get_executor().running_in_this_thread()) await(closed_);
  }

  void SetReadLimit(uint64_t bytes) override { readLimit_ = std::min(bytes, kMaxReadLimit); }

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
      return Ws(strand_, t.tls());
    } else {
      (void)t;
      return Ws(strand_);
    }
  }

  // Runs one handler (or waits for one); a handler that threw does not end the connection.
  void runOne() {
    try {
      ioc_.run_one();
    } catch (...) {
    }
  }
  void poll() {
    try {
      ioc_.poll();
    } catch (...) {
    }
  }

  struct ReadStep : Step {
    Result<std::string> result = Fail(kClosedText);
  };

  // One caller's message, from its Write until its answer. The caller waits for the step,
  // so the text it points to stays alive until then; a message whose frame has begun is
  // answered only when its write has ended.
  struct QueuedWrite : Step {
    QueuedWrite(std::span<const std::string_view> pieces, const Strand& strand) : deadline(strand) {
      for (std::string_view p : pieces) {
        if (!p.empty()) text.emplace_back(p.data(), p.size());
        size += p.size();
      }
    }
    std::vector<asio::const_buffer> text;
    size_t size = 0;
    asio::steady_timer deadline;
    Result<void> result;
    bool started = false;   // its frame has begun to go out
    bool timedOut = false;  // the deadline passed while it went out
    bool answered = false;  // `result` is set
  };
  using WritePtr = std::shared_ptr<QueuedWrite>;

  // From here to the fields: on the strand.

  // Reads a message piece by piece and counts it against the limit itself: Beast's own limit
  // would start a closing handshake and wait for the peer, where an oversize message should
  // end the connection at once.
  void readSome(ReadStep& r) {
    const uint64_t limit = readLimit_;
    const uint64_t room = limit - readBuf_.size() + 1;  // one byte past the limit tells
    const size_t want = static_cast<size_t>(std::min<uint64_t>(room, kMaxPiece));
    ws_.async_read_some(readBuf_, want, [this, &r, limit](boost::system::error_code ec, size_t) {
      if (ec) {
        r.result = Fail(readFailure(ec));
        return finish(r);
      }
      if (readBuf_.size() > limit) {
        closeSocket();
        readBuf_ = beast::flat_buffer();
        r.result = Fail("websocket: сообщение больше " + std::to_string(limit) + " байт");
        return finish(r);
      }
      if (!ws_.is_message_done()) return readSome(r);
      if (ws_.got_binary()) {
        r.result = Fail(errBinaryMessage);
      } else {
        r.result = beast::buffers_to_string(readBuf_.data());
      }
      readBuf_.consume(readBuf_.size());
      // Large buffers are not kept for the life of the connection.
      if (readBuf_.capacity() > (1u << 20)) readBuf_ = beast::flat_buffer();
      finish(r);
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

  void answer(QueuedWrite& w, Result<void> r) {
    if (w.answered) return;
    w.answered = true;
    w.deadline.cancel();
    w.result = std::move(r);
    finish(w);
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
    // Client frames are masked through this buffer, a copy and a system call per fill: a
    // large one for large messages, a small one at rest.
    ws_.write_buffer_bytes(w->size > kSmallWriteBuffer ? kLargeWriteBuffer : kSmallWriteBuffer);
    ws_.async_write(w->text, [this, w](boost::system::error_code ec, size_t) {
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

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  Strand strand_;
  Ws ws_;
  // The strand only.
  beast::flat_buffer readBuf_;
  bool socketClosed_ = false;          // by Close, or by a write past its limit
  std::deque<WritePtr> writeQueue_;    // waiting for their turn, oldest first
  bool writing_ = false;               // a frame is going out
  std::optional<Error> writeFailure_;  // the error that broke the stream for writing
  // Any thread.
  std::atomic<uint64_t> readLimit_{kDefaultReadLimit};
  std::atomic<bool> closeCalled_{false};
  Step closed_;       // Close has closed the socket
  mutable Mutex mu_;  // the close frame from the peer
  int closeCode_ GUARDED_BY(mu_) = 0;
  std::string closeReason_ GUARDED_BY(mu_);
  // Which waiting thread runs the io_context (await).
  Mutex driveMu_;
  CondVar driveCv_;  // a step is done, or the running is handed over
  bool driving_ GUARDED_BY(driveMu_) = false;
  Step* driverStep_ GUARDED_BY(driveMu_) = nullptr;  // the driver's own step
  std::thread::id driverThread_ GUARDED_BY(driveMu_);
  bool driverWake_ GUARDED_BY(driveMu_) = false;  // its step was finished by a poll
};

template <class Ws>
std::expected<std::unique_ptr<WsConn>, WsDialFailure> dialWith(TransportImpl& t,
                                                               const ContextPtr& ctx,
                                                               const Target& tg,
                                                               const Headers& headers,
                                                               Duration limit) {
  using Conn = WsConnImpl<Ws>;
  auto conn = std::make_unique<Conn>(t);
  Aborter ab;  // touched on the strand only, while the dial runs
  std::expected<void, WsDialFailure> result;
  typename Conn::Step dialed;
  {
    Watchdog dog(conn->strand(), ab, ctx, limit);
    asio::co_spawn(conn->strand(), conn->dial(t, tg, headers, ab),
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
                       result = std::unexpected(WsDialFailure{Error(what), 0});
                     } else {
                       result = std::move(r);
                     }
                     conn->finish(dialed);
                   });
    conn->await(dialed);
    if (!result) return std::unexpected(std::move(result.error()));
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
