// The status images as a Linux status notifier item carries them: ARGB32 pixels in network
// byte order. The Mac's images are black templates that its menu bar tints; a Linux bar is
// dark or light and tints nothing, so here the mark is white with a one-pixel black rim,
// which shows on either.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zelk {

struct TrayIcon {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb{};  // width * height pixels, A R G B each
};

// The icon of "off", "on" or "busy"; an empty one for another name or a picture that does not
// decode.
TrayIcon trayIcon(std::string_view name);

}  // namespace zelk
