#include "platform/jxa.h"

#include <atomic>

#include "base/utf8.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace zelk {

using namespace std::chrono_literals;

namespace {

std::atomic<int64_t> limitNanos{std::chrono::nanoseconds(60s).count()};

}  // namespace

Duration jxaLimit() {
  return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(limitNanos.load()));
}

void setJxaLimit(Duration d) {
  limitNanos.store(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

Result<std::string> jxa(const ContextPtr& ctx, std::string_view script,
                        const std::vector<std::string>& args) {
  ContextPtr run = Context::WithTimeout(ctx ? ctx : Context::Background(), jxaLimit());
  ProcessSpec call;
  call.argv = {platform().osascript, "-l", "JavaScript", "-e", std::string(script)};
  call.argv.insert(call.argv.end(), args.begin(), args.end());
  call.combineOutput = true;
  auto res = RunProcess(run, call);
  if (!res) return Fail(res.error());
  std::string out(trimSpace(res->combined));
  if (!res->Ok()) return Fail(out.empty() ? res->Describe() : out);
  return out;
}

}  // namespace zelk
