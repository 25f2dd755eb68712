#include "image/jpeg_resize.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/parallel.h"
#include "base/thread_annotations.h"
#include "image/jpeg.h"
#include "image/resample.h"

namespace zelk {

namespace {

// One thread follows the decoder: resampling a row is less work than decoding it, so one
// keeps up, and more would only be woken to wait again, taking the decoder's core from it.
// Each plane in a few bands, in the order the decoder reaches them, so the planes follow it
// side by side; the decoder's thread takes the bands left once it is done.
constexpr int kBandsPerPlane = 3;

// The rows of each plane decoded so far, for the bands that wait on them.
class RowsReady {
 public:
  void Publish(const int rows[3]) EXCLUDES(mu_) {
    MutexLock l(mu_);
    bool wake = false;
    for (int c = 0; c < 3; c++) {
      rows_[c] = rows[c];
      if (rows_[c] >= need_[c]) {
        wake = true;
        need_[c] = kNobody;
      }
    }
    if (wake) cv_.SignalAll();
  }
  // Decoding is over, done or failed: nobody waits longer.
  void End() EXCLUDES(mu_) {
    MutexLock l(mu_);
    ended_ = true;
    cv_.SignalAll();
  }
  // Returns once `rows` rows of `plane` are there or decoding is over, with the rows there.
  int Wait(int plane, int rows) EXCLUDES(mu_) {
    MutexLock l(mu_);
    while (rows_[plane] < rows && !ended_) {
      need_[plane] = std::min(need_[plane], rows);
      cv_.Wait(mu_);
    }
    return ended_ ? rows : rows_[plane];
  }

 private:
  Mutex mu_;
  CondVar cv_;
  static constexpr int kNobody = std::numeric_limits<int>::max();
  int rows_[3] GUARDED_BY(mu_) = {};
  // The fewest rows of each plane a waiter waits for: the decoder wakes them only then.
  int need_[3] GUARDED_BY(mu_) = {kNobody, kNobody, kNobody};
  bool ended_ GUARDED_BY(mu_) = false;
};

}  // namespace

Result<Planes> DecodeJpegPlanesResized(std::string_view data, const SizeRule& size) {
  auto src = JpegPlanesFor(data);
  if (!src) return Fail(src.error());
  auto [w, h] = size(src->w, src->h);
  if (w == src->w && h == src->h) return DecodeJpegPlanes(data);

  PlanesResampler r(*src, w, h, 1, kBandsPerPlane);
  // Bands in the order the decoder reaches their last rows, planes interleaved.
  std::vector<int> order(size_t(r.bands()));
  for (int i = 0; i < r.bands(); i++) order[i] = i;
  auto reach = [&](int b) { return double(r.sourceRows(b)) / src->ph[r.plane(b)]; };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return reach(a) < reach(b); });

  RowsReady ready;
  Result<void> decoded;
  // Index 0, the first any thread takes, decodes; the bands wait only on it, so nothing
  // waits on a band that has no thread.
  ParallelFor(r.bands() + 1, 2, [&](int i) {
    if (i == 0) {
      decoded = DecodeJpegPlanesInto(data, *src, [&](const int rows[3]) { ready.Publish(rows); });
      ready.End();
      return;
    }
    const int band = order[i - 1], plane = r.plane(band);
    int there = 0;
    r.run(band, [&](int rows) {
      if (rows > there) there = ready.Wait(plane, rows);
    });
  });
  if (!decoded) return Fail(decoded.error());
  return r.finish();
}

}  // namespace zelk
