// The link endpoint over TLS: the coroutines of serve.h for that stream.
#include "server/serve.h"

namespace devpanel {

template asio::awaitable<void> Server::runLink(TlsStream, http::request<http::string_body>,
                                               uint64_t);

}  // namespace devpanel
