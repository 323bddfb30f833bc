#include "mirvane/atlas.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirvane/grid.h"
#include "mirvane/json_writer.h"
#include "mirvane/metadata.h"

namespace mirvane {
namespace {

// The version of the documents' layout, written where a format asks for one.
constexpr std::string_view kDocumentVersion = "1.0";

struct FormatInfo {
  AtlasFormat format;
  std::string_view key;
  std::string_view name;
  AtlasFileNaming naming;
};

constexpr FormatInfo kInfo[] = {
    {AtlasFormat::MirvaneJson, "mirvane", "Mirvane JSON", {".json", false}},
    {AtlasFormat::JsonHash, "json-hash", "JSON hash (PixiJS, Phaser)", {".json", true}},
    {AtlasFormat::PhaserMulti, "phaser-multi", "Phaser multi-atlas", {".json", false}},
    {AtlasFormat::Godot, "godot", "Godot 4 SpriteFrames", {".tres", false}},
    {AtlasFormat::Spine, "spine", "libGDX / Spine atlas", {".atlas", false}},
};

const FormatInfo& info(AtlasFormat format) {
  for (const FormatInfo& i : kInfo) {
    if (i.format == format) return i;
  }
  return kInfo[0];
}

// A frame together with the cell it was cut from. Trimmed means the sprite is smaller than its
// cell; readers then need its offset inside the cell (left, top) and the cell's size.
struct Placed {
  const Frame* frame = nullptr;
  Cell cell;
  bool trimmed() const { return frame->source != Rect{cell.x, cell.y, cell.w, cell.h}; }
  int64_t left() const { return frame->source.x - cell.x; }
  int64_t top() const { return frame->source.y - cell.y; }
};

using Sheets = std::vector<std::vector<Placed>>;

Result<Sheets> placeInCells(const std::vector<SheetEntry>& sheets, const Grid& grid) {
  Sheets out;
  out.reserve(sheets.size());
  for (const SheetEntry& s : sheets) {
    std::vector<Placed> placed;
    placed.reserve(s.frames.size());
    for (const Frame& f : s.frames) {
      const auto slot = f.row < 0 || f.col < 0 || f.row >= grid.usedRows || f.col >= grid.usedCols
                            ? std::nullopt
                            : slotOfIndex(grid, f.row * grid.cols + f.col);
      if (!slot) {
        return Error{ErrorKind::invalid, "frame " + f.name + " names a cell outside the grid"};
      }
      const Cell c = cellAtSlot(grid, *slot);
      const Rect& r = f.source;
      if (r.w < 1 || r.h < 1 || r.x < c.x || r.y < c.y || r.x + r.w > c.x + c.w ||
          r.y + r.h > c.y + c.h || f.frame.w != r.w || f.frame.h != r.h) {
        return Error{ErrorKind::invalid, "frame " + f.name + " does not lie inside its cell"};
      }
      placed.push_back(Placed{&f, c});
    }
    out.push_back(std::move(placed));
  }
  return out;
}

// ---- JSON hash and Phaser multi-atlas -------------------------------------------------------

// The members both JSON formats give a frame. PixiJS applies spriteSourceSize unless trimmed is
// false, Phaser only when it is true; trimmed is written true exactly when the sprite is smaller
// than its cell, and the two readers then agree.
void frameMembers(json::Writer& doc, const Placed& p) {
  const Frame& f = *p.frame;
  doc.rect("frame", f.frame);
  doc.literal("rotated", "false");
  doc.literal("trimmed", p.trimmed() ? "true" : "false");
  doc.rect("spriteSourceSize", Rect{p.left(), p.top(), f.frame.w, f.frame.h});
  doc.open("sourceSize", '{');
  doc.number("w", p.cell.w);
  doc.number("h", p.cell.h);
  doc.close('}');
}

void sizeMember(json::Writer& doc, const SheetEntry& s) {
  doc.open("size", '{');
  doc.number("w", s.width);
  doc.number("h", s.height);
  doc.close('}');
}

// The path of the document for sheet k (from 1) of count; the one document's when not per sheet.
std::string documentPath(AtlasFormat format, std::string_view base, int64_t k, int64_t count) {
  const AtlasFileNaming naming = info(format).naming;
  return naming.perSheet ? numberedPath(base, k, count, naming.extension)
                         : std::string(base) + std::string(naming.extension);
}

std::vector<AtlasDocument> jsonHash(std::string_view base, PathStyle style,
                                    const std::vector<SheetEntry>& sheets, const Sheets& placed) {
  const int64_t n = static_cast<int64_t>(sheets.size());
  std::vector<AtlasDocument> docs;
  for (int64_t k = 0; k < n; ++k) {
    const SheetEntry& s = sheets[static_cast<size_t>(k)];
    std::string out;
    json::Writer doc(out);
    doc.open("", '{');
    if (s.frames.empty()) {
      doc.literal("frames", "{}");
    } else {
      doc.open("frames", '{');
      for (const Placed& p : placed[static_cast<size_t>(k)]) {
        doc.open(p.frame->name, '{');
        frameMembers(doc, p);
        doc.close('}');
      }
      doc.close('}');
    }
    doc.open("meta", '{');
    doc.text("app", "Mirvane");
    doc.text("version", kDocumentVersion);
    doc.text("image", s.image);
    doc.text("format", "RGBA8888");
    sizeMember(doc, s);
    doc.text("scale", "1");
    if (n > 1 && k == 0) {
      // The first document names every other, relative to its own folder, and the others name
      // none: PixiJS follows the links of the document it is given but not theirs, so one list
      // finds every sheet and the documents grow with the sheet count, not its square.
      doc.open("related_multi_packs", '[');
      for (int64_t j = 1; j < n; ++j) {
        doc.text("", lastPathComponent(documentPath(AtlasFormat::JsonHash, base, j + 1, n), style));
      }
      doc.close(']');
    }
    doc.close('}');
    doc.close('}');
    docs.push_back({documentPath(AtlasFormat::JsonHash, base, k + 1, n), std::move(out)});
  }
  return docs;
}

std::string phaserMulti(const std::vector<SheetEntry>& sheets, const Sheets& placed) {
  std::string out;
  json::Writer doc(out);
  doc.open("", '{');
  if (sheets.empty()) {
    doc.literal("textures", "[]");
  } else {
    doc.open("textures", '[');
    for (size_t k = 0; k < sheets.size(); ++k) {
      const SheetEntry& s = sheets[k];
      doc.open("", '{');
      doc.text("image", s.image);
      doc.text("format", "RGBA8888");
      sizeMember(doc, s);
      doc.number("scale", 1);
      if (s.frames.empty()) {
        doc.literal("frames", "[]");
      } else {
        doc.open("frames", '[');
        for (const Placed& p : placed[k]) {
          doc.open("", '{');
          doc.text("filename", p.frame->name);
          frameMembers(doc, p);
          doc.close('}');
        }
        doc.close(']');
      }
      doc.close('}');
    }
    doc.close(']');
  }
  doc.open("meta", '{');
  doc.text("app", "Mirvane");
  doc.text("version", kDocumentVersion);
  doc.close('}');
  doc.close('}');
  return out;
}

// ---- Godot 4 SpriteFrames -------------------------------------------------------------------

// A Godot string: quotation mark, backslash and line breaks escaped as C does.
std::string godotString(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += ch;
    }
  }
  return out + "\"";
}

