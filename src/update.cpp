// Placeholder until updates land.
#include "update.h"

#include "app.h"

namespace zelk {

Latest latestFromJson(const Json&) { return {}; }
bool newer(const std::string&, const std::string&) { return false; }

// The offer is replaced whole under mu_, so a reader holding the same mutex never sees the version
// of one offer with the checksum of another.
void App::gotLatest(const Latest& l) {
  MutexLock lock(mu_);
  latest_ = l;
}
void App::SetAutoUpdate(bool) {}
std::pair<bool, std::string> App::autoReady(Clock::time_point) { return {false, ""}; }
// Makes no check of its own: the task only waits on ctx and returns when that wait does.
void App::updateLoop(const ContextPtr& ctx) { ctx->Wait(); }
Result<std::string> App::CheckUpdate(const ContextPtr&,
                                     const std::function<bool(const std::string&)>&) {
  return Fail("не готово");
}
bool App::canSelfUpdate() { return false; }
Result<void> App::applyUpdate(const ContextPtr&, const Latest&) { return {}; }
Result<void> App::updateMac(const ContextPtr&, const Latest&) { return Fail("не готово"); }

}  // namespace zelk
