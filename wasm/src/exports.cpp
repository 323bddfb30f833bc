// The page's door into the core: C exports that convert types and say who owns memory. The
// state is the core's Workspace (workspace.h) and every rule lives there; web/js/core.js is the
// only caller.
//
// Numbers: every integer crosses as a double (exact below 2^53; the core caps fields at 2^31-1
// and images at 2^20 a side, so every count and coordinate fits). Flags cross as int 0/1.
//
// Ownership:
// - The workspace owns the source sheet, the preview layouts and window and the export session.
//   A pointer returned into any of them stays valid until the next call that replaces that
//   thing (named at each export below). A JS view of it is further voided by any call that
//   grows memory, so core.js makes views afresh after every call.
// - mv_alloc hands out a block that the caller owns and gives back with mv_free.
// - Strings come in through the scratch buffer (mv_scratch) as UTF-8 with a length, and go out
//   through the text slot (mv_text_ptr / mv_text_len), valid until the next call that writes
//   text. Calls that fail put their error message in the text slot.
//
// Settings records: each operation's settings come in as one record, the texts of the page's
// controls named by their ids. A record is a run of parts, each a 4-byte little-endian byte count
// followed by that many UTF-8 bytes; a settings record's parts alternate id and text. Number
// fields are read here with the page's field rule (readNumberField).
//
// Result records: a result goes out as one record of doubles, valid until the next result. Each
// kind is declared once below (its fields by name, in the order they cross); mv_record_names
// gives the names, by which core.js reads every record.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirvane/atlas.h"
#include "mirvane/export_plan.h"
#include "mirvane/fields.h"
#include "mirvane/grid.h"
#include "mirvane/image.h"
#include "mirvane/metadata.h"
#include "mirvane/pack.h"
#include "mirvane/png.h"
#include "mirvane/settings.h"
#include "mirvane/workspace.h"

#define MV_EXPORT(name) extern "C" __attribute__((export_name(name)))

