// HTTP over TLS: the coroutines of devpanel_serve.h for that stream.
#include "devpanel_serve.h"

namespace devpanel {

template asio::awaitable<void> PanelImpl::serveConn(TlsStream, uint64_t);

}  // namespace devpanel
