#include "mirvane/grid_guess.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace mirvane {
namespace {

// One axis of a lattice: cells of `cell` pixels from `offset`, `spacing` pixels apart.
struct AxisFit {
  int64_t offset = 0;
  int64_t cell = 1;
  int64_t spacing = 0;
};

// A run of columns (or rows) that each hold a visible pixel: [begin, end).
struct Band {
  int64_t begin = 0;
  int64_t end = 0;
};

// Bounds the work of the period search (lags × span) so that a side of 2^20 pixels stays fast;
// an 8192-pixel side still tries every lag up to half its span.
constexpr int64_t kPeriodWork = int64_t{1} << 26;

// Visible pixels per column and per row, in one pass over the pixels.
void countVisible(const RgbaImage& image, std::vector<uint32_t>& cols,
                  std::vector<uint32_t>& rows) {
  const int64_t w = image.width;
  cols.assign(static_cast<size_t>(w), 0);
  rows.assign(static_cast<size_t>(image.height), 0);
  uint32_t* c = cols.data();
  for (int64_t y = 0; y < image.height; ++y) {
    const uint8_t* px = image.row(y);
    uint32_t n = 0;
    for (int64_t x = 0; x < w; ++x) {
      uint32_t word;
      std::memcpy(&word, px + x * 4, 4);
      // Alpha is the fourth byte: the word's top byte on a little-endian machine.
      const uint32_t v = (word >> 24) != 0 ? 1 : 0;
      c[x] += v;
      n += v;
    }
    rows[static_cast<size_t>(y)] = n;
  }
}

std::vector<Band> bandsOf(const std::vector<uint32_t>& profile) {
  std::vector<Band> bands;
  const int64_t n = static_cast<int64_t>(profile.size());
  for (int64_t x = 0; x < n;) {
    if (profile[static_cast<size_t>(x)] == 0) {
      ++x;
      continue;
    }
    Band b{x, x};
    while (b.end < n && profile[static_cast<size_t>(b.end)] != 0) ++b.end;
    bands.push_back(b);
    x = b.end;
  }
  return bands;
}

// Bands split by gutters: the lattice of pitch P whose cell k holds band k and whose spacing
// between cells k-1 and k lies in the gutter between those bands. Of the pitches that fit, the
// one with the widest spacing wins (the smaller pitch on a tie); whole tiles from the edge win
// over it when they fit too and the side is a whole number of them.
std::optional<AxisFit> fitGutters(const std::vector<Band>& bands, int64_t side) {
  const int64_t m = static_cast<int64_t>(bands.size());
  const int64_t first = bands.front().begin;
  const int64_t last = bands.back().end;
  // Gutter k (1 <= k < m) is [bands[k-1].end, bands[k].begin).
  int64_t pLo = std::max<int64_t>(1, bands[0].end - first);
  int64_t pHi = bands[1].begin;
  if (m >= 3) {
    // Cell 1 holds band 1, and the spacings on either side of it lie in gutters 1 and 2.
    pLo = std::max(pLo, bands[1].end - bands[1].begin);
    pHi = std::min(pHi, bands[2].begin - bands[0].end);
  }
  std::optional<AxisFit> best;
  int64_t bestGap = -1;
  bool bestTiles = false;
  for (int64_t p = pLo; p <= pHi; ++p) {
    // Cell k starts at o + k*p; the offsets o that keep every spacing inside its gutter form
    // [loA + g, hiA] for spacing g, further bounded by the image's edges.
    int64_t loA = last - m * p;
    int64_t hiA = first;
    for (int64_t k = 1; k < m; ++k) {
      loA = std::max(loA, bands[static_cast<size_t>(k - 1)].end - k * p);
      hiA = std::min(hiA, bands[static_cast<size_t>(k)].begin - k * p);
    }
    const int64_t hiW = side - m * p;  // the last cell ends by the edge: o <= hiW + g
    if (hiA < 0 || loA > hiW) continue;
    const int64_t gap = std::min(hiA - loA, p - 1);
    if (gap < std::max<int64_t>(0, -hiW)) continue;
    if (gap <= bestGap) continue;
    bestGap = gap;
    best = AxisFit{std::max<int64_t>(loA + gap, 0), p - gap, gap};
    bestTiles = loA <= 0 && hiW >= 0 && side % p == 0;
  }
  if (best && bestTiles) {
    const int64_t p = best->cell + best->spacing;
    best = AxisFit{0, p, 0};
  }
  return best;
}

// No gutter: the smallest lag at which the profile over the band clearly repeats, found by
// correlation, cut where the profile is thinnest. Nothing when no lag repeats it twice over.
std::optional<AxisFit> fitPeriod(const std::vector<uint32_t>& profile, Band band, int64_t side) {
  const int64_t span = band.end - band.begin;
  const int64_t maxLag = std::min(span / 2, kPeriodWork / std::max<int64_t>(span, 1));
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

// across: the image's other side, which a column (or row) fully visible reaches.
std::optional<AxisFit> fitAxis(const std::vector<uint32_t>& profile, int64_t side, int64_t across) {
  // Grid lines drawn into the sheet, framing it: fully visible columns, the first and the last
  // among them and fewer than half in all, are cut along as gutters are. (A frame, so that
  // sprites that reach across the sheet somewhere are not taken for lines.)
  const auto full = static_cast<uint32_t>(across);
  const int64_t lines = std::count(profile.begin(), profile.end(), full);
  if (profile.front() == full && profile.back() == full && lines < side / 2) {
    std::vector<uint32_t> unlined = profile;
    for (uint32_t& n : unlined) n = n == full ? 0 : n;
    const std::vector<Band> cells = bandsOf(unlined);
    if (cells.size() >= 2) {
      if (auto fit = fitGutters(cells, side)) return fit;
    }
  }
  const std::vector<Band> bands = bandsOf(profile);
  if (bands.size() >= 2) {
    if (auto fit = fitGutters(bands, side)) return fit;
    // Gutters between some sprites but not all: the period decides, over every band.
    return fitPeriod(profile, Band{bands.front().begin, bands.back().end}, side);
  }
  if (auto fit = fitPeriod(profile, bands.front(), side)) return fit;
  return AxisFit{0, side, 0};  // one sprite across: the whole side is its cell
}

int64_t cellsAlong(const AxisFit& fit, int64_t side) {
  return (side - fit.offset + fit.spacing) / (fit.cell + fit.spacing);
}

}  // namespace

Result<GridSettings> guessGrid(const RgbaImage& image, const GridSettings& current) {
  if (image.empty()) return Error{ErrorKind::invalid, "there is no image"};
  std::vector<uint32_t> cols;
  std::vector<uint32_t> rows;
  countVisible(image, cols, rows);
  if (std::all_of(rows.begin(), rows.end(), [](uint32_t n) { return n == 0; })) {
    return Error{ErrorKind::invalid, "the image is fully transparent"};
  }
  const auto fx = fitAxis(cols, image.width, image.height);
  const auto fy = fitAxis(rows, image.height, image.width);
  if (!fx || !fy) {
    return Error{ErrorKind::invalid, "the sprites do not sit on a regular grid"};
  }
  GridSettings out = current;
  if (current.mode == GridMode::Size) {
    out.cellW = fx->cell;
    out.cellH = fy->cell;
    out.offsetX = fx->offset;
    out.offsetY = fy->offset;
    out.spacingX = fx->spacing;
    out.spacingY = fy->spacing;
  } else {
    out.cols = cellsAlong(*fx, image.width);
    out.rows = cellsAlong(*fy, image.height);
  }
  return out;
}

}  // namespace mirvane
