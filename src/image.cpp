#include "image.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace zelk {

namespace {

struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle x) : h(x) {}
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
};

std::string tjMessage(tjhandle h) {
  const char* m = tjGetErrorStr2(h);
  return m && *m ? m : "JPEG error";
}

}  // namespace

Result<Image> DecodeJpeg(std::string_view data) {
  TjHandle tj(tjInitDecompress());
  if (!tj.h) return Fail(tjMessage(nullptr));
  if (data.empty()) return Fail("empty JPEG data");
  int w = 0, h = 0, sub = 0, cs = 0;
  auto* buf = reinterpret_cast<const unsigned char*>(data.data());
  if (tjDecompressHeader3(tj.h, buf, data.size(), &w, &h, &sub, &cs) != 0) {
    return Fail(tjMessage(tj.h));
  }
  if (w <= 0 || h <= 0) return Fail("JPEG without pixels");
  Image img;
  img.w = w;
  img.h = h;
  img.px.resize(size_t(w) * h * 4);
  if (tjDecompress2(tj.h, buf, data.size(), img.px.data(), w, w * 4, h, TJPF_RGBX, 0) != 0) {
    // Warnings (a slightly damaged stream) still give a picture; errors do not.
    if (tjGetErrorCode(tj.h) != TJERR_WARNING) return Fail(tjMessage(tj.h));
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

typedef float f4 __attribute__((vector_size(16)));
typedef float f8 __attribute__((vector_size(32)));

double catmullRom(double x) {
  x = std::fabs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

// For each destination sample: the first source sample and the weights of the run of
// source samples that reach it, `n` weights per sample (short runs padded with zeros).
struct Taps {
  int n = 0;
  std::vector<int> first;
  std::vector<float> w;
};

Taps makeTaps(int src, int dst) {
  double scale = double(src) / dst;
  double support = 2, argScale = 1;
  if (scale > 1) {  // shrinking: widen the kernel so every source sample counts
    support *= scale;
    argScale = 1 / scale;
  }
  Taps t;
  t.n = std::min(src, int(std::ceil(support)) * 2 + 1);
  t.first.resize(dst);
  t.w.assign(size_t(dst) * t.n, 0.f);
  std::vector<double> w;
  for (int d = 0; d < dst; d++) {
    double center = (d + 0.5) * scale;
    int lo = std::max(0, int(std::floor(center - support)));
    int hi = std::min(src, int(std::ceil(center + support)));
    w.clear();
    double sum = 0;
    for (int k = lo; k < hi; k++) {
      double v = catmullRom((k + 0.5 - center) * argScale);
      w.push_back(v);
      sum += v;
    }
    // Drop zero weights at both ends so the run fits in n.
    size_t a = 0, b = w.size();
    while (a < b && w[a] == 0) a++;
    while (b > a && w[b - 1] == 0) b--;
    if (b - a > size_t(t.n)) b = a + t.n;
    int first = lo + int(a);
    if (first + t.n > src) first = src - t.n;  // keep the padded run inside the row
    t.first[d] = first;
    for (size_t k = a; k < b; k++) {
      t.w[size_t(d) * t.n + (lo + k - first)] = float(sum != 0 ? w[k] / sum : 0);
    }
  }
  return t;
}

inline uint8_t toByte(float v) {
  v = v < 0 ? 0 : (v > 255 ? 255 : v);
  return uint8_t(v + 0.5f);
}

}  // namespace

// Vertical pass first, into one float row of the source width, then the horizontal pass
// from that row; source rows are converted to float once each into a small ring, so the
// working set stays in cache whatever the picture size.
Image ResizeCatmullRom(const Image& src, int w, int h) {
  Image out;
  out.w = w;
  out.h = h;
  out.px.assign(size_t(w) * h * 4, 0);
  if (src.w <= 0 || src.h <= 0 || w <= 0 || h <= 0) return out;

  const Taps tx = makeTaps(src.w, w);
  const Taps ty = makeTaps(src.h, h);
  const size_t rowLen = size_t(src.w) * 4;  // floats per source row
  const size_t rowVec = (rowLen + 7) / 8;   // in f8 units
  const int ring = ty.n;
  std::vector<f8> ringBuf(rowVec * ring);
  std::vector<f8> vrowBuf(rowVec);
  int converted = 0;  // source rows [0, converted) have been through the ring

  for (int y = 0; y < h; y++) {
    int first = ty.first[y];
    for (; converted < first + ty.n; converted++) {
      float* dst = reinterpret_cast<float*>(&ringBuf[rowVec * (converted % ring)]);
      const uint8_t* s = &src.px[size_t(converted) * rowLen];
      for (size_t i = 0; i < rowLen; i++) dst[i] = s[i];
      for (size_t i = rowLen; i < rowVec * 8; i++) dst[i] = 0;
    }
    // Vertical.
    const float* wy = &ty.w[size_t(y) * ty.n];
    f8* acc = vrowBuf.data();
    {
      const f8* r = &ringBuf[rowVec * (first % ring)];
      float wk = wy[0];
      for (size_t i = 0; i < rowVec; i++) acc[i] = r[i] * wk;
    }
    for (int k = 1; k < ty.n; k++) {
      float wk = wy[k];
      if (wk == 0) continue;
      const f8* r = &ringBuf[rowVec * ((first + k) % ring)];
      for (size_t i = 0; i < rowVec; i++) acc[i] += r[i] * wk;
    }
    // Horizontal.
    const f4* row = reinterpret_cast<const f4*>(vrowBuf.data());
    uint8_t* o = &out.px[size_t(y) * w * 4];
    for (int x = 0; x < w; x++) {
      const float* wx = &tx.w[size_t(x) * tx.n];
      const f4* p = row + tx.first[x];
      f4 a0 = {0, 0, 0, 0}, a1 = {0, 0, 0, 0};
      int k = 0;
      for (; k + 1 < tx.n; k += 2) {
        a0 += p[k] * wx[k];
        a1 += p[k + 1] * wx[k + 1];
      }
      if (k < tx.n) a0 += p[k] * wx[k];
      f4 v = a0 + a1;
      o[0] = toByte(v[0]);
      o[1] = toByte(v[1]);
      o[2] = toByte(v[2]);
      o[3] = toByte(v[3]);
      o += 4;
    }
  }
  return out;
}

std::string Base64(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.resize((data.size() + 2) / 3 * 4);
  auto* s = reinterpret_cast<const unsigned char*>(data.data());
  char* o = out.data();
  size_t i = 0, n = data.size();
  for (; i + 3 <= n; i += 3) {
    uint32_t v = uint32_t(s[i]) << 16 | uint32_t(s[i + 1]) << 8 | s[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    uint32_t v = uint32_t(s[i]) << 16;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    uint32_t v = uint32_t(s[i]) << 16 | uint32_t(s[i + 1]) << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
  return out;
}

}  // namespace zelk
