#include "xclient.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace zelk::testing {

namespace {

constexpr auto kSilence = std::chrono::seconds(20);

}  // namespace

Result<std::unique_ptr<XClient>> XClient::Start(const std::string& display,
                                                const std::vector<Window>& windows) {
  Json layout = Json::array();
  for (const Window& w : windows) {
    layout.push_back({{"name", w.name},
                      {"title", w.title.empty() ? w.name : w.title},
                      {"title_type", w.titleType},
                      {"class", w.wmClass},
                      {"x", w.x},
                      {"y", w.y},
                      {"w", w.w},
                      {"h", w.h}});
  }
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    return Fail(SysError("pipe", "", errno));
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).substr(0, 8) != "DISPLAY=") env.emplace_back(*e);
  env.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = std::string(ZELK_BUILD_DIR) + "/tests/xclient", arg = layout.dump();
  char* argv[] = {path.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  pid_t pid = -1;
  int err = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  std::unique_ptr<XClient> c(new XClient);
  c->in_ = in[1];
  c->out_ = out[0];
  if (err != 0) return Fail(SysError("spawn", path, err));
  c->pid_ = pid;
  c->reader_ = std::thread([p = c.get()] { p->read(); });
  auto ready = c->WaitFor("ready");
  if (!ready) return Fail("xclient: не готов");
  c->ids_ = (*ready)["windows"];
  return c;
}

XClient::~XClient() {
  if (in_ >= 0) close(in_);  // the client ends at the end of its input
  if (pid_ > 0) {
    {
      std::unique_lock l(mu_);
      if (!cv_.wait_for(l, kSilence, [&] { return ended_; })) kill(pid_, SIGKILL);
    }
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) close(out_);
}

void XClient::read() {
  std::string buf;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, size_t(n));
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      Json j = Json::parse(buf.substr(0, nl), nullptr, false);
      buf.erase(0, nl + 1);
      std::lock_guard l(mu_);
      lines_.push_back(j.is_discarded() ? Json() : std::move(j));
      cv_.notify_all();
    }
  }
  std::lock_guard l(mu_);
  ended_ = true;
  cv_.notify_all();
}

uint64_t XClient::id(const std::string& name) const { return ids_.value(name, uint64_t(0)); }

void XClient::Send(const Json& cmd) {
  std::string line = cmd.dump() + "\n";
  (void)!write(in_, line.data(), line.size());
}

std::optional<Json> XClient::WaitFor(const std::function<bool(const Json&)>& pred, size_t from) {
  std::unique_lock l(mu_);
  size_t seen = from;
  for (;;) {
    for (; seen < lines_.size(); seen++)
      if (pred(lines_[seen])) return lines_[seen];
    if (ended_) return std::nullopt;
    const size_t had = lines_.size();
    if (!cv_.wait_for(l, kSilence, [&] { return ended_ || lines_.size() > had; }))
      return std::nullopt;
  }
}

std::optional<Json> XClient::WaitFor(const std::string& ev, size_t from) {
  return WaitFor([&](const Json& j) { return j.value("ev", "") == ev; }, from);
}

std::vector<Json> XClient::Sync(size_t from) {
  const size_t mark = Count();
  Send({{"cmd", "sync"}});
  WaitFor("synced", mark);
  std::lock_guard l(mu_);
  std::vector<Json> out;
  for (size_t i = from; i < lines_.size(); i++) {
    if (i >= mark && lines_[i].value("ev", "") == "synced") break;
    out.push_back(lines_[i]);
  }
  return out;
}

size_t XClient::Count() const {
  std::lock_guard l(mu_);
  return lines_.size();
}

std::vector<Json> XClient::Events(const std::string& ev, size_t from) const {
  std::lock_guard l(mu_);
  std::vector<Json> out;
  for (size_t i = from; i < lines_.size(); i++)
    if (lines_[i].value("ev", "") == ev) out.push_back(lines_[i]);
  return out;
}

}  // namespace zelk::testing
