// The X11 screenshot: one monitor's rectangle of the root window read strip by strip with
// MIT-SHM (XGetImage where the server cannot share memory with us), each strip turned into
// its rows of the codec's planes as it arrives, with the resampler and the JPEG encoder
// following the rows: no file, no decode, no frame-sized copy of the pixels. The strips are
// read one after another within a few milliseconds; a screen redrawn meanwhile may show the
// rows above the change from before it, as a display's own scan-out would.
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

// Rows asked for at a time. One segment this tall, reused for every strip, is all the shared
// memory a capture maps: each fresh page of a segment costs a page fault in the server and
// another in us, and a whole frame's worth of them took longer than the rest of the
// screenshot. Even, so that no strip splits the pair of rows a chroma row is made of.
constexpr int kStripRows = 64;

// Threads of the pipeline: the strips, the encoder and two resampling threads. The strips
// come faster than a decoder's rows, and one resampling thread fell behind them (measured).
constexpr int kShotThreads = 4;

// The root window's pixels a strip at a time, through one shared segment when the server
// and the system allow it (it spares the copy through the socket), else through XGetImage's
// own image for each strip. One thread; X errors of its requests are trapped.
class Strips {
 public:
  Strips(Display* d, Window root, const XWindowAttributes& ra, int w)
      : d_(d), root_(root), trap_(d) {
    attachShared(ra, w);
  }
  ~Strips() {
    dropShared();
    dropOwn();
  }
  Strips(const Strips&) = delete;
  Strips& operator=(const Strips&) = delete;

  // The pixels of the w×rows rectangle at (x, y), valid until the next call; null when the
  // server gives none.
  XImage* Read(int x, int y, int w, int rows) {
    if (shared_ != nullptr) {
      shared_->height = rows;  // the request's height; the segment holds kStripRows
      if (XShmGetImage(d_, root_, shared_, x, y, AllPlanes)) return shared_;
      dropShared();  // refused after all: through the socket from here on
    }
    dropOwn();
    own_ = XGetImage(d_, root_, x, y, w, rows, AllPlanes, ZPixmap);
    return own_;
  }

 private:
  // Leaves shared_ null when the server or the system refuses (a remote display, say), and
  // nothing behind.
  void attachShared(const XWindowAttributes& ra, int w) {
    if (!XShmQueryExtension(d_)) return;
    shared_ = XShmCreateImage(d_, ra.visual, ra.depth, ZPixmap, nullptr, &shm_, w, kStripRows);
    if (shared_ == nullptr) return;
    shm_.shmid =
        shmget(IPC_PRIVATE, size_t(shared_->bytes_per_line) * kStripRows, IPC_CREAT | 0600);
    if (shm_.shmid < 0) {
      dropShared();
      return;
    }
    void* addr = shmat(shm_.shmid, nullptr, 0);
    // Marked for removal at once: it goes with the last detach, also should we crash.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (addr == reinterpret_cast<void*>(-1)) {
      dropShared();
      return;
    }
    shm_.shmaddr = shared_->data = static_cast<char*>(addr);
    shm_.readOnly = False;
    XShmAttach(d_, &shm_);
    attached_ = trap_.Sync() == 0;
    if (!attached_) dropShared();
  }

  void dropShared() {
    if (shared_ == nullptr) return;
    if (attached_) XShmDetach(d_, &shm_);
    attached_ = false;
    if (shared_->data != nullptr) shmdt(shm_.shmaddr);
    shared_->data = nullptr;  // not Xlib's memory
    XDestroyImage(shared_);
    shared_ = nullptr;
  }

  void dropOwn() {
    if (own_ != nullptr) XDestroyImage(own_);
    own_ = nullptr;
  }

  Display* const d_;
  const Window root_;
  ErrorTrap trap_;
  XImage* shared_ = nullptr;  // its pixels in the segment
  XShmSegmentInfo shm_{};
  bool attached_ = false;
  XImage* own_ = nullptr;
};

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

// The strip `im` as the rows [y0, y0 + its height) of `pl`. Other depths (16 bits, say) go
// pixel by pixel through `rgbx`: rare, and still no file in between.
Result<void> stripToPlanes(XImage* im, int y0, Planes& pl, std::vector<uint8_t>& rgbx) {
  if (auto order = pixelOrder(im)) {
    return PixelRowsToPlanes(reinterpret_cast<const uint8_t*>(im->data), im->bytes_per_line, *order,
                             y0, im->height, pl);
  }
  rgbx.resize(size_t(im->width) * im->height * 4);
  for (int y = 0; y < im->height; y++) {
    uint8_t* row = &rgbx[size_t(y) * im->width * 4];
    for (int x = 0; x < im->width; x++) {
      const unsigned long v = XGetPixel(im, x, y);
      row[x * 4] = channel(v, im->red_mask);
      row[x * 4 + 1] = channel(v, im->green_mask);
      row[x * 4 + 2] = channel(v, im->blue_mask);
    }
  }
  return PixelRowsToPlanes(rgbx.data(), im->width * 4, PixelOrder::kRGBX, y0, im->height, pl);
}

// The planes of the root's rectangle at (x, y) of pl's size, filled strip by strip, telling
// `rowsDone` after each.
Result<void> fillFromRoot(const Connection& c, const XWindowAttributes& ra, int x, int y,
                          Planes& pl, const RowsDone& rowsDone) {
  Strips strips(c.get(), c.root(), ra, pl.w);
  std::vector<uint8_t> rgbx;
  for (int y0 = 0; y0 < pl.h; y0 += kStripRows) {
    const int y1 = std::min(y0 + kStripRows, pl.h);
    XImage* im = strips.Read(x, y + y0, pl.w, y1 - y0);
    if (im == nullptr) {
      if (c.lost()) return Fail(lostError());
      return Fail("снимок не сделан: X не отдал изображение экрана");
    }
    if (auto done = stripToPlanes(im, y0, pl, rgbx); !done) return Fail(done.error());
    // The last strip pads the planes too.
    const bool last = y1 == pl.h;
    const int rows[3] = {last ? pl.ph[0] : y1, last ? pl.ph[1] : y1 / 2, last ? pl.ph[2] : y1 / 2};
    rowsDone(rows);
  }
  return {};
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

  auto planes = EmptyPlanes420(x1 - x0, y1 - y0);
  if (!planes) return Fail(planes.error());
  // The strips are read on a thread of the pipeline's; the connection is its alone meanwhile.
  auto pic = shotWhileFilled(
      *planes, max,
      [&](Planes& pl, const RowsDone& rowsDone) {
        return fillFromRoot(*c, ra, x0, y0, pl, rowsDone);
      },
      kShotThreads);
  if (!pic) return Fail(pic.error());
  return Shot{std::move(*pic),     truncInt(s.plane.X), truncInt(s.plane.Y),
              truncInt(s.plane.W), truncInt(s.plane.H), screen};
}

}  // namespace zelk::x11
