// The link loop and one connection's life: handshake, greeting, ping, reader and dispatch.
#include "app/app.h"

#include "protocol/errors.h"
#include "protocol/latest.h"
#include "protocol/panel.h"
#include "protocol/user_agent.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zelk {

namespace {

constexpr uint64_t kReadLimit = 64ull << 20;  // largest incoming message

// One connection's socket and its write lock. The send function shares it, and request tasks
// may still hold that after the connection ended; writes then fail on the closed socket.
struct linkConn {
  std::unique_ptr<WsConn> ws;
  std::mutex writeMu;
};

// Runs each request of one connection on a task of its own, so a slow operation never holds
// up another. A task that has finished its request waits for the next one instead of
// ending, which spares a busy link a thread start per request. Close lets idle tasks end;
// running ones end after their request. Tasks belong to the App's group.
class requestRunner : public std::enable_shared_from_this<requestRunner> {
 public:
  explicit requestRunner(TaskGroup& tasks) : tasks_(tasks) {}

  void Run(std::function<void()> job) {
    {
      std::lock_guard l(mu_);
      if (idle_ > 0) {
        idle_--;
        jobs_.push_back(std::move(job));
        cv_.notify_one();
        return;
      }
    }
    tasks_.Go([self = shared_from_this(), job = std::move(job)]() mutable {
      self->work(std::move(job));
    });
  }

  void Close() {
    std::lock_guard l(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  void work(std::function<void()> job) {
    for (;;) {
      job();
      job = nullptr;
      std::unique_lock l(mu_);
      idle_++;
      cv_.wait(l, [&] { return !jobs_.empty() || closed_; });
      if (jobs_.empty()) {
        idle_--;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
  }

  TaskGroup& tasks_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  int idle_ = 0;                            // guarded by mu_: tasks free for a job
  bool closed_ = false;                     // guarded by mu_
};

// Runs `fn` when the scope ends.
template <typename F>
class onExit {
 public:
  explicit onExit(F fn) : fn_(std::move(fn)) {}
  ~onExit() { fn_(); }
  onExit(const onExit&) = delete;
  onExit& operator=(const onExit&) = delete;

 private:
  F fn_;
};

}  // namespace

void App::runLink(const ContextPtr& ctx) {
  Duration delay = timings.backoffFirst;
  while (!ctx->Done()) {
    Clock::time_point start = Clock::now();
    std::optional<Error> err = session(ctx);
    if (ctx->Done()) {
      setOnline(false, "");
      return;
    }
    if (err && err->Is(errUnlinked)) {
      journal->Add("панель", "ПК отвязан", "токен больше не действует, нужна новая привязка");
      cfg->SetToken("");
      cfg->SetPcID("");
      (void)cfg->Save();
      setOnline(false, err->Text());
      return;
    }
    setOnline(false, err ? err->Text() : "");
    if (Clock::now() - start > timings.backoffResetAfter) delay = timings.backoffFirst;
    if (ctx->Sleep(delay)) return;
    if (delay < timings.backoffDoubleBelow) delay *= 2;
  }
}

Json App::hello() {
  Json msg = {{"t", "hello"}};
  Json info = ops->Info();
  if (info.is_object()) {
    for (auto it = info.begin(); it != info.end(); ++it) msg[it.key()] = it.value();
  }
  msg["t"] = "hello";
  msg["version"] = version;
  msg["access"] = cfg->Access();
  msg["remote_access"] = true;
  return msg;
}

std::optional<Error> App::session(const ContextPtr& ctx) {
  const std::string token = cfg->Token();
  if (token.empty()) return errUnlinked;
  Headers headers = {{"Authorization", "Bearer " + token}, {"User-Agent", pcAgent()}};
  auto dialed = WsDial(*client, ctx, wsURL(cfg->Server()), headers, timings.handshake);
  if (!dialed) {
    const WsDialFailure& f = dialed.error();
    if (f.httpStatus == 401 || f.httpStatus == 403) return errUnlinked;
    return shortErr(f.error.WithText(redact(f.error.Text(), {token})));
  }
  auto conn = std::make_shared<linkConn>();
  conn->ws = std::move(*dialed);

  // The reader's context: requests run under it, so the end of the connection cancels them.
  ContextPtr readerCtx = Context::WithCancel(ctx);
  // Reads take no context: the end of ctx closes the socket, which ends a read or a write.
  uint64_t closeOnDone = ctx->OnDone([conn] { conn->ws->Close(); });
  std::thread pinger;
  auto runner = std::make_shared<requestRunner>(tasks);
  onExit cleanup([&] {
    readerCtx->Cancel();
    runner->Close();
    {
      MutexLock l(mu_);
      send_ = nullptr;
    }
    conn->ws->Close();
    ctx->Unwatch(closeOnDone);
    if (pinger.joinable()) pinger.join();
  });

  conn->ws->SetReadLimit(kReadLimit);
  const Duration writeLimit = timings.writeLimit;
  SendFn send = [conn, writeLimit](const Json& msg) -> Result<void> {
    std::string text;
    try {
      text = DumpJson(msg);
    } catch (const std::exception& e) {
      return Fail(std::string("сообщение не кодируется в JSON: ") + e.what());
    }
    std::lock_guard l(conn->writeMu);
    return conn->ws->Write(text, writeLimit);
  };

  if (auto sent = send(hello()); !sent) return shortErr(sent.error());
  {
    MutexLock l(mu_);
    send_ = send;
  }

  pinger = std::thread([readerCtx, send, conn, every = timings.ping] {
    while (!readerCtx->Sleep(every)) {
      if (!send(Json{{"t", "ping"}})) {
        conn->ws->Close();
        return;
      }
    }
  });

  for (;;) {
    Result<std::string> text = conn->ws->Read();
    if (!text) {
      int code = conn->ws->CloseCode();
      if (code == 4401) return errUnlinked;
      if (code == 4409) return Error("панель закрыла соединение: " + conn->ws->CloseReason());
      return shortErr(text.error());
    }
    Result<request> r = decodeRequest(*text);
    if (!r) {
      journal->Add("ПК", "непонятное сообщение панели", shortErr(r.error()).Text());
      continue;
    }
    const std::string& t = r->T;
    if (t == "req") {
      runner->Run([this, readerCtx, send, req = std::move(*r)] { handle(readerCtx, req, send); });
    } else if (t == "access") {
      if (r->On) {
        bool on = cfg->Access();
        if (!*r->On && on) {
          SetAccess(false, "выключен из панели");
        } else if (*r->On && !on) {
          accessFromPanel(r->Who);
        }
      }
    } else if (t == "latest") {
      gotLatest(r->Latest.value_or(Latest{}));
    } else if (t == "notify") {
      tasks.Go([this, n = noticeOf(*r)] { notify(n); });
    } else if (t == "revoked") {
      return errUnlinked;
    } else if (t == "welcome") {
      if (!r->Name.empty()) cfg->SetName(r->Name);
      if (!r->PcID.empty()) cfg->SetPcID(r->PcID);
      (void)cfg->Save();
      setOnline(true, "");
      if (r->Latest) gotLatest(*r->Latest);
      std::call_once(diagOnce, [&] {
        if (diag) {
          std::string report = diag();
          if (!report.empty()) {
            (void)send(Json{{"t", "diag"}, {"version", version}, {"text", report}});
          }
        }
        if (diagDone) diagDone->Set();
      });
    }
  }
}

}  // namespace zelk
