// The link endpoint over plain TCP: the coroutines of serve.h for that stream.
#include "server/serve.h"

namespace devpanel {

template asio::awaitable<void> Server::runLink(beast::tcp_stream, http::request<http::string_body>,
                                               uint64_t);

}  // namespace devpanel
