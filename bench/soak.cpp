// Soak under faults: the real `zelk -headless` (private HOME, a known token, access on) against
// the development panel in this process, fed mixed requests (info, ls, read, write, run "true",
// read_chunk, write_chunk) 32 at a time while the panel flips the access switch, drops the
// connection ten times and closes it with 4409 twice. Prints whether every request was answered
// exactly once or was in flight at a drop (and then matched by "ответ не отправлен" lines or a
// refusal lost with the connection), the journal's lines against the requests that passed the
// gate, and the agent's RSS, descriptors and threads before and after.
//
// Not run by ctest. The reconnect back-off of the real binary (2 s doubling to 64 s) makes the
// twelve reconnections, and a last one to see the agent idle on a fresh link, take about ten
// minutes, whatever the request count.
//
//   build/bench/bench_soak            # 100 000 requests
//   build/bench/bench_soak -n 20000   # fewer
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/utf8.h"
#include "devpanel.h"
#include "link_support.h"
#include "temp_home.h"
#include "wait_for.h"

namespace {

using namespace std::chrono_literals;
using zelk::Json;

constexpr int kWindow = 32;
constexpr int kDrops = 10;
constexpr int kCloses = 2;
constexpr int kFlipEvery = 1000;  // requests between access flips (off, then on again)
constexpr int kOffFor = 200;      // requests sent while the switch is off
const std::string kToken = "soak-token";
const std::string kWho = "soak";
const std::string kRefusal = "Доступ агентам выключен на этом ПК.";

struct Usage {
  long rssKb = 0;
  long threads = 0;
  long fds = 0;
};

Usage usageOf(pid_t pid) {
  Usage u;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) u.rssKb = std::atol(line.c_str() + 6);
    if (line.starts_with("Threads:")) u.threads = std::atol(line.c_str() + 8);
  }
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    u.fds++;
  return u;
}

std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

struct Sent {
  int64_t id;
  std::string op;
};

class Soak {
 public:
  explicit Soak(int total) : total_(total) {}

  int Run() {
    auto p = devpanel::Panel::Start();
    if (!p) return fail("панель: " + p.error().Text());
    panel_ = std::move(*p);
    panel_->AddToken(kToken);
    files_ = home_.path() + "/soak";
    std::filesystem::create_directories(files_ + "/d");
    std::filesystem::create_directories(files_ + "/w");
    for (int i = 0; i < 20; i++) spitFile(files_ + "/d/f" + std::to_string(i), "x");
    spitFile(files_ + "/small.txt", "маленький файл\n");
    spitFile(files_ + "/blob.bin", std::string(64 << 10, '\x5a'));
    piece_ = zelk::Base64Encode(std::string(4096, 'q'));

    agent_ = std::make_unique<zelk::testing::Agent>(
        home_.path(), std::vector<std::string>{"-headless", "-server", panel_->Url(), "-token",
                                               kToken, "-access", "on"});
    if (!panel_->WaitMessage("hello", 30s, 1)) return fail("нет hello");
    hellos_ = 1;
    Usage idle = settle(Usage{});

    auto t0 = std::chrono::steady_clock::now();
    // Faults spread evenly; the 4409 closes replace the 4th and 9th drop.
    std::vector<int> faultAt;
    for (int k = 1; k <= kDrops + kCloses; k++)
      faultAt.push_back(total_ * k / (kDrops + kCloses + 1));
    size_t nextFault = 0;
    const int warmUp = std::min(total_ / 20, 5000);
    // Something happens before the request numbered so: the warm-up mark, a fault, a flip.
    auto eventAt = [&](int n) {
      return n == warmUp || (nextFault < faultAt.size() && n == faultAt[nextFault]) ||
             n % kFlipEvery == 0 || n % kFlipEvery == kOffFor;
    };
    Usage warm{};
    bool access = true;
    int sent = 0, handled = -1;
    while (sent < total_ || !window_.empty()) {
      if (sent != handled && sent < total_) {
        handled = sent;
        if (sent == warmUp) {
          drain();
          warm = settle(idle);
        }
        if (nextFault < faultAt.size() && sent == faultAt[nextFault]) {
          trace_.push_back({sent, usageOf(agent_->pid())});
          if (!fault(nextFault == 3 || nextFault == 8)) return 1;
          nextFault++;
        }
        if (sent % kFlipEvery == kOffFor && !access) access = flip(true);
        if (sent % kFlipEvery == 0 && sent > 0 && access) access = flip(false);
      }
      while (window_.size() < kWindow && sent < total_) {
        if (!send(sent)) return 1;
        if (eventAt(++sent)) break;
      }
      if (!window_.empty()) {
        auto r = panel_->WaitReply(window_.front().id, 60s);
        if (!r)
          return fail("нет ответа на запрос " + std::to_string(window_.front().id) + " (" +
                      window_.front().op + ") без обрыва связи");
        window_.pop_front();
      }
    }
    if (!access) flip(true);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double waited = std::chrono::duration<double>(reconnecting_).count();
    drain();
    Usage sameLink = settle(idle);
    // The request tasks of a link wait for its next request until it ends: a fresh link shows
    // whether anything outlives them.
    if (!fault(false)) return 1;
    drops_--;
    Usage after = settle(idle);
    return report(secs, waited, idle, warm, sameLink, after);
  }

