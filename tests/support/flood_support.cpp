#include "flood_support.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "wait_for.h"

namespace zelk::testing {

using namespace std::chrono_literals;

LinkedAgent::LinkedAgent(bool access, const std::string& program) {
  devpanel::Options opt;
  opt.record.count = size_t{1} << 20;  // a flood's every reply is counted in the record
  auto p = devpanel::Panel::Start(opt);
  if (!p) {
    ADD_FAILURE() << p.error().Text();
    return;
  }
  panel_ = std::move(*p);
  panel_->AddToken(token_);
  agent_ = std::make_unique<Agent>(
      home_.path(),
      std::vector<std::string>{"-headless", "-server", panel_->Url(), "-token", token_, "-access",
                               access ? "on" : "off"},
      std::vector<std::string>{}, program);
  linked_ = panel_->WaitHello(token_, 20s).has_value();
  if (!linked_) ADD_FAILURE() << "the agent did not link";
}

LinkedAgent::~LinkedAgent() {
  if (panel_) panel_->SetReading(true);
  agent_.reset();
  if (panel_) panel_->Stop();
}

Sampler::Sampler(pid_t pid)
    : pid_(pid), before_(threadIds(pid)), thread_([this] {
        while (!stop_) {
          const long threads = static_cast<long>(threadIds(pid_).size());
          const long started = Started();
          if (threads > most_) most_ = threads;
          if (started > mostStarted_) mostStarted_ = started;
          std::this_thread::sleep_for(1ms);
        }
      }) {}

long Sampler::Started() const { return threadsStartedSince(pid_, before_); }

Sampler::~Sampler() {
  stop_ = true;
  thread_.join();
}

FloodOutcome flood(LinkedAgent& a, size_t n, const std::string& op, const Json& args,
                   const std::function<bool()>& stalled, std::chrono::milliseconds limit) {
  FloodOutcome out;
  devpanel::Panel& panel = a.panel();
  std::set<int64_t> ids;
  panel.SetReading(false);
  for (size_t i = 0; i < n; i++) {
    auto id = panel.SendRequest(a.token(), op, args);
    if (!id) break;
    ids.insert(*id);
  }
  out.sent = ids.size();
  out.stalled = waitFor(stalled, kMostUnread);
  panel.SetReading(true);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int64_t id : ids) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (!panel.WaitReply(id, std::max<Duration>(left, Duration::zero()))) break;
  }
  std::map<int64_t, int> replies;
  for (const auto& m : panel.Messages("res")) {
    const int64_t id = m.msg.value("id", int64_t{-1});
    if (!ids.contains(id)) continue;
    if (++replies[id] > 1) out.twice++;
    if (m.msg.value("ok", false) == false) out.errors[m.msg.value("error", std::string())]++;
  }
  out.answered = replies.size();
  return out;
}

}  // namespace zelk::testing
