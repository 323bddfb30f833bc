#pragma once
// The export plan: the files of an export, named from the path chosen in the save dialog by the
// path rules below, and when the layouts of one export may be written again by the next.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirvane/grid.h"
#include "mirvane/pack.h"
#include "mirvane/result.h"

namespace mirvane {

enum class AtlasFormat;  // atlas.h

// ---- Path rules ----

// Which characters separate folders in a path: "/" everywhere, and also "\" on Windows.
enum class PathStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// Chosen path less its last extension: a dot after the last separator and all that follows it.
std::string basePath(std::string_view chosenPath, PathStyle style = kNativePathStyle);

// Path of the file of sheet k (counted from 1) of sheetCount: base + extension for a single
// sheet, base + "_" + k + extension otherwise.
std::string numberedPath(std::string_view base, int64_t k, int64_t sheetCount,
                         std::string_view extension);

// PNG path of sheet k of sheetCount: numberedPath with ".png".
std::string sheetPngPath(std::string_view base, int64_t k, int64_t sheetCount);

// base + ".json".
std::string metadataPath(std::string_view base);

// Everything after the last separator.
std::string lastPathComponent(std::string_view path, PathStyle style = kNativePathStyle);

// Whether Windows opens a device for a file of this name (no folder): CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM0-9 and LPT0-9 (and COM, LPT with a superscript 1, 2 or 3), in any case,
// with any extension, and with the spaces Windows drops from the end of the part before it.
bool isWindowsDeviceName(std::string_view name);

// ---- The plan ----

struct ExportFile {
  enum class Kind { Sheet, Document };
  Kind kind = Kind::Sheet;
  std::string path;
  int64_t sheet = 0;  // Sheet: the index of its layout, whose pixels the PNG holds
  std::string text;   // Document: its UTF-8 text
  friend bool operator==(const ExportFile&, const ExportFile&) = default;
};

struct ExportPlan {
  std::string base;  // the chosen path less its extension (basePath)
  // Every sheet's PNG in sheet order (sheetPngPath), then each format's documents in the order
  // of formats, each format's in writing order (atlasDocuments).
  std::vector<ExportFile> files;
  friend bool operator==(const ExportPlan&, const ExportPlan&) = default;
};

// The files that exporting sheets, cut from grid, to chosenPath writes in each of formats; style
// splits paths into folder and name. Fails where atlasDocuments fails, and when two files would
// have one path (formats that write the same document).
Result<ExportPlan> planExport(std::string_view chosenPath, const std::vector<SheetLayout>& sheets,
                              const Grid& grid, const std::vector<AtlasFormat>& formats,
                              PathStyle style = kNativePathStyle);

// The layouts of the last export, kept so that exporting again unchanged skips the packing.
struct KeptExport {
  std::vector<SheetLayout> sheets;
  uint64_t generation = 0;  // the model's generation they were packed at; 0: nothing kept
  PackSettings settings;    // the settings they were packed with
  friend bool operator==(const KeptExport&, const KeptExport&) = default;
};

// Whether kept may be written for a model at generation (a count its owner bumps on every change
// to the image, the grid or the selection) packed with settings: only when neither has changed.
bool mayReuse(const KeptExport& kept, uint64_t generation, const PackSettings& settings);

}  // namespace mirvane
