// MCP clients from npm (tests/e2e/mcp, under node) drive a computer through the development
// panel's MCP endpoint: the official TypeScript SDK, directly and through mcp-remote, the
// stdio bridge, and the MCP Inspector's command-line mode. The real `zelk -headless` for
// files, commands, the access switch, the journal and a dropped link; the App in process on
// the stand-ins of the macOS tools for a screenshot, which the real program takes only on a
// Mac. A wrong token ends each client's start with the panel's own message.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>

#include "base/base64.h"
#include "devpanel.h"
#include "image/jpeg.h"
#include "journal_lines.h"
#include "link_support.h"
#include "mac_standin.h"
#include "platform/process.h"
#include "protocol/platform_texts.h"
#include "protocol/vocabulary.h"
#include "standin/standin.h"
#include "temp_home.h"
#include "test_files.h"
#include "wait_for.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

using testing::Agent;
using testing::journalCount;
using testing::journalEntries;
using testing::kAccessOffRefusal;
using testing::TempHome;
using testing::waitFor;

constexpr char kMcpToken[] = "mcp-e2e-token";
constexpr char kClient[] = "mcp-e2e клиент";
const std::string kClientDir = std::string(ZELK_SOURCE_DIR) + "/tests/e2e/mcp";

// The start of the panel's answer to a wrong MCP token.
constexpr char kWrongTokenText[] = "токен MCP не подходит";

// Runs a node program of kClientDir; its result, or none (a failure recorded) when it did not
// run.
std::optional<ProcessResult> runNode(std::vector<std::string> args, const std::string& input = "",
                                     const std::string& dir = "") {
  const std::string node = standin::nodePath();
  EXPECT_FALSE(node.empty()) << "node is not installed: scripts/deps installs it";
  for (const char* package :
       {"@modelcontextprotocol/sdk", "@modelcontextprotocol/inspector-cli", "mcp-remote"}) {
    EXPECT_TRUE(std::filesystem::exists(kClientDir + "/node_modules/" + package))
        << package << " is not installed in " << kClientDir << ": scripts/deps installs it";
  }
  ProcessSpec child;
  child.argv = {node};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  child.input = input;
  child.dir = dir;
  // A limit only so that a broken client cannot hold the suite; every wait inside has its own.
  auto ran =
      RunProcess(Context::WithTimeout(Context::Background(), std::chrono::minutes(2)), child);
  EXPECT_TRUE(ran) << ran.error().Text();
  if (!ran) return std::nullopt;
  return *ran;
}

// Runs the client with `steps` (see client.mjs), through `bridge` when given: the
// connection's line, then one per step.
std::vector<Json> runClient(const std::string& url, const std::string& token, const Json& steps,
                            const std::string& bridge = "") {
  std::vector<Json> out;
  std::vector<std::string> args = {kClientDir + "/client.mjs", url + "/mcp", token, kClient};
  if (!bridge.empty()) args.push_back(bridge);
  auto ran = runNode(args, DumpJson(steps));
  if (!ran) return out;
  EXPECT_EQ(ran->exitCode, 0) << ran->err;
  size_t at = 0, nl;
  while ((nl = ran->out.find('\n', at)) != std::string::npos) {
    out.push_back(Json::parse(ran->out.substr(at, nl - at), nullptr, false));
    at = nl + 1;
  }
  EXPECT_EQ(out.size(), steps.size() + 1) << ran->out << ran->err;
  return out;
}

// The MCP Inspector's command-line mode (the package `npx @modelcontextprotocol/inspector
// --cli` runs) with `method` and its options, over Streamable HTTP with the token as a header.
// It finds its own package.json from a working folder beside it.
std::optional<ProcessResult> runInspector(const std::string& url, const std::string& token,
                                          std::vector<std::string> method) {
  const std::string dir = kClientDir + "/node_modules/@modelcontextprotocol/inspector-cli/build";
  std::vector<std::string> args = {dir + "/index.js", url + "/mcp",
                                   "--transport",     "http",
                                   "--header",        "Authorization: Bearer " + token};
  args.insert(args.end(), method.begin(), method.end());
  return runNode(args, "", dir);
}

Json call(const std::string& tool, const Json& args) { return {{"call", tool}, {"args", args}}; }

// The text of a tool result's text content (the first, or the one after a picture).
std::string text(const Json& result) {
  for (const Json& c : result.value("content", Json::array()))
    if (c.value("type", "") == "text") return c.value("text", "");
  return "";
}

// The JSON a successful call gives as text.
Json resultJson(const Json& result) {
  EXPECT_EQ(result.value("isError", true), false) << result.dump();
  return Json::parse(text(result), nullptr, false);
}

