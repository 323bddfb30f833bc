#include "mirvane/tight_pack.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "mirvane/fields.h"
#include "mirvane/image.h"
#include "mirvane/pack.h"

namespace mirvane {
namespace {

// A slot grown by the padding, or a sheet's inner box: the sheet less its margin, plus one
// padding on the right and bottom. Grown slots that do not overlap inside the inner box keep
// the padding between them and the margin to the sheet's edge.
struct Box {
  int64_t w = 0;
  int64_t h = 0;
};

constexpr int64_t kUnplaced = -1;

// Where a packing put the boxes it placed (inner coordinates), in the order it placed them.
struct Packing {
  struct At {
    int64_t box, x, y;
  };
  std::vector<At> placed;
  int64_t usedW = 0, usedH = 0;  // the right and bottom edges reached, padding included
  int64_t placedArea = 0;        // of the padded slots placed
  int64_t placedCount = 0;
};

enum class Rule {
  bottomLeft,  // on the skyline: the lowest top edge, then the leftmost
  // The same, but the gaps that slots leave shut under them are kept as free rectangles,
  // and a slot that fits one takes the tightest first.
  gapsFirst,
};

// A skyline: the top edge of what is placed, as segments from left to right; with gaps kept,
// also the free rectangles below it.
class Skyline {
 public:
  // Gaps narrower or lower than minGap are not kept: no slot fits them.
  Skyline(int64_t width, int64_t height, bool keepGaps, Box minGap)
      : width_(width), height_(height), keepGaps_(keepGaps), minGap_(minGap) {
    segs_.push_back({0, 0, width});
  }

  struct Spot {
    size_t seg = 0;  // the first segment it covers, or the gap it takes
    bool inGap = false;
    int64_t x = 0, y = 0;
  };

  // The best place for a w x h box, or false when it fits nowhere.
  bool find(int64_t w, int64_t h, Spot& out) const {
    if (w > width_ || h > height_) return false;
    if (keepGaps_ && w <= gapBound_.w && h <= gapBound_.h) {
      int64_t bestLeft = std::numeric_limits<int64_t>::max();
      for (size_t g = 0; g < gaps_.size(); ++g) {
        const Free& f = gaps_[g];
        if (f.w < w || f.h < h) continue;
        const int64_t left = f.w * f.h - w * h;
        if (left < bestLeft) {
          bestLeft = left;
          out = {g, true, f.x, f.y};
        }
      }
      if (bestLeft != std::numeric_limits<int64_t>::max()) return true;
    }
    if (lowest_ + h > height_) return false;
    int64_t bestTop = std::numeric_limits<int64_t>::max();
    const size_t n = segs_.size();
    const Seg* segs = segs_.data();
    for (size_t i = 0; i < n; ++i) {
      const int64_t x = segs[i].x;
      const int64_t right = x + w;
      if (right > width_) break;
      // A start no lower than the best top cannot win: its top is as high or higher.
      if (segs[i].y + h >= bestTop) continue;
      int64_t y = segs[i].y;
      for (size_t j = i + 1; j < n && segs[j].x < right; ++j) y = std::max(y, segs[j].y);
      if (y + h < bestTop && y + h <= height_) {
        bestTop = y + h;
        out = {i, false, x, y};
      }
    }
    return bestTop != std::numeric_limits<int64_t>::max();
  }

  // True when no box of at least least's width and height fits anywhere any more.
  bool closed(Box least) const {
    const bool gapsShut = gaps_.empty() || gapBound_.w < least.w || gapBound_.h < least.h;
    return gapsShut && lowest_ + least.h > height_;
  }

