#include "desktop/open_linux.h"

#include <chrono>
#include <optional>

#include "base/utf8.h"
#include "desktop/windows.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace zelk {

namespace {

// xdg-open may stay until the program it started ends (without a desktop environment it
// runs the handler itself): after this long it counts as opened.
constexpr auto kOpenSettle = std::chrono::seconds(2);

// What a launch said about itself.
Result<void> launched(const Result<std::optional<ProcessResult>>& r) {
  if (!r) return Fail(r.error().Wrap("не открылось: "));
  if (!*r || (*r)->Ok()) return {};
  std::string out(trimSpace((*r)->combined));
  return Fail("не открылось: " + (out.empty() ? (*r)->Describe() : out));
}

}  // namespace

Result<void> openOnLinux(const std::string& target, const std::string& args,
                         const std::vector<std::string>& env) {
  auto t = openTarget(target, args);
  if (!t) return Fail(t.error());
  ProcessSpec call;
  call.env = EnvironWith(env);
  if (t->kind == OpenTarget::kApp) {
    auto path = FindProgram(t->what);
    if (!path) return Fail("не открылось: программа «" + t->what + "» не найдена в PATH");
    call.argv = {*path};
    call.argv.insert(call.argv.end(), t->args.begin(), t->args.end());
  } else {
    if (!t->args.empty()) {
      return Fail(
          "не открылось: xdg-open открывает ссылку или файл без аргументов (args); "
          "аргументы передаются программе, открытой по имени");
    }
    call.argv = {platform().xdgOpen, t->what};
  }
  return launched(LaunchProcess(call, kOpenSettle));
}

}  // namespace zelk