class McpE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = devpanel::Panel::Start(devpanel::Options{.mcp = true, .mcpToken = kMcpToken});
    ASSERT_TRUE(p) << p.error().Text();
    panel = std::move(*p);
    panel->AddToken(token);
  }
  void TearDown() override {
    agent.reset();
    if (panel) panel->Stop();
  }
  void startAgent(bool access) {
    std::vector<std::string> args = {"-headless", "-server", panel->Url(), "-token", token};
    if (access) args.insert(args.end(), {"-access", "on"});
    agent = std::make_unique<Agent>(home.path(), args);
    ASSERT_TRUE(agent->WaitLine(
        access ? "состояние: Доступ агентам включён" : "состояние: Доступ агентам выключен", 10s));
  }
  std::vector<Json> client(const Json& steps, const std::string& t = kMcpToken,
                           const std::string& bridge = "") {
    return runClient(panel->Url(), t, steps, bridge);
  }

  TempHome home;
  const std::string token = "agent-mcp";
  std::unique_ptr<devpanel::Panel> panel;
  std::unique_ptr<Agent> agent;
};

TEST_F(McpE2eTest, TheOfficialClientDrivesTheAgent) {
  startAgent(true);
  const std::string dir = home.path() + "/mcp-test";
  std::filesystem::create_directories(dir + "/sub");
  zelk::testing::spit(dir + "/a.txt", "первая строка\n");
  const std::string made = dir + "/made.txt";
  auto got = client(
      Json::array({Json{{"tools", true}}, call("pc_run", {{"command", "echo привет"}}),
                   call("pc_ls", {{"path", dir}}), call("pc_read", {{"path", dir + "/a.txt"}}),
                   call("pc_write", {{"path", made}, {"content", "записано\n"}}),
                   call("pc_read", {{"path", made}})}));
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0]["server"]["name"], "zelk-devpanel");
  EXPECT_EQ(got[0]["protocol"], "2025-11-25");

  // Every operation is a tool named as the computer's texts name it, with its arguments as
  // the vocabulary describes them.
  const Json& tools = got[1]["tools"];
  ASSERT_TRUE(tools.is_array()) << got[1].dump();
  std::map<std::string, Json> byName;
  for (const Json& t : tools) byName[t["name"]] = t;
  EXPECT_TRUE(byName.contains("pcs"));
  EXPECT_EQ(byName.size(), vocabulary().size() + 1);
  for (const OpDef& op : vocabulary()) {
    SCOPED_TRACE(std::string(op.name));
    const std::string tool = op.name == "read_chunk" ? "pc_download" : "pc_" + std::string(op.name);
    ASSERT_TRUE(byName.contains(tool));
    const Json& props = byName[tool]["inputSchema"]["properties"];
    EXPECT_TRUE(props.contains("pc"));
    for (const OpArg& a : op.args) EXPECT_TRUE(props.contains(std::string(a.name))) << a.name;
  }
  EXPECT_EQ(byName["pc_read"]["inputSchema"]["properties"]["max_bytes"]["default"], 1048576);

  Json run = resultJson(got[2]);
  EXPECT_EQ(run["code"], 0);
  EXPECT_EQ(run["stdout"], "привет\n");
  Json ls = resultJson(got[3]);
  EXPECT_EQ(ls["path"], dir);
  ASSERT_EQ(ls["entries"].size(), 2u);
  EXPECT_EQ(ls["entries"][0]["name"], "sub");
  EXPECT_EQ(ls["entries"][0]["dir"], true);
  EXPECT_EQ(ls["entries"][1]["name"], "a.txt");
  EXPECT_EQ(resultJson(got[4])["text"], "первая строка\n");
  EXPECT_EQ(resultJson(got[5])["size"], 17);
  EXPECT_EQ(resultJson(got[6])["text"], "записано\n");
  EXPECT_EQ(zelk::testing::readText(made), "записано\n");

  // The journal names the client, as it named itself at initialize.
  const std::string who = std::string(kClient) + "  ";
  EXPECT_EQ(journalEntries(),
            (std::vector<std::string>{who + "run: echo привет", who + "ls: " + dir,
                                      who + "read: " + dir + "/a.txt", who + "write: " + made,
                                      who + "read: " + made}));
}

TEST_F(McpE2eTest, WithAccessOffACallIsRefusedWithTheAgentsText) {
  startAgent(false);
  auto got = client(Json::array({call("pc_ls", {{"path", "~"}}), call("pc_info", Json::object())}));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1]["isError"], true);
  EXPECT_EQ(text(got[1]), kAccessOffRefusal);
  EXPECT_FALSE(resultJson(got[2]).value("winuser", "").empty());  // answered with the switch off
}

TEST_F(McpE2eTest, AWrongOrMissingTokenIsRefused401) {
  for (const std::string t : {"wrong-token", ""}) {
    SCOPED_TRACE(t);
    auto got = client(Json::array(), t);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["code"], 401) << got[0].dump();
    EXPECT_NE(got[0].value("error", "").find(t.empty() ? "нужен токен MCP" : kWrongTokenText),
              std::string::npos)
        << got[0].dump();
  }
}

