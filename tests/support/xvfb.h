// A private X display for one test: a real Xvfb on a display number the server picks itself
// (so parallel tests never collide), optionally with a window manager (openbox) running on it.
// Start returns once the server accepts connections (and the window manager has finished
// starting); the destructor stops both. Nothing is changed in this process's environment: pass
// `display()` on to what should use it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace zelk::testing {

class Xvfb {
 public:
  struct Options {
    int width = 1280;
    int height = 800;
    int depth = 24;  // bits per pixel of the screen: 24 (in 32-bit pixels), or 16, 8
    bool windowManager = false;
    // The server resets itself whenever its last client leaves, as a bare Xvfb does.
    bool resets = false;
    // MIT-SHM; without it clients get images through the socket, as from a remote server.
    bool sharedMemory = true;
  };

  // Errors: the server or the window manager could not start, or did not get ready in time.
  static Result<std::unique_ptr<Xvfb>> Start(const Options& options);
  static Result<std::unique_ptr<Xvfb>> Start() { return Start(Options{}); }
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", the value for DISPLAY.
  const std::string& display() const { return display_; }
  // "DISPLAY=:N", an entry for a child's environment.
  std::string envEntry() const { return "DISPLAY=" + display_; }
  // The server's process.
  pid_t serverPid() const { return server_; }

 private:
  Xvfb() = default;
  Result<void> startWindowManager();

  std::string display_;
  pid_t server_ = -1;
  pid_t windowManager_ = -1;
  std::string readyDir_;  // where openbox's start-up command leaves its mark
};

}  // namespace zelk::testing
