#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "test_util.h"

namespace mirvane::host {
namespace {

const std::string kHostDir = MIRVANE_HOST_DIR;

uint32_t le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
  return v;
}

uint32_t be32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
  return v;
}

// The Windows icon group holds exactly the theme PNGs, 32 px first, and each PNG is the RGBA
// square its name says.
TEST(Icons, WindowsIconGroupHoldsTheThemeImagesInOrder) {
  const std::string ico = test::readBytes(kHostDir + "/windows/app.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u);  // icon, not cursor
  const int order[] = {32, 16, 24, 48, 64, 256};
  ASSERT_EQ(le(ico, 4, 2), std::size(order));
  for (size_t i = 0; i < std::size(order); ++i) {
    const int n = order[i];
    const size_t entry = 6 + 16 * i;
    EXPECT_EQ(le(ico, entry, 1), n == 256 ? 0u : static_cast<uint32_t>(n)) << n;
    EXPECT_EQ(le(ico, entry + 6, 2), 32u) << n;  // bits per pixel
    const std::string png =
        test::readBytes(kHostDir + "/icons/mirvane-" + std::to_string(n) + ".png");
    ASSERT_GT(png.size(), 33u) << n;
    EXPECT_EQ(ico.substr(le(ico, entry + 12, 4), le(ico, entry + 8, 4)), png) << n;
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), static_cast<uint32_t>(n));
    EXPECT_EQ(be32(png, 20), static_cast<uint32_t>(n));
    EXPECT_EQ(png[24], 8);  // bits per channel
    EXPECT_EQ(png[25], 6);  // RGBA
  }
}

}  // namespace
}  // namespace mirvane::host