// The clients people run end at the panel's message, not in a sign-in the panel has no use
// for: the Inspector's command line prints it and fails, mcp-remote without OAuth stops with
// it before it answers its stdio client.
TEST_F(McpE2eTest, ClientsFromNpmShowThePanelsMessageForAWrongToken) {
  auto inspector = runInspector(panel->Url(), "wrong-token", {"--method", "tools/list"});
  ASSERT_TRUE(inspector);
  EXPECT_EQ(inspector->exitCode, 1);
  EXPECT_NE(inspector->err.find(kWrongTokenText), std::string::npos) << inspector->err;
  EXPECT_EQ(inspector->out, "");

  auto bridged = client(Json::array(), "wrong-token", "mcp-remote");
  ASSERT_EQ(bridged.size(), 1u);
  EXPECT_TRUE(bridged[0].contains("error")) << bridged[0].dump();
  const std::string log = bridged[0].value("log", "");
  EXPECT_NE(log.find(kWrongTokenText), std::string::npos) << log;
  EXPECT_NE(log.find("401"), std::string::npos) << log;
  EXPECT_EQ(log.find("OAuth callback server running"), std::string::npos) << log;
}

// With the token, both take the panel's tools: the Inspector lists and calls them, and a
// stdio client works the computer through mcp-remote.
TEST_F(McpE2eTest, ClientsFromNpmWorkTheComputerWithTheToken) {
  startAgent(true);
  auto listed = runInspector(panel->Url(), kMcpToken, {"--method", "tools/list"});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->exitCode, 0) << listed->err;
  Json tools = Json::parse(listed->out, nullptr, false);
  ASSERT_TRUE(tools.is_object()) << listed->out;
  std::vector<std::string> names;
  for (const Json& t : tools["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names.size(), vocabulary().size() + 1);
  EXPECT_NE(std::find(names.begin(), names.end(), "pc_download"), names.end());
  auto info =
      runInspector(panel->Url(), kMcpToken, {"--method", "tools/call", "--tool-name", "pc_info"});
  ASSERT_TRUE(info);
  ASSERT_EQ(info->exitCode, 0) << info->err;
  Json called = Json::parse(info->out, nullptr, false);
  EXPECT_EQ(called.value("isError", true), false) << info->out;
  EXPECT_FALSE(resultJson(called).value("winuser", "").empty());

  const std::string dir = home.path() + "/через-мост";
  std::filesystem::create_directories(dir);
  zelk::testing::spit(dir + "/файл.txt", "x");
  auto got = client(Json::array({call("pc_ls", {{"path", dir}})}), kMcpToken, "mcp-remote");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["server"]["name"], "zelk-devpanel") << got[0].dump();
  Json ls = resultJson(got[1]);
  ASSERT_EQ(ls["entries"].size(), 1u) << got[1].dump();
  EXPECT_EQ(ls["entries"][0]["name"], "файл.txt");
  EXPECT_EQ(testing::journalLinesWith("ls: " + dir).size(), 1u);
}

TEST_F(McpE2eTest, AComputerDroppedMidCallGivesAnErrorResult) {
  startAgent(true);
  auto pending = std::async(std::launch::async, [&] {
    return client(Json::array({call("pc_run", {{"command", "sleep 60"}})}));
  });
  const std::string entry = std::string(kClient) + "  run: sleep 60";
  ASSERT_TRUE(waitFor([&] { return journalCount(entry) == 1; }, 20000ms));
  ASSERT_TRUE(panel->Drop(token));
  auto got = pending.get();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]["isError"], true);
  EXPECT_EQ(text(got[1]), "ПК отключился, не ответив");
}

// The screenshot as the client sees it: image content and the rectangle beside it.
class McpScreenshotE2eTest : public zelk::testing::MacStandinTest {};

TEST_F(McpScreenshotE2eTest, AScreenshotIsImageContent) {
  SetScenario({{"displays", Json::array({zelk::testing::laptopDisplay()})}});
  auto p = devpanel::Panel::Start(devpanel::Options{.mcp = true, .mcpToken = kMcpToken});
  ASSERT_TRUE(p) << p.error().Text();
  auto& panel = **p;
  panel.AddToken("agent-shot");
  auto app = testing::makeApp(panel.Url(), testing::fastTimings(), true, "agent-shot");
  {
    testing::Running run(*app);
    ASSERT_TRUE(panel.WaitHello("agent-shot", 10s));
    auto got =
        runClient(panel.Url(), kMcpToken, Json::array({call("pc_screenshot", Json::object())}));
    ASSERT_EQ(got.size(), 2u);
    const Json& content = got[1]["content"];
    ASSERT_EQ(content.size(), 2u) << got[1].dump();
    EXPECT_EQ(content[0]["type"], "image");
    EXPECT_EQ(content[0]["mimeType"], "image/jpeg");
    auto bytes = Base64Decode(content[0]["data"].get<std::string>());
    ASSERT_TRUE(bytes);
    auto picture = DecodeJpeg(*bytes);
    ASSERT_TRUE(picture) << picture.error().Text();
    EXPECT_EQ(picture->w, 1568);
    EXPECT_EQ(picture->h, 1018);
    EXPECT_EQ(Json::parse(text(got[1])), zelk::testing::laptopShotFields());
  }
  panel.Stop();
}

}  // namespace
}  // namespace zelk
