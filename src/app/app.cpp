#include "app/app.h"

#include "base/utf8.h"
#include "protocol/panel.h"

namespace zelk {

App::App(std::unique_ptr<Config> c, bool insec, Timings t)
    : cfg(std::move(c)),
      journal(NewJournal()),
      ops(std::make_unique<Ops>()),
      client(NewTransport(insec)),
      timings(t),
      insecure(insec),
      started(Clock::now()) {}

App::~App() { tasks.Wait(); }

std::unique_ptr<App> NewApp(std::unique_ptr<Config> cfg, bool insecure, Timings timings) {
  return std::make_unique<App>(std::move(cfg), insecure, timings);
}

StatusView App::Status() {
  MutexLock l(mu_);
  StatusView v;
  v.Online = online_;
  v.AccessOn = cfg->Access();
  v.Busy = Clock::now() < busyUntil_;
  v.Paired = !cfg->Token().empty();
  v.PairCode = pairCode_;
  v.LastAct = lastAct_;
  if (newer(latest_.Version, version) && !latest_.Sha256.empty()) v.NewVersion = latest_.Version;
  v.Updating = updating_;
  v.AutoUpdate = !cfg->NoUpdate();
  if (!v.Paired && !v.PairCode.empty()) {
    v.Text = "Ждёт подтверждения в панели, код " + v.PairCode;
  } else if (!v.Paired && !problem_.empty()) {
    v.Text = "Не подключено к панели: " + problem_;
  } else if (!v.Paired) {
    v.Text = "Не подключено к панели";
  } else if (v.Online && v.AccessOn) {
    v.Text = "Доступ агентам включён";
  } else if (v.Online) {
    v.Text = "Доступ агентам выключен";
  } else if (!problem_.empty()) {
    v.Text = "Нет связи с панелью: " + problem_;
  } else {
    v.Text = "Подключается к панели";
  }
  return v;
}

void App::changed() {
  if (onChange) onChange();
}

void App::setOnline(bool online, const std::string& problem) {
  {
    MutexLock l(mu_);
    online_ = online;
    problem_ = problem;
  }
  changed();
}

void App::setUpdating(const std::string& v) {
  {
    MutexLock l(mu_);
    updating_ = v;
  }
  changed();
}

void App::noteAct(const std::string& who, const std::string& what, const std::string& detail) {
  {
    MutexLock l(mu_);
    lastAct_ = trimSpace(what + " " + detail);
    busyUntil_ = Clock::now() + timings.busyMark;
  }
  journal->Add(who, what, detail);
  changed();
}

void App::SetAccess(bool on, const std::string& detail) {
  cfg->SetAccess(on);
  (void)cfg->Save();
  journal->Add("человек", on ? "доступ агентам включён" : "доступ агентам выключен", detail);
  SendFn send;
  {
    MutexLock l(mu_);
    send = send_;
  }
  if (send) (void)send(Json{{"t", "state"}, {"access", on}});
  changed();
}

void App::accessFromPanel(const std::string& who) {
  std::string name = cutRunes(trimSpace(who), 60);
  std::string detail = "включён из панели";
  if (!name.empty()) detail += ": " + name;
  SetAccess(true, detail);
  tasks.Go([this] {
    notify(Notice{.Kind = "",
                  .Title = "Доступ агентам включён из панели",
                  .Body = "Агенты панели могут запускать команды, работать с файлами и экраном "
                          "этого компьютера. Выключить: галочка «Доступ агентам» в меню значка "
                          "ZELK.",
                  .Hash = "",
                  .Tag = "access"});
  });
}

void App::Repair() {
  cfg->SetToken("");
  cfg->SetPcID("");
  (void)cfg->Save();
  repair.Signal();
}

std::string App::PanelURL(const std::string& hash) const { return panelURL(cfg->Server(), hash); }

void App::Run(const ContextPtr& ctx) {
  tasks.Go([this, ctx] { updateLoop(ctx); });
  bool openPage = true;
  for (;;) {
    if (ctx->Done()) return;
    std::optional<Error> failure;
    if (cfg->Token().empty()) {
      PairOutcome out = pair(ctx, openPage);
      if (out.opened) openPage = false;
      failure = out.error;
    }
    if (!failure) {
      // Link phase: runs until the panel drops the token, the person asks to pair again,
      // or the context ends.
      auto linkCtx = Context::WithCancel(ctx);
      auto ended = std::make_shared<Event>();
      tasks.Go([this, linkCtx, ended] {
        runLink(linkCtx);
        ended->Set();
      });
      int first = WaitFirst({ctx.get(), ended.get(), &repair});
      linkCtx->Cancel();
      if (first == 1) continue;
      ended->Wait();
      if (first == 0) return;
      cfg->SetToken("");
      (void)cfg->Save();
      openPage = true;
      continue;
    }
    if (ctx->Done()) return;
    if (failure->Is(errPairRestarted)) {
      openPage = true;
      continue;
    }
    setOnline(false, failure->Text());
    std::optional<Duration> wait;
    if (!failure->Is(errCodeExpired)) wait = timings.pairRetry;
    int first = WaitFirst({ctx.get(), &repair}, wait);
    if (first == 0) return;
    if (first == 1) openPage = true;
  }
}

}  // namespace zelk
