#include "desktop/displays_darwin.h"

#include "base/json.h"
#include "base/unicode_case.h"
#include "base/utf8.h"
#include "platform/jxa.h"

namespace zelk::mac {

namespace {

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

// One element of the script's array; false when a value has the wrong type. Keys match the
// field names in any case; unknown keys are ignored, null leaves the field as it is.
bool readScreen(const Json& v, macScreen& s) {
  if (!v.is_object()) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const Json& x = it.value();
    if (x.is_null()) continue;
    double* num = nullptr;
    if (equalAsciiFold(it.key(), "X")) num = &s.X;
    if (equalAsciiFold(it.key(), "Y")) num = &s.Y;
    if (equalAsciiFold(it.key(), "W")) num = &s.W;
    if (equalAsciiFold(it.key(), "H")) num = &s.H;
    if (equalAsciiFold(it.key(), "Scale")) num = &s.Scale;
    if (num) {
      if (!x.is_number()) return false;
      *num = x.get<double>();
    } else if (equalAsciiFold(it.key(), "Primary")) {
      if (!x.is_boolean()) return false;
      s.Primary = x.get<bool>();
    }
  }
  return true;
}

}  // namespace

std::vector<macScreen> monitorsMac() {
  auto out = jxa(Context::Background(), kScreensScript);
  if (!out) return {};
  Json v = ParseJson(*out).value_or(Json());
  if (!v.is_array()) return {};
  std::vector<macScreen> list;
  for (const Json& e : v) {
    macScreen s;
    if (!readScreen(e, s)) return {};
    list.push_back(s);
  }
  return list;
}

}  // namespace zelk::mac
