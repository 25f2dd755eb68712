#include "store/journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string_view>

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

// A field as it goes into the line: the panel supplies some of these texts, and a line break
// would forge entries, an escape drive the reader's terminal, a megabyte push the earlier
// entries into rotation.
std::string field(std::string_view text, size_t chars) { return inertLine(cutMarked(text, chars)); }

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
  const std::string_view actor = who.empty() ? std::string_view("агент") : who;
  std::string entry = "  " + field(actor, kJournalWhoChars) + "  " + field(what, kJournalWhatChars);
  if (!detail.empty()) entry += ": " + field(detail, kJournalDetailChars);

  MutexLock l(mu_);
  const std::string line = cutMarked(localTime(clock_()) + entry, kJournalLineChars) + "\r\n";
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
