#include "image/resample.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "image/jpeg.h"
#include "image/jpeg_resize.h"
#include "test_pictures.h"

namespace zelk {
namespace {

using testing::testPicture;

// The quality the screenshot encodes at (desktop/shot.h).
constexpr int kQuality = 80;

// Catmull-Rom in double precision, one channel, written out directly.
std::vector<double> reference(const std::vector<double>& src, int sw, int sh, int w, int h) {
  auto kernel = [](double x) {
    x = std::fabs(x);
    return x < 1   ? 1.5 * x * x * x - 2.5 * x * x + 1
           : x < 2 ? -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2
                   : 0.0;
  };
  auto pass = [&](const std::vector<double>& in, int len, int out, int lines, bool rowsMajor) {
    std::vector<double> res(size_t(out) * lines);
    double scale = double(len) / out, f = std::max(1.0, scale);
    for (int d = 0; d < out; d++) {
      double c = (d + 0.5) * scale, sum = 0;
      int lo = std::max(0, int(std::floor(c - 2 * f))),
          hi = std::min(len, int(std::ceil(c + 2 * f)));
      for (int k = lo; k < hi; k++) sum += kernel((k + 0.5 - c) / f);
      for (int l = 0; l < lines; l++) {
        double s = 0;
        for (int k = lo; k < hi; k++) {
          s += kernel((k + 0.5 - c) / f) *
               (rowsMajor ? in[size_t(l) * len + k] : in[size_t(k) * lines + l]);
        }
        (rowsMajor ? res[size_t(l) * out + d] : res[size_t(d) * lines + l]) = s / sum;
      }
    }
    return res;
  };
  return pass(pass(src, sw, w, sh, true), sh, h, w, false);
}

TEST(ImageTest, ResamplerMatchesDoublePrecision) {
  for (auto [sw, sh, w, h] : {std::array{301, 203, 157, 101}, std::array{64, 48, 63, 47},
                              std::array{1000, 10, 13, 3}, std::array{50, 40, 80, 60}}) {
    Image src = testPicture(sw, sh, 1);
    Image out = ResizeCatmullRom(src, w, h);
    ASSERT_EQ(out.w, w);
    ASSERT_EQ(out.h, h);
    for (int c = 0; c < 4; c++) {
      std::vector<double> ch(size_t(sw) * sh);
      for (size_t i = 0; i < ch.size(); i++) ch[i] = src.px[i * 4 + c];
      auto ref = reference(ch, sw, sh, w, h);
      double worst = 0;
      for (size_t i = 0; i < ref.size(); i++) {
        worst = std::max(worst, std::fabs(std::clamp(ref[i], 0.0, 255.0) - out.px[i * 4 + c]));
      }
      EXPECT_LE(worst, 1.0) << sw << "x" << sh << " -> " << w << "x" << h << " channel " << c;
    }
  }
}

TEST(ImageTest, PlanesMatchDoublePrecision) {
  Image src = testPicture(333, 211, 2);
  auto jpeg = EncodeJpeg(src, 95);
  ASSERT_TRUE(jpeg);
  auto pl = DecodeJpegPlanes(*jpeg);
  ASSERT_TRUE(pl) << pl.error().Text();
  EXPECT_EQ(pl->subsamp, TJSAMP_420);
  Planes out = ResizePlanes(*pl, 170, 107);
  ASSERT_EQ(out.pw[0], 170);
  ASSERT_EQ(out.pw[1], 85);
  ASSERT_EQ(out.ph[1], 54);
  // The luma plane carries a padding column and row beyond the picture's 333×211.
  EXPECT_EQ(pl->pw[0], 334);
  std::vector<double> y;
  for (int r = 0; r < 211; r++) {
    for (int c = 0; c < 333; c++) y.push_back(pl->p[0][size_t(r) * pl->pw[0] + c]);
  }
  auto ref = reference(y, 333, 211, 170, 107);
  double worst = 0;
  for (int r = 0; r < 107; r++) {
    for (int c = 0; c < 170; c++) {
      double want = std::clamp(ref[size_t(r) * 170 + c], 0.0, 255.0);
      worst = std::max(worst, std::fabs(want - out.p[0][size_t(r) * out.pw[0] + c]));
    }
  }
  EXPECT_LE(worst, 1.0);
}

// Planes of `subsamp` kind filled with noise, padding included.
Planes noisePlanes(int w, int h, int subsamp, uint32_t seed) {
  std::mt19937 rng(seed);
  Planes pl;
  pl.w = w;
  pl.h = h;
  pl.subsamp = subsamp;
  pl.count = subsamp == TJSAMP_GRAY ? 1 : 3;
  for (int c = 0; c < pl.count; c++) {
    pl.pw[c] = tjPlaneWidth(c, w, subsamp);
    pl.ph[c] = tjPlaneHeight(c, h, subsamp);
    pl.p[c].resize(size_t(pl.pw[c]) * pl.ph[c]);
    for (auto& v : pl.p[c]) v = uint8_t(rng());
  }
  return pl;
}

TEST(ImageTest, BandsOnThreadsGiveTheBytesOfOneThread) {
  struct Case {
    int sw, sh, w, h, threads, sub;
  } cases[] = {
      {3024, 1964, 1568, 1018, 4, TJSAMP_420},  // the usual capture
      {333, 211, 170, 107, 3, TJSAMP_420},      // odd sizes, bands of 35 and 36 rows
      {1001, 777, 500, 388, 5, TJSAMP_422},
      {1001, 777, 500, 388, 2, TJSAMP_444},
      {50, 41, 80, 61, 2, TJSAMP_444},      // enlarging, the boundary in an odd row
      {64, 48, 7, 3, 4, TJSAMP_GRAY},       // more bands than rows: one stays empty
      {9, 5, 4, 2, 2, TJSAMP_420},          // every row's taps reach the picture's bottom edge
      {1000, 10, 13, 3, 7, TJSAMP_422},     // one band a row, strong reduction
      {200, 150, 97, 71, 64, TJSAMP_GRAY},  // more bands than any machine's cores
  };
  for (const auto& c : cases) {
    std::string name = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " +
                       std::to_string(c.w) + "x" + std::to_string(c.h) + " in " +
                       std::to_string(c.threads) + ", subsampling " + std::to_string(c.sub);
    Planes src = noisePlanes(c.sw, c.sh, c.sub, uint32_t(c.sw + c.sub));
    Planes one = ResizePlanes(src, c.w, c.h, 1);
    Planes many = ResizePlanes(src, c.w, c.h, c.threads);
    Planes chosen = ResizePlanes(src, c.w, c.h);  // the program's own count
    ASSERT_EQ(many.count, one.count);
    for (int p = 0; p < one.count; p++) {
      EXPECT_TRUE(many.p[p] == one.p[p]) << name << ", plane " << p;
      EXPECT_TRUE(chosen.p[p] == one.p[p]) << name << ", plane " << p << ", chosen";
    }
    Image rgba = testPicture(c.sw, c.sh, uint32_t(c.h));
    Image rgbaOne = ResizeCatmullRom(rgba, c.w, c.h, 1);
    EXPECT_TRUE(ResizeCatmullRom(rgba, c.w, c.h, c.threads).px == rgbaOne.px) << name << ", RGBA";
    EXPECT_TRUE(ResizeCatmullRom(rgba, c.w, c.h).px == rgbaOne.px) << name << ", RGBA chosen";
  }
}

// Captured pixels to the codec's planes: any byte order of the pixels and any number of bands
// give the bytes of one conversion, and the planes show the picture.
TEST(ImageTest, PlanesFromPixelsInAnyOrderAndBands) {
  struct {
    int w, h, threads;
  } cases[] = {{1920, 1080, 4}, {333, 211, 3}, {7, 5, 4}, {64, 2, 8}, {31, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Image rgbx = testPicture(c.w, c.h, uint32_t(c.w));
    auto one = PlanesFromPixels(rgbx.px.data(), c.w, c.h, c.w * 4, PixelOrder::kRGBX, 1);
    ASSERT_TRUE(one) << one.error().Text();
    // The same pixels as B,G,R,X and X,R,G,B, in rows with room to spare.
    const int stride = c.w * 4 + 12;
    std::vector<uint8_t> bgrx(size_t(stride) * c.h), xrgb(size_t(stride) * c.h);
    for (int y = 0; y < c.h; y++) {
      for (int x = 0; x < c.w; x++) {
        const uint8_t* p = &rgbx.px[(size_t(y) * c.w + x) * 4];
        uint8_t* b = &bgrx[size_t(y) * stride + x * 4];
        uint8_t* r = &xrgb[size_t(y) * stride + x * 4];
        b[0] = p[2], b[1] = p[1], b[2] = p[0];
        r[1] = p[0], r[2] = p[1], r[3] = p[2];
      }
    }
    for (auto [px, order] :
         {std::pair{bgrx.data(), PixelOrder::kBGRX}, std::pair{xrgb.data(), PixelOrder::kXRGB}}) {
      for (int threads : {0, 1, c.threads}) {
        auto pl = PlanesFromPixels(px, c.w, c.h, stride, order, threads);
        ASSERT_TRUE(pl);
        for (int k = 0; k < 3; k++)
          EXPECT_TRUE(pl->p[k] == one->p[k]) << threads << ", plane " << k;
      }
      // Band by band as the pixels arrive, bottom band first, of uneven heights.
      auto banded = EmptyPlanes420(c.w, c.h);
      ASSERT_TRUE(banded);
      std::vector<std::pair<int, int>> bands;
      for (int y = 0, k = 0; y < c.h; k++) {
        const int rows = std::min(std::array{2, 64, 30, 6}[k % 4], c.h - y);
        bands.emplace_back(y, rows);
        y += rows;
      }
      for (auto b = bands.rbegin(); b != bands.rend(); ++b) {
        ASSERT_TRUE(PixelRowsToPlanes(px + size_t(b->first) * stride, stride, order, b->first,
                                      b->second, *banded));
      }
      for (int k = 0; k < 3; k++) EXPECT_TRUE(banded->p[k] == one->p[k]) << "banded, plane " << k;
    }
    // The same picture as the codec makes of the pixels itself.
    auto ours = DecodeJpeg(*EncodeJpegPlanes(*one, 95));
    auto codec = DecodeJpeg(*EncodeJpeg(rgbx, 95));
    ASSERT_TRUE(ours && codec);
    double se = 0;
    for (size_t i = 0; i < rgbx.px.size(); i++)
      if (i % 4 != 3) se += std::pow(double(ours->px[i]) - codec->px[i], 2);
    EXPECT_LT(se / (double(c.w) * c.h * 3), 1.0);
  }
}

// Decoding, resampling and encoding side by side give the JPEG of the three steps in turn:
// luma widths libjpeg pads, heights that end inside a group of rows, every subsampling,
// enlarging, and sizes kept as they are.
TEST(ImageTest, ResizingWhileDecodingGivesTheBytesOfTheStepsInTurn) {
  struct Case {
    int sw, sh, w, h, sub, quality;
  } cases[] = {
      {3024, 1964, 1568, 1018, TJSAMP_420, kQuality},  // the usual capture
      {333, 211, 170, 107, TJSAMP_420, kQuality},      // odd sizes
      {1001, 777, 500, 388, TJSAMP_422, kQuality},
      {1001, 777, 500, 388, TJSAMP_444, 96},  // the accurate DCT
      {1001, 777, 500, 388, TJSAMP_GRAY, kQuality},
      {50, 41, 80, 61, TJSAMP_420, kQuality},  // enlarging
      {9, 5, 4, 2, TJSAMP_420, kQuality},      // one group of rows, cut short
      {1000, 10, 13, 3, TJSAMP_420, kQuality},
      {3, 1000, 1, 499, TJSAMP_420, kQuality},     // one column
      {640, 480, 640, 480, TJSAMP_420, kQuality},  // no resampling
      {333, 211, 333, 211, TJSAMP_GRAY, kQuality},
  };
  tjhandle tj = tjInitCompress();
  for (const auto& c : cases) {
    std::string name = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " +
                       std::to_string(c.w) + "x" + std::to_string(c.h) + ", subsampling " +
                       std::to_string(c.sub);
    Image src = testPicture(c.sw, c.sh, uint32_t(c.sw * 3 + c.sub));
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, src.px.data(), src.w, src.w * 4, src.h, TJPF_RGBX, &buf, &size, c.sub,
                          90, 0),
              0);
    const std::string jpeg(reinterpret_cast<char*>(buf), size);
    tjFree(buf);

    auto decoded = DecodeJpegPlanes(jpeg);
    ASSERT_TRUE(decoded) << name;
    Planes inTurn = c.w == c.sw && c.h == c.sh ? *decoded : ResizePlanes(*decoded, c.w, c.h);
    const std::string want = *EncodeJpegPlanes(inTurn, c.quality);
    // Fewer threads than steps too: each then waits on work that is sure to have a thread.
    for (int threads : {0, 1, 2}) {
      auto together = ResizeJpeg(
          jpeg,
          [&](int w, int h) {
            EXPECT_EQ(w, c.sw);
            EXPECT_EQ(h, c.sh);
            return std::pair{c.w, c.h};
          },
          c.quality, threads);
      ASSERT_TRUE(together) << name << " on " << threads << ": " << together.error().Text();
      EXPECT_EQ(together->w, c.w) << name;
      EXPECT_EQ(together->h, c.h) << name;
      EXPECT_TRUE(together->jpeg == want) << name << " on " << threads;
    }

    // The decoder alone, row group by row group, gives the codec's planes, its counts of
    // finished rows only growing up to the planes' heights.
    auto pl = JpegPlanesFor(jpeg);
    ASSERT_TRUE(pl) << name;
    int last[3] = {};
    bool grows = true;
    ASSERT_TRUE(DecodeJpegPlanesInto(jpeg, *pl, [&](const int rows[3]) {
      for (int p = 0; p < pl->count; p++) {
        grows = grows && rows[p] >= last[p] && rows[p] <= pl->ph[p];
        last[p] = rows[p];
      }
    })) << name;
    EXPECT_TRUE(grows) << name;
    for (int p = 0; p < decoded->count; p++) {
      EXPECT_EQ(last[p], decoded->ph[p]) << name << ", plane " << p;
      EXPECT_TRUE(pl->p[p] == decoded->p[p]) << name << ", plane " << p;
    }
  }
  tjDestroy(tj);
}

// Planes filled strip by strip, as a display's pixels arrive, give the JPEG of the steps in
// turn on any number of threads, shrunk or kept at their size; a fill that fails part way
// ends the work with its own error, nothing left waiting on the rows it never made.
TEST(ImageTest, ResizingWhileFilledInStrips) {
  constexpr int kW = 641, kH = 397, kStrip = 64;
  const Image px = testPicture(kW, kH, 5);
  auto whole = PlanesFromPixels(px.px.data(), kW, kH, kW * 4, PixelOrder::kRGBX, 1);
  ASSERT_TRUE(whole);
  for (auto [w, h] : {std::pair{kW, kH}, std::pair{320, 198}}) {
    const Planes inTurn = w == kW ? *whole : ResizePlanes(*whole, w, h);
    const std::string want = *EncodeJpegPlanes(inTurn, kQuality);
    for (int threads : {1, 2, 4}) {
      for (int failAt : {-1, 0, 192}) {  // the strip the fill fails at; -1: none
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " on " +
                     std::to_string(threads) + ", failing at " + std::to_string(failAt));
        auto fill = [&](Planes& pl, const RowsDone& rowsDone) -> Result<void> {
          for (int y = 0; y < pl.h; y += kStrip) {
            if (y == failAt) return Fail("strip lost");
            const int end = std::min(y + kStrip, pl.h);
            auto r = PixelRowsToPlanes(&px.px[size_t(y) * kW * 4], kW * 4, PixelOrder::kRGBX, y,
                                       end - y, pl);
            if (!r) return r;
            const bool last = end == pl.h;
            const int rows[3] = {last ? pl.ph[0] : end, last ? pl.ph[1] : end / 2,
                                 last ? pl.ph[2] : end / 2};
            rowsDone(rows);
          }
          return {};
        };
        auto src = EmptyPlanes420(kW, kH);
        ASSERT_TRUE(src);
        auto jpeg = ResizeWhileFilled(*src, w, h, kQuality, fill, threads);
        if (failAt < 0) {
          ASSERT_TRUE(jpeg) << jpeg.error().Text();
          EXPECT_TRUE(*jpeg == want);
        } else {
          ASSERT_FALSE(jpeg);
          EXPECT_EQ(jpeg.error().Text(), "strip lost");
        }
      }
    }
  }
}

