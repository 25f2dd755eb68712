// The agents' action journal: "actions.log" in the data directory, CR LF lines, rotated to
// "actions.log.1" above 5 MiB. Safe from any thread; it never reports an error — a journal
// that cannot be written only misses lines.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "base/thread_annotations.h"

namespace zelk {

// The current product's header line, without its line end.
inline constexpr char kJournalHeader[] = "Журнал действий агентов ZELK на этом ПК";
// The former product's, which the start repairs (fixJournalHead).
inline constexpr char kLegacyJournalHeader[] = "Журнал действий агентов Tarnwick на этом ПК";

class Journal {
 public:
  // Seconds since 1970 for an entry's time stamp; tests pass their own.
  using Clock = std::function<std::time_t()>;

  explicit Journal(std::string path, Clock clock = [] { return std::time(nullptr); })
      : path_(std::move(path)), clock_(std::move(clock)) {}

  // The journal's path; creates the file with only the header line when it does not exist.
  std::string Path() EXCLUDES(mu_);
  // Appends "<local time>  <who or агент>  <what>[: <detail>]" with one write. Line breaks
  // inside the fields become spaces (oneLine), so an entry is always one line. The time is
  // read under the lock, so the times in the file never go backwards.
  void Add(const std::string& who, const std::string& what, const std::string& detail)
      EXCLUDES(mu_);

 private:
  const std::string path_;
  const Clock clock_;
  Mutex mu_;  // serialises creation, rotation and appends
};

// A Journal for "actions.log" in the data directory.
std::unique_ptr<Journal> NewJournal();

// Replaces `oldHeader` at the start of "actions.log" and "actions.log.1" in `dir` by the
// current header (through "<file>.tmp"); everything after it stays byte for byte. Silent;
// idempotent.
void fixJournalHead(const std::string& dir, const std::string& oldHeader);
// True when the file at `path` can be read and begins with the bytes of `prefix`; reads no
// more than that.
bool fileStartsWith(const std::string& path, const std::string& prefix);

}  // namespace zelk
