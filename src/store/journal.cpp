#include "store/journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "base/files.h"
#include "base/scoped_fd.h"
#include "base/utf8.h"
#include "platform/app_paths.h"

namespace zelk {

namespace {

constexpr off_t kRotateAbove = 5 * 1024 * 1024;

std::string localTime(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

std::unique_ptr<Journal> NewJournal() {
  return std::make_unique<Journal>(dataDir() + "/actions.log");
}

// The journal reports no error (see the header): each step below that fails only costs lines.
std::string Journal::Path() {
  MutexLock l(mu_);
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    (void)mkdirAll(dirName(path_), 0700);
    ScopedFd fd(HANDLE_EINTR(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)));
    if (fd.valid()) (void)writeAll(fd.get(), std::string(kJournalHeader) + "\r\n", path_);
  }
  return path_;
}

void Journal::Add(const std::string& who, const std::string& what, const std::string& detail) {
  // The panel supplies some of these texts; a line break inside would forge journal lines.
  std::string entry = "  " + (who.empty() ? "агент" : oneLine(who)) + "  " + oneLine(what);
  if (!detail.empty()) entry += ": " + oneLine(detail);
  entry += "\r\n";

  MutexLock l(mu_);
  const std::string line = localTime(clock_()) + entry;
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0 && st.st_size > kRotateAbove) {
    (void)::rename(path_.c_str(), (path_ + ".1").c_str());
  }
  (void)mkdirAll(dirName(path_), 0700);
  ScopedFd fd(HANDLE_EINTR(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)));
  if (!fd.valid()) return;
  // One write per entry: appends from other processes never split a line.
  (void)HANDLE_EINTR(::write(fd.get(), line.data(), line.size()));
}

}  // namespace zelk
