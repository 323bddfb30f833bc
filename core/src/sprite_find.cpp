#include "mirvane/sprite_find.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace mirvane {
namespace {

// A row's stretch of visible pixels [x0, x1). Sides are below 2^31.
struct Run {
  int32_t x0;
  int32_t x1;
};

// A box [x0, x1) × [y0, y1).
struct Box {
  int64_t x0, y0, x1, y1;
};

// A vector index from a count that is known to fit (wasm32's size_t is 32-bit).
size_t u(int64_t i) {
  return static_cast<size_t>(i);
}

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The largest alpha among the n pixels at p, as an upper bound: the OR of their alpha bytes.
uint8_t alphaBound(const uint8_t* p, int64_t n) {
  uint64_t acc = 0;
  int64_t i = 0;
  for (; i + 2 <= n; i += 2) acc |= load64(p + 4 * i);
  if (i < n) acc |= uint64_t{p[4 * i + 3]} << 24;
  acc &= 0xFF000000FF000000ull;
  return static_cast<uint8_t>((acc >> 24) | (acc >> 56));
}

// Appends the runs of visible pixels in one row. The row is read 64 pixels at a time: a stretch
// whose alpha bound is within the threshold is skipped whole; the others are read pixel by pixel
// into a bit mask whose edges give the runs.
void rowRuns(const uint8_t* row, int64_t width, const Visibility& rule, std::vector<Run>& out) {
  int64_t open = -1;  // start of the run still open, or -1
  const bool plain = isPlainAlpha(rule);
  const uint8_t threshold = static_cast<uint8_t>(rule.alphaThreshold);
  for (int64_t base = 0; base < width; base += 64) {
    const int64_t n = std::min<int64_t>(64, width - base);
    const uint8_t* p = row + 4 * base;
    uint64_t bits = 0;
    if (alphaBound(p, n) > threshold) {
      if (plain) {
        for (int64_t i = 0; i < n; ++i) bits |= uint64_t{p[4 * i + 3] != 0} << i;
      } else {
        for (int64_t i = 0; i < n; ++i) bits |= uint64_t{isVisible(rule, p + 4 * i)} << i;
      }
    }
    // Walk the edges: where the mask turns on a run opens, where it turns off the run closes.
    // Bits at n and above are clear, so a run closes by the row's end in its last word.
    int64_t at = 0;
    for (;;) {
      if (open < 0) {
        const uint64_t on = bits >> at;
        if (on == 0) break;
        at += std::countr_zero(on);
        open = base + at;
      }
      const uint64_t off = ~bits >> at;
      if (off == 0) break;  // still open at the word's end
      at += std::countr_zero(off);
      out.push_back({static_cast<int32_t>(open), static_cast<int32_t>(base + at)});
      open = -1;
    }
  }
  if (open >= 0) out.push_back({static_cast<int32_t>(open), static_cast<int32_t>(width)});
}

// Union-find over run numbers; the smaller number becomes the root, so roots do not depend on
// the order of the unions.
struct Sets {
  std::vector<int32_t> parent;
  explicit Sets(int64_t n) : parent(static_cast<size_t>(n)) {
    std::iota(parent.begin(), parent.end(), 0);
  }
  int32_t find(int32_t a) {
    while (parent[a] != a) {
      parent[a] = parent[parent[a]];
      a = parent[a];
    }
    return a;
  }
  bool join(int32_t a, int32_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return false;
    if (a > b) std::swap(a, b);
    parent[b] = a;
    return true;
  }
};

bool intersects(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
  return a0 < b1 && b0 < a1;
}

// Joins the runs of a row with those of the row dy below (1 <= dy <= gap + 1): a pixel of one
// lies straight above or diagonally above a pixel of the other when the lower run meets the
// upper one, or the upper one shifted dy to either side.
void linkRows(const Run* up, int64_t nUp, int32_t upFirst, const Run* down, int64_t nDown,
              int32_t downFirst, int64_t dy, Sets& sets) {
  int64_t j = 0;
  for (int64_t i = 0; i < nUp; ++i) {
    const int64_t a = up[i].x0, b = up[i].x1;
    while (j < nDown && down[j].x1 <= a - dy) ++j;
    for (int64_t k = j; k < nDown && down[k].x0 < b + dy; ++k) {
      const int64_t c = down[k].x0, d = down[k].x1;
      if (intersects(a, b, c, d) || intersects(a - dy, b - dy, c, d) ||
          intersects(a + dy, b + dy, c, d)) {
        sets.join(upFirst + static_cast<int32_t>(i), downFirst + static_cast<int32_t>(k));
      }
    }
  }
}

// Pairs of rows cost gap + 1 passes over each row's runs; for larger gaps one pass over the
// visible pixels (linkAlongLines) is the cheaper.
constexpr int64_t kRowPairsUpTo = 32;

// The same links for any gap, a pixel at a time: each visible pixel is joined to the nearest
// visible pixel above it in its column and on each of its diagonals, when that lies within
// gap + 1 rows. A farther one on the same line is then reached through the nearer.
void linkAlongLines(const std::vector<Run>& runs, const std::vector<int64_t>& rowEnd, int64_t width,
                    int64_t gap, Sets& sets) {
  const int64_t height = static_cast<int64_t>(rowEnd.size());
  struct Seen {
    int64_t y = INT64_MIN / 2;  // the last row with a visible pixel on the line
    int32_t run = 0;
  };
  std::vector<Seen> column(u(width)), down(u(width + height)), up(u(width + height));
  int64_t i = 0;
  for (int64_t y = 0; y < height; ++y) {
    for (; i < rowEnd[u(y)]; ++i) {
      const int32_t run = static_cast<int32_t>(i);
      for (int64_t x = runs[u(i)].x0; x < runs[u(i)].x1; ++x) {
        // Lines through (x, y): its column, the diagonal x - y and the anti-diagonal x + y.
        for (Seen* line : {&column[u(x)], &down[u(x - y + height)], &up[u(x + y)]}) {
          if (y - line->y <= gap + 1) sets.join(line->run, run);
          *line = {y, run};
        }
      }
    }
  }
}

// True when box b lies wholly inside box a.
bool holdsBox(const Box& a, const Box& b) {
  return a.x0 <= b.x0 && a.y0 <= b.y0 && b.x1 <= a.x1 && b.y1 <= a.y1;
}

bool overlaps(const Box& a, const Box& b) {
  return intersects(a.x0, a.x1, b.x0, b.x1) && intersects(a.y0, a.y1, b.y0, b.y1);
}

// One sprite's run with its row, as the joining of sprites reads them.
struct RunAt {
  int64_t y;
  int32_t x0, x1;
};

// True when the box holds a pixel of one of the n runs (ascending by row).
bool holdsAny(const Box& box, const RunAt* runs, int64_t n) {
  const RunAt* end = runs + n;
  const RunAt* r =
      std::lower_bound(runs, end, box.y0, [](const RunAt& a, int64_t y) { return a.y < y; });
  for (; r != end && r->y < box.y1; ++r) {
    if (intersects(box.x0, box.x1, r->x0, r->x1)) return true;
  }
  return false;
}

// Joins two sprites when each one's box holds visible pixels of the other, until no such pair is
// left: each round sweeps the boxes by left edge, joins every such pair it meets, and replaces
// each group by its union. Joins only grow boxes and the sprites' pixels, so a pair once
// joinable stays so and the result does not depend on the order. boxOfRun (each run's box) is
// kept up to date.
std::vector<Box> joinInterlocked(std::vector<Box> boxes, const std::vector<Run>& runs,
                                 const std::vector<int64_t>& rowOfRun,
                                 std::vector<int32_t>& boxOfRun) {
  std::vector<int64_t> first;  // the runs of box b: byBox[first[b] .. first[b + 1])
  std::vector<RunAt> byBox;
  for (;;) {
    const int64_t n = static_cast<int64_t>(boxes.size());
    // The runs grouped by box, made when the first overlap of a round is met: most sheets have
    // none.
    first.clear();
    const auto group = [&] {
      if (!first.empty()) return;
      first.assign(u(n + 1), 0);
      for (int32_t b : boxOfRun) ++first[u(b) + 1];
      for (int64_t b = 0; b < n; ++b) first[u(b + 1)] += first[u(b)];
      byBox.resize(runs.size());
      std::vector<int64_t> at(first.begin(), first.end() - 1);
      for (size_t i = 0; i < runs.size(); ++i) {  // runs ascend by row, so each group does
        byBox[u(at[u(boxOfRun[i])]++)] = {rowOfRun[i], runs[i].x0, runs[i].x1};
      }
    };
    const auto holdsPixels = [&](int32_t a, int32_t b) {
      return holdsAny(boxes[u(a)], byBox.data() + first[u(b)], first[u(b) + 1] - first[u(b)]);
    };
    std::vector<int32_t> order(u(n));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return boxes[u(a)].x0 != boxes[u(b)].x0 ? boxes[u(a)].x0 < boxes[u(b)].x0 : a < b;
    });
    Sets sets(n);
    bool joined = false;
    std::vector<int32_t> active;
    for (int32_t i : order) {
      const Box& box = boxes[u(i)];
      std::erase_if(active, [&](int32_t k) { return boxes[u(k)].x1 <= box.x0; });
      for (int32_t k : active) {
        const Box& other = boxes[u(k)];
        if (!overlaps(other, box)) continue;
        group();
        if (holdsPixels(k, i) && holdsPixels(i, k)) joined |= sets.join(k, i);
      }
      active.push_back(i);
    }
    if (!joined) return boxes;
    std::vector<Box> merged;
    std::vector<int32_t> slot(u(n), -1);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t r = sets.find(i);
      if (slot[u(r)] < 0) {
        slot[u(r)] = static_cast<int32_t>(merged.size());
        merged.push_back(boxes[u(i)]);
      } else {
        Box& m = merged[u(slot[u(r)])];
        m = {std::min(m.x0, boxes[u(i)].x0), std::min(m.y0, boxes[u(i)].y0),
             std::max(m.x1, boxes[u(i)].x1), std::max(m.y1, boxes[u(i)].y1)};
      }
    }
    for (int32_t& b : boxOfRun) b = slot[u(sets.find(b))];
    boxes = std::move(merged);
  }
}