std::string rect2(int64_t x, int64_t y, int64_t w, int64_t h) {
  return "Rect2(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " +
         std::to_string(h) + ")";
}

// Each sheet is an external texture, found beside the resource by its file name; each frame an
// AtlasTexture whose margin (offset inside the cell, and what the cell adds to the size) gives a
// trimmed sprite its cell's size and place back.
std::string godot(const std::vector<SheetEntry>& sheets, const Sheets& placed) {
  size_t frames = 0;
  for (const auto& p : placed) frames += p.size();
  std::string out = "[gd_resource type=\"SpriteFrames\" load_steps=" +
                    std::to_string(sheets.size() + frames + 1) + " format=3]\n";
  for (size_t k = 0; k < sheets.size(); ++k) {
    out += "\n[ext_resource type=\"Texture2D\" path=" + godotString(sheets[k].image) +
           " id=\"sheet_" + std::to_string(k + 1) + "\"]\n";
  }
  for (size_t k = 0; k < sheets.size(); ++k) {
    for (const Placed& p : placed[k]) {
      const Frame& f = *p.frame;
      out += "\n[sub_resource type=\"AtlasTexture\" id=" + godotString("frame_" + f.name) + "]\n";
      out += "atlas = ExtResource(\"sheet_" + std::to_string(k + 1) + "\")\n";
      out += "region = " + rect2(f.frame.x, f.frame.y, f.frame.w, f.frame.h) + "\n";
      if (p.trimmed()) {
        out += "margin = " + rect2(p.left(), p.top(), p.cell.w - f.frame.w, p.cell.h - f.frame.h) +
               "\n";
      }
    }
  }
  out += "\n[resource]\nanimations = [{\n\"frames\": [";
  bool first = true;
  for (const auto& sheet : placed) {
    for (const Placed& p : sheet) {
      out += first ? "{\n" : ", {\n";
      first = false;
      out += "\"duration\": 1.0,\n\"texture\": SubResource(" +
             godotString("frame_" + p.frame->name) + ")\n}";
    }
  }
  out += "],\n\"loop\": true,\n\"name\": &\"default\",\n\"speed\": 5.0\n}]\n";
  return out;
}

