// HTTP over plain TCP: the coroutines of devpanel_serve.h for that stream.
#include "devpanel_serve.h"

namespace devpanel {

template asio::awaitable<void> PanelImpl::serveConn(beast::tcp_stream, uint64_t);

}  // namespace devpanel
