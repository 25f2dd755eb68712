#include "ui/window.h"

#include "base/task_group.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace zelk {
namespace {

class browser : public PanelWindow {
 public:
  explicit browser(App& app) : app_(app) {}

  void openWindow(const std::string& url) override {
    std::string address = url.empty() ? app_.PanelURL("") : url;
    tasks_.Go([address] {
      // A browser that cannot be started leaves nothing to show.
      (void)RunProcess(Context::Background(), {.argv = {platform().open, address}});
    });
  }
  bool isOpen() override { return false; }
  void syncColor() override {}
  void zoom(NSInteger) override {}

 private:
  App& app_;
  TaskGroup tasks_;
};

}  // namespace

std::unique_ptr<PanelWindow> browserWindow(App& app) { return std::make_unique<browser>(app); }

}  // namespace zelk
