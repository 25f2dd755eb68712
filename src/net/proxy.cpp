#include "net/proxy.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/url/parse.hpp>
#include <cctype>

#include "base/base64.h"
#include "base/unicode_case.h"
#include "base/utf8.h"
#include "platform/platform.h"

namespace zelk {

namespace {

namespace ip = boost::asio::ip;

// The first of the two variables that is set and not empty.
std::string envAny(const char* upper, const char* lower) {
  std::string v = getEnv(upper);
  return v.empty() ? getEnv(lower) : v;
}

std::optional<ip::address> parseIp(std::string_view s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  boost::system::error_code ec;
  auto a = ip::make_address(std::string(s), ec);
  if (ec) return std::nullopt;
  return a;
}

bool inCidr(std::string_view cidr, const ip::address& a) {
  boost::system::error_code ec;
  if (a.is_v4()) {
    auto net = ip::make_network_v4(std::string(cidr), ec);
    if (ec) return false;
    auto ours = ip::make_network_v4(a.to_v4(), net.prefix_length());
    return ours.network() == net.network();
  }
  auto net = ip::make_network_v6(std::string(cidr), ec);
  if (ec) return false;
  auto ours = ip::make_network_v6(a.to_v6(), net.prefix_length());
  return ours.network() == net.network();
}

bool entryMatches(std::string_view entry, std::string_view host, uint16_t port,
                  const std::optional<ip::address>& hostIp) {
  if (entry == "*") return true;
  if (entry.find('/') != std::string_view::npos) return hostIp && inCidr(entry, *hostIp);
  // A bare IPv6 address has colons of its own; a port follows only "]" or a name.
  std::string_view name = entry;
  std::optional<int> entryPort;
  if (!parseIp(entry)) {
    auto colon = entry.rfind(':');
    if (colon != std::string_view::npos) {
      name = entry.substr(0, colon);
      std::string_view p = entry.substr(colon + 1);
      int v = 0;
      for (char c : p) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || v > 65535) return false;
        v = v * 10 + (c - '0');
      }
      if (p.empty()) return false;
      entryPort = v;
    }
  }
  if (entryPort && *entryPort != port) return false;
  if (auto eip = parseIp(name)) return hostIp && *eip == *hostIp;
  if (name.starts_with("*.")) name.remove_prefix(1);
  if (name.starts_with(".")) name.remove_prefix(1);
  if (name.empty()) return false;
  if (host == name) return true;
  return host.size() > name.size() && host.ends_with(name) &&
         host[host.size() - name.size() - 1] == '.';
}

}  // namespace

std::string withoutUserinfo(std::string_view url) {
  // Also for text that does not parse, and for passwords with "@" or "/" of their own: all up
  // to the last "@" after the scheme goes.
  size_t scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}

ProxySettings proxyFromEnv() {
  return ProxySettings{envAny("HTTP_PROXY", "http_proxy"), envAny("HTTPS_PROXY", "https_proxy"),
                       envAny("NO_PROXY", "no_proxy")};
}

bool noProxyMatch(std::string_view list, std::string_view hostIn, uint16_t port) {
  std::string host = lowerAscii(hostIn);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == '.') host.pop_back();
  auto hostIp = parseIp(host);
  std::string l = lowerAscii(list);
  std::string_view rest = l;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view entry = trimSpace(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (!entry.empty() && entryMatches(entry, host, port, hostIp)) return true;
  }
  return false;
}

Result<std::optional<ProxyAddr>> proxyFor(const ProxySettings& s, bool tls, std::string_view host,
                                          uint16_t port) {
  std::string raw(trimSpace(tls ? s.httpsProxy : s.httpProxy));
  if (raw.empty() || noProxyMatch(s.noProxy, host, port)) return std::optional<ProxyAddr>{};
  if (raw.find("://") == std::string::npos) raw = "http://" + raw;
  auto u = boost::urls::parse_uri(raw);
  // Texts name the proxy without its password: they reach the status line and the journal.
  const std::string shown = withoutUserinfo(raw);
  if (!u) return Fail("неверный адрес прокси " + shown);
  if (lowerAscii(u->scheme()) != "http")
    return Fail("прокси " + shown + ": поддерживается только http://");
  ProxyAddr p;
  p.host = u->host_name();
  if (u->host_type() == boost::urls::host_type::ipv6) p.host = u->encoded_host_address();
  if (u->host_type() == boost::urls::host_type::ipv4) p.host = u->host_address();
  if (p.host.empty()) return Fail("неверный адрес прокси " + shown);
  if (u->has_port()) {
    if (u->port_number() == 0) return Fail("неверный порт прокси " + shown);
    p.port = u->port_number();
  }
  if (u->has_userinfo()) p.authorization = "Basic " + Base64Encode(u->userinfo());
  return std::optional<ProxyAddr>(std::move(p));
}

}  // namespace zelk
