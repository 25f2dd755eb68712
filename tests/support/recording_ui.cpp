/*
 * Records alerts and notifications in memory and answers alerts from a prepared list. Post logs a
 * notification, writes it to relayFd when one is set and then calls the listeners on the same
 * thread. ServeNotes reads such lines from a descriptor and delivers them to a center.
 */
#include "recording_ui.h"

#include <unistd.h>

#include <utility>

namespace zelk::testing {

// A relayed notification is one line: the name, then a tab and the object when there is one.

void NoteCenter::Add(const std::string& name, DesktopUI::NoteHandler handler) {
  listeners_.emplace(name, std::move(handler));
}

void NoteCenter::Deliver(const std::string& name, const std::optional<std::string>& object) {
  auto [first, last] = listeners_.equal_range(name);
  for (auto it = first; it != last; ++it) it->second(object);
}

int RecordingUI::Alert(const std::string& title, const std::string& text,
                       const std::vector<std::string>& buttons) {
  // The number of alerts so far picks the answer, so it is read before this alert is added; once
  // the answers run out the result is 0.
  int answer = alerts.size() < answers.size() ? answers[alerts.size()] : 0;
  alerts.push_back({title, text, buttons});
  return answer;
}

void RecordingUI::Post(const std::string& name, const std::optional<std::string>& object) {
  posts.push_back({name, object});
  if (relayFd >= 0) {
    // An empty object still gets its tab, so "name\t" reads back as "" and "name" as none.
    std::string line = name + (object ? "\t" + *object : "") + "\n";
    (void)!::write(relayFd, line.data(), line.size());
  }
  center_->Deliver(name, object);
}

void RecordingUI::Listen(const std::string& name, NoteHandler handler) {
  center_->Add(name, std::move(handler));
}

void ServeNotes(int fd, NoteCenter& center) {
  std::string buf;
  char chunk[512];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buf.append(chunk, static_cast<size_t>(n));
    // One read can bring several lines or a part; the unfinished rest waits in `buf`.
    for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      size_t tab = line.find('\t');
      if (tab == std::string::npos) {
        center.Deliver(line, std::nullopt);
      } else {
        // Only the first tab splits, so an object may contain tabs itself.
        center.Deliver(line.substr(0, tab), line.substr(tab + 1));
      }
    }
  }
}

}  // namespace zelk::testing