namespace {

using namespace mirvane;

// What the module keeps between calls: handles to core objects, and the buffers values cross in.
struct Crossing {
  Workspace workspace;            // the page's workspace
  PngPieceCompressor compressor;  // an encode worker's compressor
  ByteBuffer scratch;             // strings coming in
  // The text slot: a short text of its own, or a text the workspace holds.
  std::string text;
  const char* outPtr = "";
  int64_t outLen = 0;
  double record[16] = {};  // the last result record
  ByteBuffer cells;        // mv_cell_rects
};

Crossing& crossing() {
  static Crossing c;
  return c;
}

Workspace& workspace() {
  return crossing().workspace;
}

void putText(std::string t) {
  Crossing& c = crossing();
  c.text = std::move(t);
  c.outPtr = c.text.data();
  c.outLen = static_cast<int64_t>(c.text.size());
}

// Points the text slot at size bytes that their owner keeps.
void pointText(const char* p, int64_t size) {
  Crossing& c = crossing();
  c.text.clear();
  c.outPtr = p;
  c.outLen = size;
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

// ---- result records -------------------------------------------------------------------------

// Writes a record's doubles, or lists its names.
struct RecordOut {
  double* values = nullptr;
  std::string* names = nullptr;
  int count = 0;
  void operator()(std::string_view name, double v) {
    if (names != nullptr) {
      if (!names->empty()) *names += ' ';
      *names += name;
    } else {
      values[count] = v;
    }
    ++count;
  }
};

void gridFields(const Grid& g, RecordOut& put) {
  for (auto [name, v] : {std::pair{"cellW", g.cellW},
                         {"cellH", g.cellH},
                         {"cols", g.cols},
                         {"rows", g.rows},
                         {"offsetX", g.offsetX},
                         {"offsetY", g.offsetY},
                         {"spacingX", g.spacingX},
                         {"spacingY", g.spacingY},
                         {"imgW", g.imgW},
                         {"imgH", g.imgH},
                         {"usedCols", g.usedCols},
                         {"usedRows", g.usedRows},
                         {"count", cellCount(g)},
                         {"found", g.found ? int64_t{1} : int64_t{0}}}) {
    put(name, static_cast<double>(v));
  }
}

// One cell, where the grid puts it.
void cellFields(const Cell& c, RecordOut& put) {
  for (auto [name, v] : {std::pair{"index", c.index},
                         {"row", c.row},
                         {"col", c.col},
                         {"x", c.x},
                         {"y", c.y},
                         {"w", c.w},
                         {"h", c.h}}) {
    put(name, static_cast<double>(v));
  }
}

void sheetFields(const SheetLayout& s, RecordOut& put) {
  put("width", static_cast<double>(s.width));
  put("height", static_cast<double>(s.height));
  put("frameCount", static_cast<double>(s.frames.size()));
  put("sharedCount", static_cast<double>(s.sharedCount()));
  put("oversized", s.oversized ? 1 : 0);
  double area = 0;  // the pixels of the frames that take a slot
  for (const Frame& f : s.frames) {
    if (!f.shared) area += static_cast<double>(f.frame.w) * static_cast<double>(f.frame.h);
  }
  put("spriteArea", area);
}

// A guessed grid: the numbers a guess fills in some mode, by the settings table's keys.
void guessFields(const GridSettings& g, RecordOut& put) {
  SettingValues v;
  v.grid = g;
  for (const SettingField& f : kGridFields) {
    const int64_t* n = numberSetting(v, f.id);
    if (n != nullptr && !f.guessedIn.empty()) put(f.key, static_cast<double>(*n));
  }
}

// A piece to compress elsewhere, with its band; way: 0 a sample, 1 LZ, 2 runs.
void pieceFields(const NamedPiece& p, RecordOut& put) {
  put("width", static_cast<double>(p.piece.width));
  put("y0", static_cast<double>(p.piece.y0));
  put("rows", static_cast<double>(p.piece.rows));
  put("way", static_cast<double>(p.piece.way));
  put("last", p.piece.last ? 1 : 0);
  put("bandY0", static_cast<double>(p.band.y0));
  put("bandRows", static_cast<double>(p.band.rows));
  put("bandBytes", static_cast<double>(p.bandBytes));
}

// A piece compressed, its bytes at data.
void compressedFields(const PngPieceResult& r, RecordOut& put) {
  put("size", static_cast<double>(r.size));
  put("rawSize", static_cast<double>(r.rawSize));
  put("adler", r.adler);
  put("crc", r.crc);
  put("lzSize", static_cast<double>(r.lzSize));
  put("runsSize", static_cast<double>(r.runsSize));
  put("data", static_cast<double>(reinterpret_cast<uintptr_t>(r.data)));
}

template <class T>
const double* putRecord(void (*fields)(const T&, RecordOut&), const T& value) {
  RecordOut out{crossing().record};
  fields(value, out);
  return crossing().record;
}

template <class T>
std::string namesOf(void (*fields)(const T&, RecordOut&)) {
  std::string names;
  RecordOut out{nullptr, &names};
  fields(T{}, out);
  return names;
}

template <class S>
const double* sheetRecord(const std::vector<S>& sheets, int i) {
  if (i < 0 || static_cast<size_t>(i) >= sheets.size()) return nullptr;
  return putRecord(sheetFields, sheets[static_cast<size_t>(i)]);
}

}  // namespace

// The names of a result record's fields, in the order its doubles cross, split by a space, into
// the text slot: "grid", "cell", "sheet", "guess", "piece" or "compressed"; empty for another
// name.
MV_EXPORT("mv_record_names") void mv_record_names(const char* p, double len) {
  const std::string_view kind = textIn(p, len);
  putText(kind == "grid"         ? namesOf(gridFields)
          : kind == "cell"       ? namesOf(cellFields)
          : kind == "sheet"      ? namesOf(sheetFields)
          : kind == "guess"      ? namesOf(guessFields)
          : kind == "piece"      ? namesOf(pieceFields)
          : kind == "compressed" ? namesOf(compressedFields)
                                 : std::string());
}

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
  Crossing& c = crossing();
  int64_t n = toInt(size);
  if (c.scratch.begin() != nullptr && c.scratch.size >= n) return c.scratch.begin();
  c.scratch = {};
  auto b = allocateBytes(n < 256 ? 256 : n, false);
  if (!b) return nullptr;
  c.scratch = std::move(*b);
  return c.scratch.begin();
}

