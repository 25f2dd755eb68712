// A link session's writing side over TLS: the coroutines of devpanel_serve.h for that stream.
#include "devpanel_serve.h"

namespace devpanel {

template asio::awaitable<void> SessionT<TlsStream>::writer(std::shared_ptr<SessionT<TlsStream>>);

}  // namespace devpanel
