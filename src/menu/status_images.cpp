#include "menu/status_images.h"

namespace zelk {
namespace {
// Written by the build from status_images/*.png: kOffPng, kOnPng, kBusyPng.
#include "menu/status_images.inc"
}  // namespace

std::span<const unsigned char> statusImage(std::string_view name) {
  if (name == "off") return kOffPng;
  if (name == "on") return kOnPng;
  if (name == "busy") return kBusyPng;
  return {};
}

}  // namespace zelk
