// The X11 screenshot: one monitor's rectangle of the root window read with MIT-SHM (XGetImage
// where the server cannot share memory with us), turned into the codec's planes and from
// there into the resampler and the JPEG encoder: no file, no decode.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/number.h"
#include "desktop/xlib_x11.h"
#include "image/jpeg.h"

namespace zelk::x11 {

namespace {

// An XImage with its pixels, freed with the object; `shm` when they are shared memory.
struct Capture {
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool shared = false;

  Capture() = default;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() { reset(); }
  void reset() {
    if (image == nullptr) return;
    if (shared) {
      shmdt(shm.shmaddr);
      image->data = nullptr;  // not Xlib's memory
    }
    XDestroyImage(image);
    image = nullptr;
    shared = false;
  }
};

// Through a shared segment, which spares the copy through the socket; false when the server
// or the system refuses (a remote display, say), and nothing is left behind.
bool captureShared(Display* d, Window root, const XWindowAttributes& ra, int x, int y, int w, int h,
                   Capture& cap) {
  if (!XShmQueryExtension(d)) return false;
  cap.image = XShmCreateImage(d, ra.visual, ra.depth, ZPixmap, nullptr, &cap.shm, w, h);
  if (cap.image == nullptr) return false;
  cap.shm.shmid = shmget(IPC_PRIVATE, size_t(cap.image->bytes_per_line) * h, IPC_CREAT | 0600);
  if (cap.shm.shmid < 0) {
    cap.reset();
    return false;
  }
  void* addr = shmat(cap.shm.shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(cap.shm.shmid, IPC_RMID, nullptr);
    cap.reset();
    return false;
  }
  cap.shm.shmaddr = cap.image->data = static_cast<char*>(addr);
  cap.shm.readOnly = False;
  cap.shared = true;
  ErrorTrap trap(d);
  XShmAttach(d, &cap.shm);
  const bool attached = trap.Sync() == 0;
  // Marked for removal at once: it goes with the last detach, also should we crash.
  shmctl(cap.shm.shmid, IPC_RMID, nullptr);
  bool ok = attached && XShmGetImage(d, root, cap.image, x, y, AllPlanes) && trap.Sync() == 0;
  if (attached) XShmDetach(d, &cap.shm);
  if (!ok) cap.reset();
  return ok;
}

// The byte order of 32-bit pixels with 8-bit channels, as the codec names it; none for any
// other layout.
std::optional<PixelOrder> pixelOrder(const XImage* im) {
  if (im->bits_per_pixel != 32 || im->green_mask != 0xff00) return std::nullopt;
  const bool lsb = im->byte_order == LSBFirst;
  if (im->red_mask == 0xff0000 && im->blue_mask == 0xff) {
    return lsb ? PixelOrder::kBGRX : PixelOrder::kXRGB;
  }
  if (im->red_mask == 0xff && im->blue_mask == 0xff0000) {
    return lsb ? PixelOrder::kRGBX : PixelOrder::kXBGR;
  }
  return std::nullopt;
}

// One channel of a pixel value scaled to 8 bits.
uint8_t channel(unsigned long v, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) shift++;
  const unsigned long top = mask >> shift;
  return uint8_t(((v & mask) >> shift) * 255 / top);
}

Result<Planes> planesOf(const XImage* im) {
  if (auto order = pixelOrder(im)) {
    return PlanesFromPixels(reinterpret_cast<const uint8_t*>(im->data), im->width, im->height,
                            im->bytes_per_line, *order);
  }
  // Other depths (16 bits, say) pixel by pixel: rare, and still no file in between.
  std::vector<uint8_t> rgbx(size_t(im->width) * im->height * 4);
  for (int y = 0; y < im->height; y++) {
    uint8_t* row = &rgbx[size_t(y) * im->width * 4];
    for (int x = 0; x < im->width; x++) {
      const unsigned long v = XGetPixel(const_cast<XImage*>(im), x, y);
      row[x * 4] = channel(v, im->red_mask);
      row[x * 4 + 1] = channel(v, im->green_mask);
      row[x * 4 + 2] = channel(v, im->blue_mask);
    }
  }
  return PlanesFromPixels(rgbx.data(), im->width, im->height, im->width * 4, PixelOrder::kRGBX);
}

}  // namespace

Result<Shot> screenshot(int screen, int max) {
  auto c = Connection::Open();
  if (!c) return Fail(c.error());
  Display* d = c->get();
  const Layout l = layout(*c);
  if (l.screens.empty()) return Fail(std::string(kNoScreens));
  if (screen < 0 || size_t(screen) >= l.screens.size()) screen = 0;
  const Screen& s = l.screens[screen];

  XWindowAttributes ra;
  if (!XGetWindowAttributes(d, c->root(), &ra)) return Fail(lostError());
  // A monitor may reach beyond the root; only the root has pixels.
  const int x0 = std::max(s.x, 0), y0 = std::max(s.y, 0);
  const int x1 = std::min(s.x + s.w, ra.width), y1 = std::min(s.y + s.h, ra.height);
  if (x1 <= x0 || y1 <= y0) return Fail("снимок не сделан: экран вне корневого окна X");

  Capture cap;
  if (!captureShared(d, c->root(), ra, x0, y0, x1 - x0, y1 - y0, cap)) {
    ErrorTrap trap(d);
    cap.image = XGetImage(d, c->root(), x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
    if (cap.image == nullptr || trap.Sync() != 0) {
      if (c->lost()) return Fail(lostError());
      return Fail("снимок не сделан: X не отдал изображение экрана");
    }
  }
  auto planes = planesOf(cap.image);
  if (!planes) return Fail(planes.error());
  auto pic = shotFromPlanes(std::move(*planes), max);
  if (!pic) return Fail(pic.error());
  return Shot{std::move(*pic),     truncInt(s.plane.X), truncInt(s.plane.Y),
              truncInt(s.plane.W), truncInt(s.plane.H), screen};
}

}  // namespace zelk::x11
