#include "image/resample.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/parallel.h"

namespace zelk {

namespace {

typedef float f4 __attribute__((vector_size(16)));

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

// `scale` is source samples per destination sample: src / dst, except for chroma planes,
// which follow the luma plane's scale so both stay aligned.
Taps makeTaps(int src, int dst, double scale) {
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

inline uint8_t toByte(float v) { return uint8_t(std::min(std::max(v, 0.f), 255.f) + 0.5f); }

typedef uint8_t u8x16 __attribute__((vector_size(16)));
typedef uint16_t u16x8 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));

// Sixteen bytes as floats: interleaving with zeros widens them (byte to 16 bits to 32 bits)
// without the per-element conversions a direct vector conversion compiles to.
inline void widen16(const uint8_t* s, f4* d) {
  u8x16 v;
  std::memcpy(&v, s, 16);
  const u8x16 z = {};
  u16x8 lo = reinterpret_cast<u16x8>(
      __builtin_shufflevector(v, z, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
  u16x8 hi = reinterpret_cast<u16x8>(
      __builtin_shufflevector(v, z, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31));
  const u16x8 z16 = {};
  d[0] = __builtin_convertvector(
      reinterpret_cast<i32x4>(__builtin_shufflevector(lo, z16, 0, 8, 1, 9, 2, 10, 3, 11)), f4);
  d[1] = __builtin_convertvector(
      reinterpret_cast<i32x4>(__builtin_shufflevector(lo, z16, 4, 12, 5, 13, 6, 14, 7, 15)), f4);
  d[2] = __builtin_convertvector(
      reinterpret_cast<i32x4>(__builtin_shufflevector(hi, z16, 0, 8, 1, 9, 2, 10, 3, 11)), f4);
  d[3] = __builtin_convertvector(
      reinterpret_cast<i32x4>(__builtin_shufflevector(hi, z16, 4, 12, 5, 13, 6, 14, 7, 15)), f4);
}

// One 8-bit plane, the same two passes as the RGBA resampler with one channel: vertical into
// a float row (eight samples per step), then horizontal with two accumulators.
// Each lane limited to 0..255, by bit masks (vector ?: is not portable between compilers).
inline f4 clamp255(f4 v) {
  const f4 zero = {0, 0, 0, 0}, top = {255, 255, 255, 255};
  i32x4 bits = reinterpret_cast<i32x4>(v);
  bits &= ~(v < zero);  // below zero: all bits clear, which is 0.0
  i32x4 over = reinterpret_cast<f4>(bits) > top;
  bits = (bits & ~over) | (reinterpret_cast<i32x4>(top) & over);
  return reinterpret_cast<f4>(bits);
}

// A source row as floats in whole groups of sixteen, zeros past `len`.
inline void convertRow(const uint8_t* s, size_t len, f4* d, size_t rowVec) {
  float* t = reinterpret_cast<float*>(d);
  size_t full = len / 16 * 16;
  for (size_t i = 0; i < full; i += 16) widen16(s + i, reinterpret_cast<f4*>(t + i));
  for (size_t i = full; i < rowVec * 4; i++) t[i] = i < len ? s[i] : 0.f;
}

// out[i] = sum of rows[k][i] * wts[k]; every tap of four groups in registers, one store each,
// four independent sums to hide the latency. rowVec is a multiple of four.
inline void verticalPass(const f4* const* rows, const float* wts, int m, f4* out, size_t rowVec) {
  for (size_t i = 0; i < rowVec; i += 4) {
    f4 a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
    for (int k = 0; k < m; k++) {
      const f4* r = rows[k] + i;
      float wk = wts[k];
      a0 += r[0] * wk;
      a1 += r[1] * wk;
      a2 += r[2] * wk;
      a3 += r[3] * wk;
    }
    out[i] = a0;
    out[i + 1] = a1;
    out[i + 2] = a2;
    out[i + 3] = a3;
  }
}

// The rows of the ring a destination row reads, with their non-zero weights.
inline int gatherRows(const Taps& ty, int y, const std::vector<f4>& ringBuf, size_t rowVec,
                      std::vector<const f4*>& rows, std::vector<float>& wts) {
  int m = 0, first = ty.first[y];
  for (int k = 0; k < ty.n; k++) {
    float wk = ty.w[size_t(y) * ty.n + k];
    if (wk == 0) continue;
    rows[m] = &ringBuf[rowVec * ((first + k) % ty.n)];
    wts[m++] = wk;
  }
  return m;
}

// The source as the vertical pass reads it: `len` bytes of each row are converted.
struct Source {
  const uint8_t* px = nullptr;
  size_t stride = 0, len = 0;
};

// What one band of destination rows works in. Made by the calling thread, so the bands
// themselves allocate nothing.
struct Scratch {
  std::vector<f4> ring, vrow;
  std::vector<const f4*> rows;
  std::vector<float> wts;
  Scratch(size_t rowVec, size_t vrowLen, int n)
      : ring(rowVec * n), vrow(vrowLen, f4{0, 0, 0, 0}), rows(n), wts(n) {}
};

// Destination rows [y0, y1): each through the vertical pass into one float row of the
// source width, then `horizontal(row, y)`. Source rows are converted to float once each into
// a small ring, so the working set stays in cache whatever the picture size. A row's bytes
// do not depend on where its band starts: the ring holds the same rows, summed in the same
// order.
//
// `ready(rows)` is called before source rows [0, rows) are read, for sources still arriving.
template <typename Horizontal, typename Ready>
void runBand(const Source& src, const Taps& ty, size_t rowVec, int y0, int y1, Scratch& s,
             const Horizontal& horizontal, const Ready& ready) {
  int converted = y0 < y1 ? ty.first[y0] : 0;  // rows before the band's first are not read
  for (int y = y0; y < y1; y++) {
    if (converted < ty.first[y] + ty.n) ready(ty.first[y] + ty.n);
    for (; converted < ty.first[y] + ty.n; converted++) {
      convertRow(src.px + size_t(converted) * src.stride, src.len,
                 &s.ring[rowVec * (converted % ty.n)], rowVec);
    }
    int m = gatherRows(ty, y, s.ring, rowVec, s.rows, s.wts);
    verticalPass(s.rows.data(), s.wts.data(), m, s.vrow.data(), rowVec);
    horizontal(s.vrow.data(), y);
  }
}

// Multiply-adds that pay for starting a thread: about half a millisecond of work against
// some tens of microseconds.
constexpr double kWorkPerThread = 2e6;

// Multiply-adds of both passes for a dw×dh result from sw samples across.
double passWork(const Taps& tx, const Taps& ty, int sw, int dw, int dh, int channels) {
  return double(dh) * (double(sw) * ty.n + double(dw) * tx.n) * channels;
}

// Bands per picture or plane: as asked, or by the work, on at most half the cores: where
// the system counts two hardware threads a core, the vector units are the core's, and the
// rest of the machine stays free for the person's own work.
int bandCount(int threads, double work) {
  if (threads > 0) return threads;
  return std::clamp(int(work / kWorkPerThread), 1, std::max(1, CoreCount() / 2));
}

// Destination rows of `rows` in `bands` even bands, first to last; empty bands left out.
struct Band {
  int part, y0, y1;
};
void addBands(std::vector<Band>& out, int part, int rows, int bands) {
  for (int b = 0; b < bands; b++) {
    int y0 = int(int64_t(rows) * b / bands), y1 = int(int64_t(rows) * (b + 1) / bands);
    if (y0 < y1) out.push_back({part, y0, y1});
  }
}

}  // namespace

Image ResizeCatmullRom(const Image& src, int w, int h, int threads) {
  Image out;
  out.w = w;
  out.h = h;
  out.px.assign(size_t(w) * h * 4, 0);
  if (src.w <= 0 || src.h <= 0 || w <= 0 || h <= 0) return out;

  const Taps tx = makeTaps(src.w, w, double(src.w) / w);
  const Taps ty = makeTaps(src.h, h, double(src.h) / h);
  const size_t rowLen = size_t(src.w) * 4;       // bytes per source row
  const size_t rowVec = (rowLen + 15) / 16 * 4;  // f4 per float row, whole 16s
  const Source in{src.px.data(), rowLen, rowLen};
  auto horizontal = [&](const f4* row, int y) {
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
  };
  std::vector<Band> bands;
  addBands(bands, 0, h, bandCount(threads, passWork(tx, ty, src.w, w, h, 4)));
  std::vector<Scratch> scratch;
  scratch.reserve(bands.size());
  for (size_t i = 0; i < bands.size(); i++) scratch.emplace_back(rowVec, rowVec, ty.n);
  ParallelFor(int(bands.size()), int(bands.size()), [&](int i) {
    runBand(in, ty, rowVec, bands[i].y0, bands[i].y1, scratch[i], horizontal, [](int) {});
  });
  return out;
}

namespace {

// One 8-bit plane to resample: the taps both ways, shared by all its bands.
struct PlaneJob {
  Source in;
  int sh = 0;  // source rows that show the picture
  uint8_t* dst = nullptr;
  int dw = 0, dh = 0, dstride = 0;
  Taps tx, ty;
  int n4 = 0;              // horizontal taps per sample, padded to a multiple of four
  std::vector<float> wx4;  // tx's weights in runs of n4, zero-padded
  size_t rowVec = 0;       // f4 per float row, whole 16s

  PlaneJob(const uint8_t* src, int sw, int sh_, int sstride, uint8_t* d, int dw_, int dh_,
           int dstride_, double scaleX, double scaleY)
      : in{src, size_t(sstride), size_t(sw)},
        sh(sh_),
        dst(d),
        dw(dw_),
        dh(dh_),
        dstride(dstride_),
        tx(makeTaps(sw, dw_, scaleX)),
        ty(makeTaps(sh_, dh_, scaleY)),
        n4((tx.n + 3) / 4 * 4),
        wx4(size_t(dw_) * n4, 0.f),
        rowVec((size_t(sw) + 15) / 16 * 4) {
    for (int x = 0; x < dw; x++) {
      std::memcpy(&wx4[size_t(x) * n4], &tx.w[size_t(x) * tx.n], sizeof(float) * tx.n);
    }
  }
  // The float row is padded with zeros so the last runs of four may read past the edge.
  size_t vrowLen() const { return rowVec + n4 / 4 + 1; }
};

// Horizontal pass of one plane row: four taps per step and four outputs at a time, summed
// and rounded together.
void planeRow(const PlaneJob& j, const f4* vrow, int y) {
  const float* row = reinterpret_cast<const float*>(vrow);
  uint8_t* o = j.dst + size_t(y) * j.dstride;
  const int n4 = j.n4, dw = j.dw;
  auto dot = [&](int x) {
    const float* wx = &j.wx4[size_t(x) * n4];
    const float* p = row + j.tx.first[x];
    f4 acc = {0, 0, 0, 0};
    for (int k = 0; k < n4; k += 4) {
      f4 pv, wv;
      std::memcpy(&pv, p + k, sizeof pv);
      std::memcpy(&wv, wx + k, sizeof wv);
      acc += pv * wv;
    }
    return acc;
  };
  int x = 0;
  for (; x + 4 <= dw; x += 4) {
    f4 a = dot(x), b = dot(x + 1), c = dot(x + 2), d = dot(x + 3);
    f4 ab = __builtin_shufflevector(a, b, 0, 4, 1, 5) + __builtin_shufflevector(a, b, 2, 6, 3, 7);
    f4 cd = __builtin_shufflevector(c, d, 0, 4, 1, 5) + __builtin_shufflevector(c, d, 2, 6, 3, 7);
    f4 v =
        __builtin_shufflevector(ab, cd, 0, 1, 4, 5) + __builtin_shufflevector(ab, cd, 2, 3, 6, 7);
    const f4 half = {0.5f, 0.5f, 0.5f, 0.5f};
    i32x4 q = __builtin_convertvector(clamp255(v) + half, i32x4);
    o[x] = uint8_t(q[0]);
    o[x + 1] = uint8_t(q[1]);
    o[x + 2] = uint8_t(q[2]);
    o[x + 3] = uint8_t(q[3]);
  }
  for (; x < dw; x++) {
    f4 a = dot(x);
    o[x] = toByte((a[0] + a[2]) + (a[1] + a[3]));
  }
}

// Luma samples per chroma sample across and down.
int factorX(int sub) { return tjMCUWidth[sub] / 8; }
int factorY(int sub) { return tjMCUHeight[sub] / 8; }

}  // namespace

// The planes' jobs and their bands, made once: the taps of every plane, the result's buffers
// and each band's scratch.
struct PlanesResampler::Plan {
  Planes out;
  std::vector<PlaneJob> jobs;
  std::vector<Band> bands;
  std::vector<Scratch> scratch;
  int threads = 1;
};

PlanesResampler::PlanesResampler(const Planes& src, int w, int h, int threads, int bandsPerThread)
    : plan_(std::make_unique<Plan>()) {
  Planes& out = plan_->out;
  std::vector<PlaneJob>& jobs = plan_->jobs;
  out.w = w;
  out.h = h;
  out.count = src.count;
  out.subsamp = src.count == 1 ? TJSAMP_GRAY : TJSAMP_420;
  double sx = double(src.w) / w, sy = double(src.h) / h;
  jobs.reserve(src.count);
  for (int c = 0; c < src.count; c++) {
    out.pw[c] = tjPlaneWidth(c, w, out.subsamp);
    out.ph[c] = tjPlaneHeight(c, h, out.subsamp);
    out.p[c].assign(size_t(out.pw[c]) * out.ph[c], 0);
    // The samples that show the picture; luma planes may be padded beyond them.
    int ifx = c ? factorX(src.subsamp) : 1, ify = c ? factorY(src.subsamp) : 1;
    int ofx = c ? factorX(out.subsamp) : 1, ofy = c ? factorY(out.subsamp) : 1;
    int iw = (src.w + ifx - 1) / ifx, ih = (src.h + ify - 1) / ify;
    int ow = (w + ofx - 1) / ofx, oh = (h + ofy - 1) / ofy;
    // Chroma keeps the luma scale, measured in its own samples, so the planes stay aligned.
    double cx = sx * ofx / ifx, cy = sy * ofy / ify;
    jobs.emplace_back(src.p[c].data(), iw, ih, src.pw[c], out.p[c].data(), ow, oh, out.pw[c], cx,
                      cy);
  }
  // Every plane in the same number of bands, luma's (the largest) first, so the threads
  // that take the smaller chroma bands last finish together.
  double work = 0;
  for (const PlaneJob& j : jobs) work += passWork(j.tx, j.ty, int(j.in.len), j.dw, j.dh, 1);
  plan_->threads = bandCount(threads, work);
  const int perPlane = plan_->threads * std::max(1, bandsPerThread);
  for (int c = 0; c < src.count; c++) addBands(plan_->bands, c, jobs[c].dh, perPlane);
  plan_->scratch.reserve(plan_->bands.size());
  for (const Band& b : plan_->bands) {
    const PlaneJob& j = jobs[b.part];
    plan_->scratch.emplace_back(j.rowVec, j.vrowLen(), j.ty.n);
  }
}

PlanesResampler::~PlanesResampler() = default;

int PlanesResampler::bands() const { return int(plan_->bands.size()); }

int PlanesResampler::threads() const { return plan_->threads; }

int PlanesResampler::plane(int band) const { return plan_->bands[band].part; }

int PlanesResampler::sourceRows(int band) const {
  const Band& b = plan_->bands[band];
  const Taps& ty = plan_->jobs[b.part].ty;
  return ty.first[b.y1 - 1] + ty.n;
}

std::pair<int, int> PlanesResampler::rows(int band) const {
  return {plan_->bands[band].y0, plan_->bands[band].y1};
}

int PlanesResampler::sourceHeight(int plane) const { return plan_->jobs[plane].sh; }

int PlanesResampler::shownRows(int plane) const { return plan_->jobs[plane].dh; }

const Planes& PlanesResampler::result() const { return plan_->out; }

// Each row's padding, past the shown samples, repeats its last one, as the codec expects.
void PlanesResampler::run(int band, const std::function<void(int rows)>& ready) {
  const Band& b = plan_->bands[band];
  const PlaneJob& j = plan_->jobs[b.part];
  auto row = [&](const f4* vrow, int y) {
    planeRow(j, vrow, y);
    uint8_t* r = j.dst + size_t(y) * j.dstride;
    for (int x = j.dw; x < j.dstride; x++) r[x] = r[j.dw - 1];
  };
  runBand(j.in, j.ty, j.rowVec, b.y0, b.y1, plan_->scratch[band], row, ready);
}

void PlanesResampler::padBottom(int plane) {
  Planes& out = plan_->out;
  const int pw = out.pw[plane], shown = plan_->jobs[plane].dh;
  for (int y = shown; y < out.ph[plane]; y++) {
    std::memcpy(&out.p[plane][size_t(y) * pw], &out.p[plane][size_t(shown - 1) * pw], pw);
  }
}

Planes PlanesResampler::finish() {
  for (int c = 0; c < plan_->out.count; c++) padBottom(c);
  return std::move(plan_->out);
}

Planes ResizePlanes(const Planes& src, int w, int h, int threads) {
  PlanesResampler r(src, w, h, threads);
  ParallelFor(r.bands(), r.threads(), [&](int i) { r.run(i, [](int) {}); });
  return r.finish();
}

}  // namespace zelk