  void place(const Spot& at, int64_t w, int64_t h) {
    if (at.inGap) {
      takeGap(at.seg, w, h);
      return;
    }
    const int64_t right = at.x + w;
    size_t end = at.seg;
    while (end < segs_.size() && segs_[end].x + segs_[end].w <= right) {
      keepGap(segs_[end].x, segs_[end].y, segs_[end].w, at.y - segs_[end].y);
      ++end;
    }
    // segs_[end], if any, starts before right only when it reaches past it: keep its rest.
    if (end < segs_.size() && segs_[end].x < right) {
      keepGap(segs_[end].x, segs_[end].y, right - segs_[end].x, at.y - segs_[end].y);
      segs_[end].w -= right - segs_[end].x;
      segs_[end].x = right;
    }
    segs_.erase(segs_.begin() + static_cast<std::ptrdiff_t>(at.seg),
                segs_.begin() + static_cast<std::ptrdiff_t>(end));
    segs_.insert(segs_.begin() + static_cast<std::ptrdiff_t>(at.seg), {at.x, at.y + h, w});
    // Neighbours at the same height become one segment.
    size_t i = at.seg;
    if (i + 1 < segs_.size() && segs_[i + 1].y == segs_[i].y) {
      segs_[i].w += segs_[i + 1].w;
      segs_.erase(segs_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    if (i > 0 && segs_[i - 1].y == segs_[i].y) {
      segs_[i - 1].w += segs_[i].w;
      segs_.erase(segs_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    lowest_ = segs_[0].y;
    for (const Seg& s : segs_) lowest_ = std::min(lowest_, s.y);
  }

 private:
  struct Seg {
    int64_t x, y, w;
  };
  struct Free {
    int64_t x, y, w, h;
  };

  void keepGap(int64_t x, int64_t y, int64_t w, int64_t h) {
    if (!keepGaps_ || w < minGap_.w || h < minGap_.h) return;
    gaps_.push_back({x, y, w, h});
    gapBound_.w = std::max(gapBound_.w, w);
    gapBound_.h = std::max(gapBound_.h, h);
  }

  // A box at the gap's top-left corner; the rest of the gap is cut in two along the box's
  // longer leftover, so that the larger piece stays whole.
  void takeGap(size_t g, int64_t w, int64_t h) {
    const Free f = gaps_[g];
    gaps_[g] = gaps_.back();
    gaps_.pop_back();
    const int64_t restW = f.w - w, restH = f.h - h;
    if (restW * f.h >= restH * f.w) {
      keepGap(f.x + w, f.y, restW, f.h);
      keepGap(f.x, f.y + h, w, restH);
    } else {
      keepGap(f.x, f.y + h, f.w, restH);
      keepGap(f.x + w, f.y, restW, h);
    }
  }

  int64_t width_, height_;
  bool keepGaps_;
  Box minGap_;
  Box gapBound_;        // no gap is wider or taller (once kept, not lowered)
  int64_t lowest_ = 0;  // the lowest segment's height
  std::vector<Seg> segs_;
  std::vector<Free> gaps_;
};

// The orders in which a packing takes the slots, largest first by some measure.
enum class Order { height, area, maxSide, width, perimeter };
constexpr Order kOrders[] = {Order::height, Order::area, Order::maxSide, Order::width,
                             Order::perimeter};

// One way to pack a bin: an order and a rule.
struct Heuristic {
  Order order;
  Rule rule;
};

// The indices of boxes sorted by order, ties by index.
std::vector<int64_t> sorted(std::span<const Box> boxes, Order order) {
  struct Keyed {
    int64_t first, second, index;
  };
  std::vector<Keyed> keyed(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    const int64_t k = static_cast<int64_t>(i);
    switch (order) {
      case Order::height:
        keyed[i] = {b.h, b.w, k};
        break;
      case Order::area:
        keyed[i] = {b.w * b.h, b.h, k};
        break;
      case Order::maxSide:
        keyed[i] = {std::max(b.w, b.h), std::min(b.w, b.h), k};
        break;
      case Order::width:
        keyed[i] = {b.w, b.h, k};
        break;
      case Order::perimeter:
        keyed[i] = {b.w + b.h, b.h, k};
        break;
    }
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.first != b.first) return a.first > b.first;
    if (a.second != b.second) return a.second > b.second;
    return a.index < b.index;
  });
  std::vector<int64_t> out(boxes.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = keyed[i].index;
  return out;
}

// Packs boxes in order into bin; with all, gives up at the first that does not fit. least: the
// least width and the least height among the boxes.
Packing packInto(std::span<const int64_t> order, std::span<const Box> padded, Box least, Box bin,
                 Rule rule, bool all) {
  Packing p;
  Skyline sky(bin.w, bin.h, rule == Rule::gapsFirst, least);
  int64_t freeArea = bin.w * bin.h;
  // The smallest box that found no place: none at least as wide and tall will.
  Box failed{bin.w + 1, bin.h + 1};
  for (int64_t i : order) {
    const Box& b = padded[static_cast<size_t>(i)];
    Skyline::Spot spot;
    if (b.w * b.h > freeArea || (b.w >= failed.w && b.h >= failed.h) || !sky.find(b.w, b.h, spot)) {
      if (all) return Packing{};
      if (b.w * b.h <= failed.w * failed.h) failed = b;
      if (sky.closed(least)) break;
      continue;
    }
    sky.place(spot, b.w, b.h);
    p.placed.push_back({i, spot.x, spot.y});
    p.usedW = std::max(p.usedW, spot.x + b.w);
    p.usedH = std::max(p.usedH, spot.y + b.h);
    p.placedArea += b.w * b.h;
    freeArea -= b.w * b.h;
    ++p.placedCount;
  }
  return p;
}

int64_t roundSide(int64_t side, bool pot) {
  side = std::max<int64_t>(1, side);
  return pot ? static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(side))) : side;
}

int64_t floorPow2(int64_t n) {
  return static_cast<int64_t>(std::bit_floor(static_cast<uint64_t>(std::max<int64_t>(1, n))));
}

struct Geometry {
  int64_t padding = 0;
  int64_t margin = 0;
  int64_t maxSide = 0;  // the largest side a sheet may have, after rounding
  bool pot = false;
  Box maxInner;  // the inner box of the largest sheet (may be empty)

