#include "mirvane/selection.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "mirvane/sprite_find.h"

namespace mirvane {
namespace {

// Alpha bytes of two little-endian RGBA pixels read as one 64-bit word.
constexpr uint64_t kAlphaMask = 0xFF000000FF000000ull;

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether a 16-pixel block at p may hold a pixel the rule counts as visible: the OR of its alpha
// bytes bounds each alpha, so a block at or below the threshold holds none.
bool blockMayShow(const uint8_t* p, const Visibility& rule) {
  uint64_t acc = 0;
  for (int k = 0; k < 8; ++k) acc |= load64(p + 8 * k);
  acc &= kAlphaMask;
  return static_cast<uint8_t>((acc >> 24) | (acc >> 56)) > rule.alphaThreshold;
}

// True when any of the n pixels at p is visible. Whole 16-pixel blocks are checked one at a time
// so that a visible pixel ends the scan early; with plain alpha a block that may show does show.
bool anyVisible(const uint8_t* p, int64_t n, const Visibility& rule) {
  const bool plain = isPlainAlpha(rule);
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (!blockMayShow(p + 4 * i, rule)) continue;
    if (plain) return true;
    for (int64_t k = i; k < i + 16; ++k) {
      if (isVisible(rule, p + 4 * k)) return true;
    }
  }
  for (; i < n; ++i) {
    if (isVisible(rule, p + 4 * i)) return true;
  }
  return false;
}

// Index of the first visible pixel among the n at p, or n.
int64_t firstVisible(const uint8_t* p, int64_t n, const Visibility& rule) {
  int64_t i = 0;
  while (i + 16 <= n && !blockMayShow(p + 4 * i, rule)) i += 16;
  for (; i < n; ++i) {
    if (isVisible(rule, p + 4 * i)) return i;
  }
  return n;
}

// Index of the last visible pixel among the n at p, or -1.
int64_t lastVisible(const uint8_t* p, int64_t n, const Visibility& rule) {
  int64_t end = n;  // pixels [end, n) are known not visible
  while (end >= 16 && !blockMayShow(p + 4 * (end - 16), rule)) end -= 16;
  for (int64_t i = end - 1; i >= 0; --i) {
    if (isVisible(rule, p + 4 * i)) return i;
  }
  return -1;
}

// start + length for any values, held at the int64_t range.
int64_t saturatingEnd(int64_t start, int64_t length) {
  int64_t end;
  if (__builtin_add_overflow(start, std::max<int64_t>(length, 0), &end)) return INT64_MAX;
  return end;
}

// The part of region that lies inside the image.
Rect clipToImage(const RgbaImage& image, const Rect& r) {
  int64_t x0 = std::clamp<int64_t>(r.x, 0, image.width);
  int64_t y0 = std::clamp<int64_t>(r.y, 0, image.height);
  int64_t x1 = std::clamp<int64_t>(saturatingEnd(r.x, r.w), x0, image.width);
  int64_t y1 = std::clamp<int64_t>(saturatingEnd(r.y, r.h), y0, image.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

uint8_t* flagsOf(SourceSheet& model) {
  return model.flags.begin();
}

int64_t flagCount(const SourceSheet& model) {
  return model.grid ? cellCount(*model.grid) : 0;
}

}  // namespace

std::optional<Rect> alphaBBox(const RgbaImage& image, const Rect& region, const Visibility& rule) {
  const Rect r = clipToImage(image, region);
  if (r.w == 0 || r.h == 0) return std::nullopt;
  const int64_t y1 = r.y + r.h;

  int64_t top = r.y;
  while (top < y1 && !anyVisible(image.at(r.x, top), r.w, rule)) ++top;
  if (top == y1) return std::nullopt;
  int64_t bottom = y1 - 1;
  while (bottom > top && !anyVisible(image.at(r.x, bottom), r.w, rule)) --bottom;

  // Within the band, each row only needs the columns outside the box found so far.
  int64_t minX = firstVisible(image.at(r.x, top), r.w, rule);
  int64_t maxX = lastVisible(image.at(r.x, top), r.w, rule);
  for (int64_t y = top + 1; y <= bottom; ++y) {
    const uint8_t* row = image.at(r.x, y);
    if (minX > 0) minX = std::min(minX, firstVisible(row, minX, rule));
    if (maxX < r.w - 1) {
      int64_t last = lastVisible(row + 4 * (maxX + 1), r.w - maxX - 1, rule);
      if (last >= 0) maxX += 1 + last;
    }
  }
  return Rect{r.x + minX, top, maxX - minX + 1, bottom - top + 1};
}

bool regionIsEmpty(const RgbaImage& image, const Rect& region, const Visibility& rule) {
  const Rect r = clipToImage(image, region);
  if (r.w == 0) return true;
  for (int64_t y = r.y; y < r.y + r.h; ++y) {
    if (anyVisible(image.at(r.x, y), r.w, rule)) return false;
  }
  return true;
}

void setImage(SourceSheet& model, RgbaImage image) {
  model.image = std::move(image);
  model.grid.reset();
  model.flags = ByteBuffer{};
  model.rule = {};
}

Status recompute(SourceSheet& model, const GridSettings& settings, bool skipEmpty,
                 const ParallelFor& parallel) {
  if (model.image.empty()) return {};
  const Visibility rule =
      visibilityOf(model.image, settings.topLeftBackground, settings.alphaThreshold);
  Grid grid;
  if (settings.mode == GridMode::Auto) {
    auto found = findSprites(model.image, rule, {settings.mergeGap, settings.minSprite}, parallel);
    if (!found) return found.asError();
    grid = foundGrid(model.image.width, model.image.height, std::move(found->cells), found->rows,
                     found->cols);
  } else {
    grid = computeGrid(model.image.width, model.image.height, settings);
  }
  const int64_t n = cellCount(grid);

  // The same number of cells (a skip-empty toggle, an unchanged grid) reuses the buffer.
  ByteBuffer flags;
  if (model.grid && model.flags.size == n && model.flags.begin() != nullptr) {
    flags = std::move(model.flags);
  } else {
    auto fresh = allocateBytes(n, false);
    if (!fresh) return fresh.asError();
    flags = std::move(*fresh);
  }

  if (grid.found) {
    // A found cell is the box of visible pixels: never empty.
    std::fill_n(flags.begin(), n, uint8_t{kCellSelected});
  } else {
    const uint8_t emptyFlags =
        skipEmpty ? uint8_t{kCellEmpty} : uint8_t{kCellEmpty | kCellSelected};
    // A band of cell rows per task, each writing only its own rows' flags.
    constexpr int64_t kCellsPerTask = 1024;
    const int64_t bandRows =
        std::max<int64_t>(1, kCellsPerTask / std::max<int64_t>(1, grid.usedCols));
    parallel((grid.usedRows + bandRows - 1) / bandRows, [&](int64_t band) {
      const int64_t rowEnd = std::min(grid.usedRows, (band + 1) * bandRows);
      for (int64_t row = band * bandRows; row < rowEnd; ++row) {
        uint8_t* f = flags.begin() + row * grid.usedCols;
        for (int64_t col = 0; col < grid.usedCols; ++col) {
          f[col] = regionIsEmpty(model.image, cellRect(grid, row, col), rule)
                       ? emptyFlags
                       : uint8_t{kCellSelected};
        }
      }
    });
  }

  model.grid = std::move(grid);
  model.flags = std::move(flags);
  model.rule = rule;
  return {};
}

void selectAll(SourceSheet& model) {
  uint8_t* f = flagsOf(model);
  for (int64_t i = 0, n = flagCount(model); i < n; ++i) f[i] |= kCellSelected;
}

void selectNone(SourceSheet& model) {
  uint8_t* f = flagsOf(model);
  for (int64_t i = 0, n = flagCount(model); i < n; ++i) f[i] &= uint8_t{kCellEmpty};
}

void invertSelection(SourceSheet& model) {
  uint8_t* f = flagsOf(model);
  for (int64_t i = 0, n = flagCount(model); i < n; ++i) f[i] ^= kCellSelected;
}

void setCell(SourceSheet& model, int64_t index, bool select) {
  if (!model.grid) return;
  auto slot = slotOfIndex(*model.grid, index);
  if (!slot) return;
  uint8_t& f = flagsOf(model)[*slot];
  f = select ? uint8_t(f | kCellSelected) : uint8_t(f & ~kCellSelected);
}

Status setSelection(SourceSheet& model, const uint8_t* selected, int64_t count) {
  const int64_t n = flagCount(model);
  if (count != n) {
    return Status::failure("a selection of " + std::to_string(count) + " cells for a grid of " +
                           std::to_string(n));
  }
  uint8_t* f = flagsOf(model);
  for (int64_t i = 0; i < n; ++i) {
    f[i] = selected[i] != 0 ? uint8_t(f[i] | kCellSelected) : uint8_t(f[i] & ~kCellSelected);
  }
  return {};
}

int64_t selectedCount(const SourceSheet& model) {
  const uint8_t* f = model.flags.begin();
  int64_t count = 0;
  for (int64_t i = 0, n = flagCount(model); i < n; ++i) count += f[i] & kCellSelected;
  return count;
}

int64_t emptyCount(const SourceSheet& model) {
  const uint8_t* f = model.flags.begin();
  int64_t count = 0;
  for (int64_t i = 0, n = flagCount(model); i < n; ++i) count += (f[i] >> 1) & 1;
  return count;
}

bool isSelected(const SourceSheet& model, int64_t index) {
  if (!model.grid) return false;
  auto slot = slotOfIndex(*model.grid, index);
  return slot && (model.flags.begin()[*slot] & kCellSelected) != 0;
}

}  // namespace mirvane