// The encoder fed group of rows by group writes TurboJPEG's bytes, padding its blocks the
// same way, and asks for the rows in order, never past the planes.
TEST(ImageTest, EncodingInRowsGivesTheCodecsBytes) {
  struct Case {
    int w, h, sub, quality;
  } cases[] = {
      {1568, 1018, TJSAMP_420, 80}, {333, 211, TJSAMP_420, 80}, {170, 107, TJSAMP_GRAY, 80},
      {1001, 777, TJSAMP_422, 75},  {97, 61, TJSAMP_444, 96},   {7, 3, TJSAMP_420, 80},
      {1, 1, TJSAMP_420, 80},
  };
  for (const auto& c : cases) {
    std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + ", subsampling " +
                       std::to_string(c.sub) + ", quality " + std::to_string(c.quality);
    Planes pl = noisePlanes(c.w, c.h, c.sub, uint32_t(c.w + c.h));
    int last[3] = {};
    bool inOrder = true;
    auto rows = EncodeJpegPlanesFrom(pl, c.quality, [&](const int r[3]) {
      for (int p = 0; p < pl.count; p++) {
        inOrder = inOrder && r[p] >= last[p] && r[p] <= pl.ph[p];
        last[p] = r[p];
      }
    });
    ASSERT_TRUE(rows) << name << ": " << rows.error().Text();
    EXPECT_EQ(*rows, *EncodeJpegPlanes(pl, c.quality)) << name;
    EXPECT_TRUE(inOrder) << name;
    for (int p = 0; p < pl.count; p++) EXPECT_EQ(last[p], pl.ph[p]) << name << ", plane " << p;
  }
}

}  // namespace
}  // namespace zelk
