#pragma once
// Small images built inside tests, and naive references for the fast routines.

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "mirvane/grid.h"
#include "mirvane/image.h"
#include "mirvane/parallel.h"

namespace mirvane::testing {

// Every task in reverse order: a task that needs an earlier one to have run shows up at once.
inline void lastFirst(int64_t count, const std::function<void(int64_t)>& task) {
  for (int64_t i = count - 1; i >= 0; --i) task(i);
}

inline RgbaImage blankImage(int64_t w, int64_t h) {
  auto img = makeImage(w, h, true);
  return std::move(*img);
}

inline void setPixel(RgbaImage& img, int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b,
                     uint8_t a) {
  uint8_t* p = img.row(y) + x * 4;
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = a;
}

// Visible pixels whose four channels all depend on the position, so a misplaced copy shows.
inline void fillPattern(RgbaImage& img, const Rect& r) {
  for (int64_t y = r.y; y < r.y + r.h; ++y) {
    for (int64_t x = r.x; x < r.x + r.w; ++x) {
      setPixel(img, x, y, uint8_t(x * 3 + 1), uint8_t(y * 5 + 2), uint8_t(x ^ y),
               uint8_t(1 + (x * 7 + y * 13) % 255));
    }
  }
}

// Random colour everywhere; alpha > 0 with the given probability, else 0.
inline RgbaImage randomImage(std::mt19937_64& rng, int64_t w, int64_t h, double visible) {
  RgbaImage img = blankImage(w, h);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> alpha(1, 255);
  std::bernoulli_distribution vis(visible);
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      setPixel(img, x, y, uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)),
               vis(rng) ? uint8_t(alpha(rng)) : 0);
    }
  }
  return img;
}

// Pixel by pixel over the region, as the definition reads.
inline std::optional<Rect> naiveBBox(const RgbaImage& img, const Rect& r) {
  int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = -1, maxY = -1;
  for (int64_t y = r.y; y < r.y + r.h; ++y) {
    for (int64_t x = r.x; x < r.x + r.w; ++x) {
      if (img.at(x, y)[3] > 0) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  }
  if (maxX < 0) return std::nullopt;
  return Rect{minX, minY, maxX - minX + 1, maxY - minY + 1};
}

}  // namespace mirvane::testing
