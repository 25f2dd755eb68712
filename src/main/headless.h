// The headless front end: prints one line per state change on standard output and runs the
// App until the first interrupt (Ctrl-C).
#pragma once

#include <functional>
#include <string>

#include "app/app.h"

namespace zelk {

// Installs the printing callbacks and runs the App until SIGINT; then returns.
void runHeadless(App& app);

// Receives each line the front end prints, without its line end; called from any task.
using LineSink = std::function<void(const std::string& line)>;
// The printing callbacks alone: "Подтвердите ПК в панели: <url>", "состояние: <status>",
// "уведомление: <title> | <body> | <hash>". The status line is printed only when it differs
// from the one printed last; the others every time. Texts from the panel or the network may
// hold line breaks; each becomes a space, so a state change is always one line.
void installPrinters(App& app, LineSink sink);

}  // namespace zelk