  // The sheet around an inner box used up to (w, h), padding included.
  TightSheet sheetFor(int64_t usedW, int64_t usedH) const {
    return {roundSide(usedW - padding + 2 * margin, pot),
            roundSide(usedH - padding + 2 * margin, pot)};
  }
};

// A sheet's slots as the search chose them.
struct Chosen {
  Packing packing;
  TightSheet sheet;
};

// How many packings one step may try: a few for the largest sets, many for small ones, so that
// a step costs about as much whatever its size. A function of the input alone.
constexpr int64_t kPlacementBudget = int64_t{1} << 16;
size_t passesFor(size_t n) {
  return static_cast<size_t>(std::clamp<int64_t>(
      kPlacementBudget / static_cast<int64_t>(std::max<size_t>(n, 1)), 10, 120));
}

// Orders other than by height leave a ragged skyline with many gaps, and pack ten times slower;
// they seldom win on large sets, so those try the height order alone.
bool manyOrders(size_t passes) {
  return passes >= 32;
}

// Steps that place fewer boxes than this in all their tries run on the calling thread.
constexpr size_t kSpreadFrom = size_t{1} << 15;

// A packing to try: an order, a rule and an inner box.
struct Try {
  Heuristic h;
  Box bin;
};

class RunPacker {
 public:
  RunPacker(std::span<const Box> padded, const Geometry& g, const ParallelFor& parallel)
      : padded_(padded), g_(g), parallel_(parallel) {}

  // Every sheet for ids (each fits maxInner), filled in turn, the last shrunk. Each sheet's
  // packing is indexed by position in the ids it was given: a sheet lists those it holds.
  struct Placed {
    TightSheet sheet;
    std::vector<int64_t> ids, x, y;
  };
  std::vector<Placed> pack(std::vector<int64_t> ids) {
    // Each order is sorted once for the run; a step keeps the order of the boxes still left.
    run_.assign(ids.begin(), ids.end());
    runOrders_.assign(std::size(kOrders), {});
    localOf_.assign(padded_.size(), kUnplaced);
    std::vector<uint8_t> done(padded_.size(), 0);
    std::vector<Placed> sheets;
    while (!ids.empty()) {
      Step step(ids, padded_);
      for (size_t k = 0; k < ids.size(); ++k) {
        localOf_[static_cast<size_t>(ids[k])] = static_cast<int64_t>(k);
      }
      Chosen c;
      if (!shrunk(step, c)) c = filled(step);
      // The sheet lists its slots in input order.
      std::sort(c.packing.placed.begin(), c.packing.placed.end(),
                [](const Packing::At& a, const Packing::At& b) { return a.box < b.box; });
      Placed placed{c.sheet, {}, {}, {}};
      for (const Packing::At& at : c.packing.placed) {
        const int64_t id = ids[static_cast<size_t>(at.box)];
        placed.ids.push_back(id);
        placed.x.push_back(at.x);
        placed.y.push_back(at.y);
        done[static_cast<size_t>(id)] = 1;
      }
      for (int64_t id : ids) localOf_[static_cast<size_t>(id)] = kUnplaced;
      std::erase_if(ids, [&](int64_t id) { return done[static_cast<size_t>(id)] != 0; });
      for (std::vector<int64_t>& order : runOrders_) {
        std::erase_if(order, [&](int64_t id) { return done[static_cast<size_t>(id)] != 0; });
      }
      sheets.push_back(std::move(placed));
    }
    return sheets;
  }

