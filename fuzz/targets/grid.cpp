// The number fields, the grid they slice and the selection recomputed over it, each checked
// against a plain reference: strtod for the fields, loops over positions and pixels for the rest.
//
// Input: eight lines of field text (cell width, cell height, columns, rows, offset x, offset y,
// spacing x, spacing y), then a line of four bytes (image width, image height, flags, region),
// then an alpha bitmap, one bit per pixel, repeated over the image.
#include "mirvane/grid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mirvane/fields.h"
#include "mirvane/selection.h"

namespace {

using namespace mirvane;

void check(bool ok) {
  if (!ok) std::abort();
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// readNumberField() against strtod wherever strtod is exact enough to say: a text of decimal
// characters that strtod takes whole, with at most 15 digits before the exponent and a modest
// exponent.
void checkNum(std::string_view raw, int64_t minimum) {
  const int64_t got = readNumberField(raw, minimum);
  check(got >= std::min(minimum, kFieldMax) && got <= kFieldMax);

  std::string_view t = raw;
  while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
  while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
  const std::string text(t);
  const bool decimalChars =
      !text.empty() && text.find_first_not_of("0123456789+-.eE") == std::string::npos;
  char* end = nullptr;
  const double d = decimalChars ? std::strtod(text.c_str(), &end) : 0.0;
  const bool whole = decimalChars && end == text.c_str() + text.size();
  if (!whole) {
    check(got == std::clamp<int64_t>(0, minimum, kFieldMax));
    return;
  }
  const size_t e = text.find_first_of("eE");
  const std::string mantissa = text.substr(0, e);
  const auto digits =
      std::count_if(mantissa.begin(), mantissa.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits > 15) return;
  if (e != std::string::npos) {
    const std::string exponent = text.substr(e + 1);
    if (exponent.size() > 4 || std::abs(std::atol(exponent.c_str())) > 300) return;
  }
  const double floored =
      std::clamp(std::floor(d), static_cast<double>(minimum), static_cast<double>(kFieldMax));
  check(got == static_cast<int64_t>(floored));
}

// How many of count positions origin + k * step start before edge, by walking them.
int64_t walkPositions(int64_t edge, int64_t origin, int64_t step, int64_t count) {
  int64_t k = 0;
  while (k < count && origin + k * step < edge) ++k;
  return k;
}

bool naiveEmpty(const RgbaImage& image, const Cell& c) {
  for (int64_t y = c.y; y < c.y + c.h; ++y) {
    for (int64_t x = c.x; x < c.x + c.w; ++x) {
      if (image.at(x, y)[3] != 0) return false;
    }
  }
  return true;
}

std::optional<Rect> naiveBBox(const RgbaImage& image, const Rect& r) {
  int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = -1, y1 = -1;
  for (int64_t y = 0; y < image.height; ++y) {
    for (int64_t x = 0; x < image.width; ++x) {
      const bool inside = x >= r.x && x - r.x < r.w && y >= r.y && y - r.y < r.h;
      if (!inside || image.at(x, y)[3] == 0) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return std::nullopt;
  return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view fields[8];
  for (auto& f : fields) {
    const size_t nl = input.find('\n');
    if (nl == std::string_view::npos) return 0;
    f = input.substr(0, nl);
    input.remove_prefix(nl + 1);
  }
  if (input.size() < 4) return 0;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(input[i]); };
  const int64_t width = 1 + byte(0) % 128;
  const int64_t height = 1 + byte(1) % 128;
  const uint8_t flags = byte(2);
  const uint8_t regionSeed = byte(3);
  const std::string_view bits = input.substr(4);

  for (const auto& f : fields) {
    for (int64_t minimum : {0, 1, -7, 1000}) checkNum(f, minimum);
  }

  GridSettings s;
  s.mode = (flags & 1) != 0 ? GridMode::Count : GridMode::Size;
  s.cellW = readNumberField(fields[0], 1);
  s.cellH = readNumberField(fields[1], 1);
  s.cols = readNumberField(fields[2], 1);
  s.rows = readNumberField(fields[3], 1);
  s.offsetX = readNumberField(fields[4]);
  s.offsetY = readNumberField(fields[5]);
  s.spacingX = readNumberField(fields[6]);
  s.spacingY = readNumberField(fields[7]);
  const bool skipEmpty = (flags & 2) != 0;

  const Grid g = computeGrid(width, height, s);
  check(g.cellW >= 1 && g.cellH >= 1 && g.cols >= 0 && g.rows >= 0);
  check(g.usedCols == walkPositions(width, g.offsetX, g.cellW + g.spacingX, g.cols));
  check(g.usedRows == walkPositions(height, g.offsetY, g.cellH + g.spacingY, g.rows));
  if (s.mode == GridMode::Size) {
    // Every column counted fits whole; one more would not.
    const int64_t step = g.cellW + g.spacingX;
    check(g.cols == 0 || g.offsetX + (g.cols - 1) * step + g.cellW <= width);
    check(g.offsetX + g.cols * step + g.cellW > width);
  } else {
    check(g.cols == s.cols && g.rows == s.rows);
  }

  // The pixels: alpha from the bitmap, colour left at zero.
  auto image = makeImage(width, height, true);
  check(image.ok());
  for (int64_t p = 0; p < width * height && !bits.empty(); ++p) {
    const auto b = static_cast<uint8_t>(bits[static_cast<size_t>(p / 8) % bits.size()]);
    if ((b >> (p % 8)) & 1) image->pixels.begin()[p * 4 + 3] = static_cast<uint8_t>(1 + p % 255);
  }

  const Rect region{regionSeed % 16 - 4, (regionSeed >> 4) - 4, width / 2 + regionSeed % 7,
                    height / 2 + regionSeed % 5};
  check(alphaBBox(*image, region) == naiveBBox(*image, region));

  SourceSheet model;
  setImage(model, std::move(*image));
  check(recompute(model, s, skipEmpty).ok());
  check(model.grid.has_value());
  const int64_t n = cellCount(*model.grid);
  check(model.flags.size == n);

  int64_t selected = 0, empty = 0;
  for (int64_t slot = 0; slot < n; ++slot) {
    const Cell c = cellAtSlot(*model.grid, slot);
    check(c.x >= 0 && c.y >= 0 && c.w >= 1 && c.h >= 1);
    check(c.x + c.w <= width && c.y + c.h <= height);
    check(c.index == c.row * g.cols + c.col);
    check(slotOfIndex(*model.grid, c.index) == slot);
    const bool isEmpty = naiveEmpty(model.image, c);
    check(isEmpty == regionIsEmpty(model.image, Rect{c.x, c.y, c.w, c.h}));
    check(((model.flags.begin()[slot] & kCellEmpty) != 0) == isEmpty);
    check(isSelected(model, c.index) == !(skipEmpty && isEmpty));
    selected += !(skipEmpty && isEmpty);
    empty += isEmpty;
  }
  check(selectedCount(model) == selected && emptyCount(model) == empty);

  // An index with no cell changes nothing and reads as unselected.
  const int64_t stray = g.cols * (g.usedRows + 1) + (flags >> 2);
  check(!slotOfIndex(*model.grid, stray).has_value() && !isSelected(model, stray));
  setCell(model, stray, true);
  check(selectedCount(model) == selected);

  invertSelection(model);
  check(selectedCount(model) == n - selected);
  if (n > 0) {
    const Cell last = cellAtSlot(*model.grid, n - 1);
    const bool was = isSelected(model, last.index);
    setCell(model, last.index, !was);
    check(isSelected(model, last.index) == !was);
  }
  selectNone(model);
  check(selectedCount(model) == 0 && emptyCount(model) == empty);
  selectAll(model);
  check(selectedCount(model) == n);

  // Recomputing the same grid again (the buffer is reused) gives the same flags.
  check(recompute(model, s, skipEmpty).ok());
  check(selectedCount(model) == selected && emptyCount(model) == empty);
  return 0;
}
