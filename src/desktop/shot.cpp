#include "desktop/shot.h"

#include "base/base64.h"
#include "image/jpeg.h"
#include "image/resample.h"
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

Result<ShotPicture> shotFromPlanes(Planes pl, int max) {
  auto [w, h] = shotSize(pl.w, pl.h, max);
  if (w != pl.w || h != pl.h) pl = ResizePlanes(pl, w, h);
  auto out = EncodeJpegPlanes(pl, kShotQuality);
  if (!out) return Fail(out.error());
  return ShotPicture{Base64Encode(*out), pl.w, pl.h};
}

}  // namespace zelk
