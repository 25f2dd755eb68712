// The development panel as a program for people and scripts: prints its address, serves
// until Ctrl-C (or SIGTERM), then closes every connection.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "devpanel.h"

namespace {

void usage() {
  std::cerr << "usage: devpanel [--port N] [--https] [--auto-confirm] [--token TOKEN]...\n"
               "                [--pc-name NAME] [--ttl SECONDS]\n"
               "                [--update-file PATH --update-version VERSION] [--verbose]\n";
}

}  // namespace

int main(int argc, char** argv) {
  devpanel::Options opt;
  opt.quiet = false;
  opt.pcName = "";  // a paired computer keeps the name it sent
  std::vector<std::string> tokens;
  std::string updateFile, updateVersion;
  int64_t ttl = 600;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") {
      opt.port = static_cast<uint16_t>(std::atoi(value().c_str()));
    } else if (a == "--https") {
      opt.https = true;
    } else if (a == "--auto-confirm") {
      opt.autoConfirm = true;
    } else if (a == "--token") {
      tokens.push_back(value());
    } else if (a == "--pc-name") {
      opt.pcName = value();
    } else if (a == "--ttl") {
      ttl = std::atoll(value().c_str());
    } else if (a == "--update-file") {
      updateFile = value();
    } else if (a == "--update-version") {
      updateVersion = value();
    } else if (a == "--quiet") {
      opt.quiet = true;
    } else if (a == "--verbose") {
      opt.quiet = false;
      opt.pcName = "";  // a paired computer keeps the name it sent
    } else {
      usage();
      return 2;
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
  for (const auto& t : tokens) p.AddToken(t);
  if (!updateFile.empty()) {
    auto sum = devpanel::FileSha256(updateFile);
    if (!sum) {
      std::cerr << sum.error().Text() << "\n";
      return 1;
    }
    std::error_code ec;
    p.SetUpdateFile(updateFile);
    if (!updateVersion.empty()) {
      FILE* f = std::fopen(updateFile.c_str(), "rb");
      int64_t size = 0;
      if (f) {
        std::fseek(f, 0, SEEK_END);
        size = std::ftell(f);
        std::fclose(f);
      }
      p.SetLatest(zelk::Latest{updateVersion, *sum, size});
    }
  }
  std::cout << "devpanel: " << p.Url() << std::endl;
  int sig = 0;
  sigwait(&sigs, &sig);
  std::cerr << "devpanel: stopping" << std::endl;
  p.Stop();
  return 0;
}
