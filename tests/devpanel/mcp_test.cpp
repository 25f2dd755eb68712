// The panel's MCP endpoint at the protocol's level: sessions and headers, the tools made of
// the operation table, a call as one request to a computer that the test plays over a real
// link, and the ways a call ends without an answer. Real sockets on 127.0.0.1; the official
// client against the real agent is in tests/e2e/mcp_e2e_test.cpp.
#include <gtest/gtest.h>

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

// Drives a panel started in-process with hand-written HTTP requests and plays the computers over
// WebSocket links, so the test holds both ends of a tool call. A forwarded call blocks its poster
// until the computer replies or something ends the call, so such calls are posted from a second
// thread while the main thread reads the request and acts on it. The fixture's session id ties the
// exchanges together: initialize stores it, later requests carry it, and a test sets it by hand to
// speak for another session. Plain JSON and event streams are brought to one shape, so the same
// checks serve both.
constexpr char kToken[] = "mcp-test-token";

// A default-made value, with status 0 and no messages, stands for an exchange that failed.
struct Answer {
  int status = 0;
  std::string type, session, allow, body;
  std::vector<Json> messages;  // the JSON body, or the data of every event

  // The JSON-RPC response among the messages (null when none came).
  Json Response() const {
    // A message with an id but neither result nor error is a request, not a response, and is
    // passed over. So is a message that did not parse, because contains is false on it.
    for (const Json& m : messages)
      if (m.contains("id") && (m.contains("result") || m.contains("error"))) return m;
    // Indexing this null with [] gives null again, so a check on a missing answer fails by
    // comparison.
    return Json();
  }
};

