#include "server/guard.h"

#include <openssl/crypto.h>

#include <boost/url/parse.hpp>

#include "base/unicode_case.h"
#include "base/utf8.h"

namespace devpanel {

namespace {

namespace http = boost::beast::http;

constexpr const char* kLoopbackNames[] = {"127.0.0.1", "localhost", "[::1]"};

std::string_view header(const Request& req, http::field f) {
  auto it = req.find(f);
  return it == req.end() ? std::string_view{} : std::string_view(it->value());
}

// "127.0.0.1:PORT", "localhost:PORT" or "[::1]:PORT", in any case; the port may be left out
// only where it is the scheme's default.
bool ownHost(const Guard& g, std::string_view host) {
  const std::string h = zelk::lowerAscii(host);
  const bool defaultPort = g.port == (g.https ? 443 : 80);
  for (const char* name : kLoopbackNames) {
    if (h == std::string(name) + ":" + std::to_string(g.port)) return true;
    if (defaultPort && h == name) return true;
  }
  return false;
}

bool ownOrigin(const Guard& g, std::string_view origin) {
  const std::string scheme = g.https ? "https://" : "http://";
  const std::string o = zelk::lowerAscii(origin);
  return o.starts_with(scheme) && ownHost(g, std::string_view(o).substr(scheme.size()));
}

// Compared in constant time, so the answer's timing tells nothing of the token.
bool sameSecret(std::string_view given, std::string_view token) {
  return !token.empty() && given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string bearerOf(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() < kScheme.size() ||
      zelk::lowerAscii(authorization.substr(0, kScheme.size())) != kScheme) {
    return "";
  }
  return std::string(zelk::trimSpace(authorization.substr(kScheme.size())));
}

std::string queryToken(std::string_view target) {
  auto u = boost::urls::parse_origin_form(target);
  if (!u) return "";
  auto it = u->params().find("token");
  return it == u->params().end() ? "" : std::string((*it).value);
}

Refusal refuse(int status, std::string text) { return Refusal{status, std::move(text)}; }

// The challenge of a 401: the plain one when no token came, else the token named invalid with
// `description` (which RFC 6750 keeps to ASCII without quotes and backslashes).
std::string challenge(bool tokenGiven, std::string_view description) {
  std::string c = "Bearer realm=\"zelk-devpanel\"";
  if (tokenGiven) {
    c += ", error=\"invalid_token\", error_description=\"" + std::string(description) + "\"";
  }
  return c;
}

// 415 for a POST to /dev/ or /mcp whose body is not declared JSON.
std::optional<Refusal> checkedBody(const Request& req, bool page) {
  if (!page && req.method() == http::verb::post) {
    std::string_view type = header(req, http::field::content_type);
    type = zelk::trimSpace(type.substr(0, type.find(';')));
    if (zelk::lowerAscii(type) != "application/json") {
      return refuse(415, "тело запроса должно быть application/json");
    }
  }
  return std::nullopt;
}

Refusal unauthorized(std::string text, bool tokenGiven, std::string_view description) {
  return Refusal{401, std::move(text), challenge(tokenGiven, description)};
}

}  // namespace

bool operatorPath(std::string_view path) {
  return path == "/" || path == "/index.html" || path.starts_with("/dev/");
}

std::optional<Refusal> refusal(const Guard& g, const Request& req) {
  if (!ownHost(g, header(req, http::field::host))) {
    return refuse(403, "чужой Host: панель отвечает только по своему адресу на 127.0.0.1");
  }
  std::string_view target = req.target();
  const std::string_view path = target.substr(0, target.find('?'));
  const bool mcp = path == "/mcp" && !g.mcpToken.empty();
  // The computer's endpoints keep the protocol's rules.
  if (!operatorPath(path) && !mcp) return std::nullopt;
  const std::string_view origin = header(req, http::field::origin);
  if (!origin.empty() && !ownOrigin(g, origin)) {
    return refuse(403, "чужой Origin: API панели только для её собственной страницы");
  }
  const bool page = !path.starts_with("/dev/") && !mcp;
  const std::string_view authorization = header(req, http::field::authorization);
  const std::string given = bearerOf(authorization);
  if (mcp) {
    if (sameSecret(given, g.mcpToken)) return checkedBody(req, false);
    if (authorization.empty()) {
      return unauthorized(
          "нужен токен MCP: передайте Authorization: Bearer <токен>, который напечатал devpanel",
          false, "");
    }
    return unauthorized(
        "токен MCP не подходит: передайте Authorization: Bearer <токен> из строки «devpanel: "
        "mcp …», которую напечатал этот запуск devpanel",
        true,
        "not the MCP token of this devpanel: send the header Authorization: Bearer <token> "
        "that devpanel printed at start");
  }
  const std::string query = page ? queryToken(target) : "";
  if (sameSecret(given, g.token) || sameSecret(query, g.token)) return checkedBody(req, page);
  const bool tokenGiven = !authorization.empty() || !query.empty();
  if (page) {
    Refusal r = unauthorized(
        tokenGiven ? "Этот токен не подходит. Откройте адрес страницы, который напечатал этот "
                     "запуск devpanel (строка «devpanel: page …»): без --operator-token токен "
                     "при каждом запуске новый."
                   : "Нужен токен оператора. Откройте адрес страницы, который напечатал devpanel "
                     "(строка «devpanel: page …», с ?token= в конце), или вставьте токен ниже.",
        tokenGiven, "not the operator token of this devpanel: open the page address it printed");
    r.page = true;
    return r;
  }
  return unauthorized(
      "нужен токен оператора: откройте адрес страницы, который напечатал devpanel, или передайте "
      "Authorization: Bearer <токен>",
      tokenGiven,
      "not the operator token of this devpanel: send Authorization: Bearer <token> from the page "
      "address it printed");
}

}  // namespace devpanel
