// The start-up sequence shared by every role: journal header repair, settings with the
// command-line overrides (saved at once), and the App.
#pragma once

#include <memory>
#include <string>

#include "app/app.h"
#include "main/options.h"

namespace zelk {

// The former product's journal header, repaired at start.
inline constexpr char kLegacyJournalHeader[] = "Журнал действий агентов Tarnwick на этом ПК";

// Repairs an inherited journal header unless a settings file or a watched process was given.
// Always false: the start goes on.
bool migrateLegacy(const options& o);

// Runs the start-up sequence up to the App. A settings file that cannot be read is reported
// on `complaint` ("настройки: <error>") and the start goes on with what was read.
std::unique_ptr<App> startUp(const options& o, std::string* complaint, Timings timings = {});

}  // namespace zelk
