#include "ui/panel_window.h"

#include <thread>

#include "platform/process.h"

namespace zelk {

void openOutside(const std::string& url) {
  // "open" hands the address over and returns; nobody waits for that.
  std::thread([url] { (void)RunOpen({url}); }).detach();
}

}  // namespace zelk
