/*
 * Plans the files of an export without writing any. planExport lists one PNG per sheet, then the
 * documents of each format in the order given; the entries gathered in the sheet loop are what
 * those documents are made from. mayReuse decides separately whether a kept export still matches
 * the current generation and pack settings.
 */
#include "mirvane/export_plan.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace mirvane {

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
    // Must come before the push below, which moves png away. Documents get only the file name, the
    // plan the full path.
    entries.push_back({lastPathComponent(png, style), sh.width, sh.height, sh.frames});
    plan.files.push_back({ExportFile::Kind::Sheet, std::move(png), k, {}});
  }
  std::unordered_set<std::string> documentPaths;
  for (AtlasFormat format : formats) {
    auto docs = atlasDocuments(format, plan.base, entries, grid, style);
    if (!docs) return docs.asError();
    for (AtlasDocument& d : *docs) {
      // A document never ends in .png, so only another document can take its path.
      if (!documentPaths.insert(d.path).second) {
        // For example, the Mirvane JSON and Phaser multi-atlas formats both write the base path
        // plus .json, so they cannot be exported together.
        return Error{ErrorKind::invalid, "two documents of the export would be " + d.path};
      }
      plan.files.push_back({ExportFile::Kind::Document, std::move(d.path), 0, std::move(d.text)});
    }
  }
  return plan;
}

bool mayReuse(const KeptExport& kept, uint64_t generation, const PackSettings& settings) {
  const PackSettings& a = kept.settings;
  const PackSettings& b = settings;
  // A kept generation of 0 never matches, not even 0. A setting missing from this comparison does
  // not prevent reuse, so a new one that changes the packing belongs here.
  return kept.generation != 0 && kept.generation == generation && a.outCols == b.outCols &&
         a.padding == b.padding && a.margin == b.margin && a.maxPerSheet == b.maxPerSheet &&
         a.trim == b.trim && a.pot == b.pot && a.extrude == b.extrude &&
         a.mergeDuplicates == b.mergeDuplicates;
}

}  // namespace mirvane
