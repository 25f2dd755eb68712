#include "app/app.h"

#include "base/cleanup.h"
#include "base/utf8.h"
#include "base/version.h"
#include "platform/app_paths.h"
#include "protocol/errors.h"
#include "protocol/panel_url.h"
#include "update/update.h"

namespace zelk {

App::App(std::unique_ptr<Config> c, bool insecure, Timings t)
    : cfg_(std::move(c)),
      journal_(NewJournal()),
      ops_(std::make_unique<Ops>()),
      client_(NewTransport(insecure)),
      timings_(t),
      pairing_(std::make_unique<Pairing>(*cfg_, *journal_, *client_, timings_, repair_, *this)),
      updater_(std::make_unique<Updater>(*cfg_, *journal_, *client_, timings_, *this)),
      link_(std::make_unique<Link>(*cfg_, *journal_, *ops_, *client_, timings_, *this)) {}

App::~App() {
  tasks_.Wait();
  link_.reset();  // its request and notice tasks call back into this App
}

std::unique_ptr<App> NewApp(std::unique_ptr<Config> cfg, bool insecure, Timings timings) {
  return std::make_unique<App>(std::move(cfg), insecure, timings);
}

StatusView App::Status() {
  const Latest offer = updater_->Offer();  // before mu_: never taken under it
  MutexLock l(mu_);
  StatusView v;
  v.Online = online_;
  v.AccessOn = cfg_->Access();
  v.Busy = Clock::now() < busyUntil_;
  v.Paired = !cfg_->Token().empty();
  v.PairCode = pairCode_;
  v.LastAct = lastAct_;
  if (offerCounts(offer, version)) v.NewVersion = offer.Version;
  v.Updating = updating_;
  v.AutoUpdate = !cfg_->NoUpdate();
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

// A setting the person changed lasts only until the program ends when it cannot be saved;
// the journal tells them so.
void App::saveSettings() {
  if (auto saved = cfg_->Save(); !saved) {
    journal_->Add("ПК", "настройки не сохранены", saved.error().Text());
  }
}

void App::SetAccess(bool on, const std::string& detail) {
  cfg_->SetAccess(on);
  journal_->Add("человек", on ? "доступ агентам включён" : "доступ агентам выключен", detail);
  saveSettings();
  // A failed send is not retried: the next greeting carries the switch.
  if (SendFn send = link_->Sender()) (void)send(Json{{"t", "state"}, {"access", on}});
  changed();
}

void App::SetAutoUpdate(bool on) {
  cfg_->SetNoUpdate(!on);
  saveSettings();
  if (on) updater_->Kick();
  changed();
}

void App::ForgetPairing() {
  cfg_->SetToken("");
  cfg_->SetPcID("");
  // A failed save is dropped: pairing follows at once, and saving its new token reports
  // "токен не сохранён".
  (void)cfg_->Save();
}

void App::Repair() {
  ForgetPairing();
  repair_.Signal();
  ContextPtr link;
  {
    MutexLock l(mu_);
    link = linkCtx_;
  }
  if (link) link->Cancel();  // keepLinked then takes the signal
}

std::string App::PanelURL(const std::string& hash) const { return panelURL(cfg_->Server(), hash); }

// The link runs on the run loop's own task; Repair ends it through linkCtx_.
App::linkEnd App::keepLinked(const ContextPtr& ctx) {
  auto linkCtx = Context::WithCancel(ctx);
  {
    MutexLock l(mu_);
    linkCtx_ = linkCtx;
  }
  // A repair asked before linkCtx_ was set finds no link to end: it ends it here.
  if (repair_.Pending()) linkCtx->Cancel();
  link_->Run(linkCtx);
  {
    MutexLock l(mu_);
    linkCtx_.reset();
  }
  if (ctx->Done()) return linkEnd::stopped;
  if (repair_.TryTake()) return linkEnd::repair;
  return linkEnd::unlinked;
}

void App::Run(const ContextPtr& ctx) {
  // The schedule and the clean-up end with ctx; the quit waits for them through this Run.
  Cleanup settled([this] { tasks_.Wait(); });
  tasks_.Go([this, ctx] { updater_->RunSchedule(ctx); });
  // Bundles replaced by an earlier update go a while after start, headless too: a process
  // that stays up after its own update would pile them up otherwise.
  if (runningInstalled()) {
    tasks_.Go([ctx, delay = timings_.cleanupDelay] { cleanupOldAfter(ctx, delay); });
  }
  bool openPage = true;
  for (;;) {
    if (ctx->Done()) return;
    std::optional<Error> failure;
    if (cfg_->Token().empty()) {
      PairOutcome out = pairing_->Pair(ctx, openPage);
      if (out.opened) openPage = false;
      failure = out.error;
    }
    if (!failure) {
      // Runs until the panel drops the token, the person asks to pair again, or ctx ends.
      switch (keepLinked(ctx)) {
        case linkEnd::unlinked:
          continue;
        case linkEnd::stopped:
          return;
        case linkEnd::repair:
          cfg_->SetToken("");
          // Dropped on failure for the reason ForgetPairing gives.
          (void)cfg_->Save();
          openPage = true;
          continue;
      }
    }
    if (ctx->Done()) return;
    if (failure->Is(errPairRestarted)) {
      openPage = true;
      continue;
    }
    ShowOnline(false, failure->Text());
    std::optional<Duration> wait;
    if (!failure->Is(errCodeExpired)) wait = timings_.pairRetry;
    int first = WaitFirst({ctx.get(), &repair_}, wait);
    if (first == 0) return;
    if (first == 1) openPage = true;
  }
}

void App::ShowOnline(bool online, const std::string& problem) {
  {
    MutexLock l(mu_);
    online_ = online;
    problem_ = problem;
  }
  changed();
}

void App::NoteAct(const std::string& who, const std::string& what, const std::string& detail) {
  {
    MutexLock l(mu_);
    lastAct_ = trimSpace(what + " " + detail);
    busyUntil_ = Clock::now() + timings_.busyMark;
  }
  journal_->Add(who, what, detail);
  changed();
}

void App::AccessFromPanel(bool on, const std::string& who) {
  if (!on) {
    SetAccess(false, "выключен из панели");
    return;
  }
  std::string name = cutRunes(trimSpace(who), 60);
  std::string detail = "включён из панели";
  if (!name.empty()) detail += ": " + name;
  SetAccess(true, detail);
  tasks_.Go([this] {
    notify(Notice{.Kind = "",
                  .Title = "Доступ агентам включён из панели",
                  .Body = "Агенты панели могут запускать команды, работать с файлами и экраном "
                          "этого компьютера. Выключить: галочка «Доступ агентам» в меню значка "
                          "ZELK.",
                  .Hash = "",
                  .Tag = "access"});
  });
}

void App::Offered(const Latest& offer) { updater_->Offered(offer); }

void App::Notify(const Notice& n) { notify(n); }

std::string App::DiagnosticReport() { return diag ? diag() : std::string(); }

void App::DiagnosticDone() {
  if (diagDone) diagDone->Set();
}

void App::ShowPairCode(const std::string& code) {
  {
    MutexLock l(mu_);
    pairCode_ = code;
  }
  changed();
}

void App::OpenPairPage(const std::string& url) { openURL(url); }

PcFacts App::Facts() { return ops_->Facts(); }

SendFn App::PanelLink() { return link_->Sender(); }

bool App::AgentsWorking() { return link_->Working(); }

bool App::WindowOpen() { return windowOpen(); }

void App::OfferChanged() { changed(); }

void App::ShowUpdating(const std::string& v) {
  {
    MutexLock l(mu_);
    updating_ = v;
  }
  changed();
}

void App::QuitAfterUpdate() {
  if (quitAfterUpdate) quitAfterUpdate();
}

}  // namespace zelk
