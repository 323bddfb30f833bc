#include "mirvane/grid_guess.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include "mirvane/visibility.h"

namespace mirvane {
namespace {

// One axis of a lattice: cells of `cell` pixels from `offset`, `spacing` pixels apart.
struct AxisFit {
  int64_t offset = 0;
  int64_t cell = 1;
  int64_t spacing = 0;
};

// A run of columns (or rows) that each hold a visible pixel, or of grid-line columns: [begin, end).
struct Band {
  int64_t begin = 0;
  int64_t end = 0;
};

// What one axis knows of the alpha. profile[x]: visible pixels in column x. crossings[b], for
// 0 < b < side: how many pairs of rows (y-1, y), and the first row, have a visible pixel in
// column b-1 touching one in column b, diagonals included; a cell boundary at b parts a sprite
// (8-connected visible pixels) exactly when crossings[b] > 0.
struct Axis {
  std::vector<uint32_t> profile;
  std::vector<uint32_t> crossings;
  int64_t side = 0;
  int64_t across = 0;  // the other side: a column fully visible holds this many
};

// Bounds the work of the period search (lags × span) and of the gutter search (pitches × bands)
// so that a side of 2^20 pixels stays fast; an 8192-pixel side still tries every lag up to half
// its span.
constexpr int64_t kSearchWork = int64_t{1} << 26;

// Profiles and crossings of both axes, in one pass over the pixels.
void measure(const RgbaImage& image, const Visibility& rule, Axis& ax, Axis& ay) {
  const int64_t w = image.width;
  const int64_t h = image.height;
  ax = Axis{std::vector<uint32_t>(static_cast<size_t>(w), 0),
            std::vector<uint32_t>(static_cast<size_t>(w) + 1, 0), w, h};
  ay = Axis{std::vector<uint32_t>(static_cast<size_t>(h), 0),
            std::vector<uint32_t>(static_cast<size_t>(h) + 1, 0), h, w};
  std::vector<uint8_t> above(static_cast<size_t>(w), 0);
  std::vector<uint8_t> here(static_cast<size_t>(w), 0);
  uint32_t* cols = ax.profile.data();
  uint32_t* crossX = ax.crossings.data();
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* px = image.row(y);
    uint8_t* v = here.data();
    const uint8_t* u = above.data();
    if (isPlainAlpha(rule)) {
      for (int64_t x = 0; x < w; ++x) v[x] = px[x * 4 + 3] != 0 ? 1 : 0;
    } else {
      for (int64_t x = 0; x < w; ++x) v[x] = isVisible(rule, px + x * 4) ? 1 : 0;
    }
    uint32_t n = 0;
    for (int64_t x = 0; x < w; ++x) {
      cols[x] += v[x];
      n += v[x];
    }
    // Across column boundaries: within the row, and along both diagonals to the row above.
    for (int64_t x = 1; x < w; ++x) {
      crossX[x] += (v[x - 1] & (v[x] | u[x])) | (u[x - 1] & v[x]);
    }
    // Across the boundary above the row: straight up and along both diagonals.
    uint32_t down = 0;
    if (w == 1) {
      down = v[0] & u[0];
    } else if (w > 1) {
      down = v[0] & (u[0] | u[1]);
      for (int64_t x = 1; x + 1 < w; ++x) down += v[x] & (u[x - 1] | u[x] | u[x + 1]);
      down += v[w - 1] & (u[w - 2] | u[w - 1]);
    }
    ay.profile[static_cast<size_t>(y)] = n;
    if (y > 0) ay.crossings[static_cast<size_t>(y)] = down;
    std::swap(above, here);
  }
}

// Runs of positions where keep(profile value) holds.
template <class Keep>
std::vector<Band> runsOf(const std::vector<uint32_t>& profile, Keep keep) {
  std::vector<Band> runs;
  const int64_t n = static_cast<int64_t>(profile.size());
  for (int64_t x = 0; x < n;) {
    if (!keep(profile[static_cast<size_t>(x)])) {
      ++x;
      continue;
    }
    Band b{x, x};
    while (b.end < n && keep(profile[static_cast<size_t>(b.end)])) ++b.end;
    runs.push_back(b);
    x = b.end;
  }
  return runs;
}

// Where the nearest visible column lies: next[x] the first at or after x (side if none),
// last[x] the last before x (-1 if none).
struct Reach {
  std::vector<int64_t> next;
  std::vector<int64_t> last;
};

Reach reachOf(const std::vector<uint32_t>& profile) {
  const int64_t n = static_cast<int64_t>(profile.size());
  Reach r{std::vector<int64_t>(static_cast<size_t>(n) + 1, n),
          std::vector<int64_t>(static_cast<size_t>(n) + 1, -1)};
  for (int64_t x = n - 1; x >= 0; --x) {
    r.next[static_cast<size_t>(x)] =
        profile[static_cast<size_t>(x)] != 0 ? x : r.next[static_cast<size_t>(x) + 1];
  }
  for (int64_t x = 1; x <= n; ++x) {
    r.last[static_cast<size_t>(x)] =
        profile[static_cast<size_t>(x - 1)] != 0 ? x - 1 : r.last[static_cast<size_t>(x - 1)];
  }
  return r;
}

// How a lattice holds the visible columns: the cells that hold any, and how far the middle of
// each cell's content strays from where it lies on average (mean absolute deviation, pixels).
// Aligned sprites stray little; a pitch off by a pixel strays more with each cell.
struct Occupancy {
  int64_t cells = 0;
  double drift = 0;
};

Occupancy occupancy(const Reach& reach, int64_t side, const AxisFit& fit) {
  std::vector<double> middles;
  const int64_t pitch = fit.cell + fit.spacing;
  for (int64_t start = fit.offset; start < side; start += pitch) {
    const int64_t end = std::min(start + fit.cell, side);
    const int64_t first = reach.next[static_cast<size_t>(start)];
    if (first >= end) continue;
    const int64_t last = reach.last[static_cast<size_t>(end)];
    middles.push_back(static_cast<double>(first + last + 1) / 2.0 - static_cast<double>(start));
  }
  Occupancy out;
  out.cells = static_cast<int64_t>(middles.size());
  if (middles.empty()) return out;
  const double mean =
      std::accumulate(middles.begin(), middles.end(), 0.0) / static_cast<double>(middles.size());
  for (double m : middles) out.drift += std::abs(m - mean);
  out.drift /= static_cast<double>(middles.size());
  return out;
}

struct Candidate {
  AxisFit fit;
  Occupancy held;
};

// Grid lines drawn into the sheet: fully visible runs of one width t whose starts lie on one
// progression of step P (some may be missing), P at least eight times t;
// a single line counts when it halves the side, and a filled margin at either end of three or
// more lines ends in one. The cells lie between the lines.
std::optional<AxisFit> fitLines(const Axis& a) {
  const auto full = static_cast<uint32_t>(a.across);
  std::vector<Band> lines = runsOf(a.profile, [full](uint32_t n) { return n == full; });
  if (lines.empty()) return std::nullopt;
  int64_t t = a.side;
  for (const Band& l : lines) t = std::min(t, l.end - l.begin);
  // A filled margin at either end is the line that bounds it.
  if (lines.size() >= 3) {
    lines.front().begin = lines.front().end - t;
    lines.back().end = lines.back().begin + t;
  }
  for (const Band& l : lines) {
    if (l.end - l.begin != t) return std::nullopt;
  }
  int64_t step = 0;
  for (const Band& l : lines) step = std::gcd(step, l.begin - lines.front().begin);
  if (lines.size() == 1) {
    const int64_t before = lines.front().begin;
    if (before != a.side - lines.front().end) return std::nullopt;
    step = before + t;
  }
  // Lines are thin beside the cells; thick runs on a step are more likely the middles of sprites
  // that reach across the sheet.
  if (step < 8 * t) return std::nullopt;
  return AxisFit{(lines.front().begin + t) % step, step - t, t};
}

// Whole tiles: the pitches that divide the side and put no boundary across a sprite. The best
// holds sprites in the most cells; of those, the ones about as well aligned as the best aligned
// (an empty column of cells leaves a coarser pitch that also parts them, misaligned); of those,
// the larger (the same sprites in fewer empty cells).
constexpr double kClearlyAligned = 0.5;  // pixels of drift within the sprites' own differences

std::optional<Candidate> fitTiles(const Axis& a, const Reach& reach) {
  std::vector<Candidate> fits;
  for (int64_t p = 1; p <= a.side; ++p) {
    if (a.side % p != 0) continue;
    bool cuts = false;
    for (int64_t b = p; b < a.side && !cuts; b += p)
      cuts = a.crossings[static_cast<size_t>(b)] != 0;
    if (cuts) continue;
    const AxisFit fit{0, p, 0};
    fits.push_back(Candidate{fit, occupancy(reach, a.side, fit)});
  }
  if (fits.empty()) return std::nullopt;
  int64_t most = 0;
  for (const Candidate& c : fits) most = std::max(most, c.held.cells);
  double aligned = 1e300;
  for (const Candidate& c : fits) {
    if (c.held.cells == most) aligned = std::min(aligned, c.held.drift);
  }
  std::optional<Candidate> best;
  for (const Candidate& c : fits) {
    if (c.held.cells == most && c.held.drift <= aligned + kClearlyAligned) best = c;
  }
  return best;
}

// Tiles that touch: for each pitch that divides the side into four tiles or more, the rows its
// boundaries cross on average, as a share of the rows any boundary crosses on average. The
// pitch is the smallest whose share is well under one and about the lowest of all (its
// multiples share its boundaries; its fractions add boundaries across the tiles' middles).
std::optional<AxisFit> fitTouchingTiles(const Axis& a) {
  double total = 0;
  for (int64_t b = 1; b < a.side; ++b) total += a.crossings[static_cast<size_t>(b)];
  if (a.side < 4 || total == 0) return std::nullopt;
  const double mean = total / static_cast<double>(a.side - 1);
  std::vector<std::pair<int64_t, double>> shares;
  double lowest = 1e300;
  for (int64_t p = 2; p * 4 <= a.side; ++p) {
    if (a.side % p != 0) continue;
    double sum = 0;
    int64_t under = 0;
    for (int64_t b = p; b < a.side; b += p) {
      const double c = a.crossings[static_cast<size_t>(b)];
      sum += c;
      under += c < mean ? 1 : 0;
    }
    const int64_t bounds = a.side / p - 1;
    const double share = sum / static_cast<double>(bounds) / mean;
    // Two thirds of the boundaries under the average, so that the share is not that of a few
    // boundaries in empty space and the rest across sprites.
    if (under * 3 < bounds * 2) continue;
    shares.emplace_back(p, share);
    lowest = std::min(lowest, share);
  }
  constexpr double kWellUnder = 0.75;
  constexpr double kAboutLowest = 0.2;
  for (const auto& [p, share] : shares) {
    if (share <= kWellUnder && share <= lowest + kAboutLowest) return AxisFit{0, p, 0};
  }
  return std::nullopt;
}

// Bands split by gutters: a lattice of pitch p whose cells each hold whole bands, cell
// j = round((start - first start) / p) holding the band that starts there (so cells may be
// empty, and one cell may hold the parts of a sprite split by a clear column), with its spacing
// in the gaps between bands. Of the pitches that fit, the one that holds the bands in the most
// cells wins, then the one that holds them best aligned (where sprites leave room in their cells,
// a pitch a pixel off fits too), then the one with the widest spacing, then the smaller.
std::optional<Candidate> fitGutters(const std::vector<Band>& bands, const Reach& reach,
                                    int64_t side) {
  const int64_t m = static_cast<int64_t>(bands.size());
  const int64_t first = bands.front().begin;
  int64_t widest = 1;
  for (const Band& b : bands) widest = std::max(widest, b.end - b.begin);
  std::optional<Candidate> best;
  int64_t bestCells = 0;
  int64_t work = 0;
  for (int64_t p = widest; p + widest <= side && work < kSearchWork; ++p) {
    // Cell j starts at o + j*p and ends at o + j*p + p - g. The offsets o and spacings g that
    // keep each band in its cell form o <= hiA and o - g >= loA, within the image's edges.
    int64_t loA = -side;
    int64_t hiA = first;
    int64_t cells = 0;
    int64_t lastCell = -1;
    for (int64_t k = 0; k < m && loA <= hiA; ++k) {
      const Band& b = bands[static_cast<size_t>(k)];
      const int64_t j = (b.begin - first + p / 2) / p;
      if (j < lastCell) {
        loA = hiA + 1;
        break;
      }
      cells += j != lastCell ? 1 : 0;
      lastCell = j;
      hiA = std::min(hiA, b.begin - j * p);
      loA = std::max(loA, b.end - (j + 1) * p);
      ++work;
    }
    if (loA > hiA || hiA < 0 || cells < 2 || cells < bestCells) continue;
    // The last cell ends by the image's edge: o + (lastCell + 1) * p - g <= side.
    const int64_t hiW = side - (lastCell + 1) * p;
    const int64_t o = hiA;
    const int64_t gap = std::min(o - loA, p - 1);
    if (o - gap > hiW) continue;
    const AxisFit fit{o, p - gap, gap};
    const Occupancy held = occupancy(reach, side, fit);
    work += cells;
    if (!best || cells > bestCells || held.drift < best->held.drift ||
        (held.drift == best->held.drift && gap > best->fit.spacing)) {
      best = Candidate{fit, held};
      bestCells = cells;
    }
  }
  return best;
}

// No gutter: the smallest lag at which the profile over the band clearly repeats, found by
// correlation, cut where the profile is thinnest. Nothing when no lag repeats it twice over.
std::optional<AxisFit> fitPeriod(const std::vector<uint32_t>& profile, Band band, int64_t side) {
  const int64_t span = band.end - band.begin;
  const int64_t maxLag = std::min(span / 2, kSearchWork / std::max<int64_t>(span, 1));
  if (maxLag < 2) return std::nullopt;
  std::vector<double> d(static_cast<size_t>(span));
  double mean = 0;
  for (int64_t x = 0; x < span; ++x) mean += profile[static_cast<size_t>(band.begin + x)];
  mean /= static_cast<double>(span);
  std::vector<double> energy(static_cast<size_t>(span) + 1, 0.0);  // prefix sums of d^2
  for (int64_t x = 0; x < span; ++x) {
    const double v = profile[static_cast<size_t>(band.begin + x)] - mean;
    d[static_cast<size_t>(x)] = v;
    energy[static_cast<size_t>(x) + 1] = energy[static_cast<size_t>(x)] + v * v;
  }
  // r[lag]: correlation of the profile with itself shifted by lag, over their overlap.
  std::vector<double> r(static_cast<size_t>(maxLag) + 2, 0.0);
  for (int64_t lag = 1; lag <= maxLag + 1 && lag < span; ++lag) {
    double sum = 0;
    const double* a = d.data();
    const double* b = d.data() + lag;
    const int64_t n = span - lag;
    for (int64_t x = 0; x < n; ++x) sum += a[x] * b[x];
    const double e1 = energy[static_cast<size_t>(n)];
    const double e2 = energy[static_cast<size_t>(span)] - energy[static_cast<size_t>(lag)];
    r[static_cast<size_t>(lag)] = e1 > 0 && e2 > 0 ? sum / std::sqrt(e1 * e2) : 0.0;
  }
  // Peaks: local maxima that stand well above the lowest correlation at a shorter lag.
  constexpr double kMinPeak = 0.5;
  constexpr double kProminence = 0.25;
  double lowest = r[1];
  double top = 0;
  std::vector<int64_t> peaks;
  for (int64_t lag = 2; lag <= maxLag; ++lag) {
    const double v = r[static_cast<size_t>(lag)];
    lowest = std::min(lowest, r[static_cast<size_t>(lag - 1)]);
    if (v >= r[static_cast<size_t>(lag - 1)] && v >= r[static_cast<size_t>(lag + 1)] &&
        v >= kMinPeak && v - lowest >= kProminence) {
      peaks.push_back(lag);
      top = std::max(top, v);
    }
  }
  int64_t period = 0;
  for (int64_t lag : peaks) {
    if (r[static_cast<size_t>(lag)] >= 0.85 * top) {
      period = lag;
      break;
    }
  }
  if (period == 0) return std::nullopt;
  // The cut: the phase whose boundaries have the fewest visible pixels on either side.
  int64_t phase = -1;
  double phaseCost = 0;
  for (int64_t b = 0; b < period; ++b) {
    double cost = 0;
    int64_t cuts = 0;
    for (int64_t x = b == 0 ? period : b; x < side; x += period) {
      cost += profile[static_cast<size_t>(x - 1)] + profile[static_cast<size_t>(x)];
      ++cuts;
    }
    if (cuts == 0) continue;
    cost /= static_cast<double>(cuts);
    if (phase < 0 || cost < phaseCost) {
      phase = b;
      phaseCost = cost;
    }
  }
  if (phase < 0 || phase > band.begin) return std::nullopt;
  const int64_t cells = (side - phase) / period;
  if (phase + cells * period < band.end) return std::nullopt;
  return AxisFit{phase, period, 0};
}

bool gapsAre(const std::vector<Band>& bands, int64_t gap) {
  for (size_t k = 1; k < bands.size(); ++k) {
    if (bands[k].begin - bands[k - 1].end != gap) return false;
  }
  return true;
}

// The lattice of one axis, or nothing. wholeSide: set when the answer is the whole side as one
// cell for want of anything finer.
std::optional<AxisFit> fitAxis(const Axis& a, bool& wholeSide) {
  wholeSide = false;
  const std::vector<Band> bands = runsOf(a.profile, [](uint32_t n) { return n != 0; });
  const Reach reach = reachOf(a.profile);
  const std::optional<Candidate> tiles = fitTiles(a, reach);
  std::optional<Candidate> gutters;
  if (bands.size() >= 2) {
    gutters = fitGutters(bands, reach, a.side);
  }
  // Tiles win unless the gutters hold more sprites apart, or hold them better aligned: aligned
  // themselves and clearly better (the best of many pitches is aligned by chance on a sheet of
  // sprites placed anywhere in their cells), or at all when the gaps between the sprites are
  // exactly the spacing, as on a sheet drawn with it.
  const auto betterAligned = [&] {
    const double g = gutters->held.drift;
    const double t = tiles->held.drift;
    return g < t && ((g <= kClearlyAligned && g < t - kClearlyAligned) ||
                     gapsAre(bands, gutters->fit.spacing));
  };
  if (gutters && (!tiles || gutters->held.cells > tiles->held.cells ||
                  (gutters->held.cells == tiles->held.cells && betterAligned()))) {
    return gutters->fit;
  }
  // Touching tiles count only where they hold sprites in more cells than whole tiles do, and
  // then beat whole tiles that only part the sheet where a few sprites happen to meet nothing.
  std::optional<AxisFit> touching = fitTouchingTiles(a);
  if (touching && tiles && occupancy(reach, a.side, *touching).cells <= tiles->held.cells) {
    touching.reset();
  }
  if (touching) return touching;
  if (tiles && tiles->held.cells >= 2) return tiles->fit;
  if (auto fit = fitPeriod(a.profile, Band{bands.front().begin, bands.back().end}, a.side)) {
    return fit;
  }
  if (!tiles) return std::nullopt;
  wholeSide = true;
  return AxisFit{0, a.side, 0};
}

// Whether the visible pixels form one sprite (8-connected) and leave some pixel clear: runs of
// visible pixels in each row, joined with the runs they touch in the row above.
constexpr size_t kMaxRuns = size_t{1} << 22;

bool holdsOneSprite(const RgbaImage& image, const Visibility& rule) {
  std::vector<int64_t> parent;
  const auto root = [&parent](int64_t i) {
    while (parent[static_cast<size_t>(i)] != i) {
      parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
      i = parent[static_cast<size_t>(i)];
    }
    return i;
  };
  struct Run {
    int64_t begin, end, id;
  };
  std::vector<Run> above;
  std::vector<Run> here;
  int64_t sprites = 0;
  bool clear = false;
  for (int64_t y = 0; y < image.height; ++y) {
    here.clear();
    const uint8_t* px = image.row(y);
    for (int64_t x = 0; x < image.width;) {
      if (!isVisible(rule, px + x * 4)) {
        clear = true;
        ++x;
        continue;
      }
      // A sprite of millions of runs is a texture, not one sprite; this also bounds the memory.
      if (parent.size() >= kMaxRuns) return false;
      Run r{x, x, static_cast<int64_t>(parent.size())};
      while (r.end < image.width && isVisible(rule, px + r.end * 4)) ++r.end;
      parent.push_back(r.id);
      ++sprites;
      here.push_back(r);
      x = r.end;
    }
    size_t j = 0;
    for (const Run& r : here) {
      while (j < above.size() && above[j].end < r.begin) ++j;
      for (size_t k = j; k < above.size() && above[k].begin <= r.end; ++k) {
        const int64_t a = root(r.id);
        const int64_t b = root(above[k].id);
        if (a != b) {
          parent[static_cast<size_t>(a)] = b;
          --sprites;
        }
      }
    }
    std::swap(above, here);
  }
  return clear && sprites == 1;
}

int64_t cellsAlong(const AxisFit& fit, int64_t side) {
  return (side - fit.offset + fit.spacing) / (fit.cell + fit.spacing);
}

// Columns and rows share out the side less the offset and spacings, so n cells come back as
// fit.cell only when less than n pixels are left over. Cells that grow into the spacing, the
// pitch kept, take up what is left; false when the spacing is too narrow for it.
bool countFits(AxisFit& fit, int64_t n, int64_t side) {
  const int64_t rest = side - fit.offset - n * fit.cell - (n - 1) * fit.spacing;
  const int64_t grow = std::max<int64_t>(0, rest - n + 1);
  if (grow > fit.spacing) return false;
  fit.cell += grow;
  fit.spacing -= grow;
  return true;
}

}  // namespace

