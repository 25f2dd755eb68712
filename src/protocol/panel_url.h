// The panel's addresses: the stored form of a panel address, the address of a route of its
// pages and the WebSocket address of its link. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// The panel address without the "/" at its end (any number of them), as it is stored.
std::string trimServer(std::string_view server);
// The address of a route of the panel's pages: trimServer(server), "/", hash.
std::string panelURL(std::string_view server, std::string_view hash);
// "wss://host/ws/pc" for "https://host/", "ws://..." for "http://...", "wss://" + anything else.
std::string wsURL(const std::string& server);

}  // namespace zelk
