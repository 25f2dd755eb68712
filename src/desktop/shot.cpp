#include "desktop/shot.h"

#include "base/base64.h"
#include "protocol/vocabulary.h"

namespace zelk {

int maxInt(int a, int b) { return a > b ? a : b; }

std::pair<int, int> shotSize(int w, int h, int max) {
  if (max <= 0) max = kShotMax;
  int longer = maxInt(w, h);
  if (max >= longer) return {w, h};
  // A very thin picture must not shrink to nothing on its short side.
  int nw = int(int64_t(w) * max / longer);
  int nh = int(int64_t(max) * h / longer);
  return {maxInt(nw, 1), maxInt(nh, 1)};
}

Result<ShotPicture> shotWhileFilled(Planes& src, int max, const PlanesFill& fill, int threads) {
  auto [w, h] = shotSize(src.w, src.h, max);
  auto jpeg = ResizeWhileFilled(src, w, h, kShotQuality, fill, threads);
  if (!jpeg) return Fail(jpeg.error());
  return ShotPicture{Base64Encode(*jpeg), w, h};
}

}  // namespace zelk