 private:
  static void spitFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
  }

  int fail(const std::string& why) {
    std::fprintf(stderr, "bench_soak: %s\n", why.c_str());
    return 1;
  }

  Json argsFor(int i, const std::string& op) const {
    if (op == "ls") return Json{{"path", files_ + "/d"}};
    if (op == "read") return Json{{"path", files_ + "/small.txt"}};
    if (op == "write")
      return Json{{"path", files_ + "/w/f" + std::to_string(i % 50)},
                  {"content", "запись " + std::to_string(i)}};
    if (op == "run") return Json{{"command", "true " + std::to_string(i)}};
    if (op == "read_chunk")
      return Json{
          {"path", files_ + "/blob.bin"}, {"offset", (i * 4096) % (64 << 10)}, {"size", 1024}};
    if (op == "write_chunk") {
      // One upload of four pieces per file; files taken in turn.
      int piece = (i / 7) % 4;
      return Json{{"path", files_ + "/w/up" + std::to_string((i / 28) % 40)},
                  {"offset", piece * 4096},
                  {"data", piece_},
                  {"last", piece == 3}};
    }
    return Json::object();
  }

  bool send(int i) {
    static const char* const ops[] = {"info", "ls",         "read",       "write",
                                      "run",  "read_chunk", "write_chunk"};
    std::string op = ops[i % 7];
    auto id = panel_->SendRequest(kToken, op, argsFor(i, op), kWho);
    if (!id) {
      return fail("запрос не отправлен: " + id.error().Text()) == 0;
    }
    window_.push_back(Sent{*id, op});
    opOf_[*id] = op;
    return true;
  }

  void drain() {
    while (!window_.empty()) {
      (void)panel_->WaitReply(window_.front().id, 60s);
      window_.pop_front();
    }
  }

  // Flips the switch with requests in flight; answers the state the agent was sent.
  bool flip(bool on) {
    if (!panel_->SendAccess(kToken, on, "владелец")) return !on;
    flips_++;
    return on;
  }

  // Cuts the link with requests in flight and waits for the next greeting.
  bool fault(bool close4409) {
    for (const auto& s : window_) atDrop_.insert(s.id);
    window_.clear();
    auto r =
        close4409 ? panel_->CloseLink(kToken, 4409, "открыт другой сеанс") : panel_->Drop(kToken);
    if (!r) return fail("обрыв: " + r.error().Text()) == 0;
    (close4409 ? closes_ : drops_)++;
    // The back-off of the real binary reaches 64 s.
    auto t0 = std::chrono::steady_clock::now();
    bool greeted = panel_->WaitMessage("hello", 150s, ++hellos_).has_value();
    reconnecting_ += std::chrono::steady_clock::now() - t0;
    if (!greeted) return fail("нет hello после обрыва " + std::to_string(hellos_ - 1)) == 0;
    return true;
  }

  // Waits for the agent's threads and descriptors to come back to `idle` (when given), then
  // samples it.
  Usage settle(const Usage& idle) {
    Usage u = usageOf(agent_->pid());
    if (idle.threads > 0)
      zelk::testing::waitFor(
          [&] {
            u = usageOf(agent_->pid());
            return u.threads <= idle.threads && u.fds <= idle.fds;
          },
          10s);
    return u;
  }

  int report(double secs, double waited, const Usage& idle, const Usage& warm,
             const Usage& sameLink, const Usage& after) {
    std::map<int64_t, int> replies;
    std::map<std::string, int> answered, refused, failed;
    for (const auto& m : panel_->Messages("res")) {
      int64_t id = m.msg.value("id", int64_t{-1});
      if (++replies[id] > 1) continue;
      std::string op = opOf_.count(id) ? opOf_[id] : "?";
      if (m.msg.value("ok", false))
        answered[op]++;
      else if (m.msg.value("error", "").starts_with(kRefusal))
        refused[op]++;
      else
        failed[op]++;
    }
    int twice = 0, strangers = 0, lost = 0, inFlight = 0;
    std::map<std::string, int> unanswered;
    for (const auto& [id, n] : replies) {
      if (n > 1) twice++;
      if (!opOf_.count(id)) strangers++;
    }
    for (const auto& [id, op] : opOf_) {
      if (replies.count(id)) continue;
      unanswered[op]++;
      if (atDrop_.count(id))
        inFlight++;
      else
        lost++;
    }

    std::string dir = home_.dataDir();
    std::vector<std::string> journal = linesOf(dir + "/actions.log.1");
    for (auto& l : linesOf(dir + "/actions.log")) journal.push_back(std::move(l));
    int opLines = 0, notSent = 0, switchLines = 0, other = 0;
    std::map<std::string, int> opLinesBy;
    for (const auto& l : journal) {
      if (l.find("  " + kWho + "  ") != std::string::npos) {
        opLines++;
        size_t at = l.find("  " + kWho + "  ") + kWho.size() + 4;
        opLinesBy[l.substr(at, l.find(':', at) - at)]++;
      } else if (l.find("ПК  ответ не отправлен") != std::string::npos) {
        notSent++;
      } else if (l.find("доступ агентам") != std::string::npos) {
        switchLines++;
      } else {
        other++;
      }
    }
    const std::vector<std::string> noted = {"ls", "read", "write", "run"};
    int passedNoted = 0, unansweredNoted = 0, unansweredUnnoted = 0;
    for (const auto& op : noted) passedNoted += answered[op] + failed[op];
    for (const auto& [op, n] : unanswered)
      (std::find(noted.begin(), noted.end(), op) != noted.end() ? unansweredNoted
                                                                : unansweredUnnoted) += n;
    // Noted requests that passed the gate but got no reply: journaled, then "not sent".
    int notedNoReply = opLines - passedNoted;

    // Padded by characters, not bytes: some labels are Russian.
    auto row = [](const char* what, long v) {
      const int pad = std::max(0, 52 - static_cast<int>(zelk::runeCount(what)));
      std::printf("  %s%*s %10ld\n", what, pad, "", v);
    };
    std::printf(
        "soak: %d requests, %d in flight, %.1f s (%.1f s of it waiting for reconnection; "
        "%.0f req/s connected)\n",
        total_, kWindow, secs, waited, total_ / std::max(secs - waited, 0.001));
    std::printf("  faults: %d drops, %d closes 4409, %d access flips\n", drops_, closes_, flips_);
    std::printf("\n  %-12s %9s %9s %9s %9s\n", "op", "ok", "error", "refused", "no reply");
    for (const char* op : {"info", "ls", "read", "write", "run", "read_chunk", "write_chunk"})
      std::printf("  %-12s %9d %9d %9d %9d\n", op, answered[op], failed[op], refused[op],
                  unanswered[op]);
    std::printf("\n");
    row("requests sent", static_cast<long>(opOf_.size()));
    row("answered exactly once", static_cast<long>(replies.size()) - twice - strangers);
    row("answered more than once", twice);
    row("replies to unknown ids", strangers);
    row("no reply, in flight at a drop", inFlight);
    row("no reply, not in flight at a drop (lost)", lost);
    row("  of them noted ops (ls read write run)", unansweredNoted);
    row("  of them not noted (info, chunks)", unansweredUnnoted);
    row("  journaled \"ответ не отправлен\"", notSent);
    row("  refused, never read, or written and cut off unread", inFlight - notSent);
    row("noted ops that passed the gate and got no reply", notedNoReply);
    row("noted requests that passed the gate (answered)", passedNoted);
    row("journal request lines", opLines);
    row("journal switch lines", switchLines);
    row("journal other lines", other);
    std::printf("\n  %-28s %10s %10s %10s\n", "agent", "RSS, KiB", "fds", "threads");
    auto line = [](const std::string& what, const Usage& u) {
      std::printf("  %-28s %10ld %10ld %10ld\n", what.c_str(), u.rssKb, u.fds, u.threads);
    };
    line("idle, first link", idle);
    line("after warm-up", warm);
    for (const auto& [at, u] : trace_) line("before fault, request " + std::to_string(at), u);
    line("after, same link", sameLink);
    line("after, fresh link", after);

    // A reply the agent wrote just before the panel cut the connection is lost unread with no
    // note, so "not sent" lines bound the unanswered requests from below only.
    bool counted = twice == 0 && strangers == 0 && lost == 0 && notedNoReply >= 0 &&
                   notedNoReply <= unansweredNoted && notSent <= inFlight;
    long grew = after.rssKb - warm.rssKb;
    bool flat = grew <= 2048 && after.fds <= idle.fds && after.threads <= idle.threads;
    std::printf(
        "\nsoak: %s; RSS %+ld KiB after warm-up, descriptors %ld of %ld, threads %ld of %ld "
        "idle: %s\n",
        counted ? "nothing lost" : "REQUESTS LOST OR DOUBLED", grew, after.fds, idle.fds,
        after.threads, idle.threads, flat ? "flat" : "NOT FLAT");
    bool ok = counted && flat;
    agent_->Interrupt();
    panel_->Stop();
    return ok ? 0 : 1;
  }

  const int total_;
  zelk::testing::TempHome home_;
  std::unique_ptr<devpanel::Panel> panel_;
  std::unique_ptr<zelk::testing::Agent> agent_;
  std::string files_, piece_;
  std::deque<Sent> window_;
  std::map<int64_t, std::string> opOf_;
  std::set<int64_t> atDrop_;
  std::vector<std::pair<int, Usage>> trace_;
  std::chrono::steady_clock::duration reconnecting_{};
  size_t hellos_ = 0;
  int drops_ = 0, closes_ = 0, flips_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int total = 100000;
  for (int i = 1; i + 1 < argc; i++)
    if (std::string(argv[i]) == "-n") total = std::max(1000, std::atoi(argv[i + 1]));
  return Soak(total).Run();
}
