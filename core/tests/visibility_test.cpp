/*
 * Checks how the top-left pixel and the alpha threshold decide whether a pixel counts as visible,
 * first on a two-pixel image whose colours differ by one in blue, then on a table of lone pixels.
 */
#include "mirvane/visibility.h"

#include <gtest/gtest.h>

#include "model_fixtures.h"

namespace mirvane {
namespace {

using testing::blankImage;
using testing::setPixel;

TEST(VisibilityTest, ThresholdAndBackground) {
  RgbaImage img = blankImage(2, 1);
  setPixel(img, 0, 0, 10, 20, 30, 255);
  setPixel(img, 1, 0, 10, 20, 31, 255);
  const Visibility keyed = visibilityOf(img, true, 0);
  EXPECT_TRUE(keyed.keyed);
  EXPECT_FALSE(isVisible(keyed, img.at(0, 0)));
  EXPECT_TRUE(isVisible(keyed, img.at(1, 0)));  // one channel off is not the background
  EXPECT_TRUE(isBackground(keyed, img.at(0, 0)));
  EXPECT_FALSE(isBackground(keyed, img.at(1, 0)));
  EXPECT_FALSE(visibilityOf(img, false, 0).keyed);
  EXPECT_FALSE(visibilityOf(RgbaImage{}, true, 0).keyed);
  // Thresholds are clamped to 0..254, so a pixel of alpha 255 passes whatever threshold is asked
  // for.
  EXPECT_EQ(visibilityOf(img, false, 999).alphaThreshold, 254);
  EXPECT_EQ(visibilityOf(img, false, -5).alphaThreshold, 0);
  const uint8_t faint[4] = {1, 2, 3, 16}, opaque[4] = {0, 0, 0, 255}, clear[4] = {9, 9, 9, 0};
  // Visible means alpha strictly above the threshold: alpha 16 passes at 15 and fails at 16.
  struct {
    int threshold;
    const uint8_t* px;
    bool visible;
  } table[] = {{0, faint, true},    {15, faint, true}, {16, faint, false},
               {254, opaque, true}, {0, clear, false}, {254, faint, false}};
  for (const auto& t : table) {
    EXPECT_EQ(isVisible(Visibility{t.threshold, false, {}}, t.px), t.visible) << t.threshold;
  }
  EXPECT_TRUE(isPlainAlpha(visibilityOf(img, false, 0)));
  EXPECT_FALSE(isPlainAlpha(keyed));
}

}  // namespace
}  // namespace mirvane
