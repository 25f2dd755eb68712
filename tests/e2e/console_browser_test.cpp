// The development panel's console page in a real browser (Debian's chromium, driven by
// tests/e2e/browser/console.mjs through playwright-core): a person opens it without the token
// and is told what to do, pairs the program (its own main, over the stand-ins of the macOS
// tools) with the panel, browses a folder made here, downloads and uploads files in pieces,
// runs a command, works the screen (a picture at full width and at 1:1, a fresh one after a
// click, keys and text, the click marked, a live mode) and sends any operation from the form
// of operations. This side makes the files, then checks the bytes, the disk and what the
// stand-ins were asked. Page screenshots, and what the page showed with the time of each
// step (result.json), are left in build/test-artifacts/console; its console.png is the
// README's picture of the console (tools/devpanel/console.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>

#include "base/version.h"
#include "devpanel.h"
#include "link_support.h"
#include "mac_standin.h"
#include "platform/process.h"
#include "protocol/vocabulary.h"
#include "standin/standin.h"
#include "temp_home.h"
#include "test_files.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using testing::Agent;
using testing::readText;
using testing::spit;
using testing::TempHome;

std::string randomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

std::vector<Json> logLines(const std::string& path) {
  std::vector<Json> out;
  std::istringstream in(readText(path));
  for (std::string line; std::getline(in, line);) {
    Json v = Json::parse(line, nullptr, false);
    if (!v.is_discarded()) out.push_back(v);
  }
  return out;
}

std::vector<std::string> strings(const Json& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v.get<std::string>());
  return out;
}