// Joins each sprite whose box lies wholly inside another's to that one: one sweep by left edge,
// the boxes that hold others kept as they are. Joins never grow a box, so none cascades and
// the result does not depend on their order.
std::vector<Box> joinHeldBoxes(std::vector<Box> boxes) {
  const int64_t n = static_cast<int64_t>(boxes.size());
  std::vector<int32_t> order(u(n));
  std::iota(order.begin(), order.end(), 0);
  // By left edge, the larger first among equals, so that a holding box comes before those it
  // holds.
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    const Box &p = boxes[u(a)], &q = boxes[u(b)];
    if (p.x0 != q.x0) return p.x0 < q.x0;
    if (p.x1 != q.x1) return p.x1 > q.x1;
    if (p.y0 != q.y0) return p.y0 < q.y0;
    if (p.y1 != q.y1) return p.y1 > q.y1;
    return a < b;
  });
  std::vector<bool> held(u(n), false);
  std::vector<int32_t> active;  // kept boxes whose right edge lies past the current left edge
  for (int32_t i : order) {
    const Box& box = boxes[u(i)];
    std::erase_if(active, [&](int32_t k) { return boxes[u(k)].x1 <= box.x0; });
    for (int32_t k : active) {
      if (holdsBox(boxes[u(k)], box)) {
        held[u(i)] = true;
        break;
      }
    }
    if (!held[u(i)]) active.push_back(i);
  }
  std::vector<Box> kept;
  for (int64_t i = 0; i < n; ++i) {
    if (!held[u(i)]) kept.push_back(boxes[u(i)]);
  }
  return kept;
}

