#include "mcp/server.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "base/cleanup.h"
#include "base/unicode_case.h"
#include "base/version.h"
#include "mcp/tools.h"
#include "protocol/vocabulary.h"
#include "secret.h"

namespace devpanel {

namespace {

namespace http = boost::beast::http;
using zelk::Clock;
using zelk::Headers;

// The protocol versions spoken, newest first: the first is offered to a client that asks for
// another.
constexpr std::string_view kVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26"};
// How often a waiting call tells its client that it is still alive: well within the idle
// limits of HTTP clients.
constexpr auto kKeepAlive = std::chrono::seconds(15);

// JSON-RPC error codes.
constexpr int kParseError = -32700, kInvalidRequest = -32600, kMethodNotFound = -32601,
              kInvalidParams = -32602, kBadSession = -32000, kNoSession = -32001;

bool spoken(std::string_view version) {
  return std::find(std::begin(kVersions), std::end(kVersions), version) != std::end(kVersions);
}

std::string textOf(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string headerOf(const Request& req, std::string_view name) {
  auto it = req.find(name);
  return it == req.end() ? "" : std::string(it->value());
}

Json rpcResult(const Json& id, Json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json rpcError(const Json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// The head of an answer: with a length, or chunked when there is none.
std::string head(const Request& req, int status, std::string_view type, const Headers& extra,
                 std::optional<size_t> length) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " +
                  std::string(http::obsolete_reason(http::int_to_status(status))) + "\r\n";
  h += "Server: zelk-devpanel\r\nCache-Control: no-store\r\n";
  if (!type.empty()) h += "Content-Type: " + std::string(type) + "\r\n";
  for (const auto& [name, value] : extra) h += name + ": " + value + "\r\n";
  h += length ? "Content-Length: " + std::to_string(*length) + "\r\n"
              : std::string("Transfer-Encoding: chunked\r\n");
  if (!req.keep_alive()) h += "Connection: close\r\n";
  return h + "\r\n";
}

// One piece of a chunked body; the empty text ends the body.
std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

std::string event(const Json& msg) {
  return chunk("event: message\ndata: " + zelk::DumpJson(msg) + "\n\n");
}

// Braced lists of literals are built in plain functions: GCC 12 cannot keep them in a
// coroutine's frame.
Headers oneHeader(const std::string& name, const std::string& value) { return {{name, value}}; }

Json initializeResult(const std::string& version) {
  return {{"protocolVersion", version},
          {"capabilities", {{"tools", {{"listChanged", false}}}}},
          {"serverInfo", {{"name", "zelk-devpanel"}, {"version", zelk::version}}},
          {"instructions",
           "Инструменты pc_… — операции на ПК, привязанном к этой панели; аргумент pc выбирает "
           "ПК (список, с доступом и связью каждого, — pcs). ПК выполняет их, только когда на "
           "нём включён «Доступ агентам», и записывает каждую в свой журнал под именем этого "
           "клиента."}};
}

// What a waiting call sends now and then to keep its client's connection alive: progress
// when the client asked for it, else a comment.
std::string keepAlive(const Json& progressToken, Duration waited) {
  if (progressToken.is_null()) return chunk(": ждём ответа ПК\n\n");
  return event({{"jsonrpc", "2.0"},
                {"method", "notifications/progress"},
                {"params",
                 {{"progressToken", progressToken},
                  {"progress", std::chrono::duration_cast<std::chrono::seconds>(waited).count()},
                  {"message", "ждём ответа ПК"}}}});
}

// An operation's own name is the commonest wrong one: the answer names its tool.
std::string unknownToolText(const std::string& name) {
  std::string text = "неизвестный инструмент: " + name;
  if (const zelk::OpDef* op = zelk::findOpDef(name))
    text += " (его инструмент — " + toolName(*op) + ")";
  return text;
}

std::string seconds(Duration d) {
  char s[32];
  std::snprintf(s, sizeof s, "%g", std::chrono::duration<double>(d).count());
  return s;
}

}  // namespace

struct McpServer::Exchange {
  const Request& req;
  HttpWrite& write;
  std::string session;  // the session the message belongs to, once known

  // The client takes an event stream in answer (and the connection can carry one).
  bool streams() const {
    return req.version() >= 11 &&
           zelk::lowerAscii(headerOf(req, "Accept")).find("text/event-stream") != std::string::npos;
  }

  // By value: the answer is lazy, and its arguments must outlive whoever made it.
  asio::awaitable<bool> answer(int status, Json body, Headers extra = {}) {
    std::string text = body.is_null() ? "" : zelk::DumpJson(body);
    std::string type = body.is_null() ? "" : "application/json";
    const bool written = co_await write(head(req, status, type, extra, text.size()) + text);
    const bool keep = written && req.keep_alive();
    co_return keep;
  }
};

McpServer::McpServer(Operator& op, Duration replyTimeout) : op_(op), replyTimeout_(replyTimeout) {}

asio::awaitable<bool> McpServer::Serve(const Request& req, HttpWrite write) {
  auto self = shared_from_this();
  Exchange x{req, write, ""};
  if (req.method() == http::verb::post) co_return co_await post(x);
  if (req.method() != http::verb::delete_) {
    co_return co_await x.answer(
        405, rpcError(nullptr, kBadSession, "по этому адресу только POST и DELETE"),
        oneHeader("Allow", "POST, DELETE"));
  }
  const std::string sid = headerOf(req, "Mcp-Session-Id");
  if (sid.empty()) {
    co_return co_await x.answer(400,
                                rpcError(nullptr, kBadSession, "нет заголовка Mcp-Session-Id"));
  }
  if (sessions_.erase(sid) == 0) {
    co_return co_await x.answer(404, rpcError(nullptr, kNoSession, "нет такой сессии MCP"));
  }
  for (auto& [key, call] : calls_) {
    if (key.first != sid) continue;
    call->cancelled = true;
    call->reason = "сессия закрыта";
    op_.Withdraw(call->request);  // wakes its waiter
  }
  co_return co_await x.answer(200, Json());
}

asio::awaitable<bool> McpServer::post(Exchange& x) {
  auto parsed = zelk::ParseJson(x.req.body());
  if (!parsed) {
    co_return co_await x.answer(400, rpcError(nullptr, kParseError, "тело запроса не JSON"));
  }
  const Json& m = *parsed;
  if (m.is_array()) {
    co_return co_await x.answer(
        400, rpcError(nullptr, kInvalidRequest, "по одному сообщению JSON-RPC в запросе"));
  }
  const std::string method = textOf(m, "method");
  const bool hasId =
      m.is_object() && m.contains("id") && (m["id"].is_string() || m["id"].is_number_integer());
  const Json id = hasId ? m["id"] : Json();
  const bool answer = m.is_object() && (m.contains("result") || m.contains("error"));
  if (textOf(m, "jsonrpc") != "2.0" || (method.empty() && !answer)) {
    co_return co_await x.answer(400, rpcError(id, kInvalidRequest, "не сообщение JSON-RPC 2.0"));
  }
  const Json params = m.contains("params") ? m["params"] : Json::object();
  if (method == "initialize" && hasId) co_return co_await initialize(x, id, params);

  // Every other message belongs to a session.
  x.session = headerOf(x.req, "Mcp-Session-Id");
  if (x.session.empty()) {
    co_return co_await x.answer(
        400, rpcError(id, kBadSession, "нет заголовка Mcp-Session-Id: сначала initialize"));
  }
  if (!sessions_.contains(x.session)) {
    co_return co_await x.answer(
        404, rpcError(id, kNoSession, "нет такой сессии MCP: начните заново с initialize"));
  }
  const std::string version = headerOf(x.req, "MCP-Protocol-Version");
  if (!version.empty() && !spoken(version)) {
    co_return co_await x.answer(
        400, rpcError(id, kBadSession, "версия протокола MCP не поддерживается: " + version));
  }
  if (!hasId || method.empty()) {
    notification(x.session, method, params);
    co_return co_await x.answer(202, Json());
  }
  co_return co_await request(x, method, id, params);
}

asio::awaitable<bool> McpServer::initialize(Exchange& x, const Json& id, const Json& params) {
  if (!params.is_object()) {
    co_return co_await x.answer(200, rpcError(id, kInvalidParams, "params: ожидается объект"));
  }
  const std::string asked = textOf(params, "protocolVersion");
  Session s;
  s.version = spoken(asked) ? asked : std::string(kVersions[0]);
  s.client = textOf(params.value("clientInfo", Json()), "name");
  if (s.client.empty()) s.client = "MCP-клиент";
  const std::string sid = randomHex(16);
  Json result = initializeResult(s.version);
  sessions_[sid] = std::move(s);
  co_return co_await x.answer(200, rpcResult(id, std::move(result)),
                              oneHeader("Mcp-Session-Id", sid));
}

asio::awaitable<bool> McpServer::request(Exchange& x, const std::string& method, const Json& id,
                                         const Json& params) {
  if (method == "ping") co_return co_await x.answer(200, rpcResult(id, Json::object()));
  if (method == "tools/list") {
    Json list = Json::object();
    list["tools"] = toolList();
    co_return co_await x.answer(200, rpcResult(id, std::move(list)));
  }
  if (method == "tools/call") co_return co_await toolCall(x, id, params);
  co_return co_await x.answer(200, rpcError(id, kMethodNotFound, "неизвестный метод: " + method));
}

void McpServer::notification(const std::string& session, const std::string& method,
                             const Json& params) {
  if (method != "notifications/cancelled" || !params.is_object()) return;
  auto it = params.find("requestId");
  if (it == params.end()) return;
  auto call = calls_.find({session, zelk::DumpJson(*it)});
  if (call == calls_.end()) return;
  call->second->cancelled = true;
  call->second->reason = textOf(params, "reason");
  op_.Withdraw(call->second->request);  // wakes its waiter
}

asio::awaitable<bool> McpServer::toolCall(Exchange& x, const Json& id, const Json& params) {
  auto done = [&](Json result) { return x.answer(200, rpcResult(id, std::move(result))); };
  const std::string name = textOf(params, "name");
  Json args = params.is_object() ? params.value("arguments", Json::object()) : Json();
  if (args.is_null()) args = Json::object();
  if (!args.is_object()) {
    co_return co_await x.answer(200, rpcError(id, kInvalidParams, "arguments: ожидается объект"));
  }
  if (name == kPcsTool) co_return co_await done(pcsResult(op_.Computers(), op_.CurrentPc()));
  const zelk::OpDef* op = opOfTool(name);
  if (!op) co_return co_await x.answer(200, rpcError(id, kInvalidParams, unknownToolText(name)));

  std::string pc, token;  // the computer asked for, by its id, and its token
  if (auto it = args.find(kPcArg); it != args.end() && !it->is_null()) {
    if (!it->is_string()) co_return co_await done(errorResult("pc: ожидается id ПК из pcs"));
    pc = it->get<std::string>();
    for (const PcInfo& p : op_.Computers())
      if (p.id == pc) token = p.token;
    if (token.empty()) co_return co_await done(errorResult("нет такого ПК: " + pc));
  }
  args.erase(kPcArg);
  if (std::string problem = argumentProblem(*op, args); !problem.empty()) {
    co_return co_await done(errorResult(problem));
  }
  auto sent = op_.Ask(token, std::string(op->name), args, sessions_.at(x.session).client);
  if (!sent) {
    const std::string why = pc.empty() ? sent.error().Text() : "ПК не подключён: " + pc;
    co_return co_await done(errorResult(why));
  }

  Json progress;
  if (Json meta = params.value("_meta", Json()); meta.is_object()) {
    progress = meta.value("progressToken", Json());
  }
  // No co_await inside && or ?: here: GCC 12 destroys such temporaries twice.
  const bool streams = x.streams();
  if (streams) {
    const bool started = co_await x.write(head(x.req, 200, "text/event-stream", {}, std::nullopt));
    if (!started) co_return false;
  }
  auto result = co_await waitForComputer(x, id, *sent, progress);
  if (!result) co_return false;
  if (!streams) co_return co_await done(std::move(*result));
  const bool written = co_await x.write(event(rpcResult(id, std::move(*result))) + chunk(""));
  const bool keep = written && x.req.keep_alive();
  co_return keep;
}

asio::awaitable<std::optional<Json>> McpServer::waitForComputer(Exchange& x, const Json& id,
                                                                int64_t request,
                                                                const Json& progressToken) {
  auto call = std::make_shared<Call>();
  call->request = request;
  const auto key = std::make_pair(x.session, zelk::DumpJson(id));
  calls_[key] = call;
  zelk::Cleanup forget([self = shared_from_this(), key, call] {
    auto it = self->calls_.find(key);
    if (it != self->calls_.end() && it->second == call) self->calls_.erase(it);
  });
  const bool streams = x.streams();
  const auto start = Clock::now(), deadline = start + replyTimeout_;
  Answer a;
  for (;;) {
    a = co_await op_.Await(request, std::min(deadline, Clock::now() + kKeepAlive));
    if (a.state != Answer::kWaiting || Clock::now() >= deadline) break;
    if (!streams) continue;
    // A comment, or progress when the client asked for it; either keeps its connection alive.
    if (!co_await x.write(keepAlive(progressToken, Clock::now() - start))) {
      op_.Withdraw(request);
      co_return std::nullopt;
    }
  }
  if (a.state == Answer::kReply) co_return resultOfReply(a.reply);
  if (a.state == Answer::kWaiting) {
    op_.Withdraw(request);
    co_return errorResult("ПК не ответил за " + seconds(replyTimeout_) + " с");
  }
  if (call->cancelled) {
    std::string why = "вызов отменён";
    if (!call->reason.empty()) why += ": " + call->reason;
    co_return errorResult(why);
  }
  co_return errorResult("ПК отключился, не ответив");
}

}  // namespace devpanel
