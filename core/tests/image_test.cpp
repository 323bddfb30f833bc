/*
 * Pins down image creation and the size limits around it. makeImage and imageFromRgba return a
 * result that must be checked before its image is read, and fitsImageLimits is tested directly
 * with small made-up limits, so the edges can be probed without allocating anything.
 */
#include "mirvane/image.h"

#include <gtest/gtest.h>

namespace mirvane {
namespace {

TEST(Image, MakeImageIsTransparentAndSized) {
  auto img = makeImage(3, 2);
  ASSERT_TRUE(img.ok()) << img.error;
  EXPECT_EQ(img->width, 3);
  EXPECT_EQ(img->height, 2);
  // Checked before the loop, which takes its bound from this size: 3 * 2 pixels of 4 bytes is 24.
  ASSERT_EQ(img->pixels.size, 3 * 2 * 4);
  for (int64_t i = 0; i < img->pixels.size; ++i) EXPECT_EQ(img->pixels.begin()[i], 0);
}

TEST(Image, RefusesSizesBeyondTheLimitsWithoutAllocating) {
  struct Case {
    int64_t w, h;
    ErrorKind kind;
  };
  // A side of zero or less is invalid, while a positive size over a limit is tooLarge; callers can
  // tell the two apart by kind.
  const auto invalid = ErrorKind::invalid;
  const auto tooLarge = ErrorKind::tooLarge;
  for (Case c :
       {Case{0, 5, invalid}, Case{5, 0, invalid}, Case{-1, 1, invalid},
        Case{kMaxImageSide + 1, 1, tooLarge}, Case{1, kMaxImageSide + 1, tooLarge},
        Case{kMaxImageSide, kMaxImageSide, tooLarge}, Case{2147483647, 2147483647, tooLarge}}) {
    auto img = makeImage(c.w, c.h);
    ASSERT_FALSE(img.ok()) << c.w << "x" << c.h;
    EXPECT_FALSE(img.error.empty());
    EXPECT_EQ(img.kind(), c.kind) << c.w << "x" << c.h;
  }
}

TEST(Image, LimitsHoldAtTheirEdges) {
  // Exactly at each limit fits, one more does not; bytes count whole pixels of 4 bytes; the
  // largest sides a PNG header can state do not overflow the byte count.
  struct Case {
    int64_t w, h, maxSide, maxBytes;
    bool fits;
  };
  const int64_t pngSide = 2147483647;
  // Two pixels take 8 bytes and fit in 11; three take 12 and do not. For pngSide squared the byte
  // count is about 1.8e19, beyond a signed 64-bit integer, so it must be refused without wrapping.
  // A single row of that length is about 8.6e9 bytes, which needs more than 32 bits but fits.
  const Case cases[] = {
      {kMaxImageSide, 1, kMaxImageSide, kMaxImageBytes, true},
      {kMaxImageSide + 1, 1, kMaxImageSide, kMaxImageBytes, false},
      {1, kMaxImageSide + 1, kMaxImageSide, kMaxImageBytes, false},
      {kMaxImageSide, kMaxImageBytes / 4 / kMaxImageSide, kMaxImageSide, kMaxImageBytes, true},
      {kMaxImageSide, kMaxImageBytes / 4 / kMaxImageSide + 1, kMaxImageSide, kMaxImageBytes, false},
      {2, 1, 100, 11, true},
      {3, 1, 100, 11, false},
      {3, 1, 100, 12, true},
      {pngSide, pngSide, pngSide, kMaxImageBytes, false},
      {pngSide, 1, pngSide, int64_t{1} << 40, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitsImageLimits(c.w, c.h, c.maxSide, c.maxBytes), c.fits)
        << c.w << " x " << c.h << " within " << c.maxSide << " a side, " << c.maxBytes << " bytes";
  }
  EXPECT_TRUE(fitsImageLimits(kMaxImageSide, 1));  // the defaults are the model's limits
  EXPECT_FALSE(fitsImageLimits(kMaxImageSide, kMaxImageSide));
}

TEST(Image, FromRgbaCopiesEveryChannel) {
  // The first pixel has alpha 0 with a colour of 1, 2, 3, which must survive the copy.
  const uint8_t px[8] = {1, 2, 3, 0, 250, 251, 252, 7};
  auto img = imageFromRgba(px, 2, 1);
  ASSERT_TRUE(img.ok());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(img->pixels.begin()[i], px[i]);
}

}  // namespace
}  // namespace mirvane
