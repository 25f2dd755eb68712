// A DesktopUI for tests: it records every call and answers dialogs from a list. Posted
// notifications are delivered to the listeners of every RecordingUI sharing its NoteCenter
// (two copies of the program inside one test), and, when a relay is set, written as a line
// to another process, whose ServeNotes hands them to its own listeners (the distributed
// notification center between two real processes).
//
// Not thread-safe: one test thread (or one child's main thread) uses it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "update/desktop_ui.h"

namespace zelk::testing {

struct AlertCall {
  std::string title, text;
  std::vector<std::string> buttons;
};

struct PostCall {
  std::string name;
  std::optional<std::string> object;
  bool operator==(const PostCall&) const = default;
};

// The listeners of the copies that share it.
class NoteCenter {
 public:
  void Add(const std::string& name, DesktopUI::NoteHandler handler);
  // Calls every listener of `name`, in the order they were added.
  void Deliver(const std::string& name, const std::optional<std::string>& object);

 private:
  std::multimap<std::string, DesktopUI::NoteHandler> listeners_;
};

class RecordingUI : public DesktopUI {
 public:
  // With no center the copy has one of its own.
  explicit RecordingUI(NoteCenter* center = nullptr) : center_(center ? center : &own_) {}

  int Alert(const std::string& title, const std::string& text,
            const std::vector<std::string>& buttons) override;
  void Post(const std::string& name, const std::optional<std::string>& object) override;
  void Listen(const std::string& name, NoteHandler handler) override;
  void TerminateAfter(Duration delay) override { terminations.push_back(delay); }
  void RunLoop() override { loops++; }

  // The buttons the dialogs choose, in order; once used up, every dialog answers 0.
  std::vector<int> answers;
  // Posts are also written to this descriptor (a child's standard input), one a line.
  int relayFd = -1;

  std::vector<AlertCall> alerts;
  std::vector<PostCall> posts;
  std::vector<Duration> terminations;
  int loops = 0;

 private:
  NoteCenter own_;
  NoteCenter* center_;
};

// A child's side of the relay: reads the lines RecordingUI::relayFd writes from `fd` and
// delivers each to `center` until the end of input.
void ServeNotes(int fd, NoteCenter& center);

}  // namespace zelk::testing
