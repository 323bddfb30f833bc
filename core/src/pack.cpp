#include "mirvane/pack.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mirvane/fields.h"
#include "pack_internal.h"

namespace mirvane {
std::string spriteName(int64_t row, int64_t col) {
  std::string name = "r";
  name += std::to_string(row);
  name += "_c";
  name += std::to_string(col);
  return name;
}

namespace {

// Sums that cannot exceed this are exact and cannot overflow in the steps that follow.
constexpr int64_t kHuge = int64_t{1} << 62;

int64_t addCapped(int64_t a, int64_t b) {
  return std::min(a + b, kHuge);
}

bool insideImage(const RgbaImage& image, const Rect& s) {
  return s.x >= 0 && s.y >= 0 && s.w >= 1 && s.h >= 1 && s.w <= image.width - s.x &&
         s.h <= image.height - s.y;
}

// Frames (name, row, col, source; placed nowhere yet) of the selected cells in ascending index
// order; with trim, each source cut to its alpha box and empty cells left out. The boxes are
// found a batch of cells per task.
std::vector<Frame> spritesOf(const SourceSheet& model, bool trim, const ParallelFor& parallel) {
  std::vector<Frame> frames;
  if (!model.grid || model.image.empty()) return frames;
  frames.reserve(static_cast<size_t>(selectedCount(model)));
  const uint8_t* flags = model.flags.begin();
  forEachCell(*model.grid, [&](int64_t row, int64_t col, const Rect& cell) {
    const uint8_t f = *flags++;
    if (!(f & kCellSelected) || (trim && (f & kCellEmpty))) return;
    frames.push_back(Frame{spriteName(row, col), Rect{}, row, col, cell});
  });
  if (!trim) return frames;
  constexpr int64_t kCellsPerTask = 256;
  const int64_t n = static_cast<int64_t>(frames.size());
  parallel((n + kCellsPerTask - 1) / kCellsPerTask, [&](int64_t task) {
    const int64_t end = std::min(n, (task + 1) * kCellsPerTask);
    for (int64_t i = task * kCellsPerTask; i < end; ++i) {
      Rect& source = frames[static_cast<size_t>(i)].source;
      source = alphaBBox(model.image, source, model.rule).value_or(Rect{});
    }
  });
  std::erase_if(frames, [](const Frame& f) { return f.source.w == 0; });
  return frames;
}

int64_t clampedExtrude(const PackSettings& settings) {
  return std::clamp<int64_t>(settings.extrude, 0, kFieldMax);
}

// A hash of a sprite's size and pixels: four lanes of 8 bytes each, so that the multiplies of
// one row overlap instead of waiting on each other.
uint64_t pixelHash(const RgbaImage& image, const Rect& r) {
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
  const auto mix = [](uint64_t h, uint64_t v) {
    h = (h ^ v) * kMul;
    return h ^ (h >> 29);
  };
  const uint64_t seed = (static_cast<uint64_t>(r.w) << 32 ^ static_cast<uint64_t>(r.h)) * kMul;
  uint64_t lane[4] = {seed, seed + 1, seed + 2, seed + 3};
  const size_t rowBytes = static_cast<size_t>(r.w) * 4;
  for (int64_t y = 0; y < r.h; ++y) {
    const uint8_t* p = image.at(r.x, r.y + y);
    size_t i = 0;
    for (; i + 32 <= rowBytes; i += 32) {
      for (size_t k = 0; k < 4; ++k) {
        uint64_t v;
        std::memcpy(&v, p + i + 8 * k, 8);
        lane[k] = mix(lane[k], v);
      }
    }
    for (size_t k = 0; i + 4 <= rowBytes; i += 4, ++k) {
      uint32_t v;
      std::memcpy(&v, p + i, 4);
      lane[k & 3] = mix(lane[k & 3], v);
    }
  }
  return mix(mix(mix(lane[0], lane[1]), lane[2]), lane[3]);
}

bool samePixels(const RgbaImage& image, const Rect& a, const Rect& b) {
  if (a.w != b.w || a.h != b.h) return false;
  for (int64_t y = 0; y < a.h; ++y) {
    if (std::memcmp(image.at(a.x, a.y + y), image.at(b.x, b.y + y), static_cast<size_t>(a.w) * 4)) {
      return false;
    }
  }
  return true;
}

// For one sheet's frames, hashes[i] their pixel hashes: marks shared every frame whose pixels
// equal an earlier frame's (hash first, then byte for byte) and returns, for each frame, the
// index of the frame whose slot it takes (itself when not shared).
std::vector<size_t> markShared(const RgbaImage& image, std::span<Frame> frames,
                               std::span<const uint64_t> hashes) {
  std::vector<size_t> slotOf(frames.size());
  std::unordered_map<uint64_t, std::vector<size_t>> firsts;
  for (size_t i = 0; i < frames.size(); ++i) {
    slotOf[i] = i;
    std::vector<size_t>& same = firsts[hashes[i]];
    for (size_t j : same) {
      if (samePixels(image, frames[j].source, frames[i].source)) {
        slotOf[i] = j;
        frames[i].shared = true;
        break;
      }
    }
    if (slotOf[i] == i) same.push_back(i);
  }
  return slotOf;
}

struct SheetSize {
  int64_t width = 0;
  int64_t height = 0;
};

// Turns the column widths (or row heights) in lengths into their start positions, in place, and
// returns the whole length: margin, the lengths with padding between them, margin.
int64_t placeAlong(std::vector<int64_t>& lengths, int64_t margin, int64_t padding) {
  int64_t at = margin;
  for (int64_t& v : lengths) {
    const int64_t length = v;
    v = at;
    at = addCapped(addCapped(at, length), padding);
  }
  return addCapped(at - padding, margin);
}

// Places frames (their source sizes set) on one sheet: sets each frame rectangle and returns
// the sheet's size, or fails naming the size and the limit. slotOf (empty: every frame its
// own) names for each frame the frame whose slot it shares; those frames take no slot.
Result<SheetSize> placeFrames(std::span<Frame> frames, const PackSettings& settings,
                              std::span<const size_t> slotOf = {}) {
  if (frames.empty()) return Error{ErrorKind::invalid, "no sprites to pack"};
  std::vector<Frame*> owners;  // the frames that take a slot, in order
  owners.reserve(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    if (slotOf.empty() || slotOf[i] == i) owners.push_back(&frames[i]);
  }
  const int64_t n = static_cast<int64_t>(owners.size());
  const int64_t padding = std::clamp<int64_t>(settings.padding, 0, kFieldMax);
  const int64_t margin = std::clamp<int64_t>(settings.margin, 0, kFieldMax);
  const int64_t border = 2 * clampedExtrude(settings);
  const int64_t cols = std::min(std::clamp<int64_t>(settings.outCols, 1, kFieldMax), n);
  const int64_t rows = (n + cols - 1) / cols;

  std::vector<int64_t> colX(static_cast<size_t>(cols), 0);  // widths first, then positions
  std::vector<int64_t> rowY(static_cast<size_t>(rows), 0);  // heights first, then positions
  for (int64_t i = 0; i < n; ++i) {
    const Rect& s = owners[static_cast<size_t>(i)]->source;
    if (s.w < 1 || s.h < 1 || s.w > kMaxImageSide || s.h > kMaxImageSide) {
      return Error{ErrorKind::invalid,
                   "sprite " + owners[static_cast<size_t>(i)]->name + " has an invalid size"};
    }
    int64_t& w = colX[static_cast<size_t>(i % cols)];
    int64_t& h = rowY[static_cast<size_t>(i / cols)];
    w = std::max(w, s.w + border);
    h = std::max(h, s.h + border);
  }
  // Positions and the total size saturate at kHuge; anything that large fails below anyway.
  int64_t width = placeAlong(colX, margin, padding);
  int64_t height = placeAlong(rowY, margin, padding);

  if (settings.pot) {
    width = static_cast<int64_t>(std::min<uint64_t>(nextPow2(width), kHuge));
    height = static_cast<int64_t>(std::min<uint64_t>(nextPow2(height), kHuge));
  }
  width = std::max<int64_t>(1, width);
  height = std::max<int64_t>(1, height);
  if (!fitsImageLimits(width, height)) return tooLargeError("packed sheet", width, height);
  for (int64_t i = 0; i < n; ++i) {
    Frame& f = *owners[static_cast<size_t>(i)];
    f.frame = Rect{colX[static_cast<size_t>(i % cols)] + border / 2,
                   rowY[static_cast<size_t>(i / cols)] + border / 2, f.source.w, f.source.h};
  }
  if (!slotOf.empty()) {
    for (size_t i = 0; i < frames.size(); ++i) frames[i].frame = frames[slotOf[i]].frame;
  }
  return SheetSize{width, height};
}

Error tooManyBytes() {
  return Error{ErrorKind::tooLarge, "packed sheets need more than " +
                                        std::to_string(kMaxPackBytes / (1024 * 1024)) +
                                        " MiB of RGBA in all"};
}

// The tight layout of all (the selection's frames in cell order; hashes their pixel hashes with
// merging): cut in runs of per as the grid layout cuts its sheets, each slot owner a slot, each
// merged duplicate a sprite of its owner's slot. Frames stay in cell order on their sheets.
Result<std::vector<SheetLayout>> tightLayouts(const SourceSheet& model, std::vector<Frame> all,
                                              std::span<const uint64_t> hashes, size_t per,
                                              const PackSettings& settings,
                                              const ParallelFor& parallel) {
  const int64_t extrude = clampedExtrude(settings);
  std::vector<TightSlot> slots;
  std::vector<size_t> frameSlot(all.size());
  for (size_t start = 0; start < all.size(); start += per) {
    const std::span<Frame> chunk = std::span(all).subspan(start, std::min(per, all.size() - start));
    std::vector<size_t> slotOf;
    if (settings.mergeDuplicates)
      slotOf = markShared(model.image, chunk, hashes.subspan(start, chunk.size()));
    for (size_t i = 0; i < chunk.size(); ++i) {
      const Rect& s = chunk[i].source;
      if (!slotOf.empty() && slotOf[i] != i) {
        const size_t owner = frameSlot[start + slotOf[i]];
        frameSlot[start + i] = owner;
        ++slots[owner].sprites;
        continue;
      }
      if (s.w < 1 || s.h < 1 || s.w > kMaxImageSide || s.h > kMaxImageSide) {
        return Error{ErrorKind::invalid, "sprite " + chunk[i].name + " has an invalid size"};
      }
      frameSlot[start + i] = slots.size();
      slots.push_back(TightSlot{addCapped(s.w, 2 * extrude), addCapped(s.h, 2 * extrude), 1});
    }
  }
  for (const TightSlot& slot : slots) {
    if (slot.w > kMaxImageSide || slot.h > kMaxImageSide) {
      return tooLargeError("packed sheet", slot.w, slot.h);
    }
  }
  // The packer holds padding, margin and the sheet limit to their ranges itself.
  const TightSettings tight{settings.padding, settings.margin, settings.maxSize, settings.pot,
                            settings.maxPerSheet > 0 ? static_cast<int64_t>(per) : 0};
  auto packed = packTight(slots, tight, parallel);
  if (!packed) return packed.asError();

  std::vector<SheetLayout> layouts;
  layouts.reserve(packed->sheets.size());
  int64_t total = 0;
  for (const TightSheet& sheet : packed->sheets) {
    total += sheet.width * sheet.height * 4;
    if (total > kMaxPackBytes) return tooManyBytes();
    layouts.push_back(
        SheetLayout{sheet.width, sheet.height, {}, extrude, model.rule, sheet.oversized});
  }
  for (size_t i = 0; i < all.size(); ++i) {
    const TightPlace& p = packed->places[frameSlot[i]];
    Frame& f = all[i];
    f.frame = Rect{p.x + extrude, p.y + extrude, f.source.w, f.source.h};
    layouts[static_cast<size_t>(p.sheet)].frames.push_back(std::move(f));
  }
  return layouts;
}

// Paints the sheet a band of rows per task. Bands hold whole rows, so tasks write apart.
Result<Sheet> paintSheet(const RgbaImage& source, SheetLayout layout, const ParallelFor& parallel) {
  auto canvas = makeImage(layout.width, layout.height, false);
  if (!canvas) return canvas.asError();
  constexpr int64_t kBandBytes = int64_t{4} << 20;
  const int64_t bandRows = std::max<int64_t>(1, kBandBytes / canvas->stride());
  parallel((layout.height + bandRows - 1) / bandRows, [&](int64_t band) {
    const int64_t y = band * bandRows;
    const Rect window{0, y, layout.width, std::min(bandRows, layout.height - y)};
    paintWindow(source, layout, window, canvas->row(y));
  });
  return Sheet{std::move(layout), std::move(*canvas)};
}

// Copies the part of frame f, grown by extrude on every side, inside window from source into
// out (window.w * 4 bytes a row). The border takes the nearest of the sprite's own pixels.
void paintFrame(const RgbaImage& source, const Frame& f, int64_t extrude,
                const Visibility& background, const Rect& window, uint8_t* out) {
  const size_t rowBytes = static_cast<size_t>(window.w) * 4;
  const int64_t x0 = std::max(f.frame.x - extrude, window.x);
  const int64_t x1 = std::min(f.frame.x + f.frame.w + extrude, window.x + window.w);
  const int64_t y0 = std::max(f.frame.y - extrude, window.y);
  const int64_t y1 = std::min(f.frame.y + f.frame.h + extrude, window.y + window.h);
  if (x0 >= x1 || y0 >= y1) return;
  // Columns [x0, inner0) repeat the sprite's left pixel, [inner1, x1) its right one.
  const int64_t inner0 = std::clamp(f.frame.x, x0, x1);
  const int64_t inner1 = std::clamp(f.frame.x + f.frame.w, inner0, x1);
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t sy = f.source.y + std::clamp<int64_t>(y - f.frame.y, 0, f.frame.h - 1);
    uint8_t* to = out + static_cast<size_t>(y - window.y) * rowBytes;
    const uint8_t* left = source.at(f.source.x, sy);
    const uint8_t* right = source.at(f.source.x + f.source.w - 1, sy);
    for (int64_t x = x0; x < inner0; ++x) {
      std::memcpy(to + static_cast<size_t>(x - window.x) * 4, left, 4);
    }
    if (inner0 < inner1) {
      std::memcpy(to + static_cast<size_t>(inner0 - window.x) * 4,
                  source.at(f.source.x + (inner0 - f.frame.x), sy),
                  static_cast<size_t>(inner1 - inner0) * 4);
    }
    for (int64_t x = inner1; x < x1; ++x) {
      std::memcpy(to + static_cast<size_t>(x - window.x) * 4, right, 4);
    }
    if (!background.keyed) continue;
    for (int64_t x = x0; x < x1; ++x) {
      uint8_t* dst = to + static_cast<size_t>(x - window.x) * 4;
      if (isBackground(background, dst)) dst[3] = 0;
    }
  }
}

}  // namespace

