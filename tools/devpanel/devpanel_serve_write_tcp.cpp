// A link session's writing side over plain TCP: the coroutines of devpanel_serve.h for that stream.
#include "devpanel_serve.h"

namespace devpanel {

template asio::awaitable<void> SessionT<beast::tcp_stream>::writer(
    std::shared_ptr<SessionT<beast::tcp_stream>>);

}  // namespace devpanel
