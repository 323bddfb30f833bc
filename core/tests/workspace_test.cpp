/*
 * Drives a workspace through load, recompute and export, and checks when the export it keeps is
 * reused, dropped or still paintable. The helpers build a small sheet, its grid and pack settings;
 * the tests then vary one step at a time from that state. Ending an export leaves its sheets kept
 * until the source, grid or selection changes. The last test encodes one sheet in three ways and
 * expects the same base64 text from each.
 */
#include "mirvane/workspace.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mirvane/base64.h"
#include "model_fixtures.h"

namespace mirvane {
namespace {

using testing::blankImage;
using testing::fillPattern;

// A 64 × 48 sheet of 16 × 16 cells, a sprite in every other cell; shade shifts the pixels.
RgbaImage sheetImage(int shade = 0) {
  RgbaImage img = blankImage(64, 48);
  for (int64_t cell = 0; cell < 12; cell += 2) {
    // Only even cells are drawn, so sprites sit in columns 0 and 2 of each row, six in all. A
    // sprite covers rows 3 to 11 + shade of its cell; a shade above 4 would spill into the cell
    // below.
    fillPattern(img, {(cell % 4) * 16 + 2, (cell / 4) * 16 + 3, 11, 9 + shade});
  }
  return img;
}

void load(Workspace& w, const RgbaImage& img) {
  ASSERT_TRUE(w.loadRgba(img.pixels.begin(), img.width, img.height).ok());
}

GridSettings cells16() {
  GridSettings g;
  g.cellW = 16;
  g.cellH = 16;
  return g;
}

PackSettings pack() {
  PackSettings p;
  p.outCols = 2;
  p.padding = 1;
  p.trim = true;
  return p;
}

std::string base64Of(const ByteBuffer& png) {
  return base64Encode(png.begin(), static_cast<size_t>(png.size));
}

// A workspace with the sheet sliced and its export kept (opened and ended).
void keptExport(Workspace& w) {
  load(w, sheetImage());
  ASSERT_TRUE(w.recompute(cells16(), true).ok());
  ASSERT_TRUE(w.openExport(pack()).ok());
  w.endExport();
  ASSERT_FALSE(w.exportSheets().empty());
}

TEST(WorkspaceTest, EveryChangeBumpsTheCounterAndDropsTheKeptExport) {
  const RgbaImage other = sheetImage(2);
  // 64 / 16 by 48 / 16 gives 4 x 3 = 12 cells: a selection of 12 bytes fits the grid, one of 3 is
  // refused and must leave the export kept.
  const uint8_t none[12] = {};
  const struct {
    const char* what;
    std::function<void(Workspace&)> step;
    bool changes;
  } cases[] = {
      {"load", [&](Workspace& w) { load(w, other); }, true},
      {"recompute", [](Workspace& w) { (void)w.recompute(cells16(), false); }, true},
      {"select all", [](Workspace& w) { w.selectAll(); }, true},
      {"select none", [](Workspace& w) { w.selectNone(); }, true},
      {"invert", [](Workspace& w) { w.invertSelection(); }, true},
      {"set cell", [](Workspace& w) { w.setCell(1, true); }, true},
      {"set selection", [&](Workspace& w) { ASSERT_TRUE(w.setSelection(none, 12).ok()); }, true},
      {"refused selection", [&](Workspace& w) { ASSERT_FALSE(w.setSelection(none, 3).ok()); },
       false},
      {"guess", [](Workspace& w) { (void)w.guessGrid(cells16()); }, false},
      {"preview", [](Workspace& w) { ASSERT_TRUE(w.layoutPreview(pack()).ok()); }, false},
      {"plan and end", [](Workspace& w) { w.endExport(); }, false},
  };
  // Each case gets a fresh workspace, since a step that drops the export would spoil the next
  // case.
  for (const auto& c : cases) {
    Workspace w;
    keptExport(w);
    const uint64_t before = w.generation();
    c.step(w);
    EXPECT_EQ(w.generation() != before, c.changes) << c.what;
    EXPECT_EQ(w.exportSheets().empty(), c.changes) << c.what;
  }
}

TEST(WorkspaceTest, KeptExportIsReusedOnlyForTheSameSettings) {
  Workspace w;
  keptExport(w);
  const std::vector<SheetLayout> kept = w.exportSheets();
  ASSERT_TRUE(w.openExport(pack()).ok());
  EXPECT_EQ(w.exportSheets(), kept);
  w.endExport();
  PackSettings wider = pack();
  wider.outCols = 3;
  ASSERT_TRUE(w.openExport(wider).ok());
  // Six sprites now go three to a row instead of two, so a reused layout would show here.
  EXPECT_NE(w.exportSheets(), kept);
}

// An open export paints from the image it was laid out on, though a load replaced the source;
// its end then drops the set, which no longer matches the source.
TEST(WorkspaceTest, OpenExportOutlivesALoad) {
  Workspace w;
  load(w, sheetImage());
  ASSERT_TRUE(w.recompute(cells16(), true).ok());
  ASSERT_TRUE(w.openExport(pack()).ok());
  const RgbaImage first = sheetImage();
  // The expected bytes are made before the second load, from an equal copy of the first image.
  auto want = encodePng(sheetRows(first, w.exportSheets()[0]));
  ASSERT_TRUE(want.ok());
  load(w, sheetImage(3));
  auto got = w.encodeSheet(0);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(base64Of(*got), base64Of(*want));
  w.endExport();
  EXPECT_TRUE(w.exportSheets().empty());
}

// Stepped here, or with its pieces compressed elsewhere, the text is that of the whole-sheet
// encode; a step outside a sheet is an error.
TEST(WorkspaceTest, SteppedSheetTextIsTheWholeEncode) {
  Workspace w;
  load(w, sheetImage());
  ASSERT_TRUE(w.recompute(cells16(), false).ok());
  ASSERT_TRUE(w.openExport(pack()).ok());
  auto whole = w.encodeSheet(0);
  ASSERT_TRUE(whole.ok());
  const std::string want = base64Of(*whole);

  // A step may succeed with nothing to hand over yet, hence the continue; the chunk flagged last
  // ends the loop.
  auto drain = [&](std::string& text) {
    for (;;) {
      auto step = w.stepSheet();
      ASSERT_TRUE(step.ok()) << step.error;
      if (!*step) continue;
      text.append((*step)->data, static_cast<size_t>((*step)->size));
      if ((*step)->last) return;
    }
  };
  std::string stepped;
  ASSERT_TRUE(w.beginSheet(0, 1).ok());
  drain(stepped);
  // Equal text also means no padding in the middle, which chunks cut off a 3-byte boundary would
  // leave.
  EXPECT_EQ(stepped, want);
  // The last chunk closed the sheet, so there is nothing left to step.
  EXPECT_FALSE(w.stepSheet().ok());

  std::string pieced;
  ASSERT_TRUE(w.beginSheet(0, 4).ok());
  PngPieceCompressor elsewhere;
  // Each round compresses one batch and joins it; joinPieces() returns true once no batch remains,
  // and only then is the text drained.
  for (bool finished = false; !finished;) {
    ASSERT_TRUE(w.nextPieces().ok());
    const std::vector<NamedPiece> pieces = w.pieces();
    for (size_t k = 0; k < pieces.size(); ++k) {
      const int64_t i = static_cast<int64_t>(k);
      auto band = w.pieceBand(i);
      ASSERT_TRUE(band.ok());
      auto done = compressPngPiece(pieces[k].piece, *band, elsewhere);
      ASSERT_TRUE(done.ok());
      // Room is requested only for output that has bytes, but pieceDone() is reported for every
      // piece.
      if (done->size > 0) {
        auto room = w.pieceRoom(i, done->size);
        ASSERT_TRUE(room.ok());
        std::copy(done->data, done->data + done->size, *room);
      }
      ASSERT_TRUE(w.pieceDone(i, *done).ok());
    }
    auto joined = w.joinPieces();
    ASSERT_TRUE(joined.ok()) << joined.error;
    finished = *joined;
  }
  drain(pieced);
  EXPECT_EQ(pieced, want);
  w.endExport();
  // The kept set still matches the source, so a sheet can begin even after the export ended.
  EXPECT_EQ(w.beginSheet(0, 1).ok(), true);
  EXPECT_EQ(w.beginSheet(7, 1).error, "no export sheet 7");
}

}  // namespace
}  // namespace mirvane
