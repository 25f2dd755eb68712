#include "image/jpeg_resize.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <vector>

#include "base/parallel.h"
#include "base/thread_annotations.h"
#include "image/jpeg.h"
#include "image/resample.h"

namespace zelk {

namespace {

// Three threads: the filler (a decoder, say), one resampling behind it and the encoder behind
// that. Resampling a row is less work than decoding it, so one thread keeps up; more would
// only be woken to wait again, taking the decoder's core from it (measured: slower). Each
// plane in a few bands, so the encoder follows closely and little is left once filling ends.
constexpr int kBandsPerPlane = 6;

// What the three steps tell each other: the rows of each plane filled so far, and of each
// plane of the result, the bands resampled and the rows final from the top.
class Progress {
 public:
  // Bands are handed out in the order the filling reaches their last rows, planes
  // interleaved, so the planes follow it side by side. Without a resampler (the source is
  // encoded as it is) there are no bands.
  explicit Progress(PlanesResampler* r)
      : r_(r), bands_(r ? r->bands() : 0), order_(size_t(bands_)), done_(size_t(bands_), false) {
    for (int i = 0; i < bands_; i++) order_[i] = i;
    auto reach = [&](int b) { return double(r->sourceRows(b)) / r->sourceHeight(r->plane(b)); };
    std::stable_sort(order_.begin(), order_.end(),
                     [&](int a, int b) { return reach(a) < reach(b); });
  }

  void Filled(const int rows[3]) EXCLUDES(mu_) {
    MutexLock l(mu_);
    bool wake = false;
    for (int c = 0; c < 3; c++) {
      filled_[c] = rows[c];
      if (filled_[c] >= need_[c]) {
        wake = true;
        need_[c] = kNobody;
      }
    }
    if (wake) filledCv_.SignalAll();
  }

  // Filling is over, done or failed: nobody waits on it any longer.
  void FillEnded() EXCLUDES(mu_) {
    MutexLock l(mu_);
    ended_ = true;
    filledCv_.SignalAll();
    resampledCv_.SignalAll();
  }

  // Returns once `rows` rows of `plane` are filled or filling is over, with the rows there.
  int WaitFilled(int plane, int rows) EXCLUDES(mu_) {
    MutexLock l(mu_);
    while (filled_[plane] < rows && !ended_) {
      need_[plane] = std::min(need_[plane], rows);
      filledCv_.Wait(mu_);
    }
    return ended_ ? rows : filled_[plane];
  }

  // Takes the next band nobody has taken and resamples it; false when none is left.
  bool RunNextBand() EXCLUDES(mu_) {
    const int next = next_.fetch_add(1);
    if (next >= bands_) return false;
    const int band = order_[next];
    const int plane = r_->plane(band);
    int there = 0;
    r_->run(band, [&](int rows) {
      if (rows > there) there = WaitFilled(plane, rows);
    });
    MutexLock l(mu_);
    done_[band] = true;
    // The plane's rows are final down to its first band not yet done; the padding rows once
    // the last is (that happens once: each band is done once).
    int b = band, rows = 0;
    while (b > 0 && r_->plane(b - 1) == plane) b--;
    for (; b < bands_ && r_->plane(b) == plane && done_[b]; b++) rows = r_->rows(b).second;
    if (rows == r_->shownRows(plane)) {
      r_->padBottom(plane);
      rows = r_->result().ph[plane];
    }
    if (rows > resampled_[plane]) {
      resampled_[plane] = rows;
      resampledCv_.SignalAll();
    }
    return true;
  }

  // Returns once the rows [0, rows[c]) of each plane of the result are final. Once filling
  // is over it resamples the bands nobody has taken itself, so it never waits on a band
  // without a thread.
  void WaitResampled(const int rows[3]) EXCLUDES(mu_) {
    mu_.Lock();
    for (;;) {
      bool there = true;
      for (int c = 0; c < r_->result().count; c++) there = there && resampled_[c] >= rows[c];
      if (there) break;
      if (ended_ && next_.load() < bands_) {
        mu_.Unlock();
        RunNextBand();
        mu_.Lock();
        continue;
      }
      resampledCv_.Wait(mu_);
    }
    mu_.Unlock();
  }

 private:
  static constexpr int kNobody = std::numeric_limits<int>::max();
  PlanesResampler* const r_;
  const int bands_;
  std::vector<int> order_;
  std::atomic<int> next_{0};  // into order_
  Mutex mu_;
  CondVar filledCv_, resampledCv_;
  int filled_[3] GUARDED_BY(mu_) = {};
  // The fewest rows of each plane a band waits for: the filling wakes them only then.
  int need_[3] GUARDED_BY(mu_) = {kNobody, kNobody, kNobody};
  bool ended_ GUARDED_BY(mu_) = false;
  std::vector<bool> done_ GUARDED_BY(mu_);
  int resampled_[3] GUARDED_BY(mu_) = {};
};

}  // namespace

Result<std::string> ResizeWhileFilled(Planes& src, int w, int h, int quality,
                                      const PlanesFill& fill, int threads) {
  std::optional<PlanesResampler> r;
  if (w != src.w || h != src.h) r.emplace(src, w, h, 1, kBandsPerPlane);
  Progress progress(r ? &*r : nullptr);
  Result<void> filled;
  Result<std::string> encoded;
  // The filler never waits and a band waits only on it; the encoder waits on the bands (or
  // on the filler), and once filling is over takes the bands nobody has. So it ends on any
  // number of threads, one included: the indices are taken in turn, the filler's first.
  ParallelFor((r ? r->bands() : 0) + 2, threads > 0 ? threads : 3, [&](int i) {
    if (i == 0) {
      filled = fill(src, [&](const int rows[3]) { progress.Filled(rows); });
      progress.FillEnded();
    } else if (i == 1 && r) {
      encoded = EncodeJpegPlanesFrom(r->result(), quality,
                                     [&](const int rows[3]) { progress.WaitResampled(rows); });
    } else if (i == 1) {
      encoded = EncodeJpegPlanesFrom(src, quality, [&](const int rows[3]) {
        for (int c = 0; c < src.count; c++) progress.WaitFilled(c, rows[c]);
      });
    } else {
      progress.RunNextBand();
    }
  });
  if (!filled) return Fail(filled.error());
  return encoded;
}

Result<ResizedJpeg> ResizeJpeg(std::string_view data, const SizeRule& size, int quality,
                               int threads) {
  auto src = JpegPlanesFor(data);
  if (!src) return Fail(src.error());
  auto [w, h] = size(src->w, src->h);
  auto jpeg = ResizeWhileFilled(
      *src, w, h, quality,
      [&](Planes& pl, const RowsDone& rowsDone) {
        return DecodeJpegPlanesInto(data, pl, rowsDone);
      },
      threads);
  if (!jpeg) return Fail(jpeg.error());
  return ResizedJpeg{std::move(*jpeg), w, h};
}

}  // namespace zelk