// Rows of the cells in `cells`, by sweeping them top down: two cells belong to one row when their
// spans overlap by at least half the shorter height; a row is such a chain, and spans the union
// of its cells' spans. Appends the rows to `rows` (members and span).
struct Row {
  int64_t y0 = 0, y1 = 0;
  std::vector<int32_t> members;
};

void chainRows(const std::vector<Box>& boxes, std::vector<int32_t> cells, std::vector<Row>& rows) {
  std::sort(cells.begin(), cells.end(), [&](int32_t a, int32_t b) {
    const Box &p = boxes[u(a)], &q = boxes[u(b)];
    return p.y0 != q.y0 ? p.y0 < q.y0 : p.x0 < q.x0;
  });
  Sets sets(static_cast<int64_t>(cells.size()));
  std::vector<int32_t> active;  // places in cells whose spans reach the current top
  for (int32_t k = 0; k < static_cast<int32_t>(cells.size()); ++k) {
    const Box& c = boxes[u(cells[u(k)])];
    std::erase_if(active, [&](int32_t j) { return boxes[u(cells[u(j)])].y1 <= c.y0; });
    for (int32_t j : active) {
      const Box& a = boxes[u(cells[u(j)])];
      const int64_t overlap = std::min(a.y1, c.y1) - c.y0;
      if (2 * overlap >= std::min(a.y1 - a.y0, c.y1 - c.y0)) sets.join(j, k);
    }
    active.push_back(k);
  }
  std::vector<int32_t> rowOf(cells.size(), -1);
  for (int32_t k = 0; k < static_cast<int32_t>(cells.size()); ++k) {
    const int32_t root = sets.find(k);
    const Box& b = boxes[u(cells[u(k)])];
    if (rowOf[u(root)] < 0) {
      rowOf[u(root)] = static_cast<int32_t>(rows.size());
      rows.push_back({b.y0, b.y1, {}});
    }
    Row& row = rows[u(rowOf[u(root)])];
    row.y0 = std::min(row.y0, b.y0);
    row.y1 = std::max(row.y1, b.y1);
    row.members.push_back(cells[u(k)]);
  }
}

