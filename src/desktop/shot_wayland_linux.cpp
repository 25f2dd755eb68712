// The wlroots screenshot: wlr-screencopy copies one output's frame into a shared-memory
// buffer of ours, whose rows then go band by band into the codec's planes, with the
// resampler and the JPEG encoder following the rows: no file, no decode, no other copy of the
// pixels. The compositor gives the frame whole, as it last drew it.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/number.h"
#include "desktop/wl_wayland.h"
#include "image/jpeg.h"

namespace zelk::wl {

namespace {

constexpr int kBandRows = 64;  // even: no band splits the pair of rows a chroma row is made of
// Threads of the pipeline: the bands, the encoder and two resampling threads; with one the
// encoding took 10 ms of a 1920×1080 frame instead of 7 (measured).
constexpr int kShotThreads = 4;

// What the compositor said about the frame.
struct Frame {
  std::optional<uint32_t> format;  // a shared-memory buffer's, once offered
  uint32_t w = 0, h = 0, stride = 0;
  bool described = false;  // every buffer type offered (version 3), or the first (before)
  bool inverted = false;
  bool ready = false, failed = false;
};

void frameBuffer(void* data, zwlr_screencopy_frame_v1* f, uint32_t format, uint32_t w, uint32_t h,
                 uint32_t stride) {
  auto* fr = static_cast<Frame*>(data);
  fr->format = format, fr->w = w, fr->h = h, fr->stride = stride;
  if (zwlr_screencopy_frame_v1_get_version(f) < 3) fr->described = true;
}
void frameFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
  static_cast<Frame*>(data)->inverted = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}
void frameReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
  static_cast<Frame*>(data)->ready = true;
}
void frameFailed(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<Frame*>(data)->failed = true;
}
void frameDamage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void frameDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
void frameBufferDone(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<Frame*>(data)->described = true;
}
const zwlr_screencopy_frame_v1_listener kFrame = {
    frameBuffer, frameFlags, frameReady, frameFailed, frameDamage, frameDmabuf, frameBufferDone};

// The byte order of a shared-memory format, as the codec names it (little-endian words).
std::optional<PixelOrder> pixelOrder(uint32_t format) {
  switch (format) {
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XRGB8888:
      return PixelOrder::kBGRX;
    case WL_SHM_FORMAT_ABGR8888:
    case WL_SHM_FORMAT_XBGR8888:
      return PixelOrder::kRGBX;
  }
  return std::nullopt;
}

// The mapped buffer the frame is copied into, unmapped with the object.
class Pixels {
 public:
  Pixels(void* p, size_t size) : p_(p), size_(size) {}
  ~Pixels() { munmap(p_, size_); }
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;
  const uint8_t* data() const { return static_cast<const uint8_t*>(p_); }

 private:
  void* p_;
  size_t size_;
};

// The frame's rows into `pl` band by band, telling `rowsDone` after each; an inverted frame
// (its last row first) goes through a band turned the right way up.
Result<void> fill(const uint8_t* px, const Frame& fr, PixelOrder order, Planes& pl,
                  const RowsDone& rowsDone) {
  std::vector<uint8_t> turned;
  for (int y0 = 0; y0 < pl.h; y0 += kBandRows) {
    const int y1 = std::min(y0 + kBandRows, pl.h);
    const uint8_t* band = px + size_t(y0) * fr.stride;
    if (fr.inverted) {
      turned.resize(size_t(y1 - y0) * fr.stride);
      for (int y = y0; y < y1; y++) {
        std::copy_n(px + size_t(pl.h - 1 - y) * fr.stride, fr.stride,
                    &turned[size_t(y - y0) * fr.stride]);
      }
      band = turned.data();
    }
    if (auto r = PixelRowsToPlanes(band, int(fr.stride), order, y0, y1 - y0, pl); !r) {
      return Fail(r.error());
    }
    const bool last = y1 == pl.h;
    const int rows[3] = {last ? pl.ph[0] : y1, last ? pl.ph[1] : y1 / 2, last ? pl.ph[2] : y1 / 2};
    rowsDone(rows);
  }
  return {};
}

}  // namespace

Result<Shot> screenshot(int screen, int max) {
  auto opened = Connection::Open();
  if (!opened) return Fail(opened.error());
  Connection& c = **opened;
  if (c.outputs().empty()) return Fail(std::string(kNoScreens));
  if (screen < 0 || size_t(screen) >= c.outputs().size()) screen = 0;
  const Output& out = c.outputs()[screen];

  auto* manager =
      static_cast<zwlr_screencopy_manager_v1*>(c.Bind(&zwlr_screencopy_manager_v1_interface, 3));
  auto* shm = static_cast<wl_shm*>(c.Bind(&wl_shm_interface, 1));
  if (manager == nullptr) return Fail(missing("снимок не сделан", "wlr-screencopy"));
  if (shm == nullptr) return Fail(missing("снимок не сделан", "wl_shm"));

  Frame fr;
  zwlr_screencopy_frame_v1* frame =
      zwlr_screencopy_manager_v1_capture_output(manager, 0, out.output);
  zwlr_screencopy_frame_v1_add_listener(frame, &kFrame, &fr);
  struct FrameGone {
    zwlr_screencopy_frame_v1* f;
    ~FrameGone() { zwlr_screencopy_frame_v1_destroy(f); }
  } frameGone{frame};
  while (!fr.described && !fr.failed) {
    if (auto r = c.Dispatch(); !r) return Fail(r.error());
  }
  if (fr.failed || !fr.format) return Fail("снимок не сделан: композитор не отдал кадр экрана");
  auto order = pixelOrder(*fr.format);
  if (!order) {
    return Fail("снимок не сделан: формат кадра " + std::to_string(*fr.format) +
                " не поддерживается");
  }

  const size_t size = size_t(fr.stride) * fr.h;
  int fd = sharedFile(size);
  if (fd < 0) return Fail("снимок не сделан: нет общей памяти для кадра");
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    close(fd);
    return Fail("снимок не сделан: нет общей памяти для кадра");
  }
  Pixels pixels(mapped, size);
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int32_t(size));
  close(fd);
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, int32_t(fr.w), int32_t(fr.h),
                                                int32_t(fr.stride), *fr.format);
  wl_shm_pool_destroy(pool);
  struct BufferGone {
    wl_buffer* b;
    ~BufferGone() { wl_buffer_destroy(b); }
  } bufferGone{buffer};
  zwlr_screencopy_frame_v1_copy(frame, buffer);
  while (!fr.ready && !fr.failed) {
    if (auto r = c.Dispatch(); !r) return Fail(r.error());
  }
  if (fr.failed) return Fail("снимок не сделан: композитор не скопировал кадр экрана");

  auto planes = EmptyPlanes420(int(fr.w), int(fr.h));
  if (!planes) return Fail(planes.error());
  auto pic = shotWhileFilled(
      *planes, max,
      [&](Planes& pl, const RowsDone& rowsDone) {
        return fill(pixels.data(), fr, *order, pl, rowsDone);
      },
      kShotThreads);
  if (!pic) return Fail(pic.error());
  return Shot{std::move(*pic),       truncInt(out.plane.X), truncInt(out.plane.Y),
              truncInt(out.plane.W), truncInt(out.plane.H), screen};
}

}  // namespace zelk::wl