// A chunked body put together; none when it was cut before its last chunk.
std::optional<std::string> dechunk(std::string_view raw) {
  // For "5\r\nhello\r\n0\r\n\r\n" the first size line ends at 1, the data is taken from 3 to 8,
  // and at becomes 1 + 2 + 5 + 2 = 10, where the size 0 ends the body with "hello".
  std::string out;
  for (size_t at = 0;;) {
    const size_t eol = raw.find("\r\n", at);
    if (eol == std::string_view::npos) return std::nullopt;
    // The size is hexadecimal. strtoul stops at the first character that is not a digit, so an
    // extension after ';' does not disturb it.
    const size_t size = std::strtoul(std::string(raw.substr(at, eol - at)).c_str(), nullptr, 16);
    if (size == 0) return out;
    // Catches a cut inside the data. If only the line break after the data is missing, at lands
    // past the end, and the next find gives npos and so none.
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
  const testing::RawReply got = testing::parseReply(testing::rawExchange(port, req));
  if (got.status == 0) return Answer{};
  Answer a;
  a.status = got.status;
  a.type = got.Header("Content-Type");
  a.session = got.Header("Mcp-Session-Id");
  a.allow = got.Header("Allow");
  a.body = got.body;
  if (got.Header("Transfer-Encoding") == "chunked") {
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
  // A null id leaves the member out, which makes the message a notification.
  if (!id.is_null()) m["id"] = id;
  return m;
}

Json initializeParams(const std::string& client, const std::string& version = "2025-06-18") {
  Json p = {{"protocolVersion", version}, {"capabilities", Json::object()}};
  // An empty client leaves clientInfo out altogether, rather than sending an empty name.
  if (!client.empty()) p["clientInfo"] = {{"name", client}, {"version", "1"}};
  return p;
}

// The text of a tool result's only text content.
std::string textOf(const Json& result) {
  // Other kinds of content are skipped, so for a picture this gives the text that follows the
  // image.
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

  // May be called again within a test to change the options, which are given only at the panel's
  // start. Computers linked to the former panel must then be linked anew. It returns void because
  // ASSERT_TRUE needs that.
  void start(Duration replyTimeout = 60s, bool mcp = true) {
    if (panel) panel->Stop();
    auto p = devpanel::Panel::Start(
        devpanel::Options{.mcp = mcp, .mcpToken = kToken, .mcpReplyTimeout = replyTimeout});
    ASSERT_TRUE(p) << p.error().Text();
    panel = std::move(*p);
    // Session ids belong to the panel that gave them, so the old one must not be sent to the new
    // panel.
    session.clear();
  }

  // A computer played by the test: linked with `token`, greeted, its welcome read.
  std::unique_ptr<WsConn> computer(const std::string& token, const std::string& name = "") {
    // The token is added before the dial, which presents it in its Authorization header.
    panel->AddToken(token, name);
    std::string u = panel->Url();
    auto c = WsDial(*transport, Context::Background(), "ws" + u.substr(4) + "/ws/pc",
                    {{"Authorization", "Bearer " + token}}, 5s);
    EXPECT_TRUE(c.has_value());
    if (!c) return nullptr;
    EXPECT_TRUE((*c)->Write(
        DumpJson(Json{{"t", "hello"}, {"version", "0.3.6"}, {"name", token + "-host"}}), 2s));
    // Waits until the panel has taken in the greeting, so that a test calling a tool right
    // afterwards does not race with it.
    EXPECT_TRUE(panel->WaitHello(token, 5s));
    // The welcome must be taken off the link here, or the first nextRequest would return it in
    // place of a request.
    EXPECT_TRUE((*c)->Read());  // welcome
    return std::move(*c);
  }

  // The next request the computer reads.
  Json nextRequest(WsConn& c) {
    // Blocks until a message comes. A failed read gives null, so the checks on its fields fail as
    // well.
    auto m = c.Read();
    EXPECT_TRUE(m.has_value());
    return m ? Json::parse(*m, nullptr, false) : Json();
  }

  // The request's id is copied into the reply to tie the two together. The fields are taken by
  // value because t and id are added to them.
  void reply(WsConn& c, const Json& req, Json fields) {
    fields["t"] = "res";
    fields["id"] = req["id"];
    EXPECT_TRUE(c.Write(DumpJson(fields), 2s));
  }

  // The wider Accept permits an event stream but does not demand one: a tools/call is then
  // answered with events, while initialize still comes back as plain JSON.
  Headers headers(bool events = true) {
    Headers h = {{"Authorization", std::string("Bearer ") + kToken},
                 {"Content-Type", "application/json"},
                 {"Accept", events ? "application/json, text/event-stream" : "application/json"}};
    if (!session.empty()) h.emplace_back("Mcp-Session-Id", session);
    return h;
  }

  // Blocks until the exchange is over. It also runs on client threads and reads session without a
  // lock, so a test must not change session while a call is being posted.
  Answer post(const Json& msg, bool events = true) {
    return exchange(panel->Port(), "POST", headers(events), DumpJson(msg));
  }

  // Opens a session as `client` (no clientInfo when empty); its initialize result.
  Json initialize(const std::string& client = "тест-клиент") {
    // An initialize opens a new session, so it goes out without the header of an earlier one.
    session.clear();
    Answer a = post(rpc(1, "initialize", initializeParams(client)));
    EXPECT_EQ(a.status, 200) << a.body;
    // Stored before the notification below, which has to carry the new id.
    session = a.session;
    EXPECT_FALSE(session.empty());
    EXPECT_EQ(post(rpc(nullptr, "notifications/initialized")).status, 202);
    return a.Response().value("result", Json());
  }

  // A tools/call; the JSON-RPC response.
  Json call(const std::string& tool, const Json& args, bool events = true, int id = 7) {
    // The default id 7 is the one that the cancelling case names as its requestId.
    return post(rpc(id, "tools/call", {{"name", tool}, {"arguments", args}}), events).Response();
  }

  testing::ScopedEnv noProxies_;
  // Members are destroyed in reverse order, so the panel goes before the transport. The computers
  // are locals of the test bodies and go before both.
  std::unique_ptr<Transport> transport;
  std::unique_ptr<devpanel::Panel> panel;
  std::string session;
};

// The tools are named as the computer's texts name an agent's tools, one per operation.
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
    EXPECT_EQ(t["name"], op.name == "read_chunk" ? "pc_download" : "pc_" + std::string(op.name));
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
      if (t["name"] == name) return t;
    return Json();
  };
  // Every tool the computer's error texts send an agent to is there.
  for (const char* named : {"pc_ls", "pc_download", "pc_windows"})
    EXPECT_FALSE(find(named).is_null()) << named;
  // And the descriptions name tools, not operations.
  EXPECT_NE(find("pc_read")["description"].get<std::string>().find("через pc_download"),
            std::string::npos);
  EXPECT_NE(
      find("pc_focus")["inputSchema"]["properties"]["hwnd"]["description"].get<std::string>().find(
          "из pc_windows"),
      std::string::npos);

  // What the handlers take, as the schemas say it; a required argument shows no default.
  struct {
    std::string tool, arg;
    Json want;
  } cases[] = {
      {"pc_read",
       "max_bytes",
       {{"type", "integer"}, {"default", 1048576}, {"minimum", 1}, {"maximum", 10485760}}},
      {"pc_download",
       "size",
       {{"type", "integer"}, {"default", 524288}, {"minimum", 1}, {"maximum", 4194304}}},
      {"pc_download", "offset", {{"type", "integer"}, {"default", 0}, {"minimum", 0}}},
      {"pc_run", "timeout", {{"type", "number"}, {"default", 120}, {"maximum", 3600}}},
      {"pc_run", "command", {{"type", "string"}}},
      {"pc_run", "shell", {{"type", "string"}, {"enum", {"zsh", "bash", "sh"}}}},
      {"pc_screenshot", "screen", {{"type", "integer"}, {"default", -1}}},
      {"pc_screenshot", "max", {{"type", "integer"}, {"default", 1568}}},
      {"pc_click", "x", {{"type", "number"}}},
      {"pc_click", "button", {{"type", "string"}, {"enum", {"left", "right", "middle"}}}},
      {"pc_click", "double", {{"type", "boolean"}}},
      {"pc_drag", "y2", {{"type", "number"}}},
      {"pc_scroll", "dy", {{"type", "number"}, {"default", 0}}},
  };
  for (const auto& c : cases) {
    Json got = find(c.tool)["inputSchema"]["properties"][c.arg];
    got.erase("description");
    EXPECT_EQ(got, c.want) << c.tool << "." << c.arg;
  }
  // The point and the text are required here though the agent would take 0 and "".
  struct {
    std::string tool;
    Json required;  // null: none
  } required[] = {
      {"pc_run", {"command"}},
      {"pc_write", {"path"}},
      {"pc_download", {"path"}},
      {"pc_click", {"x", "y"}},
      {"pc_move", {"x", "y"}},
      {"pc_scroll", {"x", "y"}},
      {"pc_drag", {"x1", "y1", "x2", "y2"}},
      {"pc_type", {"text"}},
      {"pc_key", {"keys"}},
      {"pc_ls", nullptr},
      {"pc_info", nullptr},
      {"pc_screenshot", nullptr},
  };
  for (const auto& r : required) {
    EXPECT_EQ(find(r.tool)["inputSchema"].value("required", Json()), r.required) << r.tool;
  }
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
       DumpJson(rpc(2, "tools/call", {{"name", "pc_ls"}, {"arguments", 5}})),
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
        done.set_value(
            post(rpc(7, "tools/call",
                     {{"name", "pc_ls"}, {"arguments", {{"path", "/x"}, {"pc", "pc-1"}}}}),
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
  std::thread client([&] { call("pc_info", Json::object()); });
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
                                    {"access", nullptr},  // its greeting told none
                                    {"hello", {{"version", "0.3.6"}, {"name", "tok-a-host"}}}}));
  EXPECT_EQ(listed["pcs"][1]["pc"], "pc-2");
  EXPECT_EQ(listed["current"], "pc-2");  // the newest connection

  // The switch as the computer reports it now, not as it greeted.
  ASSERT_TRUE(a->Write(R"({"t":"state","access":true})", 2s));
  ASSERT_TRUE(panel->WaitMessage("state", 5s));
  listed = Json::parse(textOf(call("pcs", Json::object())["result"]));
  EXPECT_EQ(listed["pcs"][0]["access"], true);
  EXPECT_EQ(listed["pcs"][1]["access"], nullptr);

  // Each call reaches the computer it names, or the newest without a name.
  struct {
    Json pc;
    WsConn* reached;
  } routes[] = {{"pc-1", a.get()}, {"pc-2", b.get()}, {nullptr, b.get()}};
  for (const auto& r : routes) {
    SCOPED_TRACE(DumpJson(r.pc));
    Json args = {{"text", "x"}};
    if (!r.pc.is_null()) args["pc"] = r.pc;
    std::thread client([&] { call("pc_clipboard", args); });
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
    Json res = call("pc_windows", r.args)["result"];
    EXPECT_EQ(res["isError"], true);
    EXPECT_EQ(textOf(res), r.text);
  }
  listed = Json::parse(textOf(call("pcs", Json::object())["result"]));
  EXPECT_EQ(listed["pcs"][1]["connected"], false);
  EXPECT_EQ(listed["current"], "pc-1");
  a.reset();
  ASSERT_TRUE(panel->WaitDisconnected("", 5s));
  EXPECT_EQ(textOf(call("pc_windows", Json::object())["result"]), "нет подключённых ПК");
  EXPECT_EQ(Json::parse(textOf(call("pcs", Json::object())["result"]))["current"], nullptr);
}

