// The WebSocket side of the transport: one io_context and thread per connection. Read and
// Write hand their operation to that thread and wait for it; Close closes the socket there,
// which ends whatever is pending at once.
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <exception>
#include <future>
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

std::string describeClose(const websocket::close_reason& cr) {
  std::string t = "websocket: close " + std::to_string(cr.code);
  if (!cr.reason.empty()) t += " " + std::string(cr.reason.c_str());
  return t;
}

template <class Ws>
class WsConnImpl final : public WsConn {
 public:
  WsConnImpl(TransportImpl& t) : guard_(asio::make_work_guard(ioc_)), ws_(makeWs(t)) {
    ws_.read_message_max(kDefaultReadLimit);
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
    guard_.reset();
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
    if (closed_) return Fail("websocket: соединение закрыто");
    auto done = std::make_shared<std::promise<Result<std::string>>>();
    auto fut = done->get_future();
    asio::post(ioc_, [this, done] {
      if (closedOnThread_) {
        done->set_value(Fail("websocket: соединение закрыто"));
        return;
      }
      ws_.async_read(rbuf_, [this, done](boost::system::error_code ec, size_t) {
        if (ec) {
          if (ec == websocket::error::closed) {
            auto cr = ws_.reason();
            {
              MutexLock l(mu_);
              closeCode_ = cr.code;
              closeReason_ = std::string(cr.reason.c_str());
            }
            done->set_value(Fail(describeClose(cr)));
          } else if (closedOnThread_ && ec == asio::error::operation_aborted) {
            done->set_value(Fail("websocket: соединение закрыто"));
          } else {
            done->set_value(Fail(netError("websocket", ec)));
          }
          return;
        }
        std::string msg = beast::buffers_to_string(rbuf_.data());
        rbuf_.consume(rbuf_.size());
        // Large buffers are not kept for the life of the connection.
        if (rbuf_.capacity() > (1u << 20)) rbuf_ = beast::flat_buffer();
        done->set_value(std::move(msg));
      });
    });
    return fut.get();
  }

  Result<void> Write(std::string_view text, Duration limit) override {
    if (closed_) return Fail("websocket: соединение закрыто");
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto fut = done->get_future();
    asio::post(ioc_, [this, done, text, limit] {
      if (closedOnThread_) {
        done->set_value(Fail("websocket: соединение закрыто"));
        return;
      }
      // A write past its limit leaves the stream mid-frame: the connection is given up.
      auto timer = std::make_shared<asio::steady_timer>(ioc_);
      auto timedOut = std::make_shared<bool>(false);
      timer->expires_after(limit);
      timer->async_wait([this, timedOut](boost::system::error_code ec) {
        if (ec) return;
        *timedOut = true;
        closeOnThread();
      });
      ws_.text(true);
      ws_.async_write(asio::buffer(text.data(), text.size()),
                      [this, done, timer, timedOut](boost::system::error_code ec, size_t) {
                        timer->cancel();
                        if (*timedOut) {
                          done->set_value(Fail("websocket: время записи истекло"));
                        } else if (ec && closedOnThread_) {
                          done->set_value(Fail("websocket: соединение закрыто"));
                        } else if (ec) {
                          done->set_value(Fail(netError("websocket", ec)));
                        } else {
                          done->set_value(Result<void>{});
                        }
                      });
    });
    return fut.get();
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    asio::post(ioc_, [this] { closeOnThread(); });
  }

  void SetReadLimit(uint64_t bytes) override {
    std::promise<void> done;
    asio::post(ioc_, [&] {
      ws_.read_message_max(bytes);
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

  void closeOnThread() {
    closedOnThread_ = true;
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  asio::io_context ioc_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  Ws ws_;
  beast::flat_buffer rbuf_;      // the connection's thread only
  bool closedOnThread_ = false;  // the connection's thread only
  std::atomic<bool> closed_{false};
  mutable Mutex mu_;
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
