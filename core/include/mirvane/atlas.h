#pragma once
// Atlas documents: the text files that describe an export's sheets, in Mirvane's own JSON or in
// a format a game engine loads as it is. No I/O: the export hands each document to whatever
// writes files.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirvane/export_plan.h"
#include "mirvane/grid.h"
#include "mirvane/metadata.h"
#include "mirvane/result.h"

namespace mirvane {

// What each writes (base is the export's base path):
enum class AtlasFormat {
  MirvaneJson,  // serializeMetadata's document at base.json
  JsonHash,     // PixiJS / Phaser JSON hash: base.json for one sheet; for several, one per
                // sheet beside its PNG (base_1.json, base_2.json, ...), the first linked to
                // every other
  PhaserMulti,  // Phaser multi-atlas: base.json for every sheet
  Godot,        // Godot 4 SpriteFrames text resource: base.tres
  Spine,        // libGDX / Spine texture atlas: base.atlas
};

// Every format, in the order a chooser lists them; the first is the default.
inline constexpr AtlasFormat kAtlasFormats[] = {AtlasFormat::MirvaneJson, AtlasFormat::JsonHash,
                                                AtlasFormat::PhaserMulti, AtlasFormat::Godot,
                                                AtlasFormat::Spine};

// The name shown to users, e.g. "Mirvane JSON".
std::string_view atlasFormatName(AtlasFormat format);

// The short key used by the command line and configuration files: "mirvane", "json-hash",
// "phaser-multi", "godot", "spine".
std::string_view atlasFormatKey(AtlasFormat format);
std::optional<AtlasFormat> atlasFormatFromKey(std::string_view key);

// Where a format's documents go: base + extension, or with perSheet one for each sheet, at
// numberedPath(base, k, sheetCount, extension) like the sheets' PNGs.
struct AtlasFileNaming {
  std::string_view extension;  // ".json", ".tres", ".atlas"
  bool perSheet = false;
};
AtlasFileNaming atlasFileNaming(AtlasFormat format);

struct AtlasDocument {
  std::string path;  // derived from the base path, like the sheets' PNG paths
  std::string text;  // UTF-8
};

// Whether format's documents can name the sheets of an export to base (the chosen path less its
// extension). The libGDX / Spine atlas gives each page's file name a line of its own, which its
// readers trim and read as "key: value" when it holds a colon, so there a sheet's name may hold
// no control character and no ':', and may not begin with a blank (white space as JavaScript's
// and Java's trim() take it). Every other format escapes what it needs to. Fails with the
// message the user is shown, naming the first sheet.
Status checkAtlasNames(AtlasFormat format, std::string_view base,
                       PathStyle style = kNativePathStyle);

// Every document the format writes for one export, in writing order. base is the export's base
// path (basePath of the chosen path); sheets are the export's entries in sheet order, each
// image named as sheetPngPath gives it; grid is the grid the frames were cut from, whose cells
// (found by each frame's row and column) are the sprites' original rectangles, so that trim
// offsets are relative to the cell. Fails where checkAtlasNames fails and, naming the frame,
// when a frame's cell is not in the grid or its source rectangle does not lie inside that cell.
// style is the rule by which base is split into folder and name when one document names another.
Result<std::vector<AtlasDocument>> atlasDocuments(AtlasFormat format, std::string_view base,
                                                  const std::vector<SheetEntry>& sheets,
                                                  const Grid& grid,
                                                  PathStyle style = kNativePathStyle);

}  // namespace mirvane