 private:
  // The boxes one sheet is chosen from, and the orders asked for so far.
  struct Step {
    Step(std::span<const int64_t> ids, std::span<const Box> padded) : boxes(ids.size()) {
      for (size_t k = 0; k < ids.size(); ++k) {
        boxes[k] = padded[static_cast<size_t>(ids[k])];
        area += boxes[k].w * boxes[k].h;
        widest = std::max(widest, boxes[k].w);
        tallest = std::max(tallest, boxes[k].h);
      }
      orders.resize(std::size(kOrders));
      least = {widest, tallest};
      for (const Box& b : boxes) least = {std::min(least.w, b.w), std::min(least.h, b.h)};
    }
    std::vector<Box> boxes;
    std::vector<std::vector<int64_t>> orders;  // indices into boxes
    int64_t area = 0, widest = 0, tallest = 0;
    Box least;  // the least width and the least height
  };

  // The step's boxes in order: the run's sorted list (from which each sheet's boxes are taken
  // out), in the step's indices.
  const std::vector<int64_t>& orderOf(Step& step, Order o) {
    std::vector<int64_t>& order = step.orders[static_cast<size_t>(o)];
    if (!order.empty()) return order;
    std::vector<int64_t>& all = runOrders_[static_cast<size_t>(o)];
    if (all.empty()) {
      std::vector<Box> boxes(run_.size());
      for (size_t k = 0; k < run_.size(); ++k) boxes[k] = padded_[static_cast<size_t>(run_[k])];
      all = sorted(boxes, o);
      for (int64_t& k : all) k = run_[static_cast<size_t>(k)];
    }
    order.reserve(step.boxes.size());
    for (int64_t id : all) {
      const int64_t local = localOf_[static_cast<size_t>(id)];
      if (local != kUnplaced) order.push_back(local);
    }
    return order;
  }

  std::vector<Packing> runAll(Step& step, std::span<const Try> tries, bool all) {
    for (const Try& t : tries) orderOf(step, t.h.order);
    std::vector<Packing> out(tries.size());
    const auto task = [&](int64_t k) {
      const Try& t = tries[static_cast<size_t>(k)];
      out[static_cast<size_t>(k)] = packInto(step.orders[static_cast<size_t>(t.h.order)],
                                             step.boxes, step.least, t.bin, t.h.rule, all);
    };
    // Small steps finish before threads would have started.
    if (step.boxes.size() * tries.size() >= kSpreadFrom) {
      parallel_(static_cast<int64_t>(tries.size()), task);
    } else {
      runInOrder(static_cast<int64_t>(tries.size()), task);
    }
    return out;
  }

  // The smallest sheet among the packings that hold every box, ties to the first; -1: none.
  int64_t smallest(const Step& step, std::span<const Packing> results) const {
    int64_t best = -1, bestArea = 0;
    for (size_t k = 0; k < results.size(); ++k) {
      if (results[k].placedCount != static_cast<int64_t>(step.boxes.size())) continue;
      const TightSheet s = g_.sheetFor(results[k].usedW, results[k].usedH);
      if (best < 0 || s.width * s.height < bestArea) {
        best = static_cast<int64_t>(k);
        bestArea = s.width * s.height;
      }
    }
    return best;
  }

