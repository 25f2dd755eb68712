// HTTP over TLS: the coroutines of serve.h for that stream.
#include "server/serve.h"

namespace devpanel {

template asio::awaitable<void> Server::serveConn(TlsStream, uint64_t);

}  // namespace devpanel
