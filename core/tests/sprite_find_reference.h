#pragma once
// The sprite finder's second source of truth, for its tests: the rule read literally, and the
// checks every result must pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "mirvane/sprite_find.h"
#include "mirvane/visibility.h"

namespace mirvane::testing {

// Reading order holds together: indices ascend, rows count from 0 without gaps, each row's
// places count from 0, and index = row * cols + col.
inline void expectConsistentNames(const FoundSprites& found) {
  int64_t row = 0, col = 0, longest = 0;
  for (size_t i = 0; i < found.cells.size(); ++i) {
    const Cell& c = found.cells[i];
    if (i > 0 && c.row != row) {
      EXPECT_EQ(c.row, row + 1);
      row = c.row;
      col = 0;
    }
    EXPECT_EQ(c.col, col++);
    longest = std::max(longest, col);
    EXPECT_EQ(c.index, c.row * found.cols + c.col);
  }
  EXPECT_EQ(found.rows, found.cells.empty() ? 0 : row + 1);
  EXPECT_EQ(found.cols, longest);
}

// The definition read literally: a flood fill over every pixel, linking each visible pixel to
// those within gap + 1 along a row, a column or a diagonal; then any two sprites joined when each
// box holds a visible pixel of the other, over and over until no two do; then every sprite whose
// box lies inside another's left out as part of that one; then the specks left out.
inline std::vector<Rect> naiveSprites(const RgbaImage& img, const Visibility& rule, int64_t gap,
                                      int64_t minSize) {
  const int64_t w = img.width, h = img.height;
  std::vector<int> label(static_cast<size_t>(w * h), -1);  // the sprite of each seen pixel
  struct B {
    int64_t x0, y0, x1, y1;
  };
  std::vector<B> boxes;
  for (int64_t start = 0; start < w * h; ++start) {
    if (label[start] >= 0 || !isVisible(rule, img.at(start % w, start / w))) continue;
    const int id = static_cast<int>(boxes.size());
    B box{w, h, -1, -1};
    std::vector<int64_t> stack{start};
    label[start] = id;
    while (!stack.empty()) {
      const int64_t p = stack.back();
      stack.pop_back();
      const int64_t x = p % w, y = p / w;
      box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1),
             std::max(box.y1, y + 1)};
      for (int64_t d = 1; d <= gap + 1; ++d) {
        for (int dx = -1; dx <= 1; ++dx) {
          for (int dy = -1; dy <= 1; ++dy) {
            const int64_t nx = x + dx * d, ny = y + dy * d;
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            if (label[ny * w + nx] < 0 && isVisible(rule, img.at(nx, ny))) {
              label[ny * w + nx] = id;
              stack.push_back(ny * w + nx);
            }
          }
        }
      }
    }
    boxes.push_back(box);
  }
  // Two sprites joined when each box holds a pixel of the other, until no two do.
  std::vector<bool> held(boxes.size(), false);
  const auto holdsPixel = [&](const B& a, int other) {
    for (int64_t y = a.y0; y < a.y1; ++y) {
      for (int64_t x = a.x0; x < a.x1; ++x) {
        if (label[y * w + x] == other) return true;
      }
    }
    return false;
  };
  const auto inside = [](const B& a, const B& b) {
    return a.x0 <= b.x0 && a.y0 <= b.y0 && b.x1 <= a.x1 && b.y1 <= a.y1;
  };
  for (bool again = true; again;) {
    again = false;
    for (size_t i = 0; i < boxes.size(); ++i) {
      for (size_t j = 0; j < boxes.size(); ++j) {
        if (i == j || held[i] || held[j]) continue;
        B& a = boxes[i];
        const B& b = boxes[j];
        if (!holdsPixel(a, static_cast<int>(j)) || !holdsPixel(b, static_cast<int>(i))) continue;
        a = {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
             std::max(a.y1, b.y1)};
        for (int& l : label) {
          if (l == static_cast<int>(j)) l = static_cast<int>(i);
        }
        held[j] = true;
        again = true;
      }
    }
  }
  // Then a box inside another's (of two equal boxes, the later) is part of that one.
  std::vector<bool> inner(boxes.size(), false);
  for (size_t i = 0; i < boxes.size(); ++i) {
    for (size_t j = 0; j < boxes.size(); ++j) {
      if (i == j || held[i] || held[j]) continue;
      const B &a = boxes[j], &b = boxes[i];
      const bool same = a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
      if (inside(a, b) && (!same || j < i)) inner[i] = true;
    }
  }
  std::vector<Rect> out;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const B& b = boxes[i];
    if (!held[i] && !inner[i] && (b.x1 - b.x0 >= minSize || b.y1 - b.y0 >= minSize)) {
      out.push_back({b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0});
    }
  }
  return out;
}

inline std::vector<Rect> sortedRects(const FoundSprites& found) {
  std::vector<Rect> out;
  for (const Cell& c : found.cells) out.push_back({c.x, c.y, c.w, c.h});
  std::sort(out.begin(), out.end(), [](const Rect& a, const Rect& b) {
    return std::tie(a.y, a.x, a.w, a.h) < std::tie(b.y, b.x, b.w, b.h);
  });
  return out;
}

inline std::vector<Rect> sorted(std::vector<Rect> rects) {
  std::sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) {
    return std::tie(a.y, a.x, a.w, a.h) < std::tie(b.y, b.x, b.w, b.h);
  });
  return rects;
}

}  // namespace mirvane::testing
