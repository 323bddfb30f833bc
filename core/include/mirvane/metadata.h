#pragma once
// The export plan: file names derived from the chosen path, and the metadata document.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirvane/pack.h"

namespace mirvane {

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

struct SheetEntry {
  std::string image;  // the PNG's file name without its folder
  int64_t width = 0;
  int64_t height = 0;
  std::vector<Frame> frames;
};

// The document: two-space indentation, one member per line, no final newline, JSON escaping of
// quotation mark, backslash and control characters, every other character written as itself.
std::string serializeMetadata(const std::vector<SheetEntry>& sheets);

}  // namespace mirvane
