#include "ui/window.h"

#include <thread>

#include "base/context.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace zelk {

void openOutside(const std::string& url) {
  // "open" hands the address over and returns; nobody waits for that.
  std::thread([url] {
    (void)RunProcess(Context::Background(), {.argv = {platform().open, url}});
  }).detach();
}

}  // namespace zelk
