// A private headless sway for the tests of one executable: started as the unprivileged user
// 65534 (sway refuses root) with its own runtime folder (0700) and HOME in a temporary folder,
// one output of the asked size, no bar, no borders. Start returns once sway has run the
// config's start-up command (its socket then accepts clients); the destructor stops it and
// removes the folder. Nothing in this process's environment changes: pass the entries on.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace zelk::testing {

class Sway {
 public:
  struct Options {
    int width = 1280;
    int height = 800;
    int scale = 1;
  };

  // Errors: sway is not installed (Available), could not start, or did not get ready in time.
  static Result<std::unique_ptr<Sway>> Start(const Options& options);
  static Result<std::unique_ptr<Sway>> Start() { return Start(Options{}); }
  // True where sway and setpriv are installed; the tests skip without them.
  static bool Available();
  ~Sway();
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  // The compositor's socket as a path (a WAYLAND_DISPLAY that needs no XDG_RUNTIME_DIR).
  const std::string& socket() const { return socket_; }
  // sway's IPC socket (SWAYSOCK).
  const std::string& ipc() const { return ipc_; }
  // WAYLAND_DISPLAY, XDG_RUNTIME_DIR and SWAYSOCK entries for a child's environment.
  std::vector<std::string> env() const;
  pid_t pid() const { return pid_; }

 private:
  Sway() = default;

  std::string dir_, runtime_, socket_, ipc_;
  pid_t pid_ = -1;
};

}  // namespace zelk::testing
