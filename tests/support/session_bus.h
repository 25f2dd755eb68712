// A private D-Bus session bus for one test program: a dbus-daemon of its own, listening on a
// socket in a temporary folder, with no service activation (nothing starts by itself), for
// the test and the programs it starts. Stopped by the destructor.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace zelk::testing {

class SessionBus {
 public:
  // Errors: the daemon could not start or did not tell its address.
  static Result<std::unique_ptr<SessionBus>> Start();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // The address, the value for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  std::string envEntry() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

 private:
  SessionBus() = default;
  pid_t pid_ = -1;
  std::string dir_;
  std::string address_;
};

}  // namespace zelk::testing