Result<GridSettings> guessGrid(const RgbaImage& image, const GridSettings& current) {
  if (image.empty()) return Error{ErrorKind::invalid, "there is no image"};
  if (current.mode == GridMode::Auto) {
    return Error{ErrorKind::invalid, "Auto finds the sprites themselves, without a grid"};
  }
  const Visibility rule = visibilityOf(image, current.topLeftBackground, current.alphaThreshold);
  Axis ax;
  Axis ay;
  measure(image, rule, ax, ay);
  if (std::all_of(ay.profile.begin(), ay.profile.end(), [](uint32_t n) { return n == 0; })) {
    return Error{ErrorKind::invalid, "the image is fully transparent"};
  }
  std::optional<AxisFit> fx = fitLines(ax);
  std::optional<AxisFit> fy = fitLines(ay);
  if (!fx || !fy) {
    // Lines of one direction only are more likely sprites that reach across the sheet. One
    // cell of the whole image is a guess only for an image of one sprite.
    bool wholeX = false;
    bool wholeY = false;
    fx = fitAxis(ax, wholeX);
    fy = fitAxis(ay, wholeY);
    if (fx && fy && wholeX && wholeY && !holdsOneSprite(image, rule)) fx.reset();
  }
  if (!fx || !fy) {
    return Error{ErrorKind::invalid, "the sprites do not sit on a regular grid"};
  }
  GridSettings out = current;
  if (current.mode == GridMode::Size) {
    out.cellW = fx->cell;
    out.cellH = fy->cell;
  } else {
    out.cols = cellsAlong(*fx, image.width);
    out.rows = cellsAlong(*fy, image.height);
    if (!countFits(*fx, out.cols, image.width) || !countFits(*fy, out.rows, image.height)) {
      return Error{ErrorKind::invalid,
                   "the grid found leaves a margin that columns and rows cannot give; use the "
                   "cell size"};
    }
  }
  out.offsetX = fx->offset;
  out.offsetY = fy->offset;
  out.spacingX = fx->spacing;
  out.spacingY = fy->spacing;
  return out;
}

}  // namespace mirvane