// ---- libGDX / Spine atlas -------------------------------------------------------------------

bool isControl(unsigned char b) {
  return b < 0x20 || b == 0x7F;
}

// Whether text starts with white space as JavaScript's trim() takes it (Java's takes only the
// space and what isControl() refuses anyway).
bool startsWithBlank(std::string_view text) {
  if (text.starts_with(' ')) return true;
  // U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF in UTF-8.
  constexpr std::string_view kBlanks[] = {
      "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"};
  return std::any_of(std::begin(kBlanks), std::end(kBlanks),
                     [&](std::string_view b) { return text.starts_with(b); });
}

// A name in a message: control characters as \xHH, so that it stays one line.
std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (isControl(b)) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Pages one after another, a blank line between them. A trimmed region's offsets are its left
// and bottom distance inside the cell (y counted upwards there) and the cell's size.
std::string spine(const std::vector<SheetEntry>& sheets, const Sheets& placed) {
  std::string out;
  for (size_t k = 0; k < sheets.size(); ++k) {
    const SheetEntry& s = sheets[k];
    if (k > 0) out += '\n';
    out += s.image + "\n";
    out += "size: " + std::to_string(s.width) + ", " + std::to_string(s.height) + "\n";
    out += "format: RGBA8888\nfilter: Nearest, Nearest\nrepeat: none\n";
    for (const Placed& p : placed[k]) {
      const Frame& f = *p.frame;
      out += f.name + "\n";
      out += "bounds: " + std::to_string(f.frame.x) + ", " + std::to_string(f.frame.y) + ", " +
             std::to_string(f.frame.w) + ", " + std::to_string(f.frame.h) + "\n";
      if (p.trimmed()) {
        const int64_t bottom = p.cell.h - p.top() - f.frame.h;
        out += "offsets: " + std::to_string(p.left()) + ", " + std::to_string(bottom) + ", " +
               std::to_string(p.cell.w) + ", " + std::to_string(p.cell.h) + "\n";
      }
    }
  }
  return out;
}

}  // namespace

Status checkAtlasNames(AtlasFormat format, std::string_view base, PathStyle style) {
  if (format != AtlasFormat::Spine) return Status::success();
  const std::string name = lastPathComponent(base, style);
  std::string_view why;
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return isControl(static_cast<unsigned char>(c)); })) {
    why = "the name holds a control character";
  } else if (name.find(':') != std::string::npos) {
    why = "the name holds a colon";
  } else if (startsWithBlank(name)) {
    why = "the name begins with a blank";
  } else {
    return Status::success();
  }
  return Status::failure("the libGDX / Spine atlas cannot name the sheets of " +
                         printable(sheetPngPath(name, 1, 1)) + ": " + std::string(why));
}

std::string_view atlasFormatName(AtlasFormat format) {
  return info(format).name;
}

std::string_view atlasFormatKey(AtlasFormat format) {
  return info(format).key;
}

AtlasFileNaming atlasFileNaming(AtlasFormat format) {
  return info(format).naming;
}

std::optional<AtlasFormat> atlasFormatFromKey(std::string_view key) {
  for (const FormatInfo& i : kInfo) {
    if (i.key == key) return i.format;
  }
  return std::nullopt;
}

Result<std::vector<AtlasDocument>> atlasDocuments(AtlasFormat format, std::string_view base,
                                                  const std::vector<SheetEntry>& sheets,
                                                  const Grid& grid, PathStyle style) {
  if (Status st = checkAtlasNames(format, base, style); !st.ok()) return st.asError();
  auto placed = placeInCells(sheets, grid);
  if (!placed) return placed.asError();
  std::vector<AtlasDocument> docs;
  const int64_t n = static_cast<int64_t>(sheets.size());
  switch (format) {
    case AtlasFormat::MirvaneJson:
      docs.push_back({documentPath(format, base, 1, n), serializeMetadata(sheets)});
      break;
    case AtlasFormat::JsonHash:
      docs = jsonHash(base, style, sheets, *placed);
      break;
    case AtlasFormat::PhaserMulti:
      docs.push_back({documentPath(format, base, 1, n), phaserMulti(sheets, *placed)});
      break;
    case AtlasFormat::Godot:
      docs.push_back({documentPath(format, base, 1, n), godot(sheets, *placed)});
      break;
    case AtlasFormat::Spine:
      docs.push_back({documentPath(format, base, 1, n), spine(sheets, *placed)});
      break;
  }
  return docs;
}

}  // namespace mirvane
