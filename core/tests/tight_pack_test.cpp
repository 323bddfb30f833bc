/*
 * Tests the tight packer by judging its layouts rather than by packing a second time. faultsOf
 * works out the limit, the runs and the shrunk sheet sizes from the slots and settings alone, and
 * lists each rule a layout breaks. The random test and the hand-made table both go through it. The
 * random test also packs each set three times, in order, backwards and on threads, and wants equal
 * layouts; the last test covers input that must be refused.
 */
#include "mirvane/tight_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mirvane/fields.h"
#include "mirvane/image.h"
#include "mirvane/native/run_threads.h"

namespace mirvane {
namespace {

// A power of two has a single bit set, so n - 1 shares none with it: 16 & 15 is 0, but 12 & 11 is
// 8. Zero would pass that test as well, hence n > 0.
bool isPow2(int64_t n) {
  return n > 0 && (n & (n - 1)) == 0;
}

// The largest power of two not above n: 100 gives 64, since 128 is too large. Anything below 1
// gives 1.
int64_t naiveFloorPow2(int64_t n) {
  int64_t p = 1;
  while (p * 2 <= n) p *= 2;
  return p;
}

// The smallest power of two not below n: 70 gives 128 and 64 stays 64.
int64_t naiveCeilPow2(int64_t n) {
  int64_t p = 1;
  while (p < n) p *= 2;
  return p;
}

// Every rule a tight layout keeps, checked pair by pair: the faults found, one a line.
std::string faultsOf(const std::vector<TightSlot>& slots, const TightSettings& s,
                     const TightLayout& layout) {
  std::string faults;
  int64_t count = 0;  // the first few are enough to read
  const auto fault = [&](const std::string& what) {
    if (++count <= 12) faults += what + "\n";
  };
  // With pot a sheet's sides are powers of two, so a maxSize of 100 allows no more than 64.
  const int64_t limit = s.pot ? naiveFloorPow2(s.maxSize) : s.maxSize;
  // The margin counts on both sides: a 100x20 slot with margin 2 needs 104x24.
  const auto tooBig = [&](const TightSlot& t) {
    return t.w + 2 * s.margin > limit || t.h + 2 * s.margin > limit;
  };
  // Returns at once, since the loops below index places by slot.
  if (layout.places.size() != slots.size()) return "one place per slot expected\n";
  const size_t sheets = layout.sheets.size();
  std::vector<std::vector<size_t>> on(sheets);
  int64_t oversized = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    const TightPlace& p = layout.places[i];
    // The sign is tested before the cast, which would turn a negative sheet into a huge index.
    if (p.sheet < 0 || static_cast<size_t>(p.sheet) >= sheets) {
      fault("slot " + std::to_string(i) + " on no sheet");
      continue;
    }
    on[static_cast<size_t>(p.sheet)].push_back(i);
    const TightSheet& sh = layout.sheets[static_cast<size_t>(p.sheet)];
    if (p.x < s.margin || p.y < s.margin || p.x + slots[i].w > sh.width - s.margin ||
        p.y + slots[i].h > sh.height - s.margin) {
      fault("slot " + std::to_string(i) + " outside its sheet's margin");
    }
    oversized += tooBig(slots[i]);
  }
  if (oversized != layout.oversized) fault("oversized count " + std::to_string(layout.oversized));
  // The runs: input order, at most maxPerSheet sprites each.
  std::vector<int64_t> runOf(slots.size());
  // A slot that would take the run past maxPerSheet opens the next one. With a limit of 3 and
  // slots of 2 sprites each, the second would make 4, so it starts run 1. A limit of 0 leaves
  // everything in run 0.
  for (size_t i = 0, run = 0, sprites = 0; i < slots.size(); ++i) {
    if (s.maxPerSheet > 0 && sprites + slots[i].sprites > static_cast<size_t>(s.maxPerSheet)) {
      ++run;
      sprites = 0;
    }
    sprites += static_cast<size_t>(slots[i].sprites);
    runOf[i] = static_cast<int64_t>(run);
  }
  // A run may spread over several sheets, but a sheet holds slots of one run only, and run numbers
  // never fall from one sheet to the next.
  int64_t lastRun = -1;
  for (size_t k = 0; k < sheets; ++k) {
    const TightSheet& sh = layout.sheets[k];
    const std::string name = "sheet " + std::to_string(k);
    // The checks below read on[k][0], so an empty sheet has to be skipped here.
    if (on[k].empty()) {
      fault(name + " empty");
      continue;
    }
    if (s.pot && (!isPow2(sh.width) || !isPow2(sh.height))) fault(name + " not a power of two");
    // Only an oversized slot with a sheet to itself may go over the limit; a second slot on that
    // sheet ends the exemption.
    const bool alone = on[k].size() == 1 && tooBig(slots[on[k][0]]);
    if (!alone && (sh.width > limit || sh.height > limit)) fault(name + " over the limit");
    int64_t sprites = 0, right = 0, bottom = 0;
    for (size_t i : on[k]) {
      sprites += slots[i].sprites;
      right = std::max(right, layout.places[i].x + slots[i].w + s.margin);
      bottom = std::max(bottom, layout.places[i].y + slots[i].h + s.margin);
      if (runOf[i] != runOf[on[k][0]]) fault(name + " mixes runs");
    }
    if (runOf[on[k][0]] < lastRun) fault(name + " out of run order");
    lastRun = runOf[on[k][0]];
    if (s.maxPerSheet > 0 && sprites > s.maxPerSheet) fault(name + " holds too many sprites");
    // Shrunk to what it holds: no empty band at the right or bottom beyond the rounding.
    const int64_t w = s.pot ? naiveCeilPow2(right) : right;
    // A slot 10 px wide at margin 3 reaches 3 + 10 + 3 = 16, which is a power of two already; a
    // reach of 70 becomes 128 with pot.
    const int64_t h = s.pot ? naiveCeilPow2(bottom) : bottom;
    if (sh.width != w || sh.height != h) fault(name + " not shrunk to what it holds");
    for (size_t a = 0; a < on[k].size(); ++a) {
      for (size_t b = a + 1; b < on[k].size(); ++b) {
        const TightPlace& p = layout.places[on[k][a]];
        const TightPlace& q = layout.places[on[k][b]];
        const TightSlot& t = slots[on[k][a]];
        const TightSlot& u = slots[on[k][b]];
        // A gap of at least the padding along one axis is enough. With padding 2, an 8 px wide
        // slot at x 0 allows a neighbour in the same rows from x 10 on; with padding 0 the two may
        // touch.
        const bool apart = p.x + t.w + s.padding <= q.x || q.x + u.w + s.padding <= p.x ||
                           p.y + t.h + s.padding <= q.y || q.y + u.h + s.padding <= p.y;
        if (!apart) {
          fault("slots " + std::to_string(on[k][a]) + " and " + std::to_string(on[k][b]) +
                " closer than the padding");
        }
      }
    }
  }
  return faults;
}

// Wants identical places, not just equally good ones. The sizes are compared first because the
// loops index both layouts together.
bool sameLayout(const TightLayout& a, const TightLayout& b) {
  if (a.sheets.size() != b.sheets.size() || a.places.size() != b.places.size() ||
      a.oversized != b.oversized) {
    return false;
  }
  for (size_t k = 0; k < a.sheets.size(); ++k) {
    if (a.sheets[k].width != b.sheets[k].width || a.sheets[k].height != b.sheets[k].height) {
      return false;
    }
  }
  for (size_t i = 0; i < a.places.size(); ++i) {
    const TightPlace &p = a.places[i], &q = b.places[i];
    if (p.sheet != q.sheet || p.x != q.x || p.y != q.y) return false;
  }
  return true;
}

// The tasks last to first: a choice that leaned on the order of the tasks would show.
void runBackwards(int64_t count, const std::function<void(int64_t)>& task) {
  for (int64_t i = count - 1; i >= 0; --i) task(i);
}

TEST(TightPackPropertyTest, RandomSetsKeepEveryRule) {
  // The fixed seed makes a failing round repeat on the next run, though another standard library
  // may draw other numbers from it.
  std::mt19937_64 rng(32);
  const auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  const ParallelFor threads = native::threadsFor(4);
  int64_t multiSheet = 0, withOversized = 0;
  for (int round = 0; round < 300; ++round) {
    TightSettings s;
    s.padding = pick(0, 4);
    s.margin = pick(0, 3);
    // Both ends of pick are included, so this holds in about one round of three.
    s.pot = pick(0, 2) == 0;
    s.maxSize = pick(16, 160);
    s.maxPerSheet = pick(0, 2) == 0 ? pick(1, 12) : 0;
    const int64_t n = pick(1, round % 10 == 0 ? 600 : 60);
    // A size range per set: tiny, sprite-like, or near the limit.
    const int64_t big = std::array<int64_t, 3>{8, 40, 170}[static_cast<size_t>(pick(0, 2))];
    std::vector<TightSlot> slots;
    for (int64_t i = 0; i < n; ++i) {
      TightSlot t{pick(1, big), pick(1, big), 1};
      // Kept within maxPerSheet, because packTight refuses a slot that stands for more sprites
      // than a sheet may hold.
      if (s.maxPerSheet > 0) t.sprites = pick(1, std::min<int64_t>(3, s.maxPerSheet));
      slots.push_back(t);
    }
    auto layout = packTight(slots, s);
    ASSERT_TRUE(layout.ok()) << layout.error;
    ASSERT_EQ(faultsOf(slots, s, *layout), "")
        << "round " << round << " n " << n << " padding " << s.padding << " margin " << s.margin
        << " pot " << s.pot << " max " << s.maxSize << " per " << s.maxPerSheet;
    multiSheet += layout->sheets.size() > 1;
    withOversized += layout->oversized > 0;
    // The layout above is the reference. Neither the order of the tasks nor the threads they run
    // on may change a single place.
    auto backwards = packTight(slots, s, runBackwards);
    auto threaded = packTight(slots, s, threads);
    ASSERT_TRUE(backwards.ok() && threaded.ok());
    EXPECT_TRUE(sameLayout(*layout, *backwards)) << "round " << round;
    EXPECT_TRUE(sameLayout(*layout, *threaded)) << "round " << round;
  }
  // The sets reach the paths that matter.
  EXPECT_GT(multiSheet, 50);
  // These floors fail if a change to the ranges above leaves several sheets or oversized slots too
  // rare to be tested.
  EXPECT_GT(withOversized, 20);
}

// Sheets are listed in the order the packer must number them, and a place reads sheet, x, y.
struct Case {
  const char* what;
  std::vector<TightSlot> slots;
  TightSettings settings;
  std::vector<TightSheet> sheets;
  std::vector<TightPlace> places;  // empty: not checked
  int64_t oversized = 0;
};

TEST(TightPackTest, HandCheckedLayouts) {
  const auto with = [](int64_t padding, int64_t margin, int64_t maxSize, bool pot, int64_t per) {
    TightSettings s;
    s.padding = padding;
    s.margin = margin;
    s.maxSize = maxSize;
    s.pot = pot;
    s.maxPerSheet = per;
    return s;
  };
  // The sizes can be followed by hand. In the last case the 8x4 slot goes on top and the two 4x2
  // slots side by side at y 4, which makes 8x6. The 70x10 slot under a maxSize of 100 with
  // rounding exceeds the real limit of 64, so it counts as oversized and gets 128x16.
  const std::vector<Case> cases = {
      {"padding lies only between slots",
       {{10, 10}},
       with(5, 0, 64, false, 0),
       {{10, 10}},
       {{0, 0, 0}}},
      {"margin all round, rounded up",
       {{10, 10}},
       with(0, 3, 64, true, 0),
       {{16, 16}},
       {{0, 3, 3}}},
      {"four squares fill the limit exactly",
       {{8, 8}, {8, 8}, {8, 8}, {8, 8}},
       with(0, 0, 16, false, 0),
       {{16, 16}},
       {}},
      {"the padding leaves no room for a second",
       {{8, 8}, {8, 8}, {8, 8}},
       with(2, 0, 16, false, 0),
       {{8, 8}, {8, 8}, {8, 8}},
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
      {"a slot beyond the limit gets a sheet of its own size",
       {{100, 20}, {10, 10}},
       with(0, 2, 64, false, 0),
       {{14, 14}, {104, 24}},
       {{1, 2, 2}, {0, 2, 2}},
       1},
      {"with rounding the limit is the largest power of two in it",
       {{70, 10}},
       with(0, 0, 100, true, 0),
       {{128, 16}},
       {{0, 0, 0}},
       1},
      {"a padding beyond the sheet's side keeps each slot alone",
       {{4, 4}, {4, 4}},
       with(kFieldMax, 0, 64, false, 0),
       {{4, 4}, {4, 4}},
       {{0, 0, 0}, {1, 0, 0}}},
      {"runs of max sprites per sheet, in input order",
       {{4, 4}, {4, 4}, {4, 4}},
       with(0, 0, 64, false, 2),
       {{4, 8}, {4, 4}},
       {{0, 0, 0}, {0, 0, 4}, {1, 0, 0}}},
      {"a merged slot counts all its sprites",
       {{4, 4, 2}, {4, 4, 2}},
       with(0, 0, 64, false, 3),
       {{4, 4}, {4, 4}},
       {{0, 0, 0}, {1, 0, 0}}},
      {"taller slots first, the short ones side by side below",
       {{4, 2}, {8, 4}, {4, 2}},
       with(0, 0, 8, false, 0),
       {{8, 6}},
       {{0, 0, 4}, {0, 0, 0}, {0, 4, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto layout = packTight(c.slots, c.settings);
    ASSERT_TRUE(layout.ok()) << layout.error;
    // Also covers the positions in a case that lists no places.
    EXPECT_EQ(faultsOf(c.slots, c.settings, *layout), "");
    // Stops here on a wrong count, since the loop below indexes both lists.
    ASSERT_EQ(layout->sheets.size(), c.sheets.size());
    for (size_t k = 0; k < c.sheets.size(); ++k) {
      EXPECT_EQ(layout->sheets[k].width, c.sheets[k].width) << "sheet " << k;
      EXPECT_EQ(layout->sheets[k].height, c.sheets[k].height) << "sheet " << k;
    }
    for (size_t i = 0; i < c.places.size(); ++i) {
      EXPECT_EQ(layout->places[i].sheet, c.places[i].sheet) << "slot " << i;
      EXPECT_EQ(layout->places[i].x, c.places[i].x) << "slot " << i;
      EXPECT_EQ(layout->places[i].y, c.places[i].y) << "slot " << i;
    }
    EXPECT_EQ(layout->oversized, c.oversized);
  }
}

TEST(TightPackTest, BadSlotsAndHugeSheetsFailWithAMessage) {
  struct Bad {
    std::vector<TightSlot> slots;
    TightSettings settings;
    ErrorKind kind;
    const char* message;
  };
  TightSettings perTwo;
  perTwo.maxPerSheet = 2;
  TightSettings hugeMargin;
  // The slot itself is valid, but a margin this wide on both sides takes the sheet past the
  // largest image side, so the error is tooLarge and not invalid.
  hugeMargin.margin = kMaxImageSide;
  // Slots are counted from 0 in the messages, so the zero-width second slot is slot 1. Standing
  // for no sprites is refused with the same words as standing for too many.
  const std::vector<Bad> cases = {
      {{{4, 4}, {0, 4}}, {}, ErrorKind::invalid, "slot 1 has an invalid size"},
      {{{kMaxImageSide + 1, 4}}, {}, ErrorKind::invalid, "slot 0 has an invalid size"},
      {{{4, 4, 3}},
       perTwo,
       ErrorKind::invalid,
       "slot 0 stands for more sprites than a sheet holds"},
      {{{4, 4, 0}}, {}, ErrorKind::invalid, "slot 0 stands for more sprites than a sheet holds"},
      {{{4, 4}}, hugeMargin, ErrorKind::tooLarge, "packed sheet"},
  };
  for (const Bad& c : cases) {
    auto layout = packTight(c.slots, c.settings);
    ASSERT_FALSE(layout.ok());
    EXPECT_EQ(layout.kind(), c.kind);
    // Looks for a part of the message, so the text around it is free to change.
    EXPECT_NE(layout.error.find(c.message), std::string::npos) << layout.error;
  }
}

}  // namespace
}  // namespace mirvane
