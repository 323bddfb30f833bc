#pragma once
// Which pixels count as drawn: the one rule behind empty cells, trim, the grid guess, the sprite
// finder and merging. A background colour, when chosen, counts as fully transparent; an alpha
// threshold makes faint pixels count as transparent too.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mirvane/image.h"

namespace mirvane {

// Which pixels are drawn: alpha above alphaThreshold (0..254), and, when keyed, not exactly the
// key colour (every channel equal). Every step that asks whether a pixel is empty asks this.
struct Visibility {
  int alphaThreshold = 0;
  bool keyed = false;
  uint8_t key[4] = {0, 0, 0, 0};  // R, G, B, A
  friend bool operator==(const Visibility&, const Visibility&) = default;
};

// The rule a sheet is read with: keyed on the image's top-left pixel when topLeftBackground
// (an empty image gives no key), the threshold held to 0..254.
inline Visibility visibilityOf(const RgbaImage& image, bool topLeftBackground,
                               int64_t alphaThreshold) {
  Visibility rule;
  rule.alphaThreshold = static_cast<int>(std::clamp<int64_t>(alphaThreshold, 0, 254));
  if (topLeftBackground && !image.empty()) {
    rule.keyed = true;
    std::memcpy(rule.key, image.at(0, 0), 4);
  }
  return rule;
}

// True when the pixel at px (4 bytes, RGBA) is the key colour: an export writes it with alpha 0
// and its colour kept. The threshold never changes exported pixels.
inline bool isBackground(const Visibility& rule, const uint8_t* px) {
  return rule.keyed && std::memcmp(px, rule.key, 4) == 0;
}

// True when the pixel at px (4 bytes, RGBA) is drawn under the rule.
inline bool isVisible(const Visibility& rule, const uint8_t* px) {
  return px[3] > rule.alphaThreshold && !isBackground(rule, px);
}

// True when the rule is plain alpha > 0, for callers that keep a faster path for it.
inline bool isPlainAlpha(const Visibility& rule) {
  return rule.alphaThreshold == 0 && !rule.keyed;
}

}  // namespace mirvane
