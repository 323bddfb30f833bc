// The page's door into the core: C exports that convert types and say who owns memory. Every
// rule lives in the core; web/js/core.js is the only caller.
//
// Numbers: every integer crosses as a double (exact below 2^53; the core caps fields at 2^31-1
// and images at 2^20 a side, so every count and coordinate fits). Flags cross as int 0/1.
//
// Ownership:
// - The module owns the one SourceSheet, the preview layouts and window, the export layouts, the
//   text slot and the scratch buffer. A pointer it returns into any of them stays valid until
//   the next call that replaces that thing (named at each export below). A JS view of it is
//   further voided by any call that grows memory, so core.js makes views afresh after every
//   call.
// - mv_alloc hands out a block that the caller owns and gives back with mv_free.
// - Strings come in through the scratch buffer (mv_scratch) as UTF-8 with a length, and go out
//   through the text slot (mv_text_ptr / mv_text_len), valid until the next call that writes
//   text. Calls that fail put their error message in the text slot.
//
// Records: each operation's settings come in as one record, the texts of the page's controls
// named by their ids, and the export plan goes out as one record. A record is a run of parts,
// each a 4-byte little-endian byte count followed by that many UTF-8 bytes; a settings record's
// parts alternate id and text. Number fields are read here with the page's field rule
// (readNumberField).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirvane/atlas.h"
#include "mirvane/base64.h"
#include "mirvane/export_plan.h"
#include "mirvane/fields.h"
#include "mirvane/grid.h"
#include "mirvane/grid_guess.h"
#include "mirvane/image.h"
#include "mirvane/metadata.h"
#include "mirvane/pack.h"
#include "mirvane/png.h"
#include "mirvane/selection.h"
#include "mirvane/settings.h"

#define MV_EXPORT(name) extern "C" __attribute__((export_name(name)))

// Small allocations (strings, vectors) go through operator new. Built without exceptions,
// libc++'s operator new returns null when memory runs out, and the caller then writes through
// it: silent corruption of low memory. Here, when malloc fails, small blocks come from an
// emergency arena of their own, so that a call failing for want of memory can still build its
// message and unwind, while the big buffers (all malloc'd and checked) fail cleanly. The arena
// starts over once every block in it is freed. Only when the arena is used up too does an
// allocation trap, which at least stops the module instead of corrupting it.
namespace {
constexpr size_t kArenaBytes = size_t{256} << 10;
alignas(16) unsigned char arena[kArenaBytes];
size_t arenaUsed = 0;
size_t arenaLive = 0;

void* allocateOrTrap(size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  const size_t rounded = n == 0 ? 16 : (n + 15) & ~size_t{15};
  if (rounded < n || rounded > kArenaBytes - arenaUsed) __builtin_trap();
  void* p = arena + arenaUsed;
  arenaUsed += rounded;
  ++arenaLive;
  return p;
}

void release(void* p) {
  auto* c = static_cast<unsigned char*>(p);
  if (c < arena || c >= arena + kArenaBytes) {
    std::free(p);
  } else if (--arenaLive == 0) {
    arenaUsed = 0;
  }
}
}  // namespace

