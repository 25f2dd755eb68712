#include "gnome_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "base/base64.h"
#include "image/jpeg.h"

#include "base/json.h"

namespace zelk::testing {

namespace {

constexpr auto kSilence = std::chrono::seconds(20);

Image picture(const Json& shot) {
  auto jpeg = Base64Decode(shot["jpeg"].get<std::string>());
  auto img = DecodeJpeg(jpeg ? *jpeg : "");
  return img ? *img : Image{};
}

// The colour at (x, y) of `img` as 0xRRGGBB.
uint32_t colourAt(const Image& img, int x, int y) {
  const uint8_t* p = &img.px[(size_t(y) * img.w + x) * 4];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Within JPEG's error of each other.
bool near(uint32_t a, uint32_t b) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 24) return false;
  }
  return true;
}

}  // namespace

bool GnomeClient::ShownIn(const Result<Json>& shot, std::string* why) {
  if (!shot) {
    if (why) *why = shot.error().Text();
    return false;
  }
  Image img = picture(*shot);
  if (img.w == 0) {
    if (why) *why = "снимок не читается";
    return false;
  }
  for (auto [fx, fy, want] : {std::tuple{0.25, 0.25, GnomeClient::kTopLeft},
                              {0.75, 0.25, GnomeClient::kTopRight},
                              {0.25, 0.75, GnomeClient::kBottomLeft},
                              {0.75, 0.75, GnomeClient::kBottomRight},
                              // The very corners: a window still being placed leaves a
                              // strip of the background there.
                              {0.0, 0.0, GnomeClient::kTopLeft},
                              {1.0, 1.0, GnomeClient::kBottomRight}}) {
    const uint32_t got =
        colourAt(img, std::min(int(fx * img.w), img.w - 1), std::min(int(fy * img.h), img.h - 1));
    if (!near(got, want)) {
      if (why) {
        char text[96];
        std::snprintf(text, sizeof text, "at %.2f,%.2f of %dx%d: %06x, not %06x", fx, fy, img.w,
                      img.h, got, want);
        *why = text;
      }
      return false;
    }
  }
  return true;
}

Result<std::unique_ptr<GnomeClient>> GnomeClient::Start(const Mutter& session) {
  const std::string path = std::string(ZELK_BUILD_DIR) + "/tests/gnome_client";
  auto p = std::make_unique<GroupProcess>("exec " + path, session.env());
  auto ready = p->WaitLine("ready ", kSilence);
  if (!ready) return Fail("клиент Wayland не показал окно:\n" + p->Output());
  std::unique_ptr<GnomeClient> c(new GnomeClient(std::move(p)));
  if (std::sscanf(ready->c_str(), "ready %d %d", &c->w_, &c->h_) != 2) {
    return Fail("клиент Wayland ответил " + *ready);
  }
  return c;
}

std::optional<std::string> GnomeClient::WaitLine(const std::string& prefix, size_t from) {
  return process_->WaitLine(prefix, kSilence, from);
}

std::optional<std::string> GnomeClient::TextUntil(const std::string& end, size_t from) {
  auto last = process_->WaitLine(end, kSilence, from);
  if (!last) return std::nullopt;
  std::string text;
  const auto lines = process_->Lines();
  for (size_t i = from; i < lines.size(); i++) {
    const std::string& l = lines[i];
    for (const char* kind : {"text ", "paste "}) {
      if (l.rfind(kind, 0) == 0)
        text += Json::parse(l.substr(std::strlen(kind))).get<std::string>();
    }
    if (l.rfind(end, 0) == 0) break;
  }
  return text;
}

}  // namespace zelk::testing
