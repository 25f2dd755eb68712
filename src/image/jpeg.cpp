#include "image/jpeg.h"

// libjpeg's header needs the standard types declared first.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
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

namespace {

// The planes a YCbCr or grey JPEG decodes to, their buffers made, from its header.
Result<Planes> emptyPlanes(tjhandle tj, std::string_view data) {
  auto hd = readHeader(tj, data);
  if (!hd) return Fail(hd.error());
  const int sub = hd->sub, cs = hd->cs;
  if ((cs != TJCS_YCbCr && cs != TJCS_GRAY) || sub < 0) return Fail("JPEG not in YCbCr");
  Planes pl;
  pl.w = hd->w;
  pl.h = hd->h;
  pl.subsamp = sub;
  pl.count = sub == TJSAMP_GRAY ? 1 : 3;
  for (int c = 0; c < pl.count; c++) {
    pl.pw[c] = tjPlaneWidth(c, pl.w, sub);
    pl.ph[c] = tjPlaneHeight(c, pl.h, sub);
    if (pl.pw[c] <= 0 || pl.ph[c] <= 0) return Fail("JPEG planes unknown");
    pl.p[c].resize(size_t(pl.pw[c]) * pl.ph[c]);
  }
  return pl;
}

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to
// the frame that set `jump`, with the message kept.
struct JumpError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jumpOut(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JumpError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jump, 1);
}

// Warnings (level -1) are damaged data: fail on them, as kStrict does.
void jumpOnWarning(j_common_ptr cinfo, int level) {
  if (level < 0) jumpOut(cinfo);
}

// Where one iMCU row of a plane is decoded to: the plane's own rows where libjpeg's padded
// rows fit in them, else scratch rows copied over afterwards.
struct RowTarget {
  JSAMPROW rows[3][4 * DCTSIZE];
  int count[3];  // rows a call gives: v_samp_factor * DCTSIZE
  bool copy[3];  // through scratch
  uint8_t* scratch[3];
};

// The decoding proper, with nothing between the setjmp and libjpeg's calls that needs
// unwinding: a jump out of libjpeg lands here and the caller destroys `d`.
bool decodeRaw(jpeg_decompress_struct* d, JumpError* err, std::string_view data, Planes* pl,
               RowTarget* t, void (*rowsDone)(void*, const int*), void* ctx) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(d);
  jpeg_mem_src(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  jpeg_read_header(d, TRUE);
  if (d->num_components != pl->count || int(d->image_width) != pl->w ||
      int(d->image_height) != pl->h) {
    std::snprintf(err->message, sizeof err->message, "JPEG header changed");
    return false;
  }
  d->raw_data_out = TRUE;
  jpeg_start_decompress(d);
  const int lines = d->max_v_samp_factor * DCTSIZE;
  for (int c = 0; c < pl->count; c++) {
    const jpeg_component_info& ci = d->comp_info[c];
    t->count[c] = ci.v_samp_factor * DCTSIZE;
    t->copy[c] = int(ci.width_in_blocks) * DCTSIZE != pl->pw[c];
  }
  int done[3] = {};
  JSAMPARRAY planes[3];
  for (int row = 0; row < int(d->output_height); row += lines) {
    for (int c = 0; c < pl->count; c++) {
      const int first = row * d->comp_info[c].v_samp_factor / d->max_v_samp_factor;
      for (int k = 0; k < t->count[c]; k++) {
        const bool inside = !t->copy[c] && first + k < pl->ph[c];
        t->rows[c][k] = inside
                            ? &pl->p[c][size_t(first + k) * pl->pw[c]]
                            : t->scratch[c] + size_t(k) * d->comp_info[c].width_in_blocks * DCTSIZE;
      }
      planes[c] = t->rows[c];
    }
    if (jpeg_read_raw_data(d, planes, lines) != JDIMENSION(lines)) {
      std::snprintf(err->message, sizeof err->message, "JPEG rows missing");
      return false;
    }
    for (int c = 0; c < pl->count; c++) {
      const int first = row * d->comp_info[c].v_samp_factor / d->max_v_samp_factor;
      const int end = std::min(pl->ph[c], first + t->count[c]);
      if (t->copy[c]) {
        for (int y = first; y < end; y++) {
          std::memcpy(&pl->p[c][size_t(y) * pl->pw[c]], t->rows[c][y - first], pl->pw[c]);
        }
      }
      done[c] = std::max(done[c], end);
    }
    rowsDone(ctx, done);
  }
  jpeg_finish_decompress(d);
  return true;
}

