// Placeholder until the transport lands: every exchange fails.
#include "net.h"

namespace zelk {

// Ignores the flag and gives the caller a default-made Transport of its own.
std::unique_ptr<Transport> NewTransport(bool) { return std::make_unique<Transport>(); }

// Reads none of its arguments, so neither the status hook nor the body sink is called.
Result<HttpResponse> HttpDo(Transport&, const ContextPtr&, const HttpRequest&, Duration,
                            const StatusHook&, const BodySink&) {
  return Fail("нет транспорта");
}

// Fails through the error side of the expected, so no WsConn is made.
std::expected<std::unique_ptr<WsConn>, WsDialFailure> WsDial(Transport&, const ContextPtr&,
                                                             const std::string&, const Headers&,
                                                             Duration) {
  return std::unexpected(WsDialFailure{Error("нет транспорта"), 0});
}

}  // namespace zelk
