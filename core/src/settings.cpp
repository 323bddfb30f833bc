#include "mirvane/settings.h"

#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace mirvane {

std::vector<SettingField> settingFields() {
  std::vector<SettingField> fields(std::begin(kGridFields), std::end(kGridFields));
  fields.insert(fields.end(), std::begin(kPackFields), std::end(kPackFields));
  fields.push_back(kFormatField);
  return fields;
}

std::optional<SettingField> findSetting(std::string_view id) {
  for (const SettingField& f : settingFields()) {
    if (f.id == id) return f;
  }
  return std::nullopt;
}

std::vector<SettingChoice> settingChoices(std::string_view id) {
  if (id == "grid-mode") return {{"size", "Cell size"}, {"count", "Rows × Cols"}};
  std::vector<SettingChoice> choices;
  if (id == kFormatField.id) {
    for (AtlasFormat f : kAtlasFormats) choices.push_back({atlasFormatKey(f), atlasFormatName(f)});
  }
  return choices;
}

std::optional<GridMode> gridModeFromKey(std::string_view key) {
  if (key == "size") return GridMode::Size;
  if (key == "count") return GridMode::Count;
  return std::nullopt;
}

std::string_view gridModeKey(GridMode mode) {
  return mode == GridMode::Count ? "count" : "size";
}

int64_t* numberSetting(SettingValues& values, std::string_view id) {
  GridSettings& g = values.grid;
  PackSettings& p = values.pack;
  struct Entry {
    std::string_view id;
    int64_t* field;
  };
  const Entry entries[] = {
      {"cell-w", &g.cellW},        {"cell-h", &g.cellH},       {"grid-cols", &g.cols},
      {"grid-rows", &g.rows},      {"offset-x", &g.offsetX},   {"offset-y", &g.offsetY},
      {"spacing-x", &g.spacingX},  {"spacing-y", &g.spacingY}, {"out-cols", &p.outCols},
      {"out-padding", &p.padding}, {"out-margin", &p.margin},  {"max-per-sheet", &p.maxPerSheet},
      {"extrude", &p.extrude},
  };
  for (const Entry& e : entries) {
    if (e.id == id) return e.field;
  }
  return nullptr;
}

bool* switchSetting(SettingValues& values, std::string_view id) {
  if (id == "skip-empty") return &values.skipEmpty;
  if (id == "trim") return &values.pack.trim;
  if (id == "pot") return &values.pack.pot;
  if (id == "merge-duplicates") return &values.pack.mergeDuplicates;
  return nullptr;
}

}  // namespace mirvane
