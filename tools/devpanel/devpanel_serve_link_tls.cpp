// The link endpoint over TLS: the coroutines of devpanel_serve.h for that stream.
#include "devpanel_serve.h"

namespace devpanel {

template asio::awaitable<void> PanelImpl::runLink(TlsStream, http::request<http::string_body>,
                                                  uint64_t);

}  // namespace devpanel
