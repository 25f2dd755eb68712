#include "tray/tray_icons_linux.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "menu/status_images.h"

namespace zelk {

TrayIcon trayIcon(std::string_view name) {
  std::span<const unsigned char> png = statusImage(name);
  if (png.empty()) return {};
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return {};
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pix = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pix == nullptr || !gdk_pixbuf_get_has_alpha(pix) || gdk_pixbuf_get_n_channels(pix) != 4) {
    g_object_unref(loader);
    return {};
  }
  const int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix);
  const int stride = gdk_pixbuf_get_rowstride(pix);
  const guchar* rgba = gdk_pixbuf_read_pixels(pix);
  auto alpha = [&](int x, int y) -> int {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return rgba[y * stride + x * 4 + 3];
  };

  TrayIcon icon{.width = w, .height = h, .argb = std::vector<uint8_t>(size_t(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The rim: the mark grown by a pixel, black; the mark itself over it, white.
      int rim = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) rim = std::max(rim, alpha(x + dx, y + dy));
      const int mark = alpha(x, y);
      // White of `mark` over black of `rim`: the alpha is the rim's, the grey the mark's share.
      const int a = std::max(rim, mark);
      const uint8_t grey = a == 0 ? 0 : static_cast<uint8_t>(255 * mark / a);
      uint8_t* p = &icon.argb[(size_t(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(a);
      p[1] = p[2] = p[3] = grey;
    }
  }
  g_object_unref(loader);
  return icon;
}

}  // namespace zelk
