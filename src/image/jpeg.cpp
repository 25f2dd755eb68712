#include "image/jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/parallel.h"

namespace zelk {

namespace {

struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle x) : h(x) {}
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
};

// A warning is a damaged stream (cut short, corrupt data): the decoder would fill the rest
// with grey and call it a picture. Stop there and report it instead.
constexpr int kStrict = TJFLAG_STOPONWARNING;

std::string tjMessage(tjhandle h) {
  const char* m = tjGetErrorStr2(h);
  return m && *m ? m : "JPEG error";
}

// The size, subsampling and colour space of a JPEG stream, or why it is not one.
struct JpegHeader {
  int w = 0, h = 0, sub = 0, cs = 0;
};

Result<JpegHeader> readHeader(tjhandle tj, std::string_view data) {
  if (data.empty()) return Fail("empty JPEG data");
  JpegHeader hd;
  auto* buf = reinterpret_cast<const unsigned char*>(data.data());
  if (tjDecompressHeader3(tj, buf, data.size(), &hd.w, &hd.h, &hd.sub, &hd.cs) != 0) {
    return Fail(tjMessage(tj));
  }
  if (hd.w <= 0 || hd.h <= 0) return Fail("JPEG without pixels");
  if (int64_t{hd.w} * hd.h > kMaxJpegPixels) {
    return Fail("JPEG too large: " + std::to_string(hd.w) + "x" + std::to_string(hd.h) + " pixels");
  }
  return hd;
}

}  // namespace

Result<Image> DecodeJpeg(std::string_view data) {
  TjHandle tj(tjInitDecompress());
  if (!tj.h) return Fail(tjMessage(nullptr));
  auto hd = readHeader(tj.h, data);
  if (!hd) return Fail(hd.error());
  const int w = hd->w, h = hd->h;
  auto* buf = reinterpret_cast<const unsigned char*>(data.data());
  Image img;
  img.w = w;
  img.h = h;
  img.px.resize(size_t(w) * h * 4);
  if (tjDecompress2(tj.h, buf, data.size(), img.px.data(), w, w * 4, h, TJPF_RGBX, kStrict) != 0) {
    return Fail(tjMessage(tj.h));
  }
  return img;
}

Result<std::string> EncodeJpeg(const Image& img, int quality) {
  TjHandle tj(tjInitCompress());
  if (!tj.h) return Fail(tjMessage(nullptr));
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj.h, img.px.data(), img.w, img.w * 4, img.h, TJPF_RGBX, &out, &size, TJSAMP_420,
                  quality, 0) != 0) {
    if (out) tjFree(out);
    return Fail(tjMessage(tj.h));
  }
  std::string jpeg(reinterpret_cast<char*>(out), size);
  tjFree(out);
  return jpeg;
}

Result<Planes> DecodeJpegPlanes(std::string_view data) {
  TjHandle tj(tjInitDecompress());
  if (!tj.h) return Fail(tjMessage(nullptr));
  auto hd = readHeader(tj.h, data);
  if (!hd) return Fail(hd.error());
  const int w = hd->w, h = hd->h, sub = hd->sub, cs = hd->cs;
  auto* buf = reinterpret_cast<const unsigned char*>(data.data());
  if ((cs != TJCS_YCbCr && cs != TJCS_GRAY) || sub < 0) return Fail("JPEG not in YCbCr");
  Planes pl;
  pl.w = w;
  pl.h = h;
  pl.subsamp = sub;
  pl.count = sub == TJSAMP_GRAY ? 1 : 3;
  unsigned char* ptr[3] = {};
  int strides[3] = {};
  for (int c = 0; c < pl.count; c++) {
    pl.pw[c] = tjPlaneWidth(c, w, sub);
    pl.ph[c] = tjPlaneHeight(c, h, sub);
    if (pl.pw[c] <= 0 || pl.ph[c] <= 0) return Fail("JPEG planes unknown");
    pl.p[c].resize(size_t(pl.pw[c]) * pl.ph[c]);
    ptr[c] = pl.p[c].data();
    strides[c] = pl.pw[c];
  }
  if (tjDecompressToYUVPlanes(tj.h, buf, data.size(), ptr, w, strides, h, kStrict) != 0) {
    return Fail(tjMessage(tj.h));
  }
  return pl;
}

Result<Planes> PlanesFromPixels(const uint8_t* px, int w, int h, int stride, PixelOrder order,
                                int threads) {
  static constexpr int kFormats[] = {TJPF_RGBX, TJPF_BGRX, TJPF_XRGB, TJPF_XBGR};
  Planes pl;
  pl.w = w;
  pl.h = h;
  pl.subsamp = TJSAMP_420;
  pl.count = 3;
  for (int c = 0; c < 3; c++) {
    pl.pw[c] = tjPlaneWidth(c, w, TJSAMP_420);
    pl.ph[c] = tjPlaneHeight(c, h, TJSAMP_420);
    if (pl.pw[c] <= 0 || pl.ph[c] <= 0) return Fail("picture without pixels");
    pl.p[c].resize(size_t(pl.pw[c]) * pl.ph[c]);
  }
  // Bands of whole chroma rows (an even number of pixel rows) convert apart to the bytes of
  // one conversion, the last one padding the planes.
  if (threads <= 0) threads = std::clamp(h / 256, 1, std::max(1, CoreCount() / 2));
  const int bands = std::clamp(threads, 1, std::max(1, h / 2));
  std::vector<std::string> errors(static_cast<size_t>(bands));
  ParallelFor(bands, bands, [&](int b) {
    const int y0 = int(int64_t(h / 2) * b / bands) * 2;
    const int y1 = b + 1 == bands ? h : int(int64_t(h / 2) * (b + 1) / bands) * 2;
    if (y1 <= y0) return;
    TjHandle tj(tjInitCompress());
    if (!tj.h) {
      errors[b] = tjMessage(nullptr);
      return;
    }
    unsigned char* ptr[3] = {&pl.p[0][size_t(y0) * pl.pw[0]], &pl.p[1][size_t(y0 / 2) * pl.pw[1]],
                             &pl.p[2][size_t(y0 / 2) * pl.pw[2]]};
    int strides[3] = {pl.pw[0], pl.pw[1], pl.pw[2]};
    if (tjEncodeYUVPlanes(tj.h, px + size_t(y0) * stride, w, stride, y1 - y0, kFormats[int(order)],
                          ptr, strides, TJSAMP_420, 0) != 0) {
      errors[b] = tjMessage(tj.h);
    }
  });
  for (const std::string& e : errors) {
    if (!e.empty()) return Fail(e);
  }
  return pl;
}

Result<std::string> EncodeJpegPlanes(const Planes& pl, int quality) {
  TjHandle tj(tjInitCompress());
  if (!tj.h) return Fail(tjMessage(nullptr));
  const unsigned char* ptr[3] = {};
  int strides[3] = {};
  for (int c = 0; c < pl.count; c++) {
    ptr[c] = pl.p[c].data();
    strides[c] = pl.pw[c];
  }
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompressFromYUVPlanes(tj.h, ptr, pl.w, strides, pl.h, pl.subsamp, &out, &size, quality,
                              0) != 0) {
    if (out) tjFree(out);
    return Fail(tjMessage(tj.h));
  }
  std::string jpeg(reinterpret_cast<char*>(out), size);
  tjFree(out);
  return jpeg;
}

}  // namespace zelk