// The text slot: the last text result or error message, UTF-8, not terminated.
MV_EXPORT("mv_text_ptr") const char* mv_text_ptr() {
  return crossing().outPtr;
}
MV_EXPORT("mv_text_len") double mv_text_len() {
  return static_cast<double>(crossing().outLen);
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

// Frees what only serves the current image and is made again on demand (Workspace::
// makeRoomForLoad). The caller calls it before it copies a new file in, so that the copy does not
// split the room the freed blocks leave.
MV_EXPORT("mv_make_room_for_load") void mv_make_room_for_load() {
  workspace().makeRoomForLoad();
}

namespace {
PngDecodeLimits limitsOf(double maxSide) {
  PngDecodeLimits limits;
  limits.maxSide = std::clamp<int64_t>(toInt(maxSide), 1, kMaxImageSide);
  return limits;
}

int statusOut(const Status& st) {
  if (st.ok()) return 1;
  putText(st.error);
  return 0;
}
}  // namespace

// Decodes the PNG in the caller's len bytes at p (the caller keeps them), refusing an image
// with a side above maxSide (the largest the page can show) before its pixels are decoded. On
// success the sheet takes the new image and drops its grid and flags; on failure it is
// untouched and the text slot holds the message. Returns 1 or 0.
MV_EXPORT("mv_load_png") int mv_load_png(uint8_t* p, double len, double maxSide) {
  int64_t n = toInt(len);
  return statusOut(
      workspace().loadPng(p, n > 0 ? static_cast<size_t>(n) : 0, limitsOf(maxSide), runInOrder));
}

// Makes the block the next mv_load_png decodes a width × height image into (Workspace::
// prepareLoadRoom). Returns the block for the caller to touch ahead (its bytes are the decode's to
// write), or 0 when the image is outside the limits or there is no room; 0 × 0 only frees it.
MV_EXPORT("mv_load_room") uint8_t* mv_load_room(double width, double height, double maxSide) {
  return workspace().prepareLoadRoom(toInt(width), toInt(height), limitsOf(maxSide));
}

// Copies width * height * 4 RGBA bytes from the caller's p; same outcome rules as mv_load_png.
MV_EXPORT("mv_load_rgba") int mv_load_rgba(const uint8_t* p, double width, double height) {
  return statusOut(workspace().loadRgba(p, toInt(width), toInt(height)));
}

MV_EXPORT("mv_image_width") double mv_image_width() {
  return static_cast<double>(workspace().sheet().image.width);
}
MV_EXPORT("mv_image_height") double mv_image_height() {
  return static_cast<double>(workspace().sheet().image.height);
}
// The sheet's pixels, width * height * 4 bytes; valid until the next successful load.
MV_EXPORT("mv_image_pixels") const uint8_t* mv_image_pixels() {
  return workspace().sheet().image.pixels.begin();
}

// ---- grid and selection ---------------------------------------------------------------------

// Takes the grid record (kGridFields). Returns 1, or 0 with the message in the text slot (the
// sheet keeps its previous grid and flags).
MV_EXPORT("mv_recompute") int mv_recompute(const char* record, double len) {
  auto r = gridRecord(record, len);
  if (!r) {
    putText(r.error);
    return 0;
  }
  return statusOut(workspace().recompute(r->grid, r->skipEmpty));
}

// The grid record (mv_record_names "grid"), or null without a grid.
MV_EXPORT("mv_grid") const double* mv_grid() {
  const auto& grid = workspace().sheet().grid;
  return grid ? putRecord(gridFields, *grid) : nullptr;
}

// The cells of slots first .. first + count - 1 of the current grid, each as its cell record's 7
// doubles (mv_record_names "cell"); null, with the message, unless the slots exist and there is
// memory for them. The module owns them; valid until the next mv_cell_rects.
MV_EXPORT("mv_cell_rects") const double* mv_cell_rects(double first, double count) {
  ByteBuffer& out = crossing().cells;
  out = ByteBuffer{};
  const auto& grid = workspace().sheet().grid;
  const int64_t from = toInt(first);
  const int64_t n = toInt(count);
  if (!grid || static_cast<double>(from) != first || static_cast<double>(n) != count || from < 0 ||
      n < 1 || n > cellCount(*grid) - from) {
    putText("no such cells");
    return nullptr;
  }
  constexpr int64_t kFields = 7;
  auto room = allocateBytes(n * kFields * static_cast<int64_t>(sizeof(double)), false);
  if (!room) {
    putText(room.error);
    return nullptr;
  }
  out = std::move(*room);
  auto* at = reinterpret_cast<double*>(out.data.get());
  for (int64_t k = 0; k < n; ++k) {
    RecordOut put{at + k * kFields};
    cellFields(cellAtSlot(*grid, from + k), put);
  }
  return at;
}

// The cell record (mv_record_names "cell") of slot k of the current grid, or null for no such
// slot.
MV_EXPORT("mv_cell_rect") const double* mv_cell_rect(double slot) {
  const auto& grid = workspace().sheet().grid;
  const int64_t k = toInt(slot);
  if (!grid || static_cast<double>(k) != slot || k < 0 || k >= cellCount(*grid)) return nullptr;
  return putRecord(cellFields, cellAtSlot(*grid, k));
}

// The slot of the current grid's cell with this index; -1 when no cell bears it.
MV_EXPORT("mv_slot_of_index") double mv_slot_of_index(double index) {
  const auto& grid = workspace().sheet().grid;
  const int64_t i = toInt(index);
  if (!grid || static_cast<double>(i) != index) return -1;
  return static_cast<double>(slotOfIndex(*grid, i).value_or(-1));
}

// The index of the current grid's cell holding the image point (x, y), fractional allowed; -1
// for none (cellAtPoint).
MV_EXPORT("mv_cell_at") double mv_cell_at(double x, double y) {
  const auto& grid = workspace().sheet().grid;
  if (!grid) return -1;
  return static_cast<double>(cellAtPoint(*grid, x, y).value_or(-1));
}

// One flag byte per lattice slot; valid until the next load or recompute.
MV_EXPORT("mv_cell_flags") const uint8_t* mv_cell_flags() {
  return workspace().sheet().flags.begin();
}

MV_EXPORT("mv_select_all") void mv_select_all() {
  workspace().selectAll();
}
MV_EXPORT("mv_select_none") void mv_select_none() {
  workspace().selectNone();
}
MV_EXPORT("mv_invert_selection") void mv_invert_selection() {
  workspace().invertSelection();
}
MV_EXPORT("mv_set_cell") void mv_set_cell(double index, int select) {
  workspace().setCell(toInt(index), select != 0);
}
// Sets the selection from count bytes at p, one per lattice slot (nonzero: selected). Returns 1,
// or 0 with the message in the text slot (the selection unchanged).
MV_EXPORT("mv_set_selection") int mv_set_selection(const uint8_t* p, double count) {
  return statusOut(workspace().setSelection(p, toInt(count)));
}
MV_EXPORT("mv_selected_count") double mv_selected_count() {
  return static_cast<double>(selectedCount(workspace().sheet()));
}

// Takes the grid record (kGridFields) and guesses the grid of the loaded image for its mode: the
// guess record (mv_record_names "guess": the record's grid numbers by the table's keys, the
// mode's fields guessed), or null with the message in the text slot when there is no image or no
// guess. Changes nothing.
MV_EXPORT("mv_guess_grid") const double* mv_guess_grid(const char* record, double len) {
  auto r = gridRecord(record, len);
  if (!r) {
    putText(r.error);
    return nullptr;
  }
  auto guess = workspace().guessGrid(r->grid);
  if (!guess) {
    putText(guess.error);
    return nullptr;
  }
  return putRecord(guessFields, *guess);
}

// ---- preview sheets -------------------------------------------------------------------------

// The preview set for the pack record (kPackFields), layouts with no pixels: replaces the set
// (and frees the last painted window); returns the number of sheets, or -1 with the message in
// the text slot and the set left empty.
MV_EXPORT("mv_build_sheets") int mv_build_sheets(const char* record, double len) {
  Workspace& w = workspace();
  auto settings = packRecord(record, len);
  if (!settings) {
    w.clearPreview();
    putText(settings.error);
    return -1;
  }
  if (!statusOut(w.layoutPreview(*settings))) return -1;
  return static_cast<int>(w.preview().size());
}

// The sheet record (mv_record_names "sheet") of preview sheet i, or null.
MV_EXPORT("mv_preview_sheet") const double* mv_preview_sheet(int i) {
  return sheetRecord(workspace().preview(), i);
}

// Paints the window (x, y, w, h), in sheet pixels, of preview sheet i from the source pixels:
// w * h * 4 bytes of RGBA, valid until the next mv_preview_window, mv_build_sheets or load. Null
// with the message in the text slot when there is no such sheet, the window leaves it or is empty,
// or memory runs out.
MV_EXPORT("mv_preview_window")
const uint8_t* mv_preview_window(int i, double x, double y, double w, double h) {
  auto painted = workspace().paintPreview(i, Rect{toInt(x), toInt(y), toInt(w), toInt(h)});
  if (!painted) {
    putText(painted.error);
    return nullptr;
  }
  return *painted;
}

// ---- export ---------------------------------------------------------------------------------

// Opens an export for the pack record (kPackFields): its set, separate from the preview set and
// reused while neither the sheet nor the settings have changed since the last. Returns the
// number of sheets, or -1 with the message in the text slot and the set empty.
MV_EXPORT("mv_export_pack") int mv_export_pack(const char* record, double len) {
  Workspace& w = workspace();
  auto settings = packRecord(record, len);
  if (!settings) {
    putText(settings.error);
    return -1;
  }
  if (!statusOut(w.openExport(*settings))) return -1;
  return static_cast<int>(w.exportSheets().size());
}

// The sheet record (mv_record_names "sheet") of export sheet i, or null.
MV_EXPORT("mv_export_sheet") const double* mv_export_sheet(int i) {
  return sheetRecord(workspace().exportSheets(), i);
}

namespace {
// Pieces named a step when the page's thread compresses them itself: each step a few
// milliseconds.
constexpr int64_t kPiecesPerStep = 1;
}  // namespace

// Starts encoding export sheet i as PNG, a step at a time (mv_export_step), its rows painted
// from the source as they are compressed. Returns 1, or 0 with the message in the text slot.
MV_EXPORT("mv_export_begin") int mv_export_begin(int i) {
  return statusOut(workspace().beginSheet(i, kPiecesPerStep));
}

// The next step of the sheet begun (Workspace::stepSheet): 0 when it made no text, 1 when the
// text slot holds the next run of the PNG's base64 with more to come, 2 when it holds the last
// run, -1 with the message in the text slot when the encode failed (which ends it).
MV_EXPORT("mv_export_step") int mv_export_step() {
  auto step = workspace().stepSheet();
  if (!step) {
    putText(step.error);
    return -1;
  }
  if (!*step) return 0;
  const SheetText& text = **step;
  pointText(text.data, text.size);
  return text.last ? 2 : 1;
}

const std::vector<std::string_view> kPlanIds = {"chosen-path", "path-style", kFormatField.id};

// The export plan for the plan record (kPlanIds: the path chosen in the save dialog; "windows"
// when "/" and "\" both separate folders, "posix" when "/" alone does; the atlas format's key,
// atlasFormatKey). Returns the number of documents, or -1 with the message in the text slot. Its
// parts are read by mv_export_plan_part until mv_export_end or the next plan.
MV_EXPORT("mv_export_plan") int mv_export_plan(const char* record, double len) {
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
  auto plan = workspace().planExport(chosen, {*format}, style);
  if (!plan) {
    putText(plan.error);
    return -1;
  }
  int documents = 0;
  for (const ExportFile& f : (*plan)->files) documents += f.kind == ExportFile::Kind::Document;
  return documents;
}

// Part k of the plan into the text slot (the plan keeps it): the base path, each export sheet's
// PNG path in sheet order, then for each document the format writes, in writing order, its path
// and its text. Returns 1, or 0 when there is no such part.
MV_EXPORT("mv_export_plan_part") int mv_export_plan_part(double k) {
  const ExportPlan* plan = workspace().plan();
  int64_t left = toInt(k);
  if (plan == nullptr || left < 0) return 0;
  if (left-- == 0) {
    pointText(plan->base.data(), static_cast<int64_t>(plan->base.size()));
    return 1;
  }
  for (const ExportFile& f : plan->files) {
    const std::string* part = nullptr;
    if (left-- == 0) part = &f.path;
    if (f.kind == ExportFile::Kind::Document && part == nullptr && left-- == 0) part = &f.text;
    if (part != nullptr) {
      pointText(part->data(), static_cast<int64_t>(part->size()));
      return 1;
    }
  }
  return 0;
}

// Ends an export (Workspace::endExport).
MV_EXPORT("mv_export_end") void mv_export_end() {
  workspace().endExport();
  putText({});
}

// ---- export with its pieces compressed in other instances of this module --------------------

// Starts encoding export sheet i with piecesPerStep pieces named at a time, each to be
// compressed elsewhere (mv_export_pieces_next, mv_piece_compress, mv_export_piece_done,
// mv_export_pieces_join); the text then goes out through mv_export_step. Returns 1, or 0 with
// the message in the text slot.
MV_EXPORT("mv_export_pieces_begin") int mv_export_pieces_begin(int i, double piecesPerStep) {
  return statusOut(workspace().beginSheet(i, toInt(piecesPerStep)));
}

// Names the pieces of the sheet's next step: returns how many, or -1 with the message in the
// text slot (which ends the encode).
MV_EXPORT("mv_export_pieces_next") int mv_export_pieces_next() {
  Workspace& w = workspace();
  if (!statusOut(w.nextPieces())) return -1;
  return static_cast<int>(w.pieces().size());
}

// The piece record (mv_record_names "piece") of piece k as named, or null.
MV_EXPORT("mv_export_piece") const double* mv_export_piece(int k) {
  const auto& pieces = workspace().pieces();
  if (k < 0 || static_cast<size_t>(k) >= pieces.size()) return nullptr;
  return putRecord(pieceFields, pieces[static_cast<size_t>(k)]);
}

// Paints piece k's band (its record's bandBytes) from the image the export set was laid out on,
// valid until the next band. Null with the message in the text slot when there is no such piece
// or memory runs out.
MV_EXPORT("mv_export_piece_band") const uint8_t* mv_export_piece_band(int k) {
  auto band = workspace().pieceBand(k);
  if (!band) {
    putText(band.error);
    return nullptr;
  }
  return *band;
}

// Compresses a piece (as mv_export_piece names it) from its band at p: the compressed record
// (mv_record_names "compressed"; its bytes at data, valid until the next call), or null with the
// message in the text slot.
MV_EXPORT("mv_piece_compress")
const double* mv_piece_compress(double width, double y0, double rows, int way, int last,
                                const uint8_t* p) {
  if (way < 0 || way > 2) {
    putText("unknown way " + std::to_string(way));
    return nullptr;
  }
  const PngPiece piece{toInt(width), toInt(y0), toInt(rows), static_cast<PngPieceWay>(way),
                       last != 0};
  auto done = compressPngPiece(piece, p, crossing().compressor);
  if (!done) {
    putText(done.error);
    return nullptr;
  }
  return putRecord(compressedFields, *done);
}

// Room for piece k's compressed bytes, size of them, for the caller to fill before
// mv_export_piece_done; null with the message in the text slot when there is no such piece or
// memory runs out.
MV_EXPORT("mv_export_piece_room") uint8_t* mv_export_piece_room(int k, double size) {
  auto room = workspace().pieceRoom(k, toInt(size));
  if (!room) {
    putText(room.error);
    return nullptr;
  }
  return *room;
}

// Piece k's result, as mv_piece_compress gave it, its bytes in the room given for them (none
// for a sample). Returns 1, or 0 with the message in the text slot.
MV_EXPORT("mv_export_piece_done")
int mv_export_piece_done(int k, double size, double rawSize, double adler, double crc,
                         double lzSize, double runsSize) {
  PngPieceResult r;
  r.size = toInt(size);
  r.rawSize = toInt(rawSize);
  r.adler = static_cast<uint32_t>(toInt(adler));
  r.crc = static_cast<uint32_t>(toInt(crc));
  r.lzSize = static_cast<uint64_t>(std::max<int64_t>(0, toInt(lzSize)));
  r.runsSize = static_cast<uint64_t>(std::max<int64_t>(0, toInt(runsSize)));
  return statusOut(workspace().pieceDone(k, r));
}

// Joins the results of the pieces named last: 0 when more steps follow, 1 when the PNG is whole
// (its text then goes out through mv_export_step), -1 with the message in the text slot (which
// ends the encode).
MV_EXPORT("mv_export_pieces_join") int mv_export_pieces_join() {
  auto joined = workspace().joinPieces();
  if (!joined) {
    putText(joined.error);
    return -1;
  }
  return *joined ? 1 : 0;
}
