#include "desktop/windows_darwin.h"

#include <re2/re2.h>

#include "base/json.h"
#include "base/number.h"
#include "base/utf8.h"
#include "desktop/mac_darwin.h"
#include "desktop/windows.h"
#include "platform/jxa.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace zelk::mac {

namespace {

constexpr std::string_view kNoSystemEvents =
    "macOS не дал ZELK управлять System Events: человек разрешает это в Системных настройках, "
    "«Конфиденциальность и безопасность», «Автоматизация» (ZELK, System Events) и "
    "«Универсальный доступ»";

// Every visible application's first 50 windows; a window that cannot be read keeps its
// place in the numbering. A process that cannot be read is skipped, unless the reason is a
// refused permission (automation -1743, accessibility -25211), which holds for every process.
constexpr std::string_view kWindowsScript = R"JXA(// zelk:windows
function run() {
  var se = Application('System Events');
  var procs = se.applicationProcesses.whose({backgroundOnly: false})();
  var out = [];
  procs.forEach(function (p) {
    var name, pid, front, wins;
    try {
      name = p.name();
      pid = p.unixId();
      front = p.frontmost();
      wins = p.windows();
    } catch (e) {
      if (e.errorNumber === -1743 || e.errorNumber === -25211) throw e;
      return;
    }
    for (var j = 0; j < wins.length && j < 50; j++) {
      var w = wins[j];
      try {
        var pos = w.position(), size = w.size(), title = w.name();
        var min = false;
        try { min = w.attributes.byName('AXMinimized').value() === true; } catch (e) { min = false; }
        out.push({hwnd: pid * 1000 + j, title: title || '', process: name,
                  x: pos[0], y: pos[1], w: size[0], h: size[1],
                  focused: front && j === 0, minimized: min});
      } catch (e) {}
    }
  });
  return JSON.stringify(out);
}
)JXA";

// Brings {"pid", "idx"} forward; answers the window's name, else the process name, or the
// empty text when the process is gone.
constexpr std::string_view kFocusScript = R"JXA(// zelk:focus
function run(argv) {
  var req = JSON.parse(argv[0]);
  var se = Application('System Events');
  var ps = se.applicationProcesses.whose({unixId: req.pid})();
  if (ps.length === 0) return '';
  var p = ps[0];
  p.frontmost = true;
  var wins = p.windows();
  if (req.idx < wins.length) {
    var w = wins[req.idx];
    try { w.actions.byName('AXRaise').perform(); } catch (e) {}
    var n = '';
    try { n = w.name(); } catch (e) {}
    return n || p.name();
  }
  return p.name();
}
)JXA";

const RE2& lockPattern() {
  // A function-local static is built on first use, so the pattern is ready whichever static
  // initialiser asks for it first. It is never freed, which keeps it usable during exit.
  static const RE2* re = new RE2(R"re("CGSSessionScreenIsLocked"\s*=\s*Yes)re");
  return *re;
}
const RE2& uuidPattern() {
  static const RE2* re = new RE2(R"re("IOPlatformUUID"\s*=\s*"([^"]+)")re");
  return *re;
}
// Compiled with the program's start, not at the first request.
[[maybe_unused]] const bool patternsReady = (lockPattern(), uuidPattern(), true);

// False means only a value of the wrong type. A missing or null field counts as success and leaves
// `out` at the caller's default; a fraction is cut, so 10.7 is stored as 10.
bool numberField(const Json& v, const char* key, int64_t& out) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return true;
  if (!it->is_number()) return false;
  out = truncInt(it->get<double>());
  return true;
}

// Turns one element of the script's array into a winInfo. The two lambdas follow numberField's
// rule: absent or null keeps the default, a wrong type fails the element.
Result<winInfo> readWindow(const Json& v) {
  winInfo w;
  if (!v.is_object()) return Fail("список окон не читается: элемент не объект");
  auto text = [&](const char* key, std::string& out) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto flag = [&](const char* key, bool& out) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  int64_t hwnd = 0;
  // The handle goes through a signed local because numberField writes int64_t; the chain stops at
  // the first field of a wrong type.
  bool ok = numberField(v, "hwnd", hwnd) && text("title", w.Title) && text("process", w.Process) &&
            numberField(v, "x", w.X) && numberField(v, "y", w.Y) && numberField(v, "w", w.W) &&
            numberField(v, "h", w.H) && flag("focused", w.Focused) &&
            flag("minimized", w.Minimized);
  // The sign is tested before the cast below, since -1 would otherwise turn into a huge unsigned
  // handle.
  if (!ok || hwnd < 0) return Fail("список окон не читается: " + DumpJson(v));
  w.Hwnd = uint64_t(hwnd);
  return w;
}

// Runs one tool to its end with no request context. `combine` asks for both output streams
// together in `combined`; without it callers read `out` and `err` apart. `clipboard` swaps in the
// environment of pbEnv.
Result<ProcessResult> runTool(std::vector<std::string> argv, std::optional<std::string> in = {},
                              bool combine = false, bool clipboard = false) {
  ProcessSpec call;
  call.argv = std::move(argv);
  call.input = std::move(in);
  call.combineOutput = combine;
  if (clipboard) call.env = pbEnv();
  return RunProcess(nullptr, call);
}

// The tool's own words about a failure, else how it ended.
std::string failureText(const ProcessResult& r, const std::string& own) {
  // The caller passes the text because its place depends on the run: `err` for the clipboard
  // tools, `combined` for "open".
  std::string t(trimSpace(own));
  return t.empty() ? r.Describe() : t;
}

}  // namespace

