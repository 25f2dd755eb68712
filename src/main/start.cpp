#include "main/start.h"

#include "platform/app_paths.h"
#include "protocol/panel_url.h"
#include "store/journal.h"

namespace zelk {

void repairInheritedJournalHeader(const options& o) {
  if (o.config.empty() && o.watch <= 0) fixJournalHead(dataDir(), kLegacyJournalHeader);
}

std::unique_ptr<App> startUp(const options& o, std::string* complaint, Timings timings) {
  repairInheritedJournalHeader(o);
  Loaded loaded = LoadConfig(o.config);
  if (loaded.error && complaint) *complaint = "настройки: " + loaded.error->Text() + "\n";
  Config& cfg = *loaded.config;
  if (!o.server.empty()) cfg.SetServer(trimServer(o.server));
  if (cfg.Server().empty()) cfg.SetServer(kDefaultServer);
  if (!o.token.empty()) cfg.SetToken(o.token);
  if (o.access == "on") cfg.SetAccess(true);
  if (o.access == "off") cfg.SetAccess(false);
  // The start goes on with the settings in memory; what was given on the command line then
  // lasts only for this run, which the person is told. A file kept unread was told above.
  if (auto saved = cfg.Save(); !saved && complaint && !cfg.KeepsFile()) {
    *complaint += "настройки не сохранены: " + saved.error().Text() + "\n";
  }
  return NewApp(std::move(loaded.config), o.insecure, timings);
}

}  // namespace zelk
