// HTTP over plain TCP: the coroutines of serve.h for that stream.
#include "server/serve.h"

namespace devpanel {

template asio::awaitable<void> Server::serveConn(beast::tcp_stream, uint64_t);

}  // namespace devpanel