void* operator new(size_t n) {
  return allocateOrTrap(n);
}
void* operator new[](size_t n) {
  return allocateOrTrap(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return allocateOrTrap(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return allocateOrTrap(n);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, size_t) noexcept {
  release(p);
}
void operator delete[](void* p, size_t) noexcept {
  release(p);
}

namespace {

using namespace mirvane;

struct Session {
  SourceSheet model;
  std::vector<SheetLayout> preview;  // laid out only: the page paints the part it shows
  ByteBuffer window;                 // the last painted window of a preview sheet
  // The export set: layouts only, each sheet painted from the source image as it is encoded;
  // kept after an export for the next one while mayReuse allows.
  KeptExport exported;
  std::optional<Grid> exportGrid;  // the grid the export set was cut from, while an export runs
  // The image an open export paints from once a load has replaced it in the model; the export
  // set is dropped with it when the export ends.
  RgbaImage exportSource;
  // Bumped by every change to the image, the grid or the selection.
  uint64_t generation = 1;
  // The export sheet encoded a step at a time (mv_export_begin, mv_export_step): its encoder,
  // then its PNG while the base64 text goes out in pieces.
  int encodingSheet = -1;
  PngEncoding encoding;
  // Its rows, made again only when the image they are painted from changes.
  RowSource encodingRows;
  const RgbaImage* encodingFrom = nullptr;
  const uint8_t* encodingPixels = nullptr;
  ByteBuffer encodedPng;
  int64_t handedOut = 0;  // PNG bytes already handed out as text
  ByteBuffer scratch;
  // The block the next PNG load decodes into (mv_load_room), made before the file is copied in
  // so that the image lies below the file and the file's room is freed at the top.
  ByteBuffer loadRoom;
  // The text slot: short texts live in text; a base64 sheet (possibly hundreds of MiB, so
  // allocated with a checked malloc) in bigText. out* names whichever was written last.
  std::string text;
  ByteBuffer bigText;
  // The last export plan's record, kept until the export ends: its documents are read after the
  // sheets have been encoded.
  ByteBuffer plan;
  const char* outPtr = "";
  int64_t outLen = 0;
  double gridOut[14] = {};
  std::vector<double> cellsOut;  // mv_grid_cells
  double sheetOut[4] = {};
};

Session& session() {
  static Session s;
  return s;
}

void putText(std::string t) {
  Session& s = session();
  s.bigText = {};
  s.text = std::move(t);
  s.outPtr = s.text.data();
  s.outLen = static_cast<int64_t>(s.text.size());
}

// A double from JS as an integer: NaN counts as 0, and the range is bounded so that the
// conversion is defined; the core applies its own caps after that.
int64_t toInt(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kLimit = 9007199254740992.0;  // 2^53
  if (v > kLimit) return static_cast<int64_t>(kLimit);
  if (v < -kLimit) return -static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(std::floor(v));
}

std::string_view textIn(const char* p, double len) {
  int64_t n = toInt(len);
  if (p == nullptr || n <= 0) return {};
  return {p, static_cast<size_t>(n)};
}

// Splits a record into its parts; none when a byte count runs past the end.
std::optional<std::vector<std::string_view>> unframe(std::string_view run) {
  std::vector<std::string_view> parts;
  while (!run.empty()) {
    if (run.size() < 4) return std::nullopt;
    uint32_t n = 0;
    for (int b = 0; b < 4; ++b) n |= uint32_t{static_cast<unsigned char>(run[b])} << (8 * b);
    run.remove_prefix(4);
    if (n > run.size()) return std::nullopt;
    parts.push_back(run.substr(0, n));
    run.remove_prefix(n);
  }
  return parts;
}

// The texts of a settings record, in the order of ids. Fails unless the record names exactly
// these fields, each once.
Result<std::vector<std::string_view>> readRecord(const char* p, double len,
                                                 const std::vector<std::string_view>& ids) {
  const auto parts = unframe(textIn(p, len));
  if (!parts || parts->size() % 2 != 0) {
    return Error{ErrorKind::invalid, "malformed settings record"};
  }
  const size_t n = ids.size();
  std::vector<std::string_view> texts(n);
  std::vector<bool> seen(n);
  for (size_t k = 0; k < parts->size(); k += 2) {
    const std::string_view id = (*parts)[k];
    const size_t at = static_cast<size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
    if (at == n) return Error{ErrorKind::invalid, "unknown setting " + std::string(id)};
    if (seen[at]) return Error{ErrorKind::invalid, "setting " + std::string(id) + " given twice"};
    seen[at] = true;
    texts[at] = (*parts)[k + 1];
  }
  for (size_t i = 0; i < n; ++i) {
    if (!seen[i]) return Error{ErrorKind::invalid, "setting " + std::string(ids[i]) + " missing"};
  }
  return texts;
}

// A check box's text: "on" or "off".
Result<bool> switchOn(std::string_view id, std::string_view text) {
  if (text == "on") return true;
  if (text == "off") return false;
  return Error{ErrorKind::invalid,
               "setting " + std::string(id) + " is on or off, not " + std::string(text)};
}

template <size_t N>
std::vector<std::string_view> idsOf(const SettingField (&fields)[N]) {
  std::vector<std::string_view> ids;
  for (const SettingField& f : fields) ids.push_back(f.id);
  return ids;
}

// A record of exactly these settings rows, each read by its kind (numbers by the field rule).
template <size_t N>
Result<SettingValues> settingsRecord(const char* p, double len, const SettingField (&fields)[N]) {
  auto t = readRecord(p, len, idsOf(fields));
  if (!t) return t.asError();
  SettingValues v;
  for (size_t i = 0; i < N; ++i) {
    const SettingField& f = fields[i];
    const std::string_view text = (*t)[i];
    if (int64_t* n = numberSetting(v, f.id)) {
      *n = readNumberField(text, f.minimum);
    } else if (bool* on = switchSetting(v, f.id)) {
      auto given = switchOn(f.id, text);
      if (!given) return given.asError();
      *on = *given;
    } else if (!chooseSetting(v, f.id, text)) {
      return Error{ErrorKind::invalid,
                   std::string(f.label) + " is " + choiceKeys(f.id) + ", not " + std::string(text)};
    }
  }
  return v;
}

// The grid record: kGridFields.
Result<SettingValues> gridRecord(const char* p, double len) {
  return settingsRecord(p, len, kGridFields);
}

// The pack record: kPackFields.
Result<PackSettings> packRecord(const char* p, double len) {
  auto v = settingsRecord(p, len, kPackFields);
  if (!v) return v.asError();
  return v->pack;
}

// The preview layouts name rectangles of the image they were made from: a new image drops them.
void dropPreview() {
  Session& s = session();
  s.preview.clear();
  s.preview.shrink_to_fit();
  s.window = {};
}

// Frees a kept export set, unless an export is still writing it.
void dropKeptExport() {
  Session& s = session();
  if (!s.exportGrid && s.exported.generation != 0) s.exported = {};
}

// The model changed: a kept export set no longer matches it.
void changed() {
  ++session().generation;
  dropKeptExport();
}

// The image the export set was laid out on.
const RgbaImage& exportImage() {
  Session& s = session();
  return s.exportSource.pixels.begin() != nullptr ? s.exportSource : s.model.image;
}

// A new image for the model. While an export is open its set still paints from the old one,
// which is kept until the export ends.
void takeImage(RgbaImage image) {
  Session& s = session();
  if (s.exportGrid && s.exportSource.pixels.begin() == nullptr) {
    s.exportSource = std::move(s.model.image);
  }
  setImage(s.model, std::move(image));
  dropPreview();
  changed();
}

template <class S>
const double* sheetInfo(const std::vector<S>& sheets, int i) {
  if (i < 0 || static_cast<size_t>(i) >= sheets.size()) return nullptr;
  const S& sh = sheets[static_cast<size_t>(i)];
  double* out = session().sheetOut;
  out[0] = static_cast<double>(sh.width);
  out[1] = static_cast<double>(sh.height);
  out[2] = static_cast<double>(sh.frames.size());
  out[3] = static_cast<double>(sh.sharedCount());
  return out;
}

}  // namespace

// ---- memory ---------------------------------------------------------------------------------

// A block of size bytes owned by the caller (free with mv_free); null when memory runs out.
MV_EXPORT("mv_alloc") uint8_t* mv_alloc(double size) {
  auto b = allocateBytes(toInt(size), false);
  return b ? b->data.release() : nullptr;
}

MV_EXPORT("mv_free") void mv_free(uint8_t* p) {
  std::free(p);
}

// The module's scratch buffer, at least size bytes, for strings coming in; null when memory
// runs out. Valid until the next mv_scratch.
MV_EXPORT("mv_scratch") uint8_t* mv_scratch(double size) {
  Session& s = session();
  int64_t n = toInt(size);
  if (s.scratch.begin() != nullptr && s.scratch.size >= n) return s.scratch.begin();
  s.scratch = {};
  auto b = allocateBytes(n < 256 ? 256 : n, false);
  if (!b) return nullptr;
  s.scratch = std::move(*b);
  return s.scratch.begin();
}

// The text slot: the last text result or error message, UTF-8, not terminated.
MV_EXPORT("mv_text_ptr") const char* mv_text_ptr() {
  return session().outPtr;
}
MV_EXPORT("mv_text_len") double mv_text_len() {
  return static_cast<double>(session().outLen);
}

// ---- fields and names -----------------------------------------------------------------------

// The page's field rule: a number field's text as an integer not below minimum.
MV_EXPORT("mv_read_number_field")
double mv_read_number_field(const char* p, double len, double minimum) {
  return static_cast<double>(readNumberField(textIn(p, len), toInt(minimum)));
}

// The settings table (settings.h) into the text slot as one record: for each row, grid, pack,
// then format, its id, label, kind ("number", "switch" or "choice"), minimum, start value, record
// ("grid", "pack" or "plan"), key, the grid modes it is guessed in ("size", "count", "size count"
// or empty) and number of choices, then each choice's key and label.
MV_EXPORT("mv_settings") void mv_settings() {
  std::string out;
  auto part = [&out](std::string_view t) {
    for (int b = 0; b < 4; ++b) out += static_cast<char>((t.size() >> (8 * b)) & 0xff);
    out += t;
  };
  auto row = [&part](const SettingField& f, std::string_view record) {
    const auto choices = settingChoices(f.id);
    part(f.id);
    part(f.label);
    part(f.kind == SettingKind::Number   ? "number"
         : f.kind == SettingKind::Switch ? "switch"
                                         : "choice");
    part(std::to_string(f.minimum));
    part(f.start);
    part(record);
    part(f.key);
    part(f.guessedIn);
    part(std::to_string(choices.size()));
    for (const SettingChoice& c : choices) {
      part(c.key);
      part(c.label);
    }
  };
  for (const SettingField& f : kGridFields) row(f, "grid");
  for (const SettingField& f : kPackFields) row(f, "pack");
  row(kFormatField, "plan");
  putText(std::move(out));
}

// Writes the text slot.
MV_EXPORT("mv_base_name") void mv_base_name(const char* p, double len) {
  putText(baseName(textIn(p, len)));
}

// ---- image ----------------------------------------------------------------------------------

// Frees what only serves the current image and is made again on demand: the kept export set
// (unless an export is open) and the painted window. Loads call it first, whatever their outcome,
// so that a new image is decoded beside the old one alone; the caller calls it before it copies
// the new file in, so that the copy does not split the room the freed blocks leave.
MV_EXPORT("mv_make_room_for_load") void mv_make_room_for_load() {
  dropKeptExport();
  session().window = {};
}

// Decodes the PNG in the caller's len bytes at p (the caller keeps them), refusing an image
// with a side above maxSide (the largest the page can show) before its pixels are decoded. On
// success the model takes the new image and drops its grid and flags; on failure the model is
// untouched and the text slot holds the message. Returns 1 or 0.
MV_EXPORT("mv_load_png") int mv_load_png(uint8_t* p, double len, double maxSide) {
  int64_t n = toInt(len);
  PngDecodeLimits limits;
  limits.maxSide = std::clamp<int64_t>(toInt(maxSide), 1, kMaxImageSide);
  mv_make_room_for_load();
  // Freed here unless the image took it.
  ByteBuffer room = std::exchange(session().loadRoom, ByteBuffer{});
  auto img = decodePng(p, n > 0 ? static_cast<size_t>(n) : 0, limits, runInOrder, &room);
  room = {};
  if (!img) {
    putText(img.error);
    return 0;
  }
  takeImage(std::move(*img));
  return 1;
}

// Makes the block the next mv_load_png decodes a width × height image into (freeing any such
// block before), for a caller that calls it before it allocates the file: the image then lies
// below the file. Returns the block for the caller to touch ahead (its bytes are the decode's to
// write), or 0 when the image is outside the limits or there is no room; 0 × 0 only frees it.
MV_EXPORT("mv_load_room") uint8_t* mv_load_room(double width, double height, double maxSide) {
  session().loadRoom = {};
  PngDecodeLimits limits;
  limits.maxSide = std::clamp<int64_t>(toInt(maxSide), 1, kMaxImageSide);
  const int64_t bytes = pngDecodeRoom(toInt(width), toInt(height), limits);
  if (bytes <= 0) return nullptr;
  auto block = allocateBytes(bytes, false);
  if (!block) return nullptr;
  session().loadRoom = std::move(*block);
  return session().loadRoom.begin();
}

// Copies width * height * 4 RGBA bytes from the caller's p; same outcome rules as mv_load_png.
MV_EXPORT("mv_load_rgba") int mv_load_rgba(const uint8_t* p, double width, double height) {
  mv_make_room_for_load();
  session().loadRoom = {};
  auto img = imageFromRgba(p, toInt(width), toInt(height));
  if (!img) {
    putText(img.error);
    return 0;
  }
  takeImage(std::move(*img));
  return 1;
}

MV_EXPORT("mv_image_width") double mv_image_width() {
  return static_cast<double>(session().model.image.width);
}
MV_EXPORT("mv_image_height") double mv_image_height() {
  return static_cast<double>(session().model.image.height);
}
// The model's pixels, width * height * 4 bytes; valid until the next successful load.
MV_EXPORT("mv_image_pixels") const uint8_t* mv_image_pixels() {
  return session().model.image.pixels.begin();
}

// ---- grid and selection ---------------------------------------------------------------------

// Takes the grid record (kGridFields). Returns 1, or 0 with the message in the text slot (the
// model keeps its previous grid and flags).
MV_EXPORT("mv_recompute") int mv_recompute(const char* record, double len) {
  auto r = gridRecord(record, len);
  if (!r) {
    putText(r.error);
    return 0;
  }
  Status st = recompute(session().model, r->grid, r->skipEmpty);
  changed();
  if (!st.ok()) {
    putText(st.error);
    return 0;
  }
  return 1;
}

// Null without a grid; else 14 doubles: cellW cellH cols rows offsetX offsetY spacingX spacingY
// imgW imgH usedCols usedRows count found (1: the cells are a list, mv_grid_cells). Valid until
// the next mv_grid.
MV_EXPORT("mv_grid") const double* mv_grid() {
  Session& s = session();
  if (!s.model.grid) return nullptr;
  const Grid& g = *s.model.grid;
  const int64_t v[14] = {g.cellW,    g.cellH,    g.cols,       g.rows,         g.offsetX,
                         g.offsetY,  g.spacingX, g.spacingY,   g.imgW,         g.imgH,
                         g.usedCols, g.usedRows, cellCount(g), g.found ? 1 : 0};
  for (int i = 0; i < 14; ++i) s.gridOut[i] = static_cast<double>(v[i]);
  return s.gridOut;
}

// A found grid's cells, 7 doubles each in slot order: index row col x y w h; null for a
// lattice or no grid. The module owns them; valid until the next mv_grid_cells.
MV_EXPORT("mv_grid_cells") const double* mv_grid_cells() {
  Session& s = session();
  s.cellsOut.clear();
  if (!s.model.grid || !s.model.grid->found) return nullptr;
  for (const Cell& c : s.model.grid->cells) {
    for (int64_t v : {c.index, c.row, c.col, c.x, c.y, c.w, c.h}) {
      s.cellsOut.push_back(static_cast<double>(v));
    }
  }
  return s.cellsOut.data();
}

// One flag byte per lattice slot; valid until the next load or recompute.
MV_EXPORT("mv_cell_flags") const uint8_t* mv_cell_flags() {
  return session().model.flags.begin();
}

MV_EXPORT("mv_select_all") void mv_select_all() {
  selectAll(session().model);
  changed();
}
MV_EXPORT("mv_select_none") void mv_select_none() {
  selectNone(session().model);
  changed();
}
MV_EXPORT("mv_invert_selection") void mv_invert_selection() {
  invertSelection(session().model);
  changed();
}
MV_EXPORT("mv_set_cell") void mv_set_cell(double index, int select) {
  setCell(session().model, toInt(index), select != 0);
  changed();
}
// Sets the selection from count bytes at p, one per lattice slot (nonzero: selected). Returns 1,
// or 0 with the message in the text slot (the selection unchanged).
MV_EXPORT("mv_set_selection") int mv_set_selection(const uint8_t* p, double count) {
  Status st = setSelection(session().model, p, toInt(count));
  if (!st.ok()) {
    putText(st.error);
    return 0;
  }
  changed();
  return 1;
}
MV_EXPORT("mv_selected_count") double mv_selected_count() {
  return static_cast<double>(selectedCount(session().model));
}

// Takes the grid record (kGridFields) and guesses the grid of the loaded image for its mode. Null
// with the message in the text slot when there is no image or no guess; else one double per
// number row of kGridFields, in record order (cellW cellH cols rows mergeGap minSprite offsetX
// offsetY spacingX spacingY alphaThreshold): the record's grid with the mode's fields guessed.
// Valid until the next mv_guess_grid. Changes nothing in the model.
MV_EXPORT("mv_guess_grid") const double* mv_guess_grid(const char* record, double len) {
  static double out[std::size(kGridFields)];
  auto r = gridRecord(record, len);
  if (!r) {
    putText(r.error);
    return nullptr;
  }
  auto guess = guessGrid(session().model.image, r->grid);
  if (!guess) {
    putText(guess.error);
    return nullptr;
  }
  SettingValues guessed = *r;
  guessed.grid = *guess;
  size_t n = 0;
  for (const SettingField& f : kGridFields) {
    if (int64_t* v = numberSetting(guessed, f.id)) out[n++] = static_cast<double>(*v);
  }
  return out;
}

// ---- preview sheets -------------------------------------------------------------------------

// The preview set: the layouts of the sheets the page draws, with no pixels, for the pack record
// (kPackFields). Replaces the set (and frees the last painted window); returns the number of
// sheets, or -1 with the message in the text slot and the set left empty.
MV_EXPORT("mv_build_sheets") int mv_build_sheets(const char* record, double len) {
  Session& s = session();
  dropPreview();
  auto settings = packRecord(record, len);
  if (!settings) {
    putText(settings.error);
    return -1;
  }
  auto layouts = layoutSheets(s.model, *settings);
  if (!layouts) {
    putText(layouts.error);
    return -1;
  }
  s.preview = std::move(*layouts);
  return static_cast<int>(s.preview.size());
}

// Three doubles (width, height, frame count) of preview sheet i, or null; valid until the next
// mv_preview_sheet or mv_export_sheet.
MV_EXPORT("mv_preview_sheet") const double* mv_preview_sheet(int i) {
  return sheetInfo(session().preview, i);
}

// Paints the window (x, y, w, h), in sheet pixels, of preview sheet i from the source pixels:
// w * h * 4 bytes of RGBA, valid until the next mv_preview_window, mv_build_sheets or load. Null
// with the message in the text slot when there is no such sheet, the window leaves it or is empty,
// or memory runs out.
MV_EXPORT("mv_preview_window")
const uint8_t* mv_preview_window(int i, double x, double y, double w, double h) {
  Session& s = session();
  if (i < 0 || static_cast<size_t>(i) >= s.preview.size()) {
    putText("no preview sheet " + std::to_string(i));
    return nullptr;
  }
  const SheetLayout& layout = s.preview[static_cast<size_t>(i)];
  const Rect r{toInt(x), toInt(y), toInt(w), toInt(h)};
  if (r.x < 0 || r.y < 0 || r.w < 1 || r.h < 1 || r.w > layout.width - r.x ||
      r.h > layout.height - r.y) {
    putText("window " + std::to_string(r.w) + " × " + std::to_string(r.h) + " at " +
            std::to_string(r.x) + ", " + std::to_string(r.y) + " lies outside preview sheet " +
            std::to_string(i));
    return nullptr;
  }
  const int64_t bytes = r.w * r.h * 4;  // at most one sheet, within kMaxImageBytes
  if (s.window.begin() == nullptr || s.window.size < bytes) {
    s.window = {};
    auto b = allocateBytes(bytes, false);
    if (!b) {
      putText(b.error);
      return nullptr;
    }
    s.window = std::move(*b);
  }
  paintWindow(s.model.image, layout, r, s.window.begin());
  return s.window.begin();
}

// ---- export ---------------------------------------------------------------------------------

// The export set, separate from the preview set: laid out by an export for the pack record
// (kPackFields), and reused by the next while neither the model nor the settings have changed
// since. Returns the number of sheets, or -1 with the message in the text slot and the set empty.
MV_EXPORT("mv_export_pack") int mv_export_pack(const char* record, double len) {
  Session& s = session();
  auto settings = packRecord(record, len);
  if (!settings) {
    putText(settings.error);
    return -1;
  }
  s.exportGrid = s.model.grid;
  if (mayReuse(s.exported, s.generation, *settings)) {
    return static_cast<int>(s.exported.sheets.size());
  }
  s.exported = {};
  s.exportSource = {};  // the new set is laid out on the model's image
  auto layouts = layoutSheets(s.model, *settings);
  if (!layouts) {
    putText(layouts.error);
    return -1;
  }
  s.exported = {std::move(*layouts), s.generation, *settings};
  return static_cast<int>(s.exported.sheets.size());
}

MV_EXPORT("mv_export_sheet") const double* mv_export_sheet(int i) {
  return sheetInfo(session().exported.sheets, i);
}

namespace {
// A step's work, a few milliseconds on one thread: the pieces it compresses, or the PNG bytes it
// hands out as text (a multiple of 3, so that the pieces join into the base64 of the whole file).
constexpr int64_t kPiecesPerStep = 1;
constexpr int64_t kTextPieceBytes = int64_t{3} << 18;

void stopEncoding() {
  Session& s = session();
  s.encodingSheet = -1;
  s.encoding = {};
  s.encodingRows = {};
  s.encodingFrom = nullptr;
  s.encodingPixels = nullptr;
  s.encodedPng = {};
  s.handedOut = 0;
}

// Points the sheet's rows at the image the export set was laid out on, wherever a load in
// between has moved it.
void refreshEncodingRows() {
  Session& s = session();
  const RgbaImage& from = exportImage();
  if (&from != s.encodingFrom || from.pixels.begin() != s.encodingPixels) {
    s.encodingRows = sheetRows(from, s.exported.sheets[static_cast<size_t>(s.encodingSheet)]);
    s.encodingFrom = &from;
    s.encodingPixels = from.pixels.begin();
  }
}

// Starts encoding export sheet i, piecesPerStep pieces a step: 1, or 0 with the message in the
// text slot.
int beginSheet(int i, int64_t piecesPerStep) {
  Session& s = session();
  stopEncoding();
  if (i < 0 || static_cast<size_t>(i) >= s.exported.sheets.size()) {
    putText("no export sheet " + std::to_string(i));
    return 0;
  }
  s.bigText = {};  // an earlier sheet's text is no longer needed
  const SheetLayout& layout = s.exported.sheets[static_cast<size_t>(i)];
  auto encoding = startPngEncode(layout.width, layout.height, piecesPerStep);
  if (!encoding) {
    putText(encoding.error);
    return 0;
  }
  s.encoding = std::move(*encoding);
  s.encodingSheet = i;
  return 1;
}
}  // namespace

// Starts encoding export sheet i as PNG, a step at a time (mv_export_step), its rows painted
// from the source as they are compressed. Returns 1, or 0 with the message in the text slot.
MV_EXPORT("mv_export_begin") int mv_export_begin(int i) {
  return beginSheet(i, kPiecesPerStep);
}

// The next step of the sheet begun: 0 when it made no text yet, 1 when the text slot holds the
// next piece of the PNG's base64 with more to come, 2 when it holds the last piece, -1 with the
// message in the text slot when the encode failed (which ends it). The rows come from the image
// the export set was laid out on, wherever a load in between has moved it.
MV_EXPORT("mv_export_step") int mv_export_step() {
  Session& s = session();
  if (s.encodingSheet < 0) {
    putText("no export sheet is being encoded");
    return -1;
  }
  if (s.encoding.state != nullptr) {
    refreshEncodingRows();
    auto stepped = stepPngEncode(s.encoding, s.encodingRows);
    if (!stepped) {
      stopEncoding();
      putText(stepped.error);
      return -1;
    }
    if (*stepped) s.encodedPng = std::move(**stepped);
    return 0;
  }
  const int64_t count = std::min(kTextPieceBytes, s.encodedPng.size - s.handedOut);
  const int64_t need = base64EncodedSize(count);
  if (s.bigText.size < need) {
    s.bigText = {};
    auto text = allocateBytes(need, false);
    if (!text) {
      stopEncoding();
      putText(text.error);
      return -1;
    }
    s.bigText = std::move(*text);
  }
  base64EncodeTo(s.encodedPng.begin() + s.handedOut, static_cast<size_t>(count),
                 reinterpret_cast<char*>(s.bigText.begin()));
  s.text.clear();
  s.outPtr = reinterpret_cast<const char*>(s.bigText.begin());
  s.outLen = need;
  s.handedOut += count;
  if (s.handedOut < s.encodedPng.size) return 1;
  stopEncoding();
  return 2;
}

namespace {
void putLength(uint8_t* at, size_t n) {
  for (int b = 0; b < 4; ++b) at[b] = static_cast<uint8_t>(n >> (8 * b));
}
}  // namespace

const std::vector<std::string_view> kPlanIds = {"chosen-path", "path-style", "out-format"};

// The export plan for the plan record (kPlanIds: the path chosen in the save dialog; "windows"
// when "/" and "\" both separate folders, "posix" when "/" alone does; the atlas format's key,
// atlasFormatKey). The text slot receives one record: the base path, each export sheet's PNG
// path in sheet order, then for each document the format writes, in writing order, its path and
// its text; the record stays where it is until mv_export_end or the next plan. Returns the
// number of documents, or -1 with the message in the text slot.
MV_EXPORT("mv_export_plan") int mv_export_plan(const char* record, double len) {
  Session& s = session();
  s.plan = {};
  auto t = readRecord(record, len, kPlanIds);
  if (!t) {
    putText(t.error);
    return -1;
  }
  const std::string_view chosen = (*t)[0];
  const std::string_view styleKey = (*t)[1];
  const std::string_view formatKey = (*t)[2];
  if (styleKey != "windows" && styleKey != "posix") {
    putText("path style is windows or posix, not " + std::string(styleKey));
    return -1;
  }
  const PathStyle style = styleKey == "windows" ? PathStyle::Windows : PathStyle::Posix;
  const auto format = atlasFormatFromKey(formatKey);
  if (!format) {
    putText("unknown format " + std::string(formatKey));
    return -1;
  }
  if (!s.exportGrid) {
    putText("nothing is packed for export");
    return -1;
  }
  auto plan = planExport(chosen, s.exported.sheets, *s.exportGrid, {*format}, style);
  if (!plan) {
    putText(plan.error);
    return -1;
  }
  std::vector<const std::string*> parts{&plan->base};
  int documents = 0;
  for (const ExportFile& f : plan->files) {
    parts.push_back(&f.path);
    if (f.kind == ExportFile::Kind::Document) {
      parts.push_back(&f.text);
      ++documents;
    }
  }
  uint64_t total = 0;
  for (const std::string* part : parts) total += 4 + uint64_t{part->size()};
  if (total > uint64_t{0xffffffff}) {
    putText("the documents are too large to hand over");
    return -1;
  }
  auto out = allocateBytes(static_cast<int64_t>(total), false);
  if (!out) {
    putText(out.error);
    return -1;
  }
  uint8_t* at = out->begin();
  for (const std::string* part : parts) {
    putLength(at, part->size());
    std::copy(part->begin(), part->end(), at + 4);
    at += 4 + part->size();
  }
  s.text.clear();
  s.bigText = {};
  s.plan = std::move(*out);
  s.outPtr = reinterpret_cast<const char*>(s.plan.begin());
  s.outLen = s.plan.size;
  return documents;
}

// Ends an export: frees its text, its plan and any sheet still being encoded, and keeps the
// export set for the next export to reuse unless a load replaced its image meanwhile.
MV_EXPORT("mv_export_end") void mv_export_end() {
  Session& s = session();
  stopEncoding();
  s.plan = {};
  s.exportGrid.reset();
  if (s.exportSource.pixels.begin() != nullptr) {
    s.exportSource = {};
    dropKeptExport();
  }
  putText({});
}

// ---- export with its pieces compressed in other instances of this module --------------------

namespace {
// The pieces named for the sheet's next step and their results, handed back one by one.
struct PieceRound {
  std::vector<PngPiece> pieces;
  std::vector<PngPieceResult> results;
  std::vector<ByteBuffer> bytes;  // each result's compressed bytes
  ByteBuffer band;                // the last band painted
  double pieceOut[6] = {};
  // A piece compressed here for another instance.
  PngPieceCompressor compressor;
  PngPieceResult compressed;
  double resultOut[6] = {};
};

PieceRound& pieceRound() {
  static PieceRound r;
  return r;
}

// Ends a sheet's pieces, its encode with them.
void dropPieces() {
  PieceRound& r = pieceRound();
  r.pieces.clear();
  r.results.clear();
  r.bytes.clear();
  r.band = {};
}

// Whether k names a piece of the step.
bool namedPiece(int k) {
  return k >= 0 && static_cast<size_t>(k) < pieceRound().pieces.size();
}
}  // namespace

// Starts encoding export sheet i with piecesPerStep pieces named at a time, each to be
// compressed elsewhere (mv_export_pieces_next, mv_piece_compress, mv_export_piece_done,
// mv_export_pieces_join); the text then goes out through mv_export_step. Returns 1, or 0 with
// the message in the text slot.
MV_EXPORT("mv_export_pieces_begin") int mv_export_pieces_begin(int i, double piecesPerStep) {
  dropPieces();
  return beginSheet(i, toInt(piecesPerStep));
}

// Names the pieces of the sheet's next step: returns how many, or -1 with the message in the
// text slot (which ends the encode).
MV_EXPORT("mv_export_pieces_next") int mv_export_pieces_next() {
  Session& s = session();
  PieceRound& r = pieceRound();
  dropPieces();
  if (s.encodingSheet < 0 || s.encoding.state == nullptr) {
    putText("no export sheet is being encoded");
    return -1;
  }
  auto pieces = nextPngPieces(s.encoding);
  if (!pieces) {
    stopEncoding();
    putText(pieces.error);
    return -1;
  }
  r.pieces = std::move(*pieces);
  r.results.resize(r.pieces.size());
  r.bytes.resize(r.pieces.size());
  return static_cast<int>(r.pieces.size());
}

// Piece k as named: { width, y0, rows, way (0 a sample, 1 LZ, 2 runs), last (0 or 1), the
// band's first row }, valid until the next call; null when there is no such piece.
MV_EXPORT("mv_export_piece") const double* mv_export_piece(int k) {
  if (!namedPiece(k)) return nullptr;
  PieceRound& r = pieceRound();
  const PngPiece& p = r.pieces[static_cast<size_t>(k)];
  double* out = r.pieceOut;
  out[0] = static_cast<double>(p.width);
  out[1] = static_cast<double>(p.y0);
  out[2] = static_cast<double>(p.rows);
  out[3] = static_cast<double>(p.way);
  out[4] = p.last ? 1 : 0;
  out[5] = static_cast<double>(p.y0 > 0 ? p.y0 - 1 : 0);
  return out;
}

// Paints piece k's band, its rows after the band's first row (mv_export_piece), from the image
// the export set was laid out on: (y0 + rows - first row) * width * 4 bytes, valid until the
// next band. Null with the message in the text slot when there is no such piece or memory runs
// out.
MV_EXPORT("mv_export_piece_band") const uint8_t* mv_export_piece_band(int k) {
  Session& s = session();
  PieceRound& r = pieceRound();
  if (!namedPiece(k) || s.encodingSheet < 0) {
    putText("no piece " + std::to_string(k) + " is named");
    return nullptr;
  }
  const PngPiece& p = r.pieces[static_cast<size_t>(k)];
  const int64_t first = p.y0 > 0 ? p.y0 - 1 : 0;
  const int64_t bytes = (p.y0 + p.rows - first) * p.width * 4;  // within one sheet
  if (r.band.begin() == nullptr || r.band.size < bytes) {
    r.band = {};
    auto b = allocateBytes(bytes, false);
    if (!b) {
      putText(b.error);
      return nullptr;
    }
    r.band = std::move(*b);
  }
  refreshEncodingRows();
  const uint8_t* rows = s.encodingRows.rows(first, p.y0 + p.rows - first, r.band.begin());
  if (rows != r.band.begin()) std::copy(rows, rows + bytes, r.band.begin());
  return r.band.begin();
}

// Compresses a piece (as mv_export_piece names it) from its band at p: returns { size, raw size,
// Adler-32, CRC-32, LZ size, runs size } (mv_export_piece_done's figures), the compressed bytes
// at mv_piece_data, valid until the next call; null with the message in the text slot.
MV_EXPORT("mv_piece_compress")
const double* mv_piece_compress(double width, double y0, double rows, int way, int last,
                                const uint8_t* p) {
  PieceRound& r = pieceRound();
  if (way < 0 || way > 2) {
    putText("unknown way " + std::to_string(way));
    return nullptr;
  }
  const PngPiece piece{toInt(width), toInt(y0), toInt(rows), static_cast<PngPieceWay>(way),
                       last != 0};
  auto done = compressPngPiece(piece, p, r.compressor);
  if (!done) {
    putText(done.error);
    return nullptr;
  }
  double* out = r.resultOut;
  out[0] = static_cast<double>(done->size);
  out[1] = static_cast<double>(done->rawSize);
  out[2] = done->adler;
  out[3] = done->crc;
  out[4] = static_cast<double>(done->lzSize);
  out[5] = static_cast<double>(done->runsSize);
  r.compressed = *done;
  return out;
}

MV_EXPORT("mv_piece_data") const uint8_t* mv_piece_data() {
  return pieceRound().compressed.data;
}

// Room for piece k's compressed bytes, size of them, for the caller to fill before
// mv_export_piece_done; null with the message in the text slot when there is no such piece or
// memory runs out.
MV_EXPORT("mv_export_piece_room") uint8_t* mv_export_piece_room(int k, double size) {
  PieceRound& r = pieceRound();
  if (!namedPiece(k)) {
    putText("no piece " + std::to_string(k) + " is named");
    return nullptr;
  }
  ByteBuffer& bytes = r.bytes[static_cast<size_t>(k)];
  bytes = {};
  auto b = allocateBytes(std::max<int64_t>(1, toInt(size)), false);
  if (!b) {
    putText(b.error);
    return nullptr;
  }
  bytes = std::move(*b);
  return bytes.begin();
}

// Piece k's result, as mv_piece_compress gave it, its bytes in the room given for them (none
// for a sample). Returns 1, or 0 with the message in the text slot.
MV_EXPORT("mv_export_piece_done")
int mv_export_piece_done(int k, double size, double rawSize, double adler, double crc,
                         double lzSize, double runsSize) {
  PieceRound& r = pieceRound();
  if (!namedPiece(k)) {
    putText("no piece " + std::to_string(k) + " is named");
    return 0;
  }
  const int64_t n = toInt(size);
  const ByteBuffer& bytes = r.bytes[static_cast<size_t>(k)];
  if (n > 0 && (bytes.begin() == nullptr || bytes.size < n)) {
    putText("no room for the bytes of piece " + std::to_string(k));
    return 0;
  }
  PngPieceResult& out = r.results[static_cast<size_t>(k)];
  out.data = n > 0 ? bytes.begin() : nullptr;
  out.size = n > 0 ? n : 0;
  out.rawSize = toInt(rawSize);
  out.adler = static_cast<uint32_t>(toInt(adler));
  out.crc = static_cast<uint32_t>(toInt(crc));
  out.lzSize = static_cast<uint64_t>(std::max<int64_t>(0, toInt(lzSize)));
  out.runsSize = static_cast<uint64_t>(std::max<int64_t>(0, toInt(runsSize)));
  return 1;
}

// Joins the results of the pieces named last: 0 when more steps follow, 1 when the PNG is whole
// (its text then goes out through mv_export_step), -1 with the message in the text slot (which
// ends the encode).
MV_EXPORT("mv_export_pieces_join") int mv_export_pieces_join() {
  Session& s = session();
  PieceRound& r = pieceRound();
  if (s.encodingSheet < 0 || s.encoding.state == nullptr) {
    dropPieces();
    putText("no export sheet is being encoded");
    return -1;
  }
  auto joined = joinPngPieces(s.encoding, r.results);
  dropPieces();
  if (!joined) {
    stopEncoding();
    putText(joined.error);
    return -1;
  }
  if (!*joined) return 0;
  s.encodedPng = std::move(**joined);
  s.handedOut = 0;
  return 1;
}
