#include "ops/screen_ops.h"

#include <cstdint>
#include <limits>
#include <string>

#include "base/number.h"
#include "base/unicode_case.h"
#include "desktop/desktop.h"
#include "ops/ops.h"
#include "protocol/vocabulary.h"

namespace zelk {

namespace {

MouseButton buttonNamed(std::string_view name) {
  const std::string b = lowerAscii(name);
  if (b == "right") return MouseButton::kRight;
  if (b == "middle") return MouseButton::kMiddle;
  return MouseButton::kLeft;
}

int clampInt(int64_t v) {
  constexpr int64_t lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  return static_cast<int>(v < lo ? lo : v > hi ? hi : v);
}

Point pointArg(const Json& args, const std::string& x, const std::string& y) {
  return {numberArg(args, x, 0), numberArg(args, y, 0)};
}

// Handles are pid·1000 + index: anything not above 0 is "no handle".
uint64_t handleArg(const Json& args) {
  const double h = numberArg(args, "hwnd", 0);
  if (!(h > 0)) return 0;
  if (h >= 1.8e19) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(h);
}

Result<Json> none(Result<void> r) {
  if (!r) return Fail(r.error());
  return Json(nullptr);
}

Json toJson(const winInfo& w) {
  Json j{{"hwnd", w.Hwnd}, {"title", w.Title}, {"process", w.Process}, {"x", w.X}, {"y", w.Y},
         {"w", w.W},       {"h", w.H}};
  if (w.Focused) j["focused"] = true;
  if (w.Minimized) j["minimized"] = true;
  return j;
}

}  // namespace

Result<Json> screenshotOp(const ContextPtr& ctx, const Json& args) {
  auto shot = desktop()->screenshot(ctx, clampInt(integerArg(args, "screen", -1)),
                                    clampInt(integerArg(args, "max", kShotMax)));
  if (!shot) return Fail(shot.error());
  return Json{{"jpeg", std::move(shot->picture.base64)},
              {"w", shot->picture.w},
              {"h", shot->picture.h},
              {"sx", shot->sx},
              {"sy", shot->sy},
              {"sw", shot->sw},
              {"sh", shot->sh},
              {"screen", shot->screen}};
}

Result<Json> moveOp(const ContextPtr& ctx, const Json& args) {
  return none(desktop()->movePointer(ctx, pointArg(args, "x", "y")));
}

Result<Json> clickOp(const ContextPtr& ctx, const Json& args) {
  return none(desktop()->click(ctx, pointArg(args, "x", "y"), buttonNamed(textArg(args, "button")),
                               flagArg(args, "double")));
}

Result<Json> dragOp(const ContextPtr& ctx, const Json& args) {
  return none(desktop()->drag(ctx, pointArg(args, "x1", "y1"), pointArg(args, "x2", "y2")));
}

Result<Json> scrollOp(const ContextPtr& ctx, const Json& args) {
  return none(desktop()->scroll(ctx, pointArg(args, "x", "y"), numberArg(args, "dx", 0),
                                numberArg(args, "dy", 0)));
}

Result<Json> keyOp(const ContextPtr& ctx, const Json& args) {
  return none(desktop()->pressKeys(ctx, textArg(args, "keys")));
}

Result<Json> typeOp(const ContextPtr& ctx, const Json& args) {
  return none(desktop()->typeText(ctx, textArg(args, "text")));
}

Result<Json> windowsOp(const ContextPtr& ctx, const Json&) {
  auto list = desktop()->topWindows(ctx);
  if (!list) return Fail(list.error());
  Json arr = Json::array();
  for (const auto& w : *list) arr.push_back(toJson(w));
  return Json{{"windows", std::move(arr)}};
}

Result<Json> focusOp(const ContextPtr& ctx, const Json& args) {
  auto name = desktop()->focus(ctx, handleArg(args), textArg(args, "title"));
  if (!name) return Fail(name.error());
  return Json{{"focused", std::move(*name)}};
}

Result<Json> clipboardOp(const ContextPtr&, const Json& args) {
  if (auto it = args.find("text"); it != args.end() && it->is_string()) {
    if (auto r = desktop()->clipboardSet(it->get<std::string>()); !r) return Fail(r.error());
    return Json{{"set", true}};
  }
  auto text = desktop()->clipboardGet();
  if (!text) return Fail(text.error());
  return Json{{"text", std::move(*text)}};
}

Result<Json> openOp(const ContextPtr&, const Json& args) {
  return none(desktop()->shellOpen(textArg(args, "target"), textArg(args, "args")));
}

Json screens() {
  Desktop* d = desktop();
  const std::vector<Monitor> list = d ? d->displays() : std::vector<Monitor>{};
  if (list.empty()) return nullptr;
  Json arr = Json::array();
  for (size_t i = 0; i < list.size(); i++) {
    const Monitor& s = list[i];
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
