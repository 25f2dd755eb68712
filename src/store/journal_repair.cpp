// Repair of a journal inherited from the program's former product name.
#include <fcntl.h>

#include "base/files.h"
#include "base/scoped_fd.h"
#include "store/journal.h"

namespace zelk {

bool fileStartsWith(const std::string& path, const std::string& prefix) {
  ScopedFd fd(HANDLE_EINTR(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
  if (!fd.valid()) return false;
  std::string buf(prefix.size(), '\0');
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = HANDLE_EINTR(::read(fd.get(), buf.data() + got, buf.size() - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == prefix.size() && buf == prefix;
}

void fixJournalHead(const std::string& dir, const std::string& oldHeader) {
  for (const char* name : {"actions.log", "actions.log.1"}) {
    std::string path = dir + "/" + name;
    // The prefix alone first: a journal without the old header, the usual case, is not read.
    if (!fileStartsWith(path, oldHeader)) continue;
    auto content = readFile(path);
    if (!content || !content->starts_with(oldHeader)) continue;
    std::string fixed = kJournalHeader + content->substr(oldHeader.size());
    (void)replaceFile(path, fixed, 0600);  // best effort: the old header only reads oddly
  }
}

}  // namespace zelk
