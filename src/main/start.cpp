#include "main/start.h"

#include "platform/app_paths.h"
#include "protocol/panel.h"

namespace zelk {

bool migrateLegacy(const options& o) {
  if (o.config.empty() && o.watch <= 0) fixJournalHead(dataDir(), kLegacyJournalHeader);
  return false;
}

std::unique_ptr<App> startUp(const options& o, std::string* complaint, Timings timings) {
  migrateLegacy(o);
  Loaded loaded = LoadConfig(o.config);
  if (loaded.error && complaint) *complaint = "настройки: " + loaded.error->Text() + "\n";
  Config& cfg = *loaded.config;
  if (!o.server.empty()) cfg.SetServer(trimServer(o.server));
  if (cfg.Server().empty()) cfg.SetServer(kDefaultServer);
  if (!o.token.empty()) cfg.SetToken(o.token);
  if (o.access == "on") cfg.SetAccess(true);
  if (o.access == "off") cfg.SetAccess(false);
  (void)cfg.Save();
  return NewApp(std::move(loaded.config), o.insecure, timings);
}

}  // namespace zelk
