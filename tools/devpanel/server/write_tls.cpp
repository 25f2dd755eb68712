// A link session's writing side over TLS.
#include "server/session.h"

namespace devpanel {

template asio::awaitable<void> SessionT<TlsStream>::writer(std::shared_ptr<SessionT<TlsStream>>);

}  // namespace devpanel
