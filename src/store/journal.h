// The agents' action journal: "actions.log" in the data directory, CR LF lines, rotated to
// "actions.log.1" above 5 MiB. Safe from any thread; it never reports an error — a journal
// that cannot be written only misses lines.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "base/thread_annotations.h"

namespace zelk {

// The current product's header line, without its line end.
inline constexpr char kJournalHeader[] = "Журнал действий агентов ZELK на этом ПК";
// The former product's header, replaced at start (fixJournalHead).
inline constexpr char kLegacyJournalHeader[] = "Журнал действий агентов Tarnwick на этом ПК";

// How many characters of each field and of a whole line (time stamp included, CR LF not) an
// entry keeps; a longer one is cut there and marked with "...". Real entries stay far inside:
// agents' names and operation names are words, our own texts a few words, the longest real
// detail a request summary (at most 123 characters) or an error text of a few hundred. The
// line's cap leaves room for a detail at its cap beside a name and an operation of ordinary
// length; only an entry whose fields are all long meets it.
inline constexpr size_t kJournalWhoChars = 120;
inline constexpr size_t kJournalWhatChars = 120;
inline constexpr size_t kJournalDetailChars = 1000;
inline constexpr size_t kJournalLineChars = 1200;

class Journal {
 public:
  // Seconds since 1970 for an entry's time stamp; tests pass their own.
  using Clock = std::function<std::time_t()>;

  explicit Journal(
      std::string path, Clock clock = [] { return std::time(nullptr); })
      : path_(std::move(path)), clock_(std::move(clock)) {}

  // The journal's path; creates the file with only the header line when it does not exist.
  std::string Path() EXCLUDES(mu_);
  // Appends "<local time>  <who or агент>  <what>[: <detail>]" with one write. Each field and
  // the line are cut to their caps above; control characters inside the fields become spaces
  // and invalid bytes U+FFFD (inertLine), so an entry is always one line of text that `cat`
  // shows as it is. The time is read under the lock, so the times in the file never go
  // backwards.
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
