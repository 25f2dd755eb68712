// The headless front end: prints one line per state change on standard output and runs the
// App until the first interrupt (Ctrl-C).
#pragma once

#include "app/app.h"

namespace zelk {

// Installs the printing callbacks and runs the App until SIGINT; then returns.
void runHeadless(App& app);
// The printing callbacks alone, writing each line with one write to `fd`.
void installPrinters(App& app, int fd);

}  // namespace zelk
