// Proxy choice from the environment, as curl and Go users expect it: HTTPS_PROXY /
// https_proxy for https and wss, HTTP_PROXY / http_proxy for http and ws (the upper-case
// name wins when both are set), NO_PROXY / no_proxy for the exceptions. Only HTTP proxies
// ("http://user:pass@host:port", the scheme may be left out) are spoken.
// Plain values and pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk {

// The proxy variables as read at one moment.
struct ProxySettings {
  std::string httpProxy;   // for http and ws
  std::string httpsProxy;  // for https and wss
  std::string noProxy;
};

// Reads the variables of the current environment.
ProxySettings proxyFromEnv();

struct ProxyAddr {
  std::string host;  // without brackets for IPv6
  uint16_t port = 80;
  std::string authorization;  // "Basic ..." when the URL carries user information, else ""
};

// The proxy to use for a connection to host:port (tls: https or wss), or nullopt for a
// direct connection. Fails when the proxy variable holds an address we cannot use.
Result<std::optional<ProxyAddr>> proxyFor(const ProxySettings& s, bool tls, std::string_view host,
                                          uint16_t port);

// `url` without its user information ("http://user:pw@host" gives "http://host"), also when
// it does not parse: for every text that names a proxy.
std::string withoutUserinfo(std::string_view url);

// Whether a NO_PROXY list exempts host:port. Entries are separated by commas (spaces
// allowed): "*" exempts everything; "example.com", ".example.com" and "*.example.com" each
// exempt example.com and its subdomains; an IP address or a CIDR block exempts addresses;
// an entry may end with ":port" to exempt only that port.
bool noProxyMatch(std::string_view list, std::string_view host, uint16_t port);

}  // namespace zelk
