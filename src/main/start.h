// The start-up sequence shared by every role: journal header repair, settings with the
// command-line overrides (saved at once), and the App.
#pragma once

#include <memory>
#include <string>

#include "app/app.h"
#include "main/options.h"

namespace zelk {

// Replaces the former product's header at the start of the journal files by the current one,
// unless a settings file or a watched process was given.
void repairInheritedJournalHeader(const options& o);

// Runs the start-up sequence up to the App. A settings file that cannot be read or decoded is
// reported on `complaint` ("настройки: <error>") and the start goes on with what was read (one
// that could not be read is then never saved over); one that cannot be written adds
// "настройки не сохранены: <error>", and the start goes on as well.
std::unique_ptr<App> startUp(const options& o, std::string* complaint, Timings timings = {});

}  // namespace zelk
