// The test client (xclient_main.cpp) on a private X display: started with its windows, ready
// once it has drawn them all, and read line by line (line_client.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "line_client.h"

namespace zelk::testing {

class XClient : public LineClient {
 public:
  struct Window {
    std::string name;
    int x = 0, y = 0, w = 200, h = 150;
    std::string title = "";  // the name when empty
    // The title's type ("STRING", "COMPOUND_TEXT", "UTF8_STRING"), set as WM_NAME alone; when
    // empty, _NET_WM_NAME and WM_NAME carry it as UTF-8.
    std::string titleType = "";
    // WM_CLASS's class (in Latin-1) when given, and then no _NET_WM_PID, so that it names the
    // program; else "ZelkXClient" beside the process id.
    std::string wmClass = "";
  };

  // Starts the client on `display` and waits for its "ready". Errors: it could not start, or
  // ended or fell silent first.
  static Result<std::unique_ptr<XClient>> Start(const std::string& display,
                                                const std::vector<Window>& windows);
  // The X id of the window named `name`.
  uint64_t id(const std::string& name) const;

 private:
  XClient() = default;
  Json ids_;
};

}  // namespace zelk::testing