// Rows as the header describes them, then row and place and index on each cell.
FoundSprites readingOrder(const std::vector<Box>& boxes) {
  std::vector<int64_t> heights;
  for (const Box& b : boxes) heights.push_back(b.y1 - b.y0);
  std::vector<Row> rows;
  if (!heights.empty()) {
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const int64_t median = heights[heights.size() / 2];
    // 1. Rows of the cells of ordinary height, half the median to one and a half times it.
    std::vector<int32_t> ordinary, others;
    for (int32_t i = 0; i < static_cast<int32_t>(boxes.size()); ++i) {
      const int64_t h = boxes[u(i)].y1 - boxes[u(i)].y0;
      (2 * h >= median && 2 * h <= 3 * median ? ordinary : others).push_back(i);
    }
    chainRows(boxes, ordinary, rows);
    // 2. Each other cell in the row whose span it overlaps most, the upper of equals; spans stay.
    // The rows are made in order of their tops, so those that reach a cell have tops within the
    // tallest span above it.
    int64_t tallest = 0;
    for (const Row& row : rows) tallest = std::max(tallest, row.y1 - row.y0);
    std::vector<int32_t> apart;
    std::vector<int32_t> joins(others.size(), -1);
    for (size_t k = 0; k < others.size(); ++k) {
      const Box& b = boxes[u(others[k])];
      auto it = std::upper_bound(rows.begin(), rows.end(), b.y0 - tallest,
                                 [](int64_t y, const Row& row) { return y < row.y0; });
      int64_t bestOverlap = 0;
      for (; it != rows.end() && it->y0 < b.y1; ++it) {
        const int64_t overlap = std::min(it->y1, b.y1) - std::max(it->y0, b.y0);
        if (overlap > bestOverlap) {
          bestOverlap = overlap;
          joins[k] = static_cast<int32_t>(it - rows.begin());
        }
      }
      if (joins[k] < 0) apart.push_back(others[k]);
    }
    for (size_t k = 0; k < others.size(); ++k) {
      if (joins[k] >= 0) rows[u(joins[k])].members.push_back(others[k]);
    }
    // 3. Those that overlap no row make rows of their own.
    chainRows(boxes, apart, rows);
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.y0 != b.y0 ? a.y0 < b.y0 : a.y1 < b.y1; });
  }
  FoundSprites found;
  found.rows = static_cast<int64_t>(rows.size());
  // Each row left to right.
  for (Row& row : rows) {
    found.cols = std::max<int64_t>(found.cols, static_cast<int64_t>(row.members.size()));
    std::sort(row.members.begin(), row.members.end(), [&](int32_t a, int32_t b) {
      const Box &p = boxes[a], &q = boxes[b];
      return p.x0 != q.x0 ? p.x0 < q.x0 : p.y0 < q.y0;
    });
  }
  found.cells.reserve(boxes.size());
  for (int64_t r = 0; r < found.rows; ++r) {
    const Row& row = rows[u(r)];
    for (int64_t c = 0; c < static_cast<int64_t>(row.members.size()); ++c) {
      const Box& b = boxes[u(row.members[u(c)])];
      found.cells.push_back({r * found.cols + c, r, c, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0});
    }
  }
  return found;
}

}  // namespace

