#include "desktop/jxa_darwin.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "desktop/mac_darwin.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace zelk {

namespace {

// An atomic count of nanoseconds, so a run can read the limit without a lock while another thread
// sets it.
std::atomic<int64_t> limitNanos{std::chrono::nanoseconds(60s).count()};

// The display list, top-down. The first line names the script for the test stand-ins.
constexpr std::string_view kScreensScript = R"JXA(// zelk:screens
ObjC.import('AppKit');
function run() {
  var list = $.NSScreen.screens;
  var n = list.count;
  var out = [];
  if (n === 0) return JSON.stringify(out);
  var ref = list.objectAtIndex(0).frame.size.height;
  for (var i = 0; i < n; i++) {
    var s = list.objectAtIndex(i);
    var f = s.frame;
    out.push({
      X: f.origin.x,
      Y: ref - (f.origin.y + f.size.height),
      W: f.size.width,
      H: f.size.height,
      Scale: s.backingScaleFactor,
      Primary: i === 0
    });
  }
  return JSON.stringify(out);
}
)JXA";

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// One element of the script's array; false when a value has the wrong type. Keys match the
// field names in any case; unknown keys are ignored, null leaves the field as it is.
bool readScreen(const Json& v, macScreen& s) {
  if (!v.is_object()) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const Json& x = it.value();
    if (x.is_null()) continue;
    double* num = nullptr;
    if (sameName(it.key(), "X")) num = &s.X;
    if (sameName(it.key(), "Y")) num = &s.Y;
    if (sameName(it.key(), "W")) num = &s.W;
    if (sameName(it.key(), "H")) num = &s.H;
    if (sameName(it.key(), "Scale")) num = &s.Scale;
    if (num) {
      if (!x.is_number()) return false;
      *num = x.get<double>();
    } else if (sameName(it.key(), "Primary")) {
      if (!x.is_boolean()) return false;
      s.Primary = x.get<bool>();
    }
  }
  return true;
}

}  // namespace

Duration jxaLimit() {
  return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(limitNanos.load()));
}

// Affects runs started later; one already under way keeps the limit it read at its start.
void setJxaLimit(Duration d) {
  limitNanos.store(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

Result<std::string> jxa(const ContextPtr& ctx, std::string_view script,
                        const std::vector<std::string>& args) {
  // A null ctx is accepted and leaves only the time limit in force.
  ContextPtr run = Context::WithTimeout(ctx ? ctx : Context::Background(), jxaLimit());
  ProcessSpec call;
  call.argv = {platform().osascript, "-l", "JavaScript", "-e", std::string(script)};
  call.argv.insert(call.argv.end(), args.begin(), args.end());
  call.combineOutput = true;
  auto res = RunProcess(run, call);
  if (!res) return Fail(res.error());
  std::string out(trimSpace(res->combined));
  // The output is trimmed before this test, so a tool that printed just a newline is still
  // described by its exit status.
  if (!res->Ok()) return Fail(out.empty() ? res->Describe() : out);
  return out;
}

std::vector<macScreen> monitorsMac() {
  auto out = jxa(Context::Background(), kScreensScript);
  if (!out) return {};
  Json v = Json::parse(*out, nullptr, false);
  if (!v.is_array()) return {};
  std::vector<macScreen> list;
  for (const Json& e : v) {
    macScreen s;
    if (!readScreen(e, s)) return {};
    list.push_back(s);
  }
  return list;
}

Json screens() {
  auto list = monitorsMac();
  if (list.empty()) return nullptr;
  Json arr = Json::array();
  for (size_t i = 0; i < list.size(); i++) {
    const macScreen& s = list[i];
    arr.push_back(Json{{"index", i},
                       {"x", truncInt(s.X)},
                       {"y", truncInt(s.Y)},
                       {"w", truncInt(s.W)},
                       {"h", truncInt(s.H)},
                       {"primary", s.Primary},
                       {"scale", s.Scale}});
  }
  return arr;
}

}  // namespace zelk
