// The link endpoint over plain TCP: the coroutines of devpanel_serve.h for that stream.
#include "devpanel_serve.h"

namespace devpanel {

template asio::awaitable<void> PanelImpl::runLink(beast::tcp_stream,
                                                  http::request<http::string_body>, uint64_t);

}  // namespace devpanel
