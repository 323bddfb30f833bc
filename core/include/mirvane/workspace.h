#pragma once
// The workspace: the one source sheet being worked on (its image, grid and cell flags), the
// preview layouts and the export session (the kept export and its reuse rule, the plan, one PNG
// encoder per sheet). Every change to the image, the grid or the selection goes through it, so
// its change counter cannot be forgotten. The page drives it a step at a time, between events;
// mirvane-pack drives it to the end with its threads. Failures are values with a message, and a
// failed step leaves what it would have replaced as it was unless said otherwise.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "mirvane/export_plan.h"
#include "mirvane/grid.h"
#include "mirvane/image.h"
#include "mirvane/pack.h"
#include "mirvane/parallel.h"
#include "mirvane/png.h"
#include "mirvane/result.h"
#include "mirvane/selection.h"

namespace mirvane {

// A piece of the sheet being encoded, named for compressing elsewhere, with its band (the rows
// it is compressed from, pngPieceBand) and the band's size in bytes.
struct NamedPiece {
  PngPiece piece;
  PngBand band;
  int64_t bandBytes = 0;
  friend bool operator==(const NamedPiece&, const NamedPiece&) = default;
};

// A run of the encoded sheet's PNG as base64 text, valid until the next run or the export's end.
struct SheetText {
  const char* data = nullptr;
  int64_t size = 0;
  bool last = false;  // the run that ends the file's text
};

class Workspace {
 public:
  // ---- The source sheet

  const SourceSheet& sheet() const { return sheet_; }
  // Bumped by every change to the image, the grid or the selection.
  uint64_t generation() const { return generation_; }

  // Frees what only serves the current image and is made again on demand: the kept export
  // (unless an export is open) and the painted window. Every load calls it first, so that a new
  // image is decoded beside the old one alone.
  void makeRoomForLoad();
  // Makes the block the next loadPng decodes a width × height image into (freeing any such block
  // before), so that a caller that makes it before reading the file in puts the image below the
  // file. Null when the image is outside limits or there is no room; 0 × 0 only frees it.
  uint8_t* prepareLoadRoom(int64_t width, int64_t height, const PngDecodeLimits& limits);
  // Decodes the PNG at data (the bytes are rearranged during the call and restored); on success
  // the image replaces the source, with no grid or flags.
  Status loadPng(uint8_t* data, size_t size, const PngDecodeLimits& limits = {},
                 const ParallelFor& parallel = runInOrder);
  // A copy of width * height * 4 RGBA bytes; the same outcome rules as loadPng.
  Status loadRgba(const uint8_t* rgba, int64_t width, int64_t height);

  // ---- Grid and selection (selection.h's rules)

  // On failure the sheet keeps its grid and flags.
  Status recompute(const GridSettings& settings, bool skipEmpty,
                   const ParallelFor& parallel = runInOrder);
  void selectAll();
  void selectNone();
  void invertSelection();
  void setCell(int64_t index, bool select);
  Status setSelection(const uint8_t* selected, int64_t count);
  // The grid the image was drawn on, for given's mode (grid_guess.h); changes nothing.
  Result<GridSettings> guessGrid(const GridSettings& given) const;

  // ---- Preview: layouts only, painted a window at a time

  // Replaces the preview set (empty on failure) and frees the painted window.
  Status layoutPreview(const PackSettings& settings, const ParallelFor& parallel = runInOrder);
  // Empties the preview set and frees the painted window.
  void clearPreview();
  const std::vector<SheetLayout>& preview() const { return preview_; }
  // window of preview sheet i painted from the source: window.w * window.h * 4 bytes, valid
  // until the next window, preview layout or load.
  Result<const uint8_t*> paintPreview(int64_t i, const Rect& window);

  // ---- Export session

  // Opens an export: the export set for settings, laid out again unless the kept one may be
  // reused (mayReuse). Until endExport the set paints from the image it was laid out on, even
  // once a load has replaced the source. On failure the set is empty.
  Status openExport(const PackSettings& settings, const ParallelFor& parallel = runInOrder);
  const std::vector<SheetLayout>& exportSheets() const { return kept_.sheets; }
  // The plan of the open export's files, kept until the next plan or endExport.
  Result<const ExportPlan*> planExport(std::string_view chosenPath,
                                       const std::vector<AtlasFormat>& formats,
                                       PathStyle style = kNativePathStyle);
  const ExportPlan* plan() const { return plan_ ? &*plan_ : nullptr; }
  // Export sheet i's PNG in one go, its rows painted from the source on parallel's tasks.
  Result<ByteBuffer> encodeSheet(int64_t i, const ParallelFor& parallel = runInOrder) const;

  // Export sheet i encoded a step at a time, piecesPerStep pieces a step (startPngEncode);
  // begins a new sheet, abandoning any other.
  Status beginSheet(int64_t i, int64_t piecesPerStep);
  // The sheet's next step: while it is being compressed, one step here (no text); once its PNG
  // is whole, the next run of its text, the runs joining into the base64 of the file. An error
  // ends the sheet.
  Result<std::optional<SheetText>> stepSheet(const ParallelFor& parallel = runInOrder);
  // The same step with its pieces compressed elsewhere: the pieces named (valid until the next
  // step), each one's band painted on request, then each result handed in, then the join.
  Status nextPieces();
  const std::vector<NamedPiece>& pieces() const { return pieces_; }
  // Piece k's band (bandBytes of them), valid until the next band.
  Result<const uint8_t*> pieceBand(int64_t k);
  // Room for size bytes of piece k's compressed bytes, for the caller to fill before pieceDone.
  Result<uint8_t*> pieceRoom(int64_t k, int64_t size);
  // Piece k's result, its bytes in the room given for them (none for a sample).
  Status pieceDone(int64_t k, PngPieceResult result);
  // Joins the results of the pieces named last: true once the PNG is whole (its text then
  // comes from stepSheet).
  Result<bool> joinPieces();

  // Ends the export: frees its plan, text and any sheet still being encoded, and keeps the
  // export set for the next export unless a load replaced its image meanwhile.
  void endExport();

 private:
  void changed();
  void dropKeptExport();
  void takeImage(RgbaImage image);
  const RgbaImage& exportImage() const;
  const RowSource& encodingRows();
  void stopEncoding();
  void dropPieces();
  bool namedPiece(int64_t k) const;
  Result<std::optional<SheetText>> nextText();

  SourceSheet sheet_;
  uint64_t generation_ = 1;
  ByteBuffer loadRoom_;
  std::vector<SheetLayout> preview_;
  ByteBuffer window_;
  // The export set: layouts only, each sheet painted from the source as it is encoded.
  KeptExport kept_;
  std::optional<Grid> exportGrid_;  // the grid the set was cut from, while an export is open
  RgbaImage exportSource_;          // the set's image once a load has replaced it, until the end
  std::optional<ExportPlan> plan_;
  // The sheet being encoded: its encoder, its rows (made again only when their image moves),
  // then its PNG while the text goes out in runs.
  int64_t encodingSheet_ = -1;
  PngEncoding encoding_;
  RowSource rows_;
  const RgbaImage* rowsFrom_ = nullptr;
  const uint8_t* rowsPixels_ = nullptr;
  ByteBuffer png_;
  int64_t handedOut_ = 0;
  ByteBuffer text_;
  // The pieces of the step, compressed elsewhere.
  std::vector<NamedPiece> pieces_;
  std::vector<PngPieceResult> results_;
  std::vector<ByteBuffer> pieceBytes_;
  ByteBuffer band_;
};

}  // namespace mirvane
