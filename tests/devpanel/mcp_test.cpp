// The panel's MCP endpoint at the protocol's level: sessions and headers, the tools made of
// the operation table, a call as one request to a computer that the test plays over a real
// link, and the ways a call ends without an answer. Real sockets on 127.0.0.1; the official
// client against the real agent is in tests/e2e/mcp_e2e_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>

#include "base/unicode_case.h"
#include "base/utf8.h"
#include "devpanel.h"
#include "net/transport.h"
#include "protocol/vocabulary.h"
#include "raw_http.h"
#include "scoped_env.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

constexpr char kToken[] = "mcp-test-token";

struct Answer {
  int status = 0;
  std::string type, session, allow, body;
  std::vector<Json> messages;  // the JSON body, or the data of every event

  // The JSON-RPC response among the messages (null when none came).
  Json Response() const {
    for (const Json& m : messages)
      if (m.contains("id") && (m.contains("result") || m.contains("error"))) return m;
    return Json();
  }
};

// The value of the header `name` in an answer's head, or "".
std::string headerIn(std::string_view head, std::string_view name) {
  for (size_t at = head.find("\r\n"); at != std::string_view::npos;) {
    at += 2;
    const size_t end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end - at);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalAsciiFold(line.substr(0, colon), name)) {
      return std::string(trimSpace(line.substr(colon + 1)));
    }
    at = end;
  }
  return "";
}

// A chunked body put together; none when it was cut before its last chunk.
std::optional<std::string> dechunk(std::string_view raw) {
  std::string out;
  for (size_t at = 0;;) {
    const size_t eol = raw.find("\r\n", at);
    if (eol == std::string_view::npos) return std::nullopt;
    const size_t size = std::strtoul(std::string(raw.substr(at, eol - at)).c_str(), nullptr, 16);
    if (size == 0) return out;
    if (eol + 2 + size > raw.size()) return std::nullopt;
    out += raw.substr(eol + 2, size);
    at = eol + 2 + size + 2;
  }
}

// One HTTP exchange on a fresh connection, which the panel closes after its answer; the
// answer, with status 0 when none came whole.
Answer exchange(uint16_t port, const std::string& method, const Headers& headers,
                const std::string& body) {
  std::string req = method + " /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string got = testing::rawExchange(port, req);
  Answer a;
  const size_t headEnd = got.find("\r\n\r\n");
  if (headEnd == std::string::npos || std::sscanf(got.c_str(), "HTTP/1.1 %d", &a.status) != 1) {
    return Answer{};
  }
  const std::string_view head = std::string_view(got).substr(0, headEnd);
  a.type = headerIn(head, "Content-Type");
  a.session = headerIn(head, "Mcp-Session-Id");
  a.allow = headerIn(head, "Allow");
  a.body = got.substr(headEnd + 4);
  if (headerIn(head, "Transfer-Encoding") == "chunked") {
    auto whole = dechunk(a.body);
    if (!whole) return Answer{};
    a.body = std::move(*whole);
  }
  if (a.type.starts_with("text/event-stream")) {
    size_t at = 0;
    while ((at = a.body.find("data: ", at)) != std::string::npos) {
      size_t end = a.body.find('\n', at);
      a.messages.push_back(Json::parse(a.body.substr(at + 6, end - at - 6), nullptr, false));
      at = end;
    }
  } else if (!a.body.empty()) {
    a.messages.push_back(Json::parse(a.body, nullptr, false));
  }
  return a;
}