// A call that lacks what its schema requires, or names an operation instead of its tool, is
// answered at once and never reaches the computer.
TEST_F(McpTest, ACallTheSchemaRefusesStaysWithThePanel) {
  auto pc = computer("tok");
  ASSERT_TRUE(pc);
  initialize();
  struct {
    std::string tool;
    Json args;
    std::string text;
  } refused[] = {
      {"pc_click", {{"x", 10}}, "pc_click: не хватает аргументов: y"},
      {"pc_move", Json::object(), "pc_move: не хватает аргументов: x, y"},
      {"pc_drag",
       {{"x1", 1}, {"y1", 2}, {"x2", nullptr}},
       "pc_drag: не хватает аргументов: x2, y2"},
      {"pc_type", {{"pc", "pc-1"}}, "pc_type: не хватает аргументов: text"},
      {"pc_run", {{"cwd", "~"}}, "pc_run: не хватает аргументов: command"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.tool);
    Json res = call(r.tool, r.args)["result"];
    EXPECT_EQ(res["isError"], true);
    EXPECT_EQ(textOf(res), r.text);
  }
  Json old = call("ls", Json::object());
  EXPECT_EQ(old["error"]["code"], -32602);
  EXPECT_EQ(old["error"]["message"], "неизвестный инструмент: ls (его инструмент — pc_ls)");
  EXPECT_EQ(call("pc_read_chunk", {{"path", "/x"}})["error"]["code"], -32602);

  // The first request the computer reads is the first call that was whole.
  std::thread client([&] { call("pc_click", {{"x", 0}, {"y", 0}}); });
  Json req = nextRequest(*pc);
  EXPECT_EQ(req["op"], "click");
  EXPECT_EQ(req["args"], (Json{{"x", 0}, {"y", 0}}));
  reply(*pc, req, {{"ok", true}});
  client.join();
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
    std::thread client([&] { done.set_value(call("pc_run", {{"command", "sleep 100"}})); });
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
        post(rpc(7, "tools/call", {{"name", "pc_run"}, {"arguments", {{"command", "x"}}}})));
  });
  EXPECT_EQ(nextRequest(*pc)["op"], "run");
  panel->Stop();
  Answer a = done.get_future().get();
  client.join();
  EXPECT_TRUE(a.Response().is_null()) << a.body;
}

}  // namespace
}  // namespace zelk
