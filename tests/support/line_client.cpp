#include "line_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/pipe.h"

extern char** environ;

namespace zelk::testing {

namespace {

constexpr auto kSilence = std::chrono::seconds(20);

}  // namespace

Result<std::unique_ptr<LineClient>> LineClient::Start(const std::string& path,
                                                      const std::vector<std::string>& args,
                                                      const std::vector<std::string>& env) {
  std::unique_ptr<LineClient> c(new LineClient);
  if (auto r = c->start(path, args, env); !r) return Fail(r.error());
  return c;
}

Result<void> LineClient::start(const std::string& path, const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
  auto inPipe = MakePipe(), outPipe = MakePipe();
  if (!inPipe) return Fail(inPipe.error());
  if (!outPipe) return Fail(outPipe.error());
  int in[2] = {inPipe->read.release(), inPipe->write.release()};
  int out[2] = {outPipe->read.release(), outPipe->write.release()};
  std::vector<std::string> all;
  auto replaced = [&](std::string_view e) {
    for (const std::string& mine : env) {
      if (e.substr(0, e.find('=') + 1) == std::string_view(mine).substr(0, mine.find('=') + 1))
        return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e)
    if (!replaced(*e)) all.emplace_back(*e);
  all.insert(all.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : all) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = {path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  pid_t pid = -1;
  int err = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (err != 0) return Fail(SysError("spawn", path, err));
  pid_ = pid;
  reader_ = std::thread([this] { read(); });
  auto ready = WaitFor("ready");
  if (!ready) return Fail(path + ": не готов");
  ready_ = std::move(*ready);
  return {};
}

LineClient::~LineClient() {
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

void LineClient::read() {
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

void LineClient::Send(const Json& cmd) {
  std::string line = cmd.dump() + "\n";
  (void)!write(in_, line.data(), line.size());
}

std::optional<Json> LineClient::WaitFor(const std::function<bool(const Json&)>& pred, size_t from) {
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

std::optional<Json> LineClient::WaitFor(const std::string& ev, size_t from) {
  return WaitFor([&](const Json& j) { return j.value("ev", "") == ev; }, from);
}

std::vector<Json> LineClient::Sync(size_t from) {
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

size_t LineClient::Count() const {
  std::lock_guard l(mu_);
  return lines_.size();
}

std::vector<Json> LineClient::Events(const std::string& ev, size_t from) const {
  std::lock_guard l(mu_);
  std::vector<Json> out;
  for (size_t i = from; i < lines_.size(); i++)
    if (lines_[i].value("ev", "") == ev) out.push_back(lines_[i]);
  return out;
}

}  // namespace zelk::testing
