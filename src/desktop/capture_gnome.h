// Private to the GNOME backend: the frames of one ScreenCast stream read from its PipeWire
// node. The newest frame is held (its buffer not given back) until a newer one comes, so a
// screenshot reads it in place, straight into the resampler's planes, however long the screen
// stays unchanged. One PipeWire thread per capture; Shoot from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "desktop/shot.h"

namespace zelk::gnome {

class Capture {
 public:
  // Connects to `node` (PipeWire's socket as PIPEWIRE_REMOTE or XDG_RUNTIME_DIR name it).
  // Fails as loadPipeWire, or with "PipeWire не подключается: ...".
  static Result<std::unique_ptr<Capture>> Connect(uint32_t node);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The picture of the newest frame, shrunk to `max` (desktop/shot.h); waits for a frame that
  // came after `after` (steady clock) for `fresh` at most, then takes the newest there is, and
  // without any frame fails after kFirstFrame with "снимок не сделан: ...".
  Result<ShotPicture> Shoot(int max, std::chrono::steady_clock::time_point after,
                            std::chrono::milliseconds fresh);

  struct Impl;

 private:
  explicit Capture(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk::gnome
