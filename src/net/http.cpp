#include "net/transport.h"

#include "net/beast_config.h"

#include <boost/beast/http.hpp>
#include <exception>
#include <limits>
#include <string>

#include "net/dial.h"

namespace zelk {

using namespace netdetail;
namespace http = beast::http;
using asio::as_tuple;
using asio::use_awaitable;

std::unique_ptr<Transport> NewTransport(bool insecure) {
  return std::make_unique<TransportImpl>(insecure);
}

namespace {

constexpr size_t kPiece = 64 * 1024;

Error tooLong(size_t maxBody) { return Error("ответ больше " + std::to_string(maxBody) + " байт"); }

struct Exchange {
  TransportImpl& t;
  const HttpRequest& req;
  const Target& tg;
  const StatusHook& onStatus;
  const BodySink& sink;
  Aborter& ab;
};

// Sends the request and reads the answer on an open stream.
template <class Stream>
asio::awaitable<Result<HttpResponse>> talk(Stream& s, Exchange& x, bool absoluteForm,
                                           const std::string& proxyAuth) {
  auto verb = http::string_to_verb(x.req.method);
  http::request<http::string_body> rq;
  if (verb == http::verb::unknown) {
    rq.method_string(x.req.method);
  } else {
    rq.method(verb);
  }
  rq.version(11);
  rq.target(absoluteForm ? x.tg.absolute : x.tg.target);
  rq.set(http::field::host, x.tg.hostHeader);
  for (const auto& [k, v] : x.req.headers) rq.insert(k, v);
  if (!proxyAuth.empty()) rq.set(http::field::proxy_authorization, proxyAuth);
  rq.body() = x.req.body;
  rq.prepare_payload();

  auto [ec, n] = co_await http::async_write(s, rq, as_tuple(use_awaitable));
  if (x.ab.why) co_return Fail(*x.ab.why);
  if (ec) co_return Fail(netError("write", ec));

  // A buffer left at its default size reads the body 512 bytes per system call.
  beast::flat_buffer buf;
  buf.reserve(kPiece);
  http::response_parser<http::buffer_body> p;
  p.body_limit(std::numeric_limits<std::uint64_t>::max());
  if (rq.method() == http::verb::head) p.skip(true);
  auto [ec2, n2] = co_await http::async_read_header(s, buf, p, as_tuple(use_awaitable));
  if (x.ab.why) co_return Fail(*x.ab.why);
  if (ec2) co_return Fail(netError("read", ec2));

  HttpResponse resp;
  resp.status = p.get().result_int();
  if (x.onStatus) {
    auto r = x.onStatus(resp.status);
    if (!r) co_return Fail(r.error());
  }
  const auto announced = p.content_length();  // none for a chunked body
  if (!x.sink && !p.is_done() && announced && *announced > x.req.maxBody) {
    co_return Fail(tooLong(x.req.maxBody));
  }
  std::unique_ptr<char[]> piece(new char[kPiece]);
  while (!p.is_done()) {
    p.get().body().data = piece.get();
    p.get().body().size = kPiece;
    auto [ec3, n3] = co_await http::async_read(s, buf, p, as_tuple(use_awaitable));
    if (x.ab.why) co_return Fail(*x.ab.why);
    if (ec3 == http::error::need_buffer) ec3 = {};
    if (ec3 == http::error::partial_message) co_return Fail("ответ оборвался на середине");
    if (ec3) co_return Fail(netError("read", ec3));
    size_t got = kPiece - p.get().body().size;
    if (got == 0) continue;
    std::string_view data(piece.get(), got);
    if (x.sink) {
      auto r = x.sink(data);
      if (!r) co_return Fail(r.error());
    } else {
      if (data.size() > x.req.maxBody - resp.body.size()) co_return Fail(tooLong(x.req.maxBody));
      resp.body.append(data);
    }
  }
  co_return resp;
}

asio::awaitable<Result<HttpResponse>> exchange(Exchange x) {
  auto exec = co_await asio::this_coro::executor;
  std::string proxyAuth;
  bool viaProxy = false;
  Result<HttpResponse> out;
  if (x.tg.tls) {
    beast::ssl_stream<beast::tcp_stream> s(exec, x.t.tls());
    auto r =
        co_await openTcp(x.t, beast::get_lowest_layer(s), x.tg, false, x.ab, &proxyAuth, &viaProxy);
    if (r) r = co_await tlsHandshake(x.t, s, x.tg, x.ab);
    if (r) {
      out = co_await talk(s, x, false, "");
    } else {
      out = Fail(r.error());
    }
    x.ab.closer = nullptr;
  } else {
    beast::tcp_stream s(exec);
    auto r = co_await openTcp(x.t, s, x.tg, false, x.ab, &proxyAuth, &viaProxy);
    if (r) {
      out = co_await talk(s, x, viaProxy, proxyAuth);
    } else {
      out = Fail(r.error());
    }
    x.ab.closer = nullptr;
  }
  co_return out;
}

}  // namespace

Result<HttpResponse> HttpDo(Transport& t, const ContextPtr& ctx, const HttpRequest& req,
                            Duration limit, const StatusHook& onStatus, const BodySink& sink) {
  auto tg = parseTarget(req.url, false);
  if (!tg) return Fail(tg.error());
  if (ctx->Done()) return Fail(ctx->Err().value_or(errCanceled));
  auto& impl = static_cast<TransportImpl&>(t);
  asio::io_context ioc(1);
  Aborter ab;
  Result<HttpResponse> out = Fail("нет ответа");
  {
    Watchdog dog(ioc.get_executor(), ab, ctx, limit);
    asio::co_spawn(ioc, exchange(Exchange{impl, req, *tg, onStatus, sink, ab}),
                   [&](std::exception_ptr e, Result<HttpResponse> r) {
                     ab.closer = nullptr;
                     if (e) {
                       try {
                         std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                         out = Fail(std::string("http: ") + ex.what());
                       } catch (...) {
                         out = Fail("http: сбой");
                       }
                     } else {
                       out = std::move(r);
                     }
                   });
    try {
      ioc.run();
    } catch (const std::exception& ex) {
      out = Fail(std::string("http: ") + ex.what());
    }
  }
  return out;
}

}  // namespace zelk