Json rpc(const Json& id, const std::string& method, Json params = Json::object()) {
  Json m = {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  if (!id.is_null()) m["id"] = id;
  return m;
}

Json initializeParams(const std::string& client, const std::string& version = "2025-06-18") {
  Json p = {{"protocolVersion", version}, {"capabilities", Json::object()}};
  if (!client.empty()) p["clientInfo"] = {{"name", client}, {"version", "1"}};
  return p;
}

// The text of a tool result's only text content.
std::string textOf(const Json& result) {
  for (const Json& c : result.value("content", Json::array()))
    if (c.value("type", "") == "text") return c.value("text", "");
  return "";
}

class McpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy"}) {
      noProxies_.Set(v, std::nullopt);
    }
    transport = NewTransport(false);
    start();
  }

  void start(Duration replyTimeout = 60s, bool mcp = true) {
    if (panel) panel->Stop();
    auto p = devpanel::Panel::Start(
        devpanel::Options{.mcp = mcp, .mcpToken = kToken, .mcpReplyTimeout = replyTimeout});
    ASSERT_TRUE(p) << p.error().Text();
    panel = std::move(*p);
    session.clear();
  }

  // A computer played by the test: linked with `token`, greeted, its welcome read.
  std::unique_ptr<WsConn> computer(const std::string& token, const std::string& name = "") {
    panel->AddToken(token, name);
    std::string u = panel->Url();
    auto c = WsDial(*transport, Context::Background(), "ws" + u.substr(4) + "/ws/pc",
                    {{"Authorization", "Bearer " + token}}, 5s);
    EXPECT_TRUE(c.has_value());
    if (!c) return nullptr;
    EXPECT_TRUE((*c)->Write(
        DumpJson(Json{{"t", "hello"}, {"version", "0.3.6"}, {"name", token + "-host"}}), 2s));
    EXPECT_TRUE(panel->WaitHello(token, 5s));
    EXPECT_TRUE((*c)->Read());  // welcome
    return std::move(*c);
  }

  // The next request the computer reads.
  Json nextRequest(WsConn& c) {
    auto m = c.Read();
    EXPECT_TRUE(m.has_value());
    return m ? Json::parse(*m, nullptr, false) : Json();
  }

  void reply(WsConn& c, const Json& req, Json fields) {
    fields["t"] = "res";
    fields["id"] = req["id"];
    EXPECT_TRUE(c.Write(DumpJson(fields), 2s));
  }

  Headers headers(bool events = true) {
    Headers h = {{"Authorization", std::string("Bearer ") + kToken},
                 {"Content-Type", "application/json"},
                 {"Accept", events ? "application/json, text/event-stream" : "application/json"}};
    if (!session.empty()) h.emplace_back("Mcp-Session-Id", session);
    return h;
  }

  Answer post(const Json& msg, bool events = true) {
    return exchange(panel->Port(), "POST", headers(events), DumpJson(msg));
  }

  // Opens a session as `client` (no clientInfo when empty); its initialize result.
  Json initialize(const std::string& client = "тест-клиент") {
    session.clear();
    Answer a = post(rpc(1, "initialize", initializeParams(client)));
    EXPECT_EQ(a.status, 200) << a.body;
    session = a.session;
    EXPECT_FALSE(session.empty());
    EXPECT_EQ(post(rpc(nullptr, "notifications/initialized")).status, 202);
    return a.Response().value("result", Json());
  }

  // A tools/call; the JSON-RPC response.
  Json call(const std::string& tool, const Json& args, bool events = true, int id = 7) {
    return post(rpc(id, "tools/call", {{"name", tool}, {"arguments", args}}), events).Response();
  }

  testing::ScopedEnv noProxies_;
  std::unique_ptr<Transport> transport;
  std::unique_ptr<devpanel::Panel> panel;
  std::string session;
};

