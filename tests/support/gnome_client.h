// The Wayland test client (gnome_client_main.cpp) on a private mutter (mutter.h): started
// with the session's environment, ready once its fullscreen window is on the screen, and read
// line by line. Every wait ends on a line the client writes; the limit only turns a client
// that never answers into a failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "group_process.h"
#include "mutter.h"

namespace zelk::testing {

class GnomeClient {
 public:
  // The colours of the window's quarters, 0xRRGGBB.
  static constexpr uint32_t kTopLeft = 0xe02828, kTopRight = 0x28c83c, kBottomLeft = 0x283cdc,
                            kBottomRight = 0xe6d228;

  static Result<std::unique_ptr<GnomeClient>> Start(const Mutter& session);

  // True when `shot` (a screenshot's answer) shows the four quarters whole, the window
  // fullscreen; else `why` (when given) says what it shows.
  static bool ShownIn(const Result<Json>& shot, std::string* why = nullptr);

  int w() const { return w_; }
  int h() const { return h_; }
  // The first line from the `from`-th on that begins with `prefix` (e.g. "click "), none when
  // the client stays silent.
  std::optional<std::string> WaitLine(const std::string& prefix, size_t from = 0);
  // The text typed from the `from`-th line on, until a line of `until` ("text"/"paste" parts
  // joined), waiting for it.
  std::optional<std::string> TextUntil(const std::string& end, size_t from = 0);
  size_t Count() const { return process_->Lines().size(); }
  std::vector<std::string> Lines() const { return process_->Lines(); }

 private:
  explicit GnomeClient(std::unique_ptr<GroupProcess> p) : process_(std::move(p)) {}
  std::unique_ptr<GroupProcess> process_;
  int w_ = 0, h_ = 0;
};

}  // namespace zelk::testing
