// What one legal 64 MiB message costs the agent: the real `zelk -headless` in a temporary
// HOME, linked to the development panel in this process on 127.0.0.1, sent
// {"t":"x","a":[item,item,...]} (a type it ignores) of 64 MiB, then asked for "info". Its
// VmHWM (peak) and VmRSS (settled) after the answer, and VmRSS again once it has reconnected
// after a dropped connection. One fresh agent per item: "{}" and "0".
//
//   build/bench/bench_big_message [zelk binary]
#include <cstdio>
#include <string>

#include "array_message.h"
#include "devpanel.h"
#include "link_support.h"
#include "proc_status.h"
#include "temp_home.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kMessageBytes = 64ull << 20;

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

bool measure(const std::string& binary, const std::string& item) {
  zelk::testing::TempHome home;
  auto started = devpanel::Panel::Start();
  if (!started) {
    std::fprintf(stderr, "bench_big_message: %s\n", started.error().Text().c_str());
    return false;
  }
  auto& panel = **started;
  const std::string token = "big-message-token";
  panel.AddToken(token);
  zelk::testing::Agent agent(home.path(), {"-headless", "-server", panel.Url(), "-token", token},
                             {}, binary);
  if (!panel.WaitHello(token, 20s) || !agent.WaitLine("состояние: Доступ агентам", 20s)) {
    std::fprintf(stderr, "bench_big_message: the agent did not link\n");
    return false;
  }
  const auto before = zelk::testing::procStatus(agent.pid());
  const std::string message = zelk::testing::arrayMessage(item, kMessageBytes);
  if (!panel.SendRaw(token, message) || !panel.Request(token, "info", zelk::Json::object(), 120s)) {
    std::fprintf(stderr, "bench_big_message: no answer after the message\n");
    return false;
  }
  const auto after = zelk::testing::procStatus(agent.pid());
  if (!panel.Drop(token) || !panel.WaitMessage("hello", 30s, 2) ||
      !panel.Request(token, "info", zelk::Json::object(), 30s)) {
    std::fprintf(stderr, "bench_big_message: no reconnection\n");
    return false;
  }
  const auto reconnected = zelk::testing::procStatus(agent.pid());
  if (before.rssKB < 0 || after.hwmKB < 0 || reconnected.rssKB < 0) return false;
  std::printf(
      "BIG %-3s %zu bytes: VmHWM %7.1f MB  VmRSS after %7.1f MB  after reconnecting %7.1f MB  "
      "(linked: VmRSS %.1f MB)\n",
      item.c_str(), message.size(), mb(after.hwmKB), mb(after.rssKB), mb(reconnected.rssKB),
      mb(before.rssKB));
  agent.Interrupt();
  panel.Stop();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string binary = argc > 1 ? argv[1] : ZELK_BINARY;
  for (const char* item : {"{}", "0"}) {
    if (!measure(binary, item)) return 1;
  }
  return 0;
}
