/*
 * Describes the user-adjustable settings as a table of fields and applies textual choices to a
 * SettingValues. Lookups by id go through one concatenated field list, while enum settings convert
 * through key functions whose reverse direction tries each value in turn. Choice lists supply the
 * keys that the background setter compares against. Unknown ids or keys give an empty result,
 * false or null.
 */
#include "mirvane/settings.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvane {
namespace {

constexpr std::string_view kBackgroundId = "background";

}  // namespace

std::vector<SettingField> settingFields() {
  std::vector<SettingField> fields(std::begin(kGridFields), std::end(kGridFields));
  fields.insert(fields.end(), std::begin(kPackFields), std::end(kPackFields));
  fields.push_back(kFormatField);
  return fields;
}

// Returns a copy because the searched vector is a temporary that dies on return; the first field
// with a matching id wins.
std::optional<SettingField> findSetting(std::string_view id) {
  for (const SettingField& f : settingFields()) {
    if (f.id == id) return f;
  }
  return std::nullopt;
}

std::vector<SettingChoice> settingChoices(std::string_view id) {
  // The grid mode is recognised by position, so it must stay first in kGridFields, here and in
  // chooseSetting.
  if (id == kGridFields[0].id) {
    return {{gridModeKey(GridMode::Size), "Cell size"},
            {gridModeKey(GridMode::Count), "Rows × Cols"},
            {gridModeKey(GridMode::Auto), "Auto"}};
  }
  if (id == kLayoutField.id) {
    return {{packLayoutKey(PackLayout::Grid), "Grid"}, {packLayoutKey(PackLayout::Tight), "Tight"}};
  }
  if (id == kBackgroundId) return {{"transparent", "Transparent"}, {"top-left", "Top-left colour"}};
  std::vector<SettingChoice> choices;
  if (id == kFormatField.id) {
    for (AtlasFormat f : kAtlasFormats) choices.push_back({atlasFormatKey(f), atlasFormatName(f)});
  }
  return choices;
}

std::string_view packLayoutKey(PackLayout layout) {
  return layout == PackLayout::Grid ? "grid" : "tight";
}

std::optional<PackLayout> packLayoutFromKey(std::string_view key) {
  for (PackLayout l : {PackLayout::Grid, PackLayout::Tight}) {
    if (key == packLayoutKey(l)) return l;
  }
  return std::nullopt;
}

// Writes to values only when the key is recognised, so a false return leaves them unchanged.
bool chooseSetting(SettingValues& values, std::string_view id, std::string_view key) {
  if (id == kGridFields[0].id) {
    const auto mode = gridModeFromKey(key);
    if (mode) values.grid.mode = *mode;
    return mode.has_value();
  }
  if (id == kLayoutField.id) {
    const auto layout = packLayoutFromKey(key);
    if (layout) values.pack.layout = *layout;
    return layout.has_value();
  }
  if (id != kBackgroundId) return false;
  // Depends on the list order in settingChoices: entry 0 turns topLeftBackground off, entry 1
  // turns it on.
  const std::vector<SettingChoice> choices = settingChoices(id);
  if (key != choices[0].key && key != choices[1].key) return false;
  values.grid.topLeftBackground = key == choices[1].key;
  return true;
}

std::string choiceKeys(std::string_view id) {
  const std::vector<SettingChoice> choices = settingChoices(id);
  std::string text;
  for (size_t i = 0; i < choices.size(); ++i) {
    // Three keys read "size, count or auto"; an id without choices gives an empty string.
    if (i > 0) text += i + 1 == choices.size() ? " or " : ", ";
    text += choices[i].key;
  }
  return text;
}

std::string_view gridModeKey(GridMode mode) {
  return mode == GridMode::Size ? "size" : mode == GridMode::Count ? "count" : "auto";
}

std::optional<GridMode> gridModeFromKey(std::string_view key) {
  for (GridMode m : {GridMode::Size, GridMode::Count, GridMode::Auto}) {
    if (key == gridModeKey(m)) return m;
  }
  return std::nullopt;
}

bool guessedIn(const SettingField& field, GridMode mode) {
  std::string_view modes = field.guessedIn;
  while (!modes.empty()) {
    // Without a further space, find gives npos, which min cuts to the remaining length. For "size
    // count", end is 4, then 5.
    const size_t end = std::min(modes.find(' '), modes.size());
    if (modes.substr(0, end) == gridModeKey(mode)) return true;
    // Clamped because removing more than the view holds is undefined.
    modes.remove_prefix(std::min(end + 1, modes.size()));
  }
  return false;
}

int64_t* numberSetting(SettingValues& values, std::string_view id) {
  const auto f = findSetting(id);
  // The accessor is applied to the caller's values, not to the local copy f; fields without one
  // give null.
  return f && f->number ? f->number(values) : nullptr;
}

bool* switchSetting(SettingValues& values, std::string_view id) {
  const auto f = findSetting(id);
  return f && f->on ? f->on(values) : nullptr;
}

}  // namespace mirvane