std::vector<Frame> selectedSprites(const SourceSheet& model, bool trim) {
  return spritesOf(model, trim, runInOrder);
}

uint64_t nextPow2(int64_t n) {
  if (n <= 1) return 1;
  return std::bit_ceil(static_cast<uint64_t>(n));
}

Result<SheetLayout> layoutSheet(std::span<const Frame> sprites, const PackSettings& settings) {
  std::vector<Frame> frames(sprites.begin(), sprites.end());
  auto size = placeFrames(frames, settings);
  if (!size) return size.asError();
  return SheetLayout{size->width, size->height, std::move(frames), clampedExtrude(settings),
                     Visibility{}};
}

Result<Sheet> packSheet(const RgbaImage& source, std::span<const Frame> sprites,
                        const PackSettings& settings) {
  for (const Frame& s : sprites) {
    if (!insideImage(source, s.source)) {
      return Error{ErrorKind::invalid, "sprite " + s.name + " lies outside the source image"};
    }
  }
  auto layout = layoutSheet(sprites, settings);
  if (!layout) return layout.asError();
  return paintSheet(source, std::move(*layout), runInOrder);
}

Result<std::vector<SheetLayout>> layoutSheets(const SourceSheet& model,
                                              const PackSettings& settings,
                                              const ParallelFor& parallel) {
  using R = Result<std::vector<SheetLayout>>;
  if (model.grid) {
    const int64_t count = selectedCount(model);
    if (count > kMaxSprites) {
      return Error{ErrorKind::tooLarge, std::to_string(count) +
                                            " sprites are too many to pack (limit " +
                                            std::to_string(kMaxSprites) + ")"};
    }
  }
  // The frames are made once, straight from the selection, and handed on to the layouts.
  std::vector<Frame> all = spritesOf(model, settings.trim, parallel);
  std::vector<SheetLayout> layouts;
  if (all.empty()) return R::success(std::move(layouts));

  const size_t per = settings.maxPerSheet > 0
                         ? static_cast<size_t>(std::min<int64_t>(settings.maxPerSheet,
                                                                 static_cast<int64_t>(all.size())))
                         : all.size();

  // With merging, each sprite's pixel hash, a batch of sprites per task.
  std::vector<uint64_t> hashes;
  if (settings.mergeDuplicates) {
    hashes.resize(all.size());
    constexpr size_t kSpritesPerTask = 256;
    parallel(static_cast<int64_t>((all.size() + kSpritesPerTask - 1) / kSpritesPerTask),
             [&](int64_t task) {
               const size_t begin = static_cast<size_t>(task) * kSpritesPerTask;
               const size_t end = std::min(all.size(), begin + kSpritesPerTask);
               for (size_t i = begin; i < end; ++i)
                 hashes[i] = pixelHash(model.image, all[i].source);
             });
  }

  if (settings.layout == PackLayout::Tight) {
    return tightLayouts(model, std::move(all), hashes, per, settings, parallel);
  }

  std::vector<SheetSize> sizes;
  int64_t total = 0;
  for (size_t start = 0; start < all.size(); start += per) {
    const std::span<Frame> chunk = std::span(all).subspan(start, std::min(per, all.size() - start));
    std::vector<size_t> slotOf;
    if (settings.mergeDuplicates) {
      slotOf = markShared(model.image, chunk, std::span(hashes).subspan(start, chunk.size()));
    }
    auto size = placeFrames(chunk, settings, slotOf);
    if (!size) return size.asError();
    sizes.push_back(*size);
    total += size->width * size->height * 4;
    if (total > kMaxPackBytes) return tooManyBytes();
  }

  layouts.reserve(sizes.size());
  for (size_t k = 0; k < sizes.size(); ++k) {
    SheetLayout layout{sizes[k].width, sizes[k].height, {}, clampedExtrude(settings), model.rule};
    if (sizes.size() == 1) {
      layout.frames = std::move(all);
    } else {
      auto first = all.begin() + static_cast<std::ptrdiff_t>(k * per);
      auto last = k + 1 == sizes.size() ? all.end() : first + static_cast<std::ptrdiff_t>(per);
      layout.frames.assign(std::make_move_iterator(first), std::make_move_iterator(last));
    }
    layouts.push_back(std::move(layout));
  }
  return R::success(std::move(layouts));
}