TEST(ConsoleBrowser, PersonDrivesTheAgentFromThePage) {
  const std::string node = standin::nodePath();
  ASSERT_FALSE(node.empty()) << "node is not installed: scripts/deps installs it";
  const std::string driver = std::string(ZELK_SOURCE_DIR) + "/tests/e2e/browser/console.mjs";
  ASSERT_TRUE(fs::exists(std::string(ZELK_SOURCE_DIR) +
                         "/tests/e2e/browser/node_modules/playwright-core/package.json"))
      << "playwright-core is not installed: scripts/deps runs npm ci in tests/e2e/browser";

  TempHome home;
  const std::string root = home.path() + "-outside";
  const std::string folder = home.path() + "/Проба", nested = "вложенная", many = "много",
                    empty = "пустая";
  const std::string odd = "<b>жирный<b>.txt";  // a name that is markup, shown as text
  fs::create_directories(folder + "/" + nested);
  fs::create_directories(folder + "/" + empty);
  fs::create_directories(root + "/tmp");
  fs::create_directories(root + "/downloads");
  const std::string big = randomBytes(5 << 20, 18);
  spit(folder + "/big.bin", big);
  spit(folder + "/" + odd, "разметка");
  spit(folder + "/" + nested + "/записка.txt", "внутри");
  fs::create_directories(folder + "/" + many);
  for (int i = 0; i <= 2000; i++) spit(folder + "/" + many + "/" + std::to_string(10000 + i), "");
  const std::string upload = randomBytes(1363149, 81), uploadName = "загрузка.bin";
  spit(root + "/" + uploadName, upload);
  const std::string scenario = root + "/scenario.json", calls = root + "/calls.log";
  spit(scenario, DumpJson(Json{{"displays", Json::array({testing::laptopDisplay()})},
                               {"clipboard", root + "/clipboard"}}));
  struct Cleanup {
    std::string dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{root};

  auto started = devpanel::Panel::Start();
  ASSERT_TRUE(started) << started.error().Text();
  auto& panel = **started;
  Agent agent(
      home.path(), {"-headless", "-server", panel.Url(), "-access", "on"},
      {"ZELK_STANDIN_SCENARIO=" + scenario, "ZELK_STANDIN_LOG=" + calls, "TMPDIR=" + root + "/tmp"},
      ZELK_STANDIN_AGENT);
  auto code = panel.WaitPairCode(20s);
  ASSERT_TRUE(code) << "the agent asked for no pairing code";

  const std::string artifacts = std::string(ZELK_BUILD_DIR) + "/test-artifacts/console";
  fs::remove_all(artifacts);
  fs::create_directories(artifacts);
  const std::string command = R"(printf 'дом %s\n' "$HOME"; echo 'в stderr' >&2; exit 3)";
  const Json cfg = {{"page", panel.PageUrl()}, {"code", *code},
                    {"folder", folder},        {"big", "big.bin"},
                    {"nested", nested},        {"many", many},
                    {"empty", empty},          {"keys", "cmd+a"},
                    {"text", "привет"},        {"upload", root + "/" + uploadName},
                    {"command", command},      {"downloads", root + "/downloads"},
                    {"artifacts", artifacts},  {"result", artifacts + "/result.json"}};
  spit(root + "/config.json", DumpJson(cfg));
  ProcessSpec run{.argv = {node, driver, root + "/config.json"},
                  .env = EnvironWith({"TMPDIR=" + root + "/tmp"}, {"NODE_OPTIONS", "NODE_PATH"}),
                  .combineOutput = true,
                  .dir = std::string(ZELK_SOURCE_DIR) + "/tests/e2e/browser"};
  auto ran = RunProcess(Context::WithTimeout(Context::Background(), 240s), run);
  ASSERT_TRUE(ran) << ran.error().Text();
  const Json r = Json::parse(readText(artifacts + "/result.json"), nullptr, false);
  ASSERT_TRUE(ran->Ok()) << ran->Describe() << "\n" << ran->combined;
  ASSERT_TRUE(r.is_object()) << ran->combined;
  EXPECT_EQ(r["errors"], Json::array()) << "the page reported errors";

  // Without the token, or with a wrong one, a page that says what to do, and no script.
  EXPECT_EQ(r["noToken"]["status"], 401);
  EXPECT_EQ(r["noToken"]["title"], "ZELK devpanel: нужен токен оператора");
  EXPECT_TRUE(r["noToken"]["what"].get<std::string>().starts_with("Нужен токен оператора."))
      << r["noToken"];
  EXPECT_EQ(r["noToken"]["scripts"], 0);
  EXPECT_EQ(r["wrongToken"]["status"], 401);
  EXPECT_TRUE(r["wrongToken"]["what"].get<std::string>().starts_with("Этот токен не подходит."))
      << r["wrongToken"];

  // Before the computer is linked, the header and the empty tables say so.
  EXPECT_EQ(r["liveBefore"], "панель на связи, ни один ПК не подключён");
  EXPECT_EQ(
      r["pcsEmpty"],
      "ни одного ПК: запустите агент с адресом этой панели, zelk -headless -server " + panel.Url());
  EXPECT_EQ(r["messagesEmpty"], "ПК ещё ничего не прислали");
  EXPECT_TRUE(r["liveLinked"].get<std::string>().starts_with("на связи: pc-1 ")) << r["liveLinked"];

  // The computer's greeting facts, live.
  const std::string pcRow = r["pcRow"];
  for (const std::string& want : {std::string(version), std::string("1512×982 @2 (основной)")})
    EXPECT_NE(pcRow.find(want), std::string::npos) << want << " in " << pcRow;
  ASSERT_EQ(panel.Messages("state").size(), 2u) << "access off and on from the page";

  // The folder, with names as text and the breadcrumbs of the nested one.
  auto entries = strings(r["folderEntries"]);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{odd, "big.bin", nested, many, empty}));
  EXPECT_EQ(r["emptyFolder"], "папка пуста");
  EXPECT_EQ(r["markupInNames"], 0);
  EXPECT_EQ(strings(r["nestedEntries"]), std::vector<std::string>{"записка.txt"});
  EXPECT_NE(r["crumbs"].get<std::string>().find("Проба › " + nested), std::string::npos)
      << r["crumbs"];
  // 2001 files: the listing stops at 2000 and says so.
  EXPECT_EQ(r["manyShown"], 2000);
  EXPECT_EQ(r["manyNote"], "ещё 1 не показано: список обрезан");

  // The download: the same bytes, in 512 KiB pieces, the bar full.
  EXPECT_TRUE(readText(r["downloaded"].get<std::string>()) == big) << "downloaded bytes differ";
  size_t pieces = 0, written = 0;
  for (const auto& m : panel.Messages("res")) {
    const Json& res = m.msg.value("result", Json());
    if (res.is_object() && res.contains("data") && res.contains("eof")) pieces++;
    if (res.is_object() && res.contains("written")) written++;
  }
  EXPECT_EQ(pieces, 10u);
  EXPECT_EQ(r["downloadProgress"], Json::array({big.size(), big.size()}));

  // The upload: on disk whole, no side file left, in three pieces.
  EXPECT_TRUE(readText(folder + "/" + uploadName) == upload) << "uploaded bytes differ";
  EXPECT_FALSE(fs::exists(folder + "/" + uploadName + ".twpart"));
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(r["uploadProgress"], Json::array({upload.size(), upload.size()}));

  // The command's output, exit code and time as the page shows them.
  EXPECT_EQ(r["stdout"], "дом " + home.path() + "\n");
  EXPECT_EQ(r["stderr"], "в stderr\n");
  const std::string status = r["runStatus"];
  int ms = -1;
  EXPECT_TRUE(status.starts_with("код 3 · ") && status.ends_with(" мс") &&
              std::sscanf(status.c_str(), "код 3 · %d мс", &ms) == 1 && ms >= 0)
      << status;

  // The screenshot of the stand-in display (1512×982 points at scale 2): across the whole
  // width of the page's screen, and at 1:1 one pixel of the picture to one of the page.
  EXPECT_EQ(r["shotInfo"], "1568×1018 пикселей, экран 0: x 0, y 0, 1512×982 точек");
  EXPECT_EQ(r["shown"], Json::array({1568, 1018}));
  EXPECT_GT(r["fit"][0].get<double>(), 1000);
  EXPECT_NEAR(r["fit"][0].get<double>(), r["fit"][1].get<double>(), 2) << r["fit"];
  EXPECT_EQ(r["actual"], Json::array({1568, 1018}));

  // The click: the pixel under the pointer maps to the screen point that the picture's
  // rectangle gives, that is where the pointer event was made, and the mark stands there.
  const std::string clicked = r["clickStatus"];
  const size_t at = clicked.find("(пиксель ");
  int pxCol = -1, pxRow = -1;
  ASSERT_TRUE(at != std::string::npos &&
              std::sscanf(clicked.c_str() + at, "(пиксель %d, %d)", &pxCol, &pxRow) == 2)
      << clicked;
  const double pxX = pxCol, pxY = pxRow;
  const double boxW = r["box"][0].get<double>(), boxH = r["box"][1].get<double>();
  // The pointer stands on a whole CSS pixel of the picture as shown.
  EXPECT_NEAR(pxX, 0.25 * 1568, 1 + 1568 / boxW);
  EXPECT_NEAR(pxY, 0.4 * 1018, 1 + 1018 / boxH);
  EXPECT_NEAR(r["mark"][0].get<double>(), 0.25, 2 / boxW) << r["mark"];
  EXPECT_NEAR(r["mark"][1].get<double>(), 0.4, 2 / boxH) << r["mark"];
  const double wantX = pxX * 1512 / 1568, wantY = pxY * 982 / 1018;
  std::vector<Json> inputs, points;
  std::string order;  // I for an input script run, C for a capture
  for (const Json& c : logLines(calls)) {
    if (c.value("tool", "") == "osascript" && c.value("script", "") == "input") {
      inputs.push_back(Json::parse(c["args"][0].get<std::string>()));
      order += 'I';
    }
    if (c.value("tool", "") == "screencapture") order += 'C';
    if (c.value("tool", "") == "jxa" && c.value("script", "") == "input")
      for (const Json& f : c["calls"])
        if (f["fn"] == "CGEventCreateMouseEvent") points.push_back(f["args"][2]);
  }
  // The click, the keys, and the paste that typed the text.
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0]["op"], "click");
  EXPECT_EQ(inputs[0]["b"], 0);
  EXPECT_EQ(inputs[0]["double"], false);
  EXPECT_NEAR(inputs[0]["x"].get<double>(), wantX, 0.006);
  EXPECT_NEAR(inputs[0]["y"].get<double>(), wantY, 0.006);
  ASSERT_FALSE(points.empty());
  for (const Json& p : points) {
    EXPECT_EQ(p["x"], inputs[0]["x"]);
    EXPECT_EQ(p["y"], inputs[0]["y"]);
  }
  EXPECT_EQ(inputs[1]["op"], "keys");
  EXPECT_EQ(inputs[2]["op"], "keys");
  EXPECT_EQ(r["keyStatus"], "нажато: cmd+a");
  EXPECT_EQ(r["typeStatus"], "напечатано знаков: 6");
  // Every action is followed by a fresh picture, before anything else touches the screen.
  EXPECT_EQ(order.find("II"), std::string::npos) << order;
  EXPECT_EQ(order.substr(0, 2), "CI") << order;
  EXPECT_EQ(order.back(), 'C') << order;
  // The live mode took three or more without an action, waited while the tab was hidden, and
  // every picture the page showed is one capture.
  EXPECT_EQ(r["liveWhileHidden"], "paused");
  EXPECT_GE(r["shots"].get<int>(), 8);
  EXPECT_EQ(static_cast<int>(std::count(order.begin(), order.end(), 'C')), r["shots"].get<int>())
      << order;

  // The form of operations: every operation, each with its arguments.
  std::vector<std::string> names;
  for (const OpDef& op : vocabulary()) names.emplace_back(op.name);
  EXPECT_EQ(strings(r["ops"]), names);
  EXPECT_EQ(r["readChunkStart"], (Json{{"path", ""}}));
  EXPECT_EQ(r["readChunkAdded"], (Json{{"path", ""}, {"size", 524288}}));
  const auto chunkArgs = strings(r["readChunkArgs"]);
  ASSERT_EQ(chunkArgs.size(), 3u);
  EXPECT_EQ(chunkArgs[2], "size (целое, по умолчанию 524288, 1..4194304) сколько байт");
  EXPECT_EQ(strings(r["infoArgs"]), std::vector<std::string>{"без аргументов"});

  EXPECT_NE(r["infoReply"].get<std::string>().find("\"machine\""), std::string::npos);
  EXPECT_TRUE(fs::exists(artifacts + "/console.png"));
}

}  // namespace
}  // namespace zelk