// Where one iMCU row of a plane is encoded from: the plane's own rows where they hold all
// libjpeg reads, else scratch rows padded as TurboJPEG pads them (the last sample and the
// last row repeated).
struct RowSource {
  JSAMPROW rows[3][4 * DCTSIZE];
  uint8_t* scratch[3];
};

// The encoding proper, C-only between the setjmp and libjpeg's calls, as decodeRaw.
bool encodeRaw(jpeg_compress_struct* e, JumpError* err, const Planes* pl, int quality, RowSource* t,
               void (*ready)(void*, const int*), void* ctx, unsigned char** out,
               unsigned long* size) {
  if (setjmp(err->jump)) return false;
  jpeg_create_compress(e);
  jpeg_mem_dest(e, out, size);
  e->image_width = JDIMENSION(pl->w);
  e->image_height = JDIMENSION(pl->h);
  const bool grey = pl->subsamp == TJSAMP_GRAY;
  e->in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  e->input_components = grey ? 1 : 3;
  // TurboJPEG's settings for planes: its fast DCT below quality 96, its sampling factors.
  jpeg_set_defaults(e);
  jpeg_set_quality(e, quality, TRUE);
  e->dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
  jpeg_set_colorspace(e, grey ? JCS_GRAYSCALE : JCS_YCbCr);
  e->comp_info[0].h_samp_factor = tjMCUWidth[pl->subsamp] / 8;
  e->comp_info[0].v_samp_factor = tjMCUHeight[pl->subsamp] / 8;
  for (int c = 1; c < e->num_components; c++) {
    e->comp_info[c].h_samp_factor = 1;
    e->comp_info[c].v_samp_factor = 1;
  }
  e->raw_data_in = TRUE;
  jpeg_start_compress(e, TRUE);
  const int lines = e->max_v_samp_factor * DCTSIZE;
  int need[3] = {};
  JSAMPARRAY planes[3];
  for (int row = 0; row < int(e->image_height); row += lines) {
    for (int c = 0; c < pl->count; c++) {
      const jpeg_component_info& ci = e->comp_info[c];
      const int first = row * ci.v_samp_factor / e->max_v_samp_factor;
      need[c] = std::min(pl->ph[c], first + ci.v_samp_factor * DCTSIZE);
    }
    ready(ctx, need);
    for (int c = 0; c < pl->count; c++) {
      const jpeg_component_info& ci = e->comp_info[c];
      const int first = row * ci.v_samp_factor / e->max_v_samp_factor;
      const int iw = int(ci.width_in_blocks) * DCTSIZE, pw = pl->pw[c], ph = pl->ph[c];
      for (int k = 0; k < ci.v_samp_factor * DCTSIZE; k++) {
        const int y = std::min(first + k, ph - 1);
        const uint8_t* from = &pl->p[c][size_t(y) * pw];
        if (iw == pw && first + k < ph) {
          t->rows[c][k] = const_cast<uint8_t*>(from);
          continue;
        }
        uint8_t* r = t->scratch[c] + size_t(k) * iw;
        std::memcpy(r, from, size_t(pw));
        std::memset(r + pw, from[pw - 1], size_t(iw - pw));
        t->rows[c][k] = r;
      }
      planes[c] = t->rows[c];
    }
    jpeg_write_raw_data(e, planes, JDIMENSION(lines));
  }
  jpeg_finish_compress(e);
  return true;
}

using RowsFn = std::function<void(const int rows[3])>;

// The C callback of decodeRaw and encodeRaw: calls the RowsFn `ctx` points to.
void forwardRows(void* ctx, const int* rows) { (*static_cast<const RowsFn*>(ctx))(rows); }

// Scratch rows for one iMCU row of each plane, wide enough for libjpeg's padding.
void makeScratch(const Planes& pl, std::vector<uint8_t> (&scratch)[3], uint8_t* (&to)[3]) {
  for (int c = 0; c < pl.count; c++) {
    scratch[c].resize(size_t(pl.pw[c] + 4 * DCTSIZE) * 4 * DCTSIZE);
    to[c] = scratch[c].data();
  }
}

}  // namespace