Result<std::vector<winInfo>> topWindows(const ContextPtr& ctx) {
  auto out = jxa(ctx, kWindowsScript);
  if (!out) {
    const std::string& t = out.error().Text();
    // The script rethrows these two codes, and they can be recognised here only by their digits in
    // the error's text.
    if (t.find("-1743") != std::string::npos || t.find("-25211") != std::string::npos) {
      return Fail(std::string(kNoSystemEvents));
    }
    return Fail(out.error());
  }
  // Output that does not parse becomes a null value, so it fails the array test below along with
  // valid JSON of another shape.
  Json v = ParseJson(*out).value_or(Json());
  if (!v.is_array()) return Fail("список окон не читается: " + *out);
  std::vector<winInfo> list;
  for (const Json& e : v) {
    auto w = readWindow(e);
    // One unreadable element fails the whole listing rather than being dropped silently.
    if (!w) return Fail(w.error());
    list.push_back(std::move(*w));
  }
  return list;
}

Result<std::string> focus(const ContextPtr& ctx, uint64_t hwnd, std::string_view title) {
  auto list = topWindows(ctx);
  if (!list) return Fail(list.error());
  auto found = findWindow(*list, hwnd, title);
  if (!found) return Fail(found.error());
  const winInfo* hit = *found;
  // Undoes the script's pid * 1000 + j: handle 4321007 gives pid 4321 and idx 7. The script stops
  // at 50 windows per process, so j never reaches 1000 and the split is exact. Both sides must
  // change together.
  Json req{{"pid", hit->Hwnd / 1000}, {"idx", hit->Hwnd % 1000}};
  auto out = jxa(ctx, kFocusScript, {DumpJson(req)});
  if (!out) return Fail(out.error());
  return *out;
}

// An inherited LC_ALL would override both, and the text would pass in its encoding.
std::vector<std::string> pbEnv() {
  return EnvironWith({"LANG=en_US.UTF-8", "LC_CTYPE=UTF-8"}, {"LC_ALL"});
}

Result<std::string> clipboardGet(std::string* read) {
  // The streams stay apart so that a warning on the error stream cannot mix into the clipboard's
  // text.
  auto r = runTool({platform().pbpaste}, {}, false, true);
  if (!r) return Fail(r.error());
  // Copied before the exit status is tested, so the caller gets partial output on failure too. If
  // the tool could not be run at all, `read` is left untouched.
  if (read) *read = r->out;
  if (!r->Ok()) return Fail(failureText(*r, r->err));
  return r->out;
}

Result<void> clipboardSet(const std::string& text) {
  // An empty text is still passed as input, which differs from passing none.
  auto r = runTool({platform().pbcopy}, text, false, true);
  if (!r) return Fail(r.error());
  if (!r->Ok()) return Fail(failureText(*r, r->err));
  return {};
}

Result<void> shellOpen(const std::string& target, const std::string& args) {
  auto t = openTarget(target, args);
  if (!t) return Fail(t.error());
  std::vector<std::string> argv = {platform().open};
  if (t->kind == OpenTarget::kApp) argv.push_back("-a");
  argv.push_back(t->what);
  if (!t->args.empty()) {
    // Must come after the target, because "open" hands everything behind it to the application. An
    // application "Notes" with args "a b" gives: -a Notes --args a b.
    argv.push_back("--args");
    argv.insert(argv.end(), t->args.begin(), t->args.end());
  }
  auto r = runTool(std::move(argv), {}, true);
  if (!r) return Fail(r.error().Wrap("не открылось: "));
  if (!r->Ok()) return Fail("не открылось: " + failureText(*r, r->combined));
  return {};
}

bool locked() {
  auto r = runTool({platform().ioreg, "-n", "Root", "-d1"});
  // A tool that cannot run, a failed exit and a missing key all read as unlocked.
  return r && r->Ok() && RE2::PartialMatch(r->out, lockPattern());
}

std::string osName() {
  auto r = runTool({platform().swVers, "-productVersion"});
  if (!r || !r->Ok()) return "macOS";
  std::string v(trimSpace(r->out));
  return v.empty() ? "macOS" : "macOS " + v;
}

std::string machineID() {
  auto r = runTool({platform().ioreg, "-rd1", "-c", "IOPlatformExpertDevice"});
  std::string id;
  // The pattern's one group, the text between the quotes, lands in `id`; if any step fails, the
  // host name stands in.
  if (r && r->Ok() && RE2::PartialMatch(r->out, uuidPattern(), &id) && !id.empty()) return id;
  return hostName();
}

}  // namespace zelk::mac