  // Every box on one sheet, as small as the tries make it; false when none holds them all.
  // First the widths with the usual heuristic, then the other orders at the best width.
  bool shrunk(Step& step, Chosen& out) {
    if (step.area > g_.maxInner.w * g_.maxInner.h) return false;
    const size_t passes = passesFor(step.boxes.size());
    const int64_t height = g_.maxInner.h;
    std::vector<int64_t> widths;
    if (g_.pot) {
      for (int64_t side = g_.maxSide; side >= 1; side /= 2) {
        const int64_t inner = side - 2 * g_.margin + g_.padding;
        if (inner < step.widest || inner * height < step.area) break;
        widths.push_back(inner);
      }
    } else {
      const double side = std::sqrt(static_cast<double>(step.area));
      for (double f :
           {1.0, 1.1, 0.9, 1.2, 0.95, 1.05, 0.8, 1.35, 1.5, 0.85, 1.15, 1.25, 0.75, 1.7, 2.0}) {
        const int64_t w = std::clamp(static_cast<int64_t>(side * f), step.widest, g_.maxInner.w);
        if (std::find(widths.begin(), widths.end(), w) == widths.end()) widths.push_back(w);
      }
      // Too few boxes to reach the square: one row may be all there is.
      if (std::find(widths.begin(), widths.end(), g_.maxInner.w) == widths.end()) {
        widths.push_back(g_.maxInner.w);
      }
    }
    const size_t others = manyOrders(passes) ? std::size(kOrders) - 1 : 0;
    const size_t first = std::max<size_t>(1, std::min(widths.size(), passes - others));
    std::vector<Try> tries;
    for (size_t k = 0; k < first; ++k)
      tries.push_back({{Order::height, Rule::gapsFirst}, {widths[k], height}});
    std::vector<Packing> results = runAll(step, tries, true);
    int64_t best = smallest(step, results);
    if (best < 0) return false;

    // The other orders, and the rule without gaps when there is room, at the best width.
    const Box bin = tries[static_cast<size_t>(best)].bin;
    std::vector<Try> more;
    for (size_t o = 1; o <= others; ++o) more.push_back({{kOrders[o], Rule::gapsFirst}, bin});
    if (tries.size() + more.size() + std::size(kOrders) <= passes) {
      for (Order o : kOrders) more.push_back({{o, Rule::bottomLeft}, bin});
    }
    std::vector<Packing> second = runAll(step, more, true);
    const int64_t better = smallest(step, second);
    Packing chosen = std::move(results[static_cast<size_t>(best)]);
    if (better >= 0) {
      const TightSheet a = g_.sheetFor(chosen.usedW, chosen.usedH);
      const Packing& b = second[static_cast<size_t>(better)];
      const TightSheet s = g_.sheetFor(b.usedW, b.usedH);
      if (s.width * s.height < a.width * a.height)
        chosen = std::move(second[static_cast<size_t>(better)]);
    }
    out.sheet = g_.sheetFor(chosen.usedW, chosen.usedH);
    out.packing = std::move(chosen);
    if (g_.pot) halve(step, out);
    return true;
  }

  // With powers of two, a sheet of half the area may still hold every box in another shape
  // or order than the widths found: tries those, and halves again while one holds them.
  void halve(Step& step, Chosen& out) {
    size_t budget = passesFor(step.boxes.size());
    for (;;) {
      const int64_t target = out.sheet.width * out.sheet.height / 2;
      std::vector<Try> tries;
      for (int64_t w = g_.maxSide; w >= 1; w /= 2) {
        const int64_t h = target / w;
        if (h < 1 || h > g_.maxSide) continue;
        const Box bin{w - 2 * g_.margin + g_.padding, h - 2 * g_.margin + g_.padding};
        if (bin.w < step.widest || bin.h < step.tallest || bin.w * bin.h < step.area) continue;
        for (Order o : kOrders) {
          if (manyOrders(budget) || o == Order::height)
            tries.push_back({{o, Rule::gapsFirst}, bin});
        }
      }
      if (tries.empty() || tries.size() > budget) return;
      budget -= tries.size();
      std::vector<Packing> results = runAll(step, tries, true);
      const int64_t best = smallest(step, results);
      if (best < 0) return;
      out.sheet = g_.sheetFor(results[static_cast<size_t>(best)].usedW,
                              results[static_cast<size_t>(best)].usedH);
      out.packing = std::move(results[static_cast<size_t>(best)]);
    }
  }

  // As much as the largest sheet holds, the most area first, then shrunk to what it holds.
  Chosen filled(Step& step) {
    const bool many = manyOrders(passesFor(step.boxes.size()));
    std::vector<Try> tries;
    for (Rule r : {Rule::gapsFirst, Rule::bottomLeft}) {
      for (Order o : kOrders) {
        if (many || o == Order::height) tries.push_back({{o, r}, g_.maxInner});
      }
    }
    std::vector<Packing> results = runAll(step, tries, false);
    size_t best = 0;
    for (size_t k = 1; k < results.size(); ++k) {
      if (results[k].placedArea > results[best].placedArea) best = k;
    }
    Chosen c;
    c.sheet = g_.sheetFor(results[best].usedW, results[best].usedH);
    c.packing = std::move(results[best]);
    return c;
  }

