/*
 * Keeps one source sheet with its grid and selection, and serves previews and an export session
 * from it. Loads and edits end in changed(), which raises generation_; openExport passes that
 * number to mayReuse to decide whether the kept layouts serve again. An export runs from
 * openExport through beginSheet for each sheet to endExport. Its PNG is made either by repeated
 * stepSheet calls or by rounds of nextPieces, pieceBand, pieceRoom, pieceDone and joinPieces;
 * stepSheet then hands the file out as base64 text. Pointers returned to callers lead into
 * members, so later calls can overwrite or free what they point to.
 */
#include "mirvane/workspace.h"

#include <algorithm>
#include <string>
#include <utility>

#include "mirvane/base64.h"
#include "mirvane/grid_guess.h"

namespace mirvane {
namespace {
// The PNG bytes of one run of text: a multiple of 3, so that the runs join into the base64 of
// the whole file, and short enough to encode between two events.
constexpr int64_t kTextRunBytes = int64_t{3} << 18;

Error noPiece(int64_t k) {
  return {ErrorKind::invalid, "no piece " + std::to_string(k) + " is named"};
}
const Error kNotEncoding{ErrorKind::invalid, "no export sheet is being encoded"};
}  // namespace

// ---- The source sheet ----

void Workspace::changed() {
  ++generation_;
  dropKeptExport();
}

// While an export is open the kept layouts stay, even after an edit, because planning and encoding
// still read them.
void Workspace::dropKeptExport() {
  if (!exportGrid_ && kept_.generation != 0) kept_ = {};
}

void Workspace::clearPreview() {
  preview_.clear();
  preview_.shrink_to_fit();
  window_ = {};
}

// Frees memory before the new image needs its own. The preview layouts stay, so after a failed
// load paintPreview can still paint them into a new window.
void Workspace::makeRoomForLoad() {
  dropKeptExport();
  window_ = {};
}

// The block stays owned by loadRoom_ until the next call here or the next load. Null means that no
// room was needed or allowed, or that the allocation failed.
uint8_t* Workspace::prepareLoadRoom(int64_t width, int64_t height, const PngDecodeLimits& limits) {
  loadRoom_ = {};
  const int64_t bytes = pngDecodeRoom(width, height, limits);
  if (bytes <= 0) return nullptr;
  auto block = allocateBytes(bytes, false);
  if (!block) return nullptr;
  loadRoom_ = std::move(*block);
  return loadRoom_.begin();
}

void Workspace::takeImage(RgbaImage image) {
  // An open export still paints from the image it was laid out on.
  if (exportGrid_ && exportSource_.pixels.begin() == nullptr) {
    // Must come before setImage replaces the image. Only the first load during an export saves it:
    // opened on A, then loading B and C, the export keeps A and B is dropped.
    exportSource_ = std::move(sheet_.image);
  }
  setImage(sheet_, std::move(image));
  clearPreview();
  changed();
}

Status Workspace::loadPng(uint8_t* data, size_t size, const PngDecodeLimits& limits,
                          const ParallelFor& parallel) {
  makeRoomForLoad();
  ByteBuffer room = std::exchange(loadRoom_, ByteBuffer{});  // freed here unless the image took it
  auto image = decodePng(data, size, limits, parallel, &room);
  room = {};
  // A failed decode leaves the sheet, its generation and the preview layouts as they were.
  if (!image) return image.asError();
  takeImage(std::move(*image));
  return Status::success();
}

Status Workspace::loadRgba(const uint8_t* rgba, int64_t width, int64_t height) {
  makeRoomForLoad();
  loadRoom_ = {};
  auto image = imageFromRgba(rgba, width, height);
  if (!image) return image.asError();
  takeImage(std::move(*image));
  return Status::success();
}

// ---- Grid and selection ----

Status Workspace::recompute(const GridSettings& settings, bool skipEmpty,
                            const ParallelFor& parallel) {
  Status st = mirvane::recompute(sheet_, settings, skipEmpty, parallel);
  // Runs whatever the status, unlike in setSelection, where a refused selection does not count as
  // a change.
  changed();
  return st;
}

void Workspace::selectAll() {
  mirvane::selectAll(sheet_);
  changed();
}

void Workspace::selectNone() {
  mirvane::selectNone(sheet_);
  changed();
}

void Workspace::invertSelection() {
  mirvane::invertSelection(sheet_);
  changed();
}

void Workspace::setCell(int64_t index, bool select) {
  mirvane::setCell(sheet_, index, select);
  changed();
}

Status Workspace::setSelection(const uint8_t* selected, int64_t count) {
  Status st = mirvane::setSelection(sheet_, selected, count);
  if (st.ok()) changed();
  return st;
}

Result<GridSettings> Workspace::guessGrid(const GridSettings& given) const {
  return mirvane::guessGrid(sheet_.image, given);
}

// ---- Preview ----

Status Workspace::layoutPreview(const PackSettings& settings, const ParallelFor& parallel) {
  // Cleared first, so a failed layout leaves no preview rather than one made with earlier
  // settings.
  clearPreview();
  auto layouts = layoutSheets(sheet_, settings, parallel);
  if (!layouts) return layouts.asError();
  preview_ = std::move(*layouts);
  return Status::success();
}

Result<const uint8_t*> Workspace::paintPreview(int64_t i, const Rect& r) {
  if (i < 0 || static_cast<size_t>(i) >= preview_.size()) {
    return Error{ErrorKind::invalid, "no preview sheet " + std::to_string(i)};
  }
  const SheetLayout& layout = preview_[static_cast<size_t>(i)];
  // Subtracting from the sheet's size avoids the sum r.x + r.w, which could overflow. On a sheet
  // 100 wide, a window at x = 90 may be at most 10 wide.
  if (r.x < 0 || r.y < 0 || r.w < 1 || r.h < 1 || r.w > layout.width - r.x ||
      r.h > layout.height - r.y) {
    return Error{ErrorKind::invalid, "window " + std::to_string(r.w) + " × " + std::to_string(r.h) +
                                         " at " + std::to_string(r.x) + ", " + std::to_string(r.y) +
                                         " lies outside preview sheet " + std::to_string(i)};
  }
  const int64_t bytes = r.w * r.h * 4;  // at most one sheet, within kMaxImageBytes
  if (window_.begin() == nullptr || window_.size < bytes) {
    // The old window goes before the new one is allocated, so the two never take up memory
    // together.
    window_ = {};
    auto b = allocateBytes(bytes, false);
    if (!b) return b.asError();
    window_ = std::move(*b);
  }
  paintWindow(sheet_.image, layout, r, window_.begin());
  return static_cast<const uint8_t*>(window_.begin());
}

// ---- Export session ----

const RgbaImage& Workspace::exportImage() const {
  return exportSource_.pixels.begin() != nullptr ? exportSource_ : sheet_.image;
}

Status Workspace::openExport(const PackSettings& settings, const ParallelFor& parallel) {
  // Marks the export as open until endExport, and copies the grid so that a later change to the
  // sheet's grid does not reach planExport.
  exportGrid_ = sheet_.grid;
  if (mayReuse(kept_, generation_, settings)) return Status::success();
  kept_ = {};
  exportSource_ = {};  // the new set is laid out on the source's image
  auto layouts = layoutSheets(sheet_, settings, parallel);
  if (!layouts) return layouts.asError();
  kept_ = {std::move(*layouts), generation_, settings};
  return Status::success();
}

Result<const ExportPlan*> Workspace::planExport(std::string_view chosenPath,
                                                const std::vector<AtlasFormat>& formats,
                                                PathStyle style) {
  plan_.reset();
  if (!exportGrid_) return Error{ErrorKind::invalid, "nothing is packed for export"};
  auto plan = mirvane::planExport(chosenPath, kept_.sheets, *exportGrid_, formats, style);
  if (!plan) return plan.asError();
  plan_ = std::move(*plan);
  // Points into plan_, so it holds only until the next planExport or endExport.
  return &*plan_;
}

Result<ByteBuffer> Workspace::encodeSheet(int64_t i, const ParallelFor& parallel) const {
  if (i < 0 || static_cast<size_t>(i) >= kept_.sheets.size()) {
    return Error{ErrorKind::invalid, "no export sheet " + std::to_string(i)};
  }
  return encodePng(sheetRows(exportImage(), kept_.sheets[static_cast<size_t>(i)]), parallel);
}

// Clearing rowsFrom_ matters: encodingRows compares images, not sheet indices, and would otherwise
// serve the previous sheet's rows for the next one. text_ is left alone because nextText calls
// this before returning its last run from that buffer.
void Workspace::stopEncoding() {
  encodingSheet_ = -1;
  encoding_ = {};
  rows_ = {};
  rowsFrom_ = nullptr;
  rowsPixels_ = nullptr;
  png_ = {};
  handedOut_ = 0;
}

void Workspace::dropPieces() {
  pieces_.clear();
  results_.clear();
  pieceBytes_.clear();
  band_ = {};
}

bool Workspace::namedPiece(int64_t k) const {
  return k >= 0 && static_cast<size_t>(k) < pieces_.size();
}

// The sheet's rows from the image the export set was laid out on, wherever a load in between
// has moved it.
const RowSource& Workspace::encodingRows() {
  const RgbaImage& from = exportImage();
  // The image object changes when a load moves the source into exportSource_, and its pixels can
  // change without it. Either makes the row source stale. Needs encodingSheet_ to be a valid
  // index.
  if (&from != rowsFrom_ || from.pixels.begin() != rowsPixels_) {
    rows_ = sheetRows(from, kept_.sheets[static_cast<size_t>(encodingSheet_)]);
    rowsFrom_ = &from;
    rowsPixels_ = from.pixels.begin();
  }
  return rows_;
}

Status Workspace::beginSheet(int64_t i, int64_t piecesPerStep) {
  stopEncoding();
  dropPieces();
  if (i < 0 || static_cast<size_t>(i) >= kept_.sheets.size()) {
    return Error{ErrorKind::invalid, "no export sheet " + std::to_string(i)};
  }
  text_ = {};  // an earlier sheet's text is no longer needed
  const SheetLayout& layout = kept_.sheets[static_cast<size_t>(i)];
  auto encoding = startPngEncode(layout.width, layout.height, piecesPerStep);
  if (!encoding) return encoding.asError();
  encoding_ = std::move(*encoding);
  // Set only once the encoder has started, so after a failure the index stays -1 and later steps
  // answer kNotEncoding.
  encodingSheet_ = i;
  return Status::success();
}

// Works in two phases: while encoding_.state is set, each successful call encodes and returns an
// empty optional, even the one that completes the file. After that, each call returns one run of
// text.
Result<std::optional<SheetText>> Workspace::stepSheet(const ParallelFor& parallel) {
  if (encodingSheet_ < 0) return kNotEncoding;
  if (encoding_.state == nullptr) return nextText();
  auto stepped = stepPngEncode(encoding_, encodingRows(), parallel);
  if (!stepped) {
    stopEncoding();
    return stepped.asError();
  }
  if (*stepped) {
    png_ = std::move(**stepped);
    handedOut_ = 0;
  }
  return std::optional<SheetText>{};
}

Status Workspace::nextPieces() {
  dropPieces();
  if (encodingSheet_ < 0 || encoding_.state == nullptr) return kNotEncoding;
  auto pieces = nextPngPieces(encoding_);
  if (!pieces) {
    stopEncoding();
    return pieces.asError();
  }
  for (const PngPiece& p : *pieces) {
    const PngBand band = pngPieceBand(p);
    pieces_.push_back({p, band, band.rows * p.width * 4});  // within one sheet
  }
  // Both lists run parallel to pieces_, so one k names a piece, its result and its bytes.
  results_.resize(pieces_.size());
  pieceBytes_.resize(pieces_.size());
  return Status::success();
}

// All pieces share band_, so the rows of one piece must be used before the next call.
Result<const uint8_t*> Workspace::pieceBand(int64_t k) {
  if (!namedPiece(k) || encodingSheet_ < 0) return noPiece(k);
  const NamedPiece& p = pieces_[static_cast<size_t>(k)];
  if (band_.begin() == nullptr || band_.size < p.bandBytes) {
    band_ = {};
    auto b = allocateBytes(p.bandBytes, false);
    if (!b) return b.asError();
    band_ = std::move(*b);
  }
  const uint8_t* rows = encodingRows().rows(p.band.y0, p.band.rows, band_.begin());
  // The row source may return a pointer of its own instead of filling the buffer; copying gives
  // the caller the same block either way.
  if (rows != band_.begin()) std::copy(rows, rows + p.bandBytes, band_.begin());
  return static_cast<const uint8_t*>(band_.begin());
}

Result<uint8_t*> Workspace::pieceRoom(int64_t k, int64_t size) {
  if (!namedPiece(k)) return noPiece(k);
  ByteBuffer& bytes = pieceBytes_[static_cast<size_t>(k)];
  bytes = {};
  // At least one byte, so that a size of zero still yields a block.
  auto b = allocateBytes(std::max<int64_t>(1, size), false);
  if (!b) return b.asError();
  bytes = std::move(*b);
  return bytes.begin();
}

Status Workspace::pieceDone(int64_t k, PngPieceResult result) {
  if (!namedPiece(k)) return noPiece(k);
  const ByteBuffer& bytes = pieceBytes_[static_cast<size_t>(k)];
  const int64_t n = result.size;
  // A piece cannot claim more than pieceRoom gave it: with a block of 100 bytes, a size of 120
  // fails and the earlier result stays.
  if (n > 0 && (bytes.begin() == nullptr || bytes.size < n)) {
    return Status::failure("no room for the bytes of piece " + std::to_string(k));
  }
  // The caller's own pointer is ignored; the data is taken from the block kept for this piece.
  result.data = n > 0 ? bytes.begin() : nullptr;
  result.size = n > 0 ? n : 0;
  results_[static_cast<size_t>(k)] = result;
  return Status::success();
}

Result<bool> Workspace::joinPieces() {
  if (encodingSheet_ < 0 || encoding_.state == nullptr) {
    dropPieces();
    return kNotEncoding;
  }
  auto joined = joinPngPieces(encoding_, results_);
  // Only after the join, since the results point into pieceBytes_.
  dropPieces();
  if (!joined) {
    stopEncoding();
    return joined.asError();
  }
  // The file is not complete yet: another round starts with nextPieces.
  if (!*joined) return false;
  png_ = std::move(**joined);
  handedOut_ = 0;
  return true;
}

Result<std::optional<SheetText>> Workspace::nextText() {
  // A run is 786432 bytes, or 1048576 characters. A PNG of 1000000 bytes goes out in two runs, the
  // second of 213568 bytes marked last; one more stepSheet then answers kNotEncoding.
  const int64_t count = std::min(kTextRunBytes, png_.size - handedOut_);
  const int64_t need = base64EncodedSize(count);
  if (text_.size < need) {
    text_ = {};
    auto text = allocateBytes(need, false);
    if (!text) {
      stopEncoding();
      return text.asError();
    }
    text_ = std::move(*text);
  }
  base64EncodeTo(png_.begin() + handedOut_, static_cast<size_t>(count),
                 reinterpret_cast<char*>(text_.begin()));
  handedOut_ += count;
  const bool last = handedOut_ >= png_.size;
  if (last) stopEncoding();
  // The length is need, not text_.size, because a shorter last run reuses the larger buffer.
  return std::optional<SheetText>{
      SheetText{reinterpret_cast<const char*>(text_.begin()), need, last}};
}

void Workspace::endExport() {
  stopEncoding();
  dropPieces();
  plan_.reset();
  text_ = {};
  exportGrid_.reset();
  // A load replaced the image these layouts were made on, so they go too. exportGrid_ has to be
  // reset before this, or dropKeptExport would do nothing. Without such a load the layouts stay
  // for the next openExport.
  if (exportSource_.pixels.begin() != nullptr) {
    exportSource_ = {};
    dropKeptExport();
  }
}

}  // namespace mirvane
