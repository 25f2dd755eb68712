#include "update/setup.h"

#include <re2/re2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/files.h"
#include "base/markup.h"
#include "platform/app_paths.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "update/instance.h"
#include "update/update.h"

namespace zelk {

namespace {

const RE2& versionPattern() {
  // Compiled once, on the first call, and never freed, so no destructor runs at exit. The capture
  // stops at the next tag: "<string>1.4.2</string>" gives "1.4.2".
  static const RE2* re =
      new RE2(R"re(CFBundleShortVersionString</key>\s*<string>([^<]+)</string>)re");
  return *re;
}

// The path is escaped: a home folder may be named with markup characters, and an unescaped
// one makes a file launchd refuses.
std::string launchAgent(const std::string& exe) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "\t<key>Label</key><string>zelkapp.mac</string>\n"
         "\t<key>ProgramArguments</key><array><string>" +
         escapeMarkup(exe) +
         "</string><string>--tray</string></array>\n"
         "\t<key>RunAtLoad</key><true/>\n"
         "\t<key>LimitLoadToSessionType</key><string>Aqua</string>\n"
         "\t<key>ProcessType</key><string>Interactive</string>\n"
         "</dict>\n"
         "</plist>\n";
}

}  // namespace

std::string bundleVersion(const std::string& bundle) {
  auto plist = readFile(bundle + "/Contents/Info.plist");
  std::string v;
  if (!plist || !RE2::PartialMatch(*plist, versionPattern(), &v)) return "";
  return v;
}

std::string installedVersion() { return bundleVersion(installedBundle()); }

void install(DesktopUI& ui, bool quietly, const InstanceTimings& t) {
  if (!quietly &&
      ui.Alert("Установить ZELK?",
               "ZELK встанет в папку «Программы» вашей учётной записи (~/Applications) и будет "
               "запускаться при входе в систему. Значок появится в строке меню справа вверху.",
               {"Установить", "Отмена"}) != 0) {
    return;
  }
  stopRunning(ui, t);
  const std::string installed = installedBundle();
  if (auto r = copyBundle(bundlePath(), installed); !r) {
    ui.Alert("Установить не получилось", r.error().Text(), {"OK"});
    return;
  }
  // A launch agent that cannot be written leaves the menu's checkmark off; nothing more.
  (void)setAutostart(true);
  if (auto r = RunOpen({"-n", installed, "--args", "--updated"}); !r) {
    ui.Alert("ZELK установлен, но не запустился",
             "Откройте его из папки ~/Applications: " + r.error().Text(), {"OK"});
  }
}

std::string agentPlist() {
  return joinPath(joinPath(joinPath(homeDir(), "Library"), "LaunchAgents"), "zelkapp.mac.plist");
}

bool autostartOn() {
  // Only existence counts, not the contents; a link whose target is gone reads as off.
  struct stat st;
  return ::stat(agentPlist().c_str(), &st) == 0;
}

Result<void> setAutostart(bool on) {
  const std::string path = agentPlist();
  if (!on) {
    // ENOENT counts as success, so switching off twice is harmless.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return Fail(SysError("remove", path, errno));
    return {};
  }
  // The write needs its folder, and an account may not have LaunchAgents yet.
  if (auto r = mkdirAll(dirName(path), 0755); !r) return r;
  return writeFile(path, launchAgent(installedBundle() + "/Contents/MacOS/ZELK"), 0644);
}

void uninstallMac() {
  (void)setAutostart(false);  // removal goes on without the launch agent's removal
  // The time keeps names apart, as in "ZELK-1700000000.app", since rename will not replace a
  // non-empty folder left by an earlier removal.
  const std::string trash = joinPath(homeDir(), ".Trash") + "/ZELK-" +
                            std::to_string(static_cast<long long>(std::time(nullptr))) + ".app";
  (void)::rename(installedBundle().c_str(), trash.c_str());  // nothing to move: nothing done
}

}  // namespace zelk