  std::span<const Box> padded_;
  const Geometry& g_;
  const ParallelFor& parallel_;
  std::vector<int64_t> run_;                     // the run's slots
  std::vector<std::vector<int64_t>> runOrders_;  // the run's slots left, sorted, per order
  std::vector<int64_t> localOf_;                 // a slot's index in the current step
};

}  // namespace

Result<TightLayout> packTight(std::span<const TightSlot> slots, const TightSettings& settings,
                              const ParallelFor& parallel) {
  if (static_cast<int64_t>(slots.size()) > kMaxSprites) {
    return Error{ErrorKind::tooLarge, std::to_string(slots.size()) +
                                          " sprites are too many to pack (limit " +
                                          std::to_string(kMaxSprites) + ")"};
  }
  Geometry g;
  g.padding = std::clamp<int64_t>(settings.padding, 0, kFieldMax);
  g.margin = std::clamp<int64_t>(settings.margin, 0, kFieldMax);
  g.pot = settings.pot;
  g.maxSide = std::clamp<int64_t>(settings.maxSize, 1, kMaxImageSide);
  if (g.pot) g.maxSide = floorPow2(g.maxSide);
  // A padding of a whole sheet side already keeps every slot on a row and column of its own;
  // more changes nothing, and this bound keeps the areas summed below within 64 bits.
  g.padding = std::min(g.padding, g.maxSide);
  const int64_t inner = g.maxSide - 2 * g.margin + g.padding;
  g.maxInner = inner > g.padding ? Box{inner, inner} : Box{0, 0};
  const int64_t perSheet = std::max<int64_t>(0, settings.maxPerSheet);

  std::vector<Box> padded(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    const TightSlot& s = slots[i];
    if (s.w < 1 || s.h < 1 || s.w > kMaxImageSide || s.h > kMaxImageSide) {
      return Error{ErrorKind::invalid, "slot " + std::to_string(i) + " has an invalid size"};
    }
    if (s.sprites < 1 || (perSheet > 0 && s.sprites > perSheet)) {
      return Error{ErrorKind::invalid,
                   "slot " + std::to_string(i) + " stands for more sprites than a sheet holds"};
    }
    padded[i] = {s.w + g.padding, s.h + g.padding};
  }

  TightLayout layout;
  layout.places.resize(slots.size());
  RunPacker packer(padded, g, parallel);
  size_t start = 0;
  while (start < slots.size()) {
    // The run: slots in input order while their sprites stay within perSheet.
    size_t end = start;
    int64_t sprites = 0;
    while (end < slots.size() && (perSheet == 0 || sprites + slots[end].sprites <= perSheet)) {
      sprites += slots[end].sprites;
      ++end;
    }
    std::vector<int64_t> fitting, oversized;
    for (size_t i = start; i < end; ++i) {
      const bool fits = padded[i].w <= g.maxInner.w && padded[i].h <= g.maxInner.h;
      (fits ? fitting : oversized).push_back(static_cast<int64_t>(i));
    }
    for (const auto& placed : packer.pack(std::move(fitting))) {
      const int64_t sheet = static_cast<int64_t>(layout.sheets.size());
      layout.sheets.push_back(placed.sheet);
      for (size_t k = 0; k < placed.ids.size(); ++k) {
        layout.places[static_cast<size_t>(placed.ids[k])] = {sheet, placed.x[k] + g.margin,
                                                             placed.y[k] + g.margin};
      }
    }
    for (int64_t i : oversized) {
      const TightSlot& s = slots[static_cast<size_t>(i)];
      const int64_t sheet = static_cast<int64_t>(layout.sheets.size());
      const int64_t w = std::min(s.w + 2 * g.margin, kMaxImageSide + 1);
      const int64_t h = std::min(s.h + 2 * g.margin, kMaxImageSide + 1);
      layout.sheets.push_back({roundSide(w, g.pot), roundSide(h, g.pot), true});
      layout.places[static_cast<size_t>(i)] = {sheet, g.margin, g.margin};
      ++layout.oversized;
    }
    start = end;
  }
  for (const TightSheet& s : layout.sheets) {
    if (!fitsImageLimits(s.width, s.height)) {
      return tooLargeError("packed sheet", s.width, s.height);
    }
  }
  return layout;
}

}  // namespace mirvane