TEST_F(McpTest, ToolsAreTheVocabulary) {
  initialize();
  Json tools = post(rpc(2, "tools/list")).Response()["result"]["tools"];
  ASSERT_TRUE(tools.is_array());
  ASSERT_EQ(tools.size(), vocabulary().size() + 1);
  EXPECT_EQ(tools[0]["name"], "pcs");
  for (size_t i = 0; i < vocabulary().size(); i++) {
    const OpDef& op = vocabulary()[i];
    const Json& t = tools[i + 1];
    SCOPED_TRACE(std::string(op.name));
    EXPECT_EQ(t["name"], op.name);
    EXPECT_FALSE(t["description"].get<std::string>().empty());
    const Json& schema = t["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    std::set<std::string> want = {"pc"}, got;
    for (const OpArg& a : op.args) want.insert(std::string(a.name));
    for (const auto& [k, v] : schema["properties"].items()) {
      got.insert(k);
      EXPECT_FALSE(v.value("description", "").empty()) << k;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(schema["properties"]["pc"]["type"], "string");
  }
  auto find = [&](const std::string& name) {
    for (const Json& t : tools)
      if (t["name"] == name) return t["inputSchema"];
    return Json();
  };
  // What the handlers take, as the schemas say it.
  struct {
    std::string tool, arg;
    Json want;
  } cases[] = {
      {"read",
       "max_bytes",
       {{"type", "integer"}, {"default", 1048576}, {"minimum", 1}, {"maximum", 10485760}}},
      {"read_chunk",
       "size",
       {{"type", "integer"}, {"default", 524288}, {"minimum", 1}, {"maximum", 4194304}}},
      {"read_chunk", "offset", {{"type", "integer"}, {"default", 0}, {"minimum", 0}}},
      {"run", "timeout", {{"type", "number"}, {"default", 120}, {"maximum", 3600}}},
      {"run", "command", {{"type", "string"}}},
      {"screenshot", "screen", {{"type", "integer"}, {"default", -1}}},
      {"screenshot", "max", {{"type", "integer"}, {"default", 1568}}},
      {"click", "double", {{"type", "boolean"}}},
      {"scroll", "dy", {{"type", "number"}, {"default", 0}}},
  };
  for (const auto& c : cases) {
    Json got = find(c.tool)["properties"][c.arg];
    got.erase("description");
    EXPECT_EQ(got, c.want) << c.tool << "." << c.arg;
  }
  EXPECT_EQ(find("run")["required"], Json::array({"command"}));
  EXPECT_EQ(find("write")["required"], Json::array({"path"}));
  EXPECT_FALSE(find("ls").contains("required"));
  EXPECT_TRUE(find("info")["properties"].contains("pc"));
}

TEST_F(McpTest, SessionsAndHeaders) {
  Answer init = post(rpc(1, "initialize", initializeParams("a", "2025-06-18")));
  EXPECT_EQ(init.status, 200);
  EXPECT_EQ(init.type, "application/json");
  EXPECT_EQ(init.Response()["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(init.Response()["result"]["serverInfo"]["name"], "zelk-devpanel");
  EXPECT_TRUE(init.Response()["result"]["capabilities"].contains("tools"));
  Answer other = post(rpc(1, "initialize", initializeParams("b", "1999-01-01")));
  EXPECT_EQ(other.Response()["result"]["protocolVersion"], "2025-11-25");
  EXPECT_NE(other.session, init.session);

  struct Case {
    std::string name;
    std::string sessionId;  // "" leaves the header out
    Headers extra;
    std::string body;
    int status;
    int code;  // of the JSON-RPC error; 0: none
  } cases[] = {
      {"ping", init.session, {}, DumpJson(rpc(2, "ping")), 200, 0},
      {"no session", "", {}, DumpJson(rpc(2, "tools/list")), 400, -32000},
      {"unknown session", "nope", {}, DumpJson(rpc(2, "tools/list")), 404, -32001},
      {"version spoken",
       init.session,
       {{"MCP-Protocol-Version", "2025-06-18"}},
       DumpJson(rpc(2, "ping")),
       200,
       0},
      {"version not spoken",
       init.session,
       {{"MCP-Protocol-Version", "1999-01-01"}},
       DumpJson(rpc(2, "ping")),
       400,
       -32000},
      {"notification",
       init.session,
       {},
       DumpJson(rpc(nullptr, "notifications/initialized")),
       202,
       0},
      {"the client's answer",
       init.session,
       {},
       DumpJson(Json{{"jsonrpc", "2.0"}, {"id", 5}, {"result", Json::object()}}),
       202,
       0},
      {"unknown method", init.session, {}, DumpJson(rpc(2, "resources/list")), 200, -32601},
      {"unknown tool",
       init.session,
       {},
       DumpJson(rpc(2, "tools/call", {{"name", "LS"}})),
       200,
       -32602},
      {"arguments not an object",
       init.session,
       {},
       DumpJson(rpc(2, "tools/call", {{"name", "ls"}, {"arguments", 5}})),
       200,
       -32602},
      {"not JSON", init.session, {}, "{", 400, -32700},
      {"a batch", init.session, {}, "[" + DumpJson(rpc(2, "ping")) + "]", 400, -32600},
      {"not JSON-RPC", init.session, {}, R"({"id":2,"method":"ping"})", 400, -32600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session = c.sessionId;
    Headers h = headers();
    h.insert(h.end(), c.extra.begin(), c.extra.end());
    Answer a = exchange(panel->Port(), "POST", h, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (c.status == 202) {
      EXPECT_EQ(a.body, "");
    }
    Json r = a.Response();
    if (c.code != 0) {
      EXPECT_EQ(r["error"]["code"], c.code) << a.body;
    } else if (c.status == 200) {
      EXPECT_EQ(r["result"], Json::object()) << a.body;
    }
  }

  session = init.session;
  Answer get = exchange(panel->Port(), "GET", headers(), "");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.allow, "POST, DELETE");
  EXPECT_EQ(exchange(panel->Port(), "DELETE", headers(), "").status, 200);
  EXPECT_EQ(post(rpc(3, "ping")).status, 404);
  EXPECT_EQ(exchange(panel->Port(), "DELETE", headers(), "").status, 404);
  session = other.session;
  EXPECT_EQ(post(rpc(3, "ping")).status, 200);

  start(60s, false);  // off: no such endpoint
  EXPECT_EQ(post(rpc(1, "initialize", initializeParams("a"))).status, 404);
}

TEST_F(McpTest, ACallIsOneRequestToTheComputer) {
  auto pc = computer("tok");
  ASSERT_TRUE(pc);
  initialize();
  // Each reply of the computer, and the tool result it becomes.
  struct Case {
    std::string name;
    Json reply;
    Json content;
    bool isError;
  } cases[] = {
      {"a result",
       {{"ok", true}, {"result", {{"path", "/x"}, {"entries", Json::array()}}}},
       Json::array({{{"type", "text"}, {"text", R"({"path":"/x","entries":[]})"}}}),
       false},
      {"no result", {{"ok", true}}, Json::array({{{"type", "text"}, {"text", "null"}}}), false},
      {"a picture",
       {{"ok", true}, {"result", {{"jpeg", "/9j/4A=="}, {"w", 2}, {"sx", -10}}}},
       Json::array({{{"type", "image"}, {"data", "/9j/4A=="}, {"mimeType", "image/jpeg"}},
                    {{"type", "text"}, {"text", R"({"w":2,"sx":-10})"}}}),
       false},
      {"an error",
       {{"ok", false}, {"error", "Доступ агентам выключен на этом ПК."}},
       Json::array({{{"type", "text"}, {"text", "Доступ агентам выключен на этом ПК."}}}),
       true},
  };
  for (bool events : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (events ? ", events" : ", JSON"));
      std::promise<Answer> done;
      std::thread client([&] {
        done.set_value(post(
            rpc(7, "tools/call", {{"name", "ls"}, {"arguments", {{"path", "/x"}, {"pc", "pc-1"}}}}),
            events));
      });
      Json req = nextRequest(*pc);
      EXPECT_EQ(req["t"], "req");
      EXPECT_EQ(req["op"], "ls");
      EXPECT_EQ(req["args"], (Json{{"path", "/x"}}));  // "pc" is the panel's, not the computer's
      EXPECT_EQ(req["who"], "тест-клиент");
      reply(*pc, req, c.reply);
      Answer a = done.get_future().get();
      client.join();
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.type, events ? "text/event-stream" : "application/json");
      Json r = a.Response();
      EXPECT_EQ(r["id"], 7);
      EXPECT_EQ(r["result"]["content"], c.content) << a.body;
      EXPECT_EQ(r["result"]["isError"], c.isError);
    }
  }

  // A client that gives no name is named as one.
  initialize("");
  std::thread client([&] { call("info", Json::object()); });
  Json req = nextRequest(*pc);
  EXPECT_EQ(req["who"], "MCP-клиент");
  EXPECT_EQ(req["args"], Json::object());
  reply(*pc, req, {{"ok", true}, {"result", Json::object()}});
  client.join();
}

TEST_F(McpTest, PcsAndThePcArgument) {
  auto a = computer("tok-a", "Первый");
  auto b = computer("tok-b", "Второй");
  ASSERT_TRUE(a && b);
  initialize();
  Json listed = Json::parse(textOf(call("pcs", Json::object())["result"]));
  ASSERT_EQ(listed["pcs"].size(), 2u);
  EXPECT_EQ(listed["pcs"][0], (Json{{"pc", "pc-1"},
                                    {"name", "Первый"},
                                    {"connected", true},
                                    {"hello", {{"version", "0.3.6"}, {"name", "tok-a-host"}}}}));
  EXPECT_EQ(listed["pcs"][1]["pc"], "pc-2");
  EXPECT_EQ(listed["current"], "pc-2");  // the newest connection

  // Each call reaches the computer it names, or the newest without a name.
  struct {
    Json pc;
    WsConn* reached;
  } routes[] = {{"pc-1", a.get()}, {"pc-2", b.get()}, {nullptr, b.get()}};
  for (const auto& r : routes) {
    SCOPED_TRACE(DumpJson(r.pc));
    Json args = {{"text", "x"}};
    if (!r.pc.is_null()) args["pc"] = r.pc;
    std::thread client([&] { call("clipboard", args); });
    Json req = nextRequest(*r.reached);
    EXPECT_EQ(req["op"], "clipboard");
    reply(*r.reached, req, {{"ok", true}, {"result", {{"set", true}}}});
    client.join();
  }

  b.reset();
  ASSERT_TRUE(panel->WaitDisconnected("tok-b", 5s));
  struct {
    Json args;
    std::string text;
  } refusals[] = {
      {{{"pc", "pc-9"}}, "нет такого ПК: pc-9"},
      {{{"pc", 1}}, "pc: ожидается id ПК из pcs"},
      {{{"pc", "pc-2"}}, "ПК не подключён: pc-2"},
  };
  for (const auto& r : refusals) {
    Json res = call("windows", r.args)["result"];
    EXPECT_EQ(res["isError"], true);
    EXPECT_EQ(textOf(res), r.text);
  }
  listed = Json::parse(textOf(call("pcs", Json::object())["result"]));
  EXPECT_EQ(listed["pcs"][1]["connected"], false);
  EXPECT_EQ(listed["current"], "pc-1");
  a.reset();
  ASSERT_TRUE(panel->WaitDisconnected("", 5s));
  EXPECT_EQ(textOf(call("windows", Json::object())["result"]), "нет подключённых ПК");
  EXPECT_EQ(Json::parse(textOf(call("pcs", Json::object())["result"]))["current"], nullptr);
}

// A call the computer does not answer ends with an error result, whatever ends it.
TEST_F(McpTest, ACallEndsWhenItCannotBeAnswered) {
  struct Case {
    std::string name;
    Duration replyTimeout;
    std::function<void(WsConn&)> act;
    std::string text;
  } cases[] = {
      {"the computer drops", 60s, [](WsConn& pc) { pc.Close(); }, "ПК отключился, не ответив"},
      {"the client cancels", 60s,
       [this](WsConn&) {
         EXPECT_EQ(post(rpc(nullptr, "notifications/cancelled",
                            {{"requestId", 7}, {"reason", "надоело"}}))
                       .status,
                   202);
       },
       "вызов отменён: надоело"},
      {"the session ends", 60s,
       [this](WsConn&) { EXPECT_EQ(exchange(panel->Port(), "DELETE", headers(), "").status, 200); },
       "вызов отменён: сессия закрыта"},
      {"the reply is late", 200ms, [](WsConn&) {}, "ПК не ответил за 0.2 с"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.replyTimeout);
    auto pc = computer("tok");
    ASSERT_TRUE(pc);
    initialize();
    std::promise<Json> done;
    std::thread client([&] { done.set_value(call("run", {{"command", "sleep 100"}})); });
    Json req = nextRequest(*pc);
    EXPECT_EQ(req["op"], "run");
    c.act(*pc);
    Json r = done.get_future().get();
    client.join();
    EXPECT_EQ(r["result"]["isError"], true) << r.dump();
    EXPECT_EQ(textOf(r["result"]), c.text);
  }
}

// Stopping the panel under a waiting call closes the call's connection; nothing is left behind.
TEST_F(McpTest, StoppingThePanelEndsAWaitingCall) {
  auto pc = computer("tok");
  ASSERT_TRUE(pc);
  initialize();
  std::promise<Answer> done;
  std::thread client([&] {
    done.set_value(
        post(rpc(7, "tools/call", {{"name", "run"}, {"arguments", {{"command", "x"}}}})));
  });
  EXPECT_EQ(nextRequest(*pc)["op"], "run");
  panel->Stop();
  Answer a = done.get_future().get();
  client.join();
  EXPECT_TRUE(a.Response().is_null()) << a.body;
}

}  // namespace
}  // namespace zelk
