// The development panel as a program for people and scripts: prints its address, the
// page's address with the operator token and, with --mcp, the MCP endpoint with its token;
// serves until Ctrl-C (or SIGTERM), then closes every connection.
#include <signal.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "devpanel.h"
#include "net/sha256.h"

namespace {

void usage() {
  std::cerr << "usage: devpanel [--port N] [--https] [--auto-confirm] [--token TOKEN]...\n"
               "                [--token-file PATH]... [--pc-name NAME] [--ttl SECONDS]\n"
               "                [--operator-token SECRET] [--verbose]\n"
               "                [--update-file PATH --update-version VERSION] [--quiet]\n"
               "                [--mcp [--mcp-token SECRET] [--mcp-timeout SECONDS]]\n"
               "options: tools/devpanel/README.md\n";
}

// The complaint about the command line, then the usage; the process ends with status 2.
[[noreturn]] void badUsage(const std::string& complaint) {
  std::cerr << "devpanel: " << complaint << "\n";
  usage();
  std::exit(2);
}

// The computers' tokens listed in `path`, one a line: the token, then optionally a space and
// the name the panel gives that computer. Blank lines are skipped.
std::optional<std::vector<std::pair<std::string, std::string>>> tokensIn(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    if (space == std::string::npos) {
      out.emplace_back(line, "");
    } else {
      out.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
  }
  return out;
}

// The whole of `text` as a number in [lo, hi], or nullopt.
std::optional<int64_t> numberIn(const std::string& text, int64_t lo, int64_t hi) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  devpanel::Options opt;
  opt.quiet = false;
  opt.pcName = "";  // a paired computer keeps the name it sent
  std::vector<std::pair<std::string, std::string>> tokens;  // and the names they get
  std::string updateFile, updateVersion;
  int64_t ttl = 600;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) badUsage(a + ": нужно значение");
      return argv[++i];
    };
    auto number = [&](int64_t lo, int64_t hi) -> int64_t {
      auto v = numberIn(value(), lo, hi);
      if (!v) {
        std::cerr << "devpanel: " << a << ": нужно целое число от " << lo << " до " << hi << "\n";
        std::exit(2);
      }
      return *v;
    };
    auto secret = [&]() -> std::string {
      std::string v = value();
      if (v.empty()) {
        std::cerr << "devpanel: " << a << ": нужен непустой секрет\n";
        std::exit(2);
      }
      return v;
    };
    if (a == "--port") {
      opt.port = static_cast<uint16_t>(number(0, 65535));
    } else if (a == "--https") {
      opt.https = true;
    } else if (a == "--auto-confirm") {
      opt.autoConfirm = true;
    } else if (a == "--token") {
      tokens.emplace_back(value(), "");
    } else if (a == "--token-file") {
      // Secrets in a file stay out of the process list that every user of the machine reads.
      std::string path = value();
      auto listed = tokensIn(path);
      if (!listed) badUsage(a + ": не читается " + path);
      tokens.insert(tokens.end(), listed->begin(), listed->end());
    } else if (a == "--operator-token") {
      opt.operatorToken = secret();
    } else if (a == "--mcp") {
      opt.mcp = true;
    } else if (a == "--mcp-token") {
      opt.mcpToken = secret();
    } else if (a == "--mcp-timeout") {
      opt.mcpReplyTimeout = std::chrono::seconds(number(1, 86400));
    } else if (a == "--pc-name") {
      opt.pcName = value();
    } else if (a == "--ttl") {
      ttl = number(1, 365 * 86400);
    } else if (a == "--update-file") {
      updateFile = value();
    } else if (a == "--update-version") {
      updateVersion = value();
    } else if (a == "--quiet") {
      opt.quiet = true;
    } else if (a == "--verbose") {
      opt.quiet = false;
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      badUsage("неизвестный параметр " + a);
    }
  }

  // Signals are taken by sigwait below; block them before any thread starts.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  auto panel = devpanel::Panel::Start(opt);
  if (!panel) {
    std::cerr << panel.error().Text() << "\n";
    return 1;
  }
  auto& p = **panel;
  devpanel::PairScript ps;
  ps.ttl = ttl;
  p.SetPairScript(ps);
  for (const auto& [token, name] : tokens) p.AddToken(token, name);
  if (!updateFile.empty()) {
    auto digest = zelk::Sha256OfFile(updateFile);
    if (!digest) {
      std::cerr << digest.error().Text() << "\n";
      return 1;
    }
    p.SetUpdateFile(updateFile);
    if (!updateVersion.empty()) {
      p.SetLatest(zelk::Latest{updateVersion, zelk::HexEncode(digest->sha256), digest->size});
    }
  }
  std::cout << "devpanel: " << p.Url() << std::endl;
  // The one place the token is shown: whoever reads it may drive the linked computers.
  std::cout << "devpanel: page " << p.PageUrl() << std::endl;
  if (opt.mcp) {
    std::cout << "devpanel: mcp " << p.Url() << "/mcp Authorization: Bearer " << p.McpToken()
              << std::endl;
  }
  int sig = 0;
  sigwait(&sigs, &sig);
  std::cerr << "devpanel: stopping" << std::endl;
  p.Stop();
  return 0;
}
