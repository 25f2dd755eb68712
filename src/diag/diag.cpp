// The crash watchdog: the window step record and the captured error output, the watcher
// process, and what the previous run left for the panel.
#include "diag/diag.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/scoped_fd.h"
#include "base/utf8.h"
#include "base/version.h"
#include "net/json_post.h"
#include "platform/app_paths.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "protocol/panel_url.h"
#include "protocol/user_agent.h"

namespace zelk {

namespace {

// How much of an error output and of a crash report a report carries.
constexpr size_t kErrTail = 20000;
constexpr size_t kReportHead = 60000;
// A macOS crash report older than this belongs to another story.
constexpr auto kReportAge = std::chrono::days(7);

std::string inData(const char* name) { return dataDir() + "/" + name; }

std::string prevStderrPath() { return inData("stderr.prev.log"); }
std::string diagSentPath() { return inData("diag.sent"); }
std::string crashReportDir() {
  return joinPath(joinPath(joinPath(homeDir(), "Library"), "Logs"), "DiagnosticReports");
}

// The file's content; "" when it cannot be read.
std::string readOrEmpty(const std::string& path) { return readFile(path).value_or(""); }

std::string joinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += "\n\n";
    out += p;
  }
  return out;
}

std::string stepPart(const std::string& step) {
  return "окно не открылось, последний шаг: " + step;
}

// Whether `pid` still runs: only "no such process" counts as gone.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// The bundle to start again: the installed one when there is one, else the one this runs from.
std::string restartBundle() {
  const std::string installed = installedBundle();
  struct stat st;
  if (::stat(installed.c_str(), &st) == 0) return installed;
  return bundlePath();
}

}  // namespace

std::string stderrPath() { return inData("stderr.log"); }
std::string stepPath() { return inData("window.step"); }
std::string stepSentPath() { return inData("window.step.sent"); }

void logStderr() {
  (void)mkdirAll(dataDir(), 0700);  // the open below fails then, silently
  (void)::rename(stderrPath().c_str(), prevStderrPath().c_str());
  ScopedFd fd(
      HANDLE_EINTR(::open(stderrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)));
  if (fd.valid()) ::dup2(fd.get(), STDERR_FILENO);
}

void windowStep(const std::string& step) {
  if (step.empty()) {
    ::unlink(stepPath().c_str());
    return;
  }
  // A record that cannot be written only costs the next start its hint.
  (void)writeFile(stepPath(), std::string(version) + " " + step, 0600);
}

std::string lastStep() { return std::string(trimSpace(readOrEmpty(stepPath()))); }

bool hasCrash(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kMarkers = {
      "panic", "fatal", "xception", "Terminating", "SIGSEGV", "SIGABRT", "SIGBUS"};
  for (std::string_view m : kMarkers) {
    if (text.find(m) != std::string_view::npos) return true;
  }
  return false;
}

void startWatch() {
  const std::string exe = executablePath();
  if (exe.empty()) return;
  auto pid = StartDetached({exe, "--watch", std::to_string(::getpid())});
  if (!pid) return;  // the application goes on unwatched
  std::thread([pid = *pid] { (void)WaitExit(pid); }).detach();
}

void watchCrash(const DiagPeer& to, pid_t pid, const WatchTimings& t) {
  while (alive(pid)) std::this_thread::sleep_for(t.watchProbe);

  std::string step = lastStep();
  if (!step.starts_with(std::string(version) + " ")) step.clear();
  const std::string err = readOrEmpty(stderrPath());
  if (step.empty() && !hasCrash(err)) return;  // it ended normally

  // The browser shows the panel meanwhile, if it can.
  (void)RunOpen({panelURL(to.cfg.Server(), "")});
  std::vector<std::string> parts;
  if (!step.empty()) {
    parts.push_back(stepPart(step));
  } else {
    parts.push_back("ZELK упал после открытия окна");
    // The next start of this version then opens the panel in the browser.
    windowStep("упал после открытия окна");
    step = lastStep();
  }
  if (!err.empty()) parts.push_back("вывод ошибок:\n" + std::string(tail(err, kErrTail)));
  if (sendDiag(to, joinParts(parts))) {
    (void)writeFile(stepSentPath(), step, 0600);
    (void)::rename(stderrPath().c_str(), inData("stderr.sent.log").c_str());
  }
  // Unsent, the files stay as they are: the next start's collection brings them over the link.

  if (std::string bundle = restartBundle(); !bundle.empty()) {
    (void)RunOpen({"-n", bundle, "--args", "--tray"});
  }
}

Result<void> sendDiag(const DiagPeer& to, const std::string& text) {
  HttpRequest req = JsonPost(
      panelURL(to.cfg.Server(), "api/pcs/diag"), Json{{"version", version}, {"text", text}},
      {{"Authorization", "Bearer " + to.cfg.Token()}, {"User-Agent", pcAgent()}});
  // The answer's body means nothing to us: it is dropped as it comes.
  auto res = HttpDo(to.transport, Context::Background(), req, to.http, {},
                    [](std::string_view) -> Result<void> { return {}; });
  if (!res) return Fail(res.error());
  if (res->status != 200) return Fail("панель ответила " + std::to_string(res->status));
  return {};
}

std::string collectDiag(const std::string& step) {
  std::vector<std::string> parts;
  if (!step.empty() && step != readOrEmpty(stepSentPath())) {
    parts.push_back(stepPart(step));
  }
  if (auto prev = readFile(prevStderrPath())) {
    if (hasCrash(*prev)) {
      parts.push_back("вывод ошибок прошлого запуска:\n" + std::string(tail(*prev, kErrTail)));
    }
    ::unlink(prevStderrPath().c_str());
  }
  if (std::string report = newCrashReport(); !report.empty()) parts.push_back(std::move(report));
  return joinParts(parts);
}

std::string newCrashReport() {
  const std::string dir = crashReportDir();
  auto names = sortedNames(dir);
  if (!names) return "";
  std::string newest;
  std::chrono::system_clock::time_point newestTime;
  for (const auto& name : *names) {
    if (::fnmatch("ZELK*.ips", name.c_str(), 0) != 0) continue;
    auto t = mtime(dir + "/" + name);
    if (newest.empty() || t > newestTime) {
      newest = name;
      newestTime = t;
    }
  }
  if (newest.empty()) return "";
  if (newest == readOrEmpty(diagSentPath())) return "";  // reported already
  if (std::chrono::system_clock::now() - newestTime > kReportAge) return "";
  auto report = readFile(dir + "/" + newest);
  if (!report) return "отчёт о сбое " + newest + " не прочитан: " + report.error().Text();
  (void)writeFile(diagSentPath(), newest, 0600);  // unrecorded, it is sent once more
  return "отчёт macOS о сбое " + newest + ":\n" + report->substr(0, kReportHead);
}

std::chrono::system_clock::time_point mtime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
#if defined(__APPLE__)
  const timespec ts = st.st_mtimespec;
#else
  const timespec ts = st.st_mtim;
#endif
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

std::string_view tail(std::string_view text, size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

}  // namespace zelk