int64_t SheetLayout::sharedCount() const {
  return std::count_if(frames.begin(), frames.end(), [](const Frame& f) { return f.shared; });
}

void paintWindow(const RgbaImage& source, const SheetLayout& layout, const Rect& window,
                 uint8_t* out) {
  std::memset(out, 0, static_cast<size_t>(window.w) * 4 * static_cast<size_t>(window.h));
  for (const Frame& f : layout.frames) {
    if (!f.shared) paintFrame(source, f, layout.extrude, layout.background, window, out);
  }
}

RowSource sheetRows(const RgbaImage& source, const SheetLayout& layout) {
  // The frames by their top edge, and the tallest: those a band of rows can meet are one run.
  struct ByTop {
    std::vector<int64_t> tops;
    std::vector<const Frame*> frames;
    int64_t tallest = 0;
  };
  auto index = std::make_shared<ByTop>();
  for (const Frame& f : layout.frames) {
    if (!f.shared) index->frames.push_back(&f);
  }
  std::stable_sort(index->frames.begin(), index->frames.end(),
                   [](const Frame* a, const Frame* b) { return a->frame.y < b->frame.y; });
  for (const Frame* f : index->frames) {
    index->tops.push_back(f->frame.y - layout.extrude);
    index->tallest = std::max(index->tallest, f->frame.h + 2 * layout.extrude);
  }
  return {layout.width, layout.height,
          [&source, width = layout.width, extrude = layout.extrude, background = layout.background,
           index](int64_t y, int64_t count, uint8_t* out) {
            const Rect window{0, y, width, count};
            std::memset(out, 0, static_cast<size_t>(width) * 4 * static_cast<size_t>(count));
            const auto& tops = index->tops;
            const auto first = std::upper_bound(tops.begin(), tops.end(), y - index->tallest);
            const auto last = std::lower_bound(first, tops.end(), y + count);
            for (auto it = first; it != last; ++it) {
              paintFrame(source, *index->frames[static_cast<size_t>(it - tops.begin())], extrude,
                         background, window, out);
            }
            return static_cast<const uint8_t*>(out);
          }};
}

Result<std::vector<Sheet>> buildSheets(const SourceSheet& model, const PackSettings& settings,
                                       const ParallelFor& parallel) {
  // Every layout first: a sheet that cannot be made fails the pack before any pixels exist.
  auto layouts = layoutSheets(model, settings, parallel);
  if (!layouts) return layouts.asError();
  std::vector<Sheet> sheets;
  sheets.reserve(layouts->size());
  for (SheetLayout& layout : *layouts) {
    auto sheet = paintSheet(model.image, std::move(layout), parallel);
    if (!sheet) return sheet.asError();
    sheets.push_back(std::move(*sheet));
  }
  return sheets;
}

}  // namespace mirvane
