#include "mirvane/pack.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mirvane/fields.h"

namespace mirvane {
namespace {

std::string spriteName(int64_t row, int64_t col) {
  std::string name = "r";
  name += std::to_string(row);
  name += "_c";
  name += std::to_string(col);
  return name;
}

std::string tooLarge(int64_t width, int64_t height) {
  return "packed sheet of " + std::to_string(width) + " × " + std::to_string(height) +
         " pixels is too large (limit " + std::to_string(kMaxImageSide) + " pixels a side and " +
         std::to_string(kMaxImageBytes / (1024 * 1024)) + " MiB of RGBA)";
}

// Sums that cannot exceed this are exact and cannot overflow in the steps that follow.
constexpr int64_t kHuge = int64_t{1} << 62;

int64_t addCapped(int64_t a, int64_t b) {
  return std::min(a + b, kHuge);
}

bool insideImage(const RgbaImage& image, const Sprite& s) {
  return s.sx >= 0 && s.sy >= 0 && s.sw >= 1 && s.sh >= 1 && s.sw <= image.width - s.sx &&
         s.sh <= image.height - s.sy;
}

void copySprites(const RgbaImage& source, std::span<const Sprite> sprites,
                 const std::vector<Frame>& frames, RgbaImage& canvas) {
  for (size_t i = 0; i < sprites.size(); ++i) {
    const Sprite& s = sprites[i];
    const Rect& d = frames[i].frame;
    const size_t bytes = static_cast<size_t>(s.sw) * 4;
    for (int64_t y = 0; y < s.sh; ++y) {
      std::memcpy(canvas.row(d.y + y) + d.x * 4, source.at(s.sx, s.sy + y), bytes);
    }
  }
}

Result<SheetLayout> layoutFrames(std::span<const Sprite> sprites, const PackSettings& settings,
                                 bool copyNames);

}  // namespace

std::vector<Sprite> selectedSprites(const SheetModel& model, bool trim) {
  std::vector<Sprite> sprites;
  if (!model.grid || model.image.empty()) return sprites;
  const Grid& grid = *model.grid;
  sprites.reserve(static_cast<size_t>(selectedCount(model)));
  const uint8_t* flags = model.flags.begin();
  for (int64_t row = 0; row < grid.usedRows; ++row) {
    const int64_t y = grid.offsetY + row * (grid.cellH + grid.spacingY);
    const int64_t h = std::min(grid.cellH, grid.imgH - y);
    for (int64_t col = 0; col < grid.usedCols; ++col) {
      const uint8_t f = *flags++;
      if (!(f & kCellSelected) || (trim && (f & kCellEmpty))) continue;
      const int64_t x = grid.offsetX + col * (grid.cellW + grid.spacingX);
      Rect r{x, y, std::min(grid.cellW, grid.imgW - x), h};
      if (trim) {
        auto box = alphaBBox(model.image, r);
        if (!box) continue;
        r = *box;
      }
      sprites.push_back(Sprite{spriteName(row, col), row, col, r.x, r.y, r.w, r.h});
    }
  }
  return sprites;
}

uint64_t nextPow2(int64_t n) {
  if (n <= 1) return 1;
  return std::bit_ceil(static_cast<uint64_t>(n));
}

namespace {

// Frames get their names only when copyNames; buildSheets moves them in from its own list.
Result<SheetLayout> layoutFrames(std::span<const Sprite> sprites, const PackSettings& settings,
                                 bool copyNames) {
  if (sprites.empty()) return Result<SheetLayout>::failure("no sprites to pack");
  const int64_t n = static_cast<int64_t>(sprites.size());
  const int64_t padding = std::clamp<int64_t>(settings.padding, 0, kFieldMax);
  const int64_t margin = std::clamp<int64_t>(settings.margin, 0, kFieldMax);
  const int64_t cols = std::min(std::clamp<int64_t>(settings.outCols, 1, kFieldMax), n);
  const int64_t rows = (n + cols - 1) / cols;

  std::vector<int64_t> colX(static_cast<size_t>(cols), 0);  // widths first, then positions
  std::vector<int64_t> rowY(static_cast<size_t>(rows), 0);  // heights first, then positions
  for (int64_t i = 0; i < n; ++i) {
    const Sprite& s = sprites[static_cast<size_t>(i)];
    if (s.sw < 1 || s.sh < 1 || s.sw > kMaxImageSide || s.sh > kMaxImageSide) {
      return Result<SheetLayout>::failure("sprite " + s.name + " has an invalid size");
    }
    int64_t& w = colX[static_cast<size_t>(i % cols)];
    int64_t& h = rowY[static_cast<size_t>(i / cols)];
    w = std::max(w, s.sw);
    h = std::max(h, s.sh);
  }
  // Positions and the total size saturate at kHuge; anything that large fails below anyway.
  int64_t width = margin;
  for (int64_t& x : colX) {
    const int64_t w = x;
    x = width;
    width = addCapped(addCapped(width, w), padding);
  }
  width = addCapped(width - padding, margin);
  int64_t height = margin;
  for (int64_t& y : rowY) {
    const int64_t h = y;
    y = height;
    height = addCapped(addCapped(height, h), padding);
  }
  height = addCapped(height - padding, margin);

  if (settings.pot) {
    width = static_cast<int64_t>(std::min<uint64_t>(nextPow2(width), kHuge));
    height = static_cast<int64_t>(std::min<uint64_t>(nextPow2(height), kHuge));
  }
  width = std::max<int64_t>(1, width);
  height = std::max<int64_t>(1, height);
  if (width > kMaxImageSide || height > kMaxImageSide || width * height * 4 > kMaxImageBytes) {
    return Result<SheetLayout>::failure(tooLarge(width, height));
  }

  SheetLayout layout;
  layout.width = width;
  layout.height = height;
  layout.frames.reserve(sprites.size());
  for (int64_t i = 0; i < n; ++i) {
    const Sprite& s = sprites[static_cast<size_t>(i)];
    Frame f;
    if (copyNames) f.name = s.name;
    f.frame =
        Rect{colX[static_cast<size_t>(i % cols)], rowY[static_cast<size_t>(i / cols)], s.sw, s.sh};
    f.row = s.row;
    f.col = s.col;
    f.source = Rect{s.sx, s.sy, s.sw, s.sh};
    layout.frames.push_back(std::move(f));
  }
  return Result<SheetLayout>::success(std::move(layout));
}

}  // namespace

Result<SheetLayout> layoutSheet(std::span<const Sprite> sprites, const PackSettings& settings) {
  return layoutFrames(sprites, settings, true);
}

Result<Sheet> packSheet(const RgbaImage& source, std::span<const Sprite> sprites,
                        const PackSettings& settings) {
  for (const Sprite& s : sprites) {
    if (!insideImage(source, s)) {
      return Result<Sheet>::failure("sprite " + s.name + " lies outside the source image");
    }
  }
  auto layout = layoutSheet(sprites, settings);
  if (!layout) return Result<Sheet>::failure(layout.error);
  auto canvas = makeImage(layout->width, layout->height, true);
  if (!canvas) return Result<Sheet>::failure(canvas.error);
  copySprites(source, sprites, layout->frames, *canvas);
  Sheet sheet;
  sheet.width = layout->width;
  sheet.height = layout->height;
  sheet.frames = std::move(layout->frames);
  sheet.canvas = std::move(*canvas);
  return Result<Sheet>::success(std::move(sheet));
}

Result<std::vector<Sheet>> buildSheets(const SheetModel& model, const PackSettings& settings) {
  using R = Result<std::vector<Sheet>>;
  std::vector<Sprite> sprites = selectedSprites(model, settings.trim);
  std::vector<Sheet> sheets;
  if (sprites.empty()) return R::success(std::move(sheets));

  const size_t per = settings.maxPerSheet > 0
                         ? static_cast<size_t>(std::min<int64_t>(
                               settings.maxPerSheet, static_cast<int64_t>(sprites.size())))
                         : sprites.size();
  std::span<const Sprite> all(sprites);

  // Every layout first: a sheet that cannot be made fails the pack before any pixels exist.
  std::vector<SheetLayout> layouts;
  for (size_t start = 0; start < sprites.size(); start += per) {
    auto layout =
        layoutFrames(all.subspan(start, std::min(per, sprites.size() - start)), settings, false);
    if (!layout) return R::failure(layout.error);
    layouts.push_back(std::move(*layout));
  }

  sheets.reserve(layouts.size());
  size_t start = 0;
  for (SheetLayout& layout : layouts) {
    const size_t first = start;
    auto chunk = all.subspan(first, layout.frames.size());
    start += chunk.size();
    auto canvas = makeImage(layout.width, layout.height, true);
    if (!canvas) return R::failure(canvas.error);
    copySprites(model.image, chunk, layout.frames, *canvas);
    for (size_t i = 0; i < chunk.size(); ++i) {
      layout.frames[i].name = std::move(sprites[first + i].name);
    }
    Sheet sheet;
    sheet.width = layout.width;
    sheet.height = layout.height;
    sheet.frames = std::move(layout.frames);
    sheet.canvas = std::move(*canvas);
    sheets.push_back(std::move(sheet));
  }
  return R::success(std::move(sheets));
}

}  // namespace mirvane