Result<Planes> DecodeJpegPlanes(std::string_view data) {
  TjHandle tj(tjInitDecompress());
  if (!tj.h) return Fail(tjMessage(nullptr));
  auto pl = emptyPlanes(tj.h, data);
  if (!pl) return Fail(pl.error());
  auto* buf = reinterpret_cast<const unsigned char*>(data.data());
  unsigned char* ptr[3] = {};
  int strides[3] = {};
  for (int c = 0; c < pl->count; c++) {
    ptr[c] = pl->p[c].data();
    strides[c] = pl->pw[c];
  }
  if (tjDecompressToYUVPlanes(tj.h, buf, data.size(), ptr, pl->w, strides, pl->h, kStrict) != 0) {
    return Fail(tjMessage(tj.h));
  }
  return pl;
}

Result<Planes> JpegPlanesFor(std::string_view data) {
  TjHandle tj(tjInitDecompress());
  if (!tj.h) return Fail(tjMessage(nullptr));
  return emptyPlanes(tj.h, data);
}

Result<void> DecodeJpegPlanesInto(std::string_view data, Planes& pl,
                                  const std::function<void(const int rows[3])>& rowsDone) {
  std::vector<uint8_t> scratch[3];
  RowTarget t{};
  makeScratch(pl, scratch, t.scratch);
  jpeg_decompress_struct d{};
  JumpError err{};
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jumpOut;
  err.pub.emit_message = jumpOnWarning;
  const bool ok = decodeRaw(&d, &err, data, &pl, &t, forwardRows, const_cast<RowsFn*>(&rowsDone));
  jpeg_destroy_decompress(&d);
  if (!ok) return Fail(std::string(*err.message ? err.message : "JPEG error"));
  return {};
}

Result<Planes> EmptyPlanes420(int w, int h) {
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
  return pl;
}

Result<void> PixelRowsToPlanes(const uint8_t* px, int stride, PixelOrder order, int y0, int rows,
                               Planes& pl) {
  static constexpr int kFormats[] = {TJPF_RGBX, TJPF_BGRX, TJPF_XRGB, TJPF_XBGR};
  TjHandle tj(tjInitCompress());
  if (!tj.h) return Fail(tjMessage(nullptr));
  unsigned char* ptr[3] = {&pl.p[0][size_t(y0) * pl.pw[0]], &pl.p[1][size_t(y0 / 2) * pl.pw[1]],
                           &pl.p[2][size_t(y0 / 2) * pl.pw[2]]};
  int strides[3] = {pl.pw[0], pl.pw[1], pl.pw[2]};
  if (tjEncodeYUVPlanes(tj.h, px, pl.w, stride, rows, kFormats[int(order)], ptr, strides,
                        TJSAMP_420, 0) != 0) {
    return Fail(tjMessage(tj.h));
  }
  return {};
}

Result<Planes> PlanesFromPixels(const uint8_t* px, int w, int h, int stride, PixelOrder order,
                                int threads) {
  auto pl = EmptyPlanes420(w, h);
  if (!pl) return Fail(pl.error());
  // Bands of whole chroma rows (an even number of pixel rows) convert apart to the bytes of
  // one conversion, the last one padding the planes.
  if (threads <= 0) threads = std::clamp(h / 256, 1, std::max(1, CoreCount() / 2));
  const int bands = std::clamp(threads, 1, std::max(1, h / 2));
  std::vector<std::string> errors(static_cast<size_t>(bands));
  ParallelFor(bands, bands, [&](int b) {
    const int y0 = int(int64_t(h / 2) * b / bands) * 2;
    const int y1 = b + 1 == bands ? h : int(int64_t(h / 2) * (b + 1) / bands) * 2;
    if (y1 <= y0) return;
    auto done = PixelRowsToPlanes(px + size_t(y0) * stride, stride, order, y0, y1 - y0, *pl);
    if (!done) errors[b] = done.error().Text();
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

Result<std::string> EncodeJpegPlanesFrom(const Planes& pl, int quality,
                                         const std::function<void(const int rows[3])>& ready) {
  std::vector<uint8_t> scratch[3];
  RowSource t{};
  makeScratch(pl, scratch, t.scratch);
  jpeg_compress_struct e{};
  JumpError err{};
  e.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jumpOut;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool ok =
      encodeRaw(&e, &err, &pl, quality, &t, forwardRows, const_cast<RowsFn*>(&ready), &out, &size);
  jpeg_destroy_compress(&e);
  std::string jpeg;
  if (ok) jpeg.assign(reinterpret_cast<char*>(out), size);
  std::free(out);
  if (!ok) return Fail(std::string(*err.message ? err.message : "JPEG error"));
  return jpeg;
}

}  // namespace zelk
