// The three status images, compiled in: 36 by 36 pixel PNGs with per-pixel transparency,
// drawn by status_images/make.py into that folder.
#pragma once

#include <span>
#include <string_view>

namespace zelk {

// The PNG bytes of "off", "on" or "busy"; empty for any other name.
std::span<const unsigned char> statusImage(std::string_view name);

}  // namespace zelk
