/*
 * Works out which files an export writes, from path text and layouts alone, without touching the
 * disk. planExport cuts the chosen path to a base, names one PNG per sheet from it, then hands the
 * same sheet entries to atlasDocuments for each format, so the documents refer to the names the
 * PNGs get. Sheet files enter the plan first and carry an index instead of pixels; documents carry
 * their text.
 */
#include "mirvane/export_plan.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mirvane/atlas.h"
#include "mirvane/metadata.h"

namespace mirvane {

// Only the part before the first dot or colon counts, with trailing spaces dropped and ASCII
// letters raised: "nul .txt" becomes NUL and is a device, while "COM10" is not, since a single
// digit must follow.
bool isWindowsDeviceName(std::string_view name) {
  std::string stem(name.substr(0, std::min(name.find_first_of(".:"), name.size())));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (stem == device) return true;
  }
  if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
  const std::string_view digit = std::string_view(stem).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}
namespace {

size_t lastSeparator(std::string_view path, PathStyle style) {
  return style == PathStyle::Windows ? path.find_last_of("/\\") : path.rfind('/');
}

}  // namespace

std::string basePath(std::string_view chosenPath, PathStyle style) {
  const size_t dot = chosenPath.rfind('.');
  const size_t sep = lastSeparator(chosenPath, style);
  // A dot counts only after the last separator: "a.b/hero" stays whole, "a.b/hero.png" loses its
  // .png.
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
    return std::string(chosenPath.substr(0, dot));
  }
  return std::string(chosenPath);
}

std::string numberedPath(std::string_view base, int64_t k, int64_t sheetCount,
                         std::string_view extension) {
  std::string path(base);
  // k counts from 1: sheet 2 of 3 becomes hero_2.png, a lone sheet just hero.png.
  if (sheetCount > 1) {
    path += '_';
    path += std::to_string(k);
  }
  path += extension;
  return path;
}

std::string sheetPngPath(std::string_view base, int64_t k, int64_t sheetCount) {
  return numberedPath(base, k, sheetCount, ".png");
}

std::string metadataPath(std::string_view base) {
  return std::string(base) + ".json";
}

std::string lastPathComponent(std::string_view path, PathStyle style) {
  const size_t sep = lastSeparator(path, style);
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

Result<ExportPlan> planExport(std::string_view chosenPath, const std::vector<SheetLayout>& sheets,
                              const Grid& grid, const std::vector<AtlasFormat>& formats,
                              PathStyle style) {
  ExportPlan plan;
  plan.base = basePath(chosenPath, style);
  const int64_t n = static_cast<int64_t>(sheets.size());
  std::vector<SheetEntry> entries;
  entries.reserve(sheets.size());
  for (int64_t k = 0; k < n; ++k) {
    const SheetLayout& sh = sheets[static_cast<size_t>(k)];
    std::string png = sheetPngPath(plan.base, k + 1, n);
    // The entry must be made before the next line moves png away.
    entries.push_back({lastPathComponent(png, style), sh.width, sh.height, sh.frames});
    plan.files.push_back({ExportFile::Kind::Sheet, std::move(png), k, {}});
  }
  // Formats can share a path: mirvane and phaser-multi both give the base plus .json, as json-hash
  // does for a single sheet, so asking for two of these fails the whole plan.
  std::unordered_set<std::string> documentPaths;
  for (AtlasFormat format : formats) {
    auto docs = atlasDocuments(format, plan.base, entries, grid, style);
    if (!docs) return docs.asError();
    for (AtlasDocument& d : *docs) {
      // A document never ends in .png, so only another document can take its path.
      if (!documentPaths.insert(d.path).second) {
        return Error{ErrorKind::invalid, "two documents of the export would be " + d.path};
      }
      plan.files.push_back({ExportFile::Kind::Document, std::move(d.path), 0, std::move(d.text)});
    }
  }
  return plan;
}

// A kept generation of 0 is refused outright. A setting that shapes the layouts has to be compared
// here, or an export could reuse sheets laid out for another value of it.
bool mayReuse(const KeptExport& kept, uint64_t generation, const PackSettings& settings) {
  const PackSettings& a = kept.settings;
  const PackSettings& b = settings;
  return kept.generation != 0 && kept.generation == generation && a.outCols == b.outCols &&
         a.padding == b.padding && a.margin == b.margin && a.maxPerSheet == b.maxPerSheet &&
         a.trim == b.trim && a.pot == b.pot && a.extrude == b.extrude &&
         a.mergeDuplicates == b.mergeDuplicates && a.layout == b.layout && a.maxSize == b.maxSize;
}

}  // namespace mirvane
