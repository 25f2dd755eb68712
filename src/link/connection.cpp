// One connection's life: dial, greeting, pinger, reader loop and the dispatch of each message.
#include "link/link.h"

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/cleanup.h"
#include "base/version.h"
#include "link/request_runner.h"
#include "platform/allocator.h"
#include "protocol/error_text.h"
#include "protocol/errors.h"
#include "protocol/panel_url.h"
#include "protocol/user_agent.h"

namespace zelk {

namespace {

constexpr uint64_t kReadLimit = 64ull << 20;  // largest incoming message

// The send function of one connection. Request tasks may still hold it after the connection
// ended; their writes then fail on the closed socket. The socket keeps one write in flight.
SendFn sendFunction(std::shared_ptr<WsConn> socket, Duration writeLimit) {
  return [socket = std::move(socket), writeLimit](const Json& msg) -> Result<void> {
    std::optional<JsonPieces> text;
    try {
      text.emplace(msg);  // a chunk's text goes out from the reply itself, uncopied
    } catch (const std::exception& e) {
      return Fail(std::string("сообщение не кодируется в JSON: ") + e.what());
    }
    return socket->Write(text->pieces(), writeLimit);
  };
}

// Pings every `every` until readerCtx ends. A ping that cannot be sent closes the socket,
// which ends the reader and so the connection.
std::thread startPinger(ContextPtr readerCtx, SendFn send, std::shared_ptr<WsConn> socket,
                        Duration every) {
  return std::thread([readerCtx = std::move(readerCtx), send = std::move(send),
                      socket = std::move(socket), every] {
    while (!readerCtx->Sleep(every)) {
      if (!send(Json{{"t", "ping"}})) {
        socket->Close();
        return;
      }
    }
  });
}

// Why the panel's side ended: its close code decides, else the read error.
Error closedBecause(const WsConn& ws, const Error& readError) {
  const int code = ws.CloseCode();
  if (code == 4401) return errUnlinked;
  if (code == 4409) return Error("панель закрыла соединение: " + ws.CloseReason());
  return shortErr(readError);
}

}  // namespace

std::optional<Error> Link::session(const ContextPtr& ctx) {
  const std::string token = cfg_.Token();
  if (token.empty()) return errUnlinked;
  Result<std::unique_ptr<WsConn>> dialed = dial(ctx, token);
  if (!dialed) return dialed.error();
  std::shared_ptr<WsConn> socket = std::move(*dialed);

  // Requests run under the reader's context, so the end of the connection cancels them.
  ContextPtr readerCtx = Context::WithCancel(ctx);
  // Reads take no context: the end of ctx closes the socket, which ends a read or a write.
  const uint64_t closeOnDone = ctx->OnDone([socket] { socket->Close(); });
  auto runner = std::make_shared<requestRunner>(tasks_);
  std::thread pinger;
  // On every way out: its requests and pinger stop, others lose its send function, the
  // socket closes.
  Cleanup ended([&] {
    readerCtx->Cancel();
    runner->Close();
    publish(nullptr);
    socket->Close();
    ctx->Unwatch(closeOnDone);
    if (pinger.joinable()) pinger.join();
  });

  socket->SetReadLimit(kReadLimit);
  const SendFn send = sendFunction(socket, timings_.writeLimit);
  if (auto greeted = greet(send); !greeted) return greeted.error();
  pinger = startPinger(readerCtx, send, socket, timings_.ping);
  return readUntilEnd(*socket, readerCtx, send, *runner);
}

Result<std::unique_ptr<WsConn>> Link::dial(const ContextPtr& ctx, const std::string& token) {
  const Headers headers = {{"Authorization", "Bearer " + token}, {"User-Agent", pcAgent()}};
  auto dialed = WsDial(transport_, ctx, wsURL(cfg_.Server()), headers, timings_.handshake);
  if (dialed) return std::move(*dialed);
  const WsDialFailure& f = dialed.error();
  if (f.httpStatus == 401 || f.httpStatus == 403) return Fail(errUnlinked);
  return Fail(shortErr(f.error.WithText(redact(f.error.Text(), {token}))));
}

Result<void> Link::greet(const SendFn& send) {
  if (auto sent = send(Hello()); !sent) return Fail(shortErr(sent.error()));
  publish(send);
  return {};
}

std::optional<Error> Link::readUntilEnd(WsConn& ws, const ContextPtr& readerCtx, const SendFn& send,
                                        requestRunner& runner) {
  for (;;) {
    Result<std::string> text = ws.Read();
    if (!text && !text.error().Is(errBinaryMessage)) return closedBecause(ws, text.error());
    const bool large = text && text->size() >= kLargeBlock;
    // The link carries text only: a binary message is malformed, whatever it holds. The text
    // goes as soon as it is decoded; then what a large one took returns to the system.
    Result<request> r = text ? decodeRequest(std::exchange(*text, std::string()))
                             : Result<request>(Fail(text.error()));
    if (large) releaseFreeMemory();
    if (!r) {
      journal_.Add("ПК", "непонятное сообщение панели", shortErr(r.error()).Text());
      continue;
    }
    if (std::optional<Error> end = dispatch(std::move(*r), readerCtx, send, runner)) return end;
  }
}

std::optional<Error> Link::dispatch(request r, const ContextPtr& readerCtx, const SendFn& send,
                                    requestRunner& runner) {
  if (r.T == "req") {
    // The one look-up of the request's operation; the entry lives as long as the program.
    const OpEntry* op = findOp(r.Op);
    // A quick request is answered here, sparing it the hand-off to a task, but only while no
    // other reply is in the making, so the reader never waits behind another's write.
    if (handler_.InFlight() == 0 && ops_.Quick(op)) {
      handler_.Handle(readerCtx, r, op, send);
      return std::nullopt;
    }
    // Shared so that a job the runner refuses leaves the request here to answer.
    auto req = std::make_shared<const request>(std::move(r));
    if (!runner.Run(
            op, [this, readerCtx, send, op, req] { handler_.Handle(readerCtx, *req, op, send); })) {
      RequestHandler::Busy(*req, send);
    }
  } else if (r.T == "access") {
    if (r.On && *r.On != cfg_.Access()) host_.AccessFromPanel(*r.On, r.Who);
  } else if (r.T == "latest") {
    host_.Offered(r.Latest.value_or(Latest{}));
  } else if (r.T == "notify") {
    // A notice that finds the queue full is dropped: the panel sends it again if it matters.
    (void)runner.Notify([this, n = noticeOf(r)] { host_.Notify(n); });
  } else if (r.T == "revoked") {
    return errUnlinked;
  } else if (r.T == "welcome") {
    welcomed(r, send);
  }
  return std::nullopt;  // other types are for newer programs
}

void Link::welcomed(const request& r, const SendFn& send) {
  if (!r.Name.empty()) cfg_.SetName(r.Name);
  if (!r.PcID.empty()) cfg_.SetPcID(r.PcID);
  // A failed save loses nothing: every welcome brings the name and id again.
  (void)cfg_.Save();
  host_.ShowOnline(true, "");
  if (r.Latest) host_.Offered(*r.Latest);
  std::call_once(diagOnce_, [&] {
    if (std::string report = host_.DiagnosticReport(); !report.empty()) {
      // A report that cannot be sent goes with the connection: it is offered once a process.
      (void)send(Json{{"t", "diag"}, {"version", version}, {"text", report}});
    }
    host_.DiagnosticDone();
  });
}

}  // namespace zelk
