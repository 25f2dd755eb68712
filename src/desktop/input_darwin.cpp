#include "desktop/input_darwin.h"

#include <thread>
#include <vector>

#include "base/json.h"
#include "desktop/windows_darwin.h"
#include "platform/jxa.h"

namespace zelk::mac {

namespace {

// input() returns this text in place of the script's bare "noax", so that the person learns which
// setting to change.
constexpr std::string_view kNoAccessibility =
    "у ZELK нет разрешения «Универсальный доступ»: человек включает его в Системных "
    "настройках, «Конфиденциальность и безопасность», «Универсальный доступ», затем "
    "перезапускает ZELK";

// Posts the events of one request to the HID event tap (0). Mouse types: 1/2 left down/up,
// 3/4 right, 25/26 other, 5 moved, 6 left dragged; integer field 1 is the click state.
constexpr std::string_view kInputScript = R"JXA(// zelk:input
ObjC.import('CoreGraphics');
ObjC.import('ApplicationServices');
function run(argv) {
  if (!$.AXIsProcessTrusted()) {
    $.AXIsProcessTrustedWithOptions($({AXTrustedCheckOptionPrompt: true}));
    return 'noax';
  }
  var req = JSON.parse(argv[0]);
  function mouse(type, x, y, button, clicks) {
    var e = $.CGEventCreateMouseEvent(null, type, {x: x, y: y}, button);
    if (clicks) $.CGEventSetIntegerValueField(e, 1, clicks);
    $.CGEventPost(0, e);
  }
  function key(code, down, flags) {
    var e = $.CGEventCreateKeyboardEvent(null, code, down);
    $.CGEventSetFlags(e, flags);
    $.CGEventPost(0, e);
  }
  if (req.op === 'move') {
    mouse(5, req.x, req.y, 0);
  } else if (req.op === 'click') {
    var types = [[1, 2], [3, 4], [25, 26]][req.b] || [1, 2];
    mouse(5, req.x, req.y, 0);
    delay(0.03);
    mouse(types[0], req.x, req.y, req.b, 1);
    mouse(types[1], req.x, req.y, req.b, 1);
    if (req.double) {
      delay(0.06);
      mouse(types[0], req.x, req.y, req.b, 2);
      mouse(types[1], req.x, req.y, req.b, 2);
    }
  } else if (req.op === 'drag') {
    mouse(5, req.x1, req.y1, 0);
    delay(0.04);
    mouse(1, req.x1, req.y1, 0, 1);
    for (var i = 1; i <= 12; i++) {
      mouse(6, req.x1 + (req.x2 - req.x1) * i / 12, req.y1 + (req.y2 - req.y1) * i / 12, 0);
      delay(0.015);
    }
    delay(0.04);
    mouse(2, req.x2, req.y2, 0, 1);
  } else if (req.op === 'scroll') {
    mouse(5, req.x, req.y, 0);
    delay(0.03);
    var e;
    if (typeof $.CGEventCreateScrollWheelEvent2 === 'function') {
      e = $.CGEventCreateScrollWheelEvent2(null, 1, 2, -req.dy * 3, -req.dx * 3, 0);
    } else {
      e = $.CGEventCreateScrollWheelEvent(null, 1, 2, -req.dy * 3, -req.dx * 3);
    }
    $.CGEventSetLocation(e, {x: req.x, y: req.y});
    $.CGEventPost(0, e);
  } else if (req.op === 'keys') {
    var flags = 0;
    req.mods.forEach(function (m) { flags |= m[1]; key(m[0], true, flags); });
    req.codes.forEach(function (c) { key(c, true, flags); key(c, false, flags); });
    for (var j = req.mods.length - 1; j >= 0; j--) {
      flags &= ~req.mods[j][1];
      key(req.mods[j][0], false, flags);
    }
  }
  return 'ok';
}
)JXA";

// Runs the input script with one request ({"op": "move" | "click" | "drag" | "scroll" |
// "keys", ...}), its only argument.
Result<void> input(const ContextPtr& ctx, const Json& request) {
  // The op must match a branch of the script exactly: one without a branch falls through to "ok"
  // and counts as success.
  auto out = jxa(ctx, kInputScript, {DumpJson(request)});
  if (!out) return Fail(out.error());
  // An untrusted run still exits normally, so the refusal arrives as output. Without this check it
  // would pass for success although nothing was posted.
  if (*out == "noax") return Fail(std::string(kNoAccessibility));
  return {};
}

}  // namespace

Result<void> movePointer(const ContextPtr& ctx, Point to) {
  return input(ctx, Json{{"op", "move"}, {"x", to.x}, {"y", to.y}});
}

Result<void> click(const ContextPtr& ctx, Point at, MouseButton button, bool twice) {
  // The script uses "b" both as the index into its pairs of event types and as the button number,
  // so the enumerators must keep the values 0 left, 1 right, 2 other.
  return input(ctx, Json{{"op", "click"},
                         {"x", at.x},
                         {"y", at.y},
                         {"b", static_cast<int>(button)},
                         {"double", twice}});
}

// The script interpolates the path: x from 100 to 220 gives drag events at 110, 120 and so on to
// 220, so the pointer is already at the end point when the button is released.
Result<void> drag(const ContextPtr& ctx, Point from, Point to) {
  return input(ctx,
               Json{{"op", "drag"}, {"x1", from.x}, {"y1", from.y}, {"x2", to.x}, {"y2", to.y}});
}

Result<void> scroll(const ContextPtr& ctx, Point at, double dx, double dy) {
  // The script multiplies both amounts by -3, because a negative wheel amount scrolls down: a dy
  // of 2 is posted as -6 lines.
  return input(ctx, Json{{"op", "scroll"}, {"x", at.x}, {"y", at.y}, {"dy", dy}, {"dx", dx}});
}

Result<void> pressKeys(const ContextPtr& ctx, const std::string& keys) {
  auto combo = parseKeys(keys);
  if (!combo) return Fail(combo.error());
  Json mods = Json::array();
  // The script needs both numbers: the code to press the key, the flag to mark the events that
  // follow. "cmd+v" becomes mods [[55, 1048576]] and codes [9].
  for (auto [code, flag] : combo->mods) mods.push_back(Json::array({code, flag}));
  return input(ctx, Json{{"op", "keys"}, {"mods", mods}, {"codes", combo->codes}});
}

Result<void> typeText(const ContextPtr& ctx, const std::string& text) {
  if (text.empty()) return {};
  std::string saved;
  (void)clipboardGet(&saved);  // only text survives the swap; a failure keeps what was read
  // Stops before the keys are pressed, since cmd+v would now paste the old clipboard.
  if (auto set = clipboardSet(text); !set) return Fail(set.error());
  auto pressed = pressKeys(ctx, "cmd+v");
  // The receiving application reads the clipboard after the keys arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  (void)clipboardSet(saved);  // the text is typed either way; only the old clipboard is lost
  // The paste's result was kept through the wait, so the clipboard is restored even when the paste
  // failed.
  return pressed;
}

}  // namespace zelk::mac
