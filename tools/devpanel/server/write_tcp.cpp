// A link session's writing side over plain TCP.
#include "server/session.h"

namespace devpanel {

template asio::awaitable<void> SessionT<beast::tcp_stream>::writer(
    std::shared_ptr<SessionT<beast::tcp_stream>>);

}  // namespace devpanel