Result<FoundSprites> findSprites(const RgbaImage& image, const Visibility& rule,
                                 const SpriteFindSettings& settings, const ParallelFor& parallel) {
  if (image.empty()) return FoundSprites{};
  const int64_t width = image.width, height = image.height;
  // No two pixels lie further apart than the longer side, so a larger gap acts as that one.
  const int64_t gap = std::clamp<int64_t>(settings.mergeGap, 0, std::max(width, height));
  const int64_t minSize = std::max<int64_t>(settings.minSize, 1);

  // 1. Runs, a band of rows per task.
  constexpr int64_t kRowsPerTask = 64;
  const int64_t bands = (height + kRowsPerTask - 1) / kRowsPerTask;
  std::vector<std::vector<Run>> bandRuns(static_cast<size_t>(bands));
  std::vector<int64_t> rowEnd(static_cast<size_t>(height));  // within the band, then overall
  // Runs found so far over all bands: past the limit every band stops, so noise costs no more
  // memory than the limit allows.
  std::atomic<int64_t> runsSoFar{0};
  parallel(bands, [&](int64_t band) {
    std::vector<Run>& runs = bandRuns[u(band)];
    const int64_t y1 = std::min(height, (band + 1) * kRowsPerTask);
    for (int64_t y = band * kRowsPerTask; y < y1; ++y) {
      const size_t before = runs.size();
      rowRuns(image.row(y), width, rule, runs);
      rowEnd[u(y)] = static_cast<int64_t>(runs.size());
      runsSoFar += static_cast<int64_t>(runs.size() - before);
      if (runsSoFar > kMaxSpriteRuns) return;
    }
  });
  const int64_t total = runsSoFar;
  if (total > kMaxSpriteRuns) {
    return Error{ErrorKind::tooLarge,
                 "the image has more than " + std::to_string(kMaxSpriteRuns) +
                     " separate stretches of visible pixels; it is noise rather than sprites"};
  }
  std::vector<Run> runs;
  runs.reserve(static_cast<size_t>(total));
  for (int64_t band = 0; band < bands; ++band) {
    const int64_t before = static_cast<int64_t>(runs.size());
    const int64_t y1 = std::min(height, (band + 1) * kRowsPerTask);
    for (int64_t y = band * kRowsPerTask; y < y1; ++y) rowEnd[u(y)] += before;
    runs.insert(runs.end(), bandRuns[u(band)].begin(), bandRuns[u(band)].end());
    std::vector<Run>().swap(bandRuns[u(band)]);
  }
  const auto rowBegin = [&](int64_t y) { return y == 0 ? int64_t{0} : rowEnd[u(y - 1)]; };

  // 2. Links: within a row across at most gap empty pixels, and to each of the gap + 1 rows below.
  Sets sets(total);
  for (int64_t y = 0; y < height; ++y) {
    const int64_t b0 = rowBegin(y), b1 = rowEnd[u(y)];
    if (b0 == b1) continue;
    for (int64_t i = b0 + 1; i < b1; ++i) {
      if (runs[u(i)].x0 - runs[u(i - 1)].x1 <= gap) {
        sets.join(static_cast<int32_t>(i - 1), static_cast<int32_t>(i));
      }
    }
    if (gap + 1 > kRowPairsUpTo) continue;
    for (int64_t dy = 1; dy <= gap + 1 && y + dy < height; ++dy) {
      const int64_t c0 = rowBegin(y + dy), c1 = rowEnd[u(y + dy)];
      if (c0 == c1) continue;
      linkRows(runs.data() + b0, b1 - b0, static_cast<int32_t>(b0), runs.data() + c0, c1 - c0,
               static_cast<int32_t>(c0), dy, sets);
    }
  }
  if (gap + 1 > kRowPairsUpTo) linkAlongLines(runs, rowEnd, width, gap, sets);

  // 3. Each sprite's box, in the order of its first run.
  std::vector<int32_t> boxOf(u(total), -1);
  std::vector<int32_t> boxOfRun(u(total));
  std::vector<int64_t> rowOfRun(u(total));
  std::vector<Box> boxes;
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t i = rowBegin(y); i < rowEnd[u(y)]; ++i) {
      const int32_t root = sets.find(static_cast<int32_t>(i));
      rowOfRun[u(i)] = y;
      if (boxOf[u(root)] < 0) {
        boxOf[u(root)] = static_cast<int32_t>(boxes.size());
        boxes.push_back({runs[u(i)].x0, y, runs[u(i)].x1, y + 1});
      } else {
        Box& b = boxes[u(boxOf[u(root)])];
        b.x0 = std::min<int64_t>(b.x0, runs[u(i)].x0);
        b.x1 = std::max<int64_t>(b.x1, runs[u(i)].x1);
        b.y1 = y + 1;
      }
      boxOfRun[u(i)] = boxOf[u(root)];
    }
  }

  // 4. Interlocked sprites joined, then those inside others' boxes, then specks left out.
  boxes = joinHeldBoxes(joinInterlocked(std::move(boxes), runs, rowOfRun, boxOfRun));
  std::erase_if(boxes,
                [&](const Box& b) { return b.x1 - b.x0 < minSize && b.y1 - b.y0 < minSize; });
  return readingOrder(boxes);
}

}  // namespace mirvane
