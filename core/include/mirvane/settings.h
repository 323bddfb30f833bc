#pragma once
// The workspace's settings: one row per control of the sidebar, the one place that names them,
// their labels, kinds, minimums and start values. The page's controls, the boundary's records
// and the command line's options all follow these rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirvane/atlas.h"
#include "mirvane/grid.h"
#include "mirvane/pack.h"

namespace mirvane {

enum class SettingKind {
  Number,  // a whole-number field, read through readNumberField() with the row's minimum
  Switch,  // a check box: "on" or "off"
  Choice,  // one key of settingChoices()
};

// The settings the grid and pack records carry, as the core reads them.
struct SettingValues {
  GridSettings grid;
  bool skipEmpty = true;
  PackSettings pack;
};

struct SettingField {
  std::string_view id;     // the control's id; also the command line's long option
  std::string_view label;  // the control's label as the page shows it
  SettingKind kind = SettingKind::Number;
  int64_t minimum = 0;     // Number only
  std::string_view start;  // the value the control starts with, as its text
  std::string_view key;    // the member of SettingValues it sets, named as there
  int64_t* (*number)(SettingValues&) = nullptr;  // Number: that member
  bool* (*on)(SettingValues&) = nullptr;         // Switch: that member
  // Grid numbers: the modes, by key and split by a space, in which the image's guessed grid
  // fills this field ("size", "count" or "size count").
  std::string_view guessedIn = "";
};

template <int64_t GridSettings::*M>
int64_t* gridNumber(SettingValues& v) {
  return &(v.grid.*M);
}
template <int64_t PackSettings::*M>
int64_t* packNumber(SettingValues& v) {
  return &(v.pack.*M);
}
template <bool PackSettings::*M>
bool* packSwitch(SettingValues& v) {
  return &(v.pack.*M);
}
inline bool* skipEmptySwitch(SettingValues& v) {
  return &v.skipEmpty;
}

// The grid record's fields, in record order.
inline constexpr SettingField kGridFields[] = {
    {"grid-mode", "Mode", SettingKind::Choice, 0, "size", "mode"},
    {"cell-w", "Cell W", SettingKind::Number, 1, "32", "cellW", gridNumber<&GridSettings::cellW>,
     nullptr, "size"},
    {"cell-h", "Cell H", SettingKind::Number, 1, "32", "cellH", gridNumber<&GridSettings::cellH>,
     nullptr, "size"},
    {"grid-cols", "Cols", SettingKind::Number, 1, "8", "cols", gridNumber<&GridSettings::cols>,
     nullptr, "count"},
    {"grid-rows", "Rows", SettingKind::Number, 1, "8", "rows", gridNumber<&GridSettings::rows>,
     nullptr, "count"},
    {"merge-gap", "Merge gap", SettingKind::Number, 0, "2", "mergeGap",
     gridNumber<&GridSettings::mergeGap>},
    {"min-sprite", "Min size", SettingKind::Number, 1, "4", "minSprite",
     gridNumber<&GridSettings::minSprite>},
    {"offset-x", "Offset X", SettingKind::Number, 0, "0", "offsetX",
     gridNumber<&GridSettings::offsetX>, nullptr, "size count"},
    {"offset-y", "Offset Y", SettingKind::Number, 0, "0", "offsetY",
     gridNumber<&GridSettings::offsetY>, nullptr, "size count"},
    {"spacing-x", "Spacing X", SettingKind::Number, 0, "0", "spacingX",
     gridNumber<&GridSettings::spacingX>, nullptr, "size count"},
    {"spacing-y", "Spacing Y", SettingKind::Number, 0, "0", "spacingY",
     gridNumber<&GridSettings::spacingY>, nullptr, "size count"},
    {"background", "Background", SettingKind::Choice, 0, "transparent", "background"},
    {"alpha-threshold", "Alpha threshold", SettingKind::Number, 0, "0", "alphaThreshold",
     gridNumber<&GridSettings::alphaThreshold>},
    {"skip-empty", "Auto-skip empty cells", SettingKind::Switch, 0, "on", "skipEmpty", nullptr,
     skipEmptySwitch},
};

// The layout chooser; its choices are packLayoutKey's, grid the start value.
inline constexpr SettingField kLayoutField = {"out-layout", "Layout", SettingKind::Choice, 0,
                                              "grid",       "layout"};

// The pack record's fields, in record order.
inline constexpr SettingField kPackFields[] = {
    {"out-cols", "Columns", SettingKind::Number, 1, "8", "outCols",
     packNumber<&PackSettings::outCols>},
    {"out-padding", "Padding", SettingKind::Number, 0, "0", "padding",
     packNumber<&PackSettings::padding>},
    {"out-margin", "Margin", SettingKind::Number, 0, "0", "margin",
     packNumber<&PackSettings::margin>},
    {"max-per-sheet", "Max sprites per sheet (0 = single sheet)", SettingKind::Number, 0, "0",
     "maxPerSheet", packNumber<&PackSettings::maxPerSheet>},
    {"trim", "Trim transparent edges of each sprite", SettingKind::Switch, 0, "off", "trim",
     nullptr, packSwitch<&PackSettings::trim>},
    {"pot", "Round sheet to power-of-two", SettingKind::Switch, 0, "off", "pot", nullptr,
     packSwitch<&PackSettings::pot>},
    {"extrude", "Extrude", SettingKind::Number, 0, "0", "extrude",
     packNumber<&PackSettings::extrude>},
    {"merge-duplicates", "Merge identical sprites", SettingKind::Switch, 0, "off",
     "mergeDuplicates", nullptr, packSwitch<&PackSettings::mergeDuplicates>},
    kLayoutField,
    {"max-size", "Max sheet size", SettingKind::Number, 16, "4096", "maxSize",
     packNumber<&PackSettings::maxSize>},
};

// The atlas format chooser; its choices are kAtlasFormats, the first the start value.
inline constexpr SettingField kFormatField = {"out-format", "Format", SettingKind::Choice, 0,
                                              "mirvane",    "format"};

// Every row above, grid, pack, then format.
std::vector<SettingField> settingFields();

// The row with this id, or nothing.
std::optional<SettingField> findSetting(std::string_view id);

// One choice of a Choice field: its key and the label the page shows for it.
struct SettingChoice {
  std::string_view key;
  std::string_view label;
};

// A Choice field's choices in the order the page lists them (grid-mode: size, count, auto;
// background: transparent, top-left; out-layout: grid, tight; out-format: each atlas format's key
// and name); none for any other field.
std::vector<SettingChoice> settingChoices(std::string_view id);

// Sets the Choice field id (grid-mode, background, out-layout) in values to the choice key;
// false, changing nothing, when id names no such field or key none of its choices.
bool chooseSetting(SettingValues& values, std::string_view id, std::string_view key);

// The keys of a Choice field for a message: "size, count or auto".
std::string choiceKeys(std::string_view id);

// A pack layout's key, "grid" or "tight", and back.
std::string_view packLayoutKey(PackLayout layout);
std::optional<PackLayout> packLayoutFromKey(std::string_view key);

// A grid mode's key, "size", "count" or "auto", and back.
std::string_view gridModeKey(GridMode mode);
std::optional<GridMode> gridModeFromKey(std::string_view key);

// Whether the image's guessed grid fills this field in this mode (its guessedIn names the mode).
bool guessedIn(const SettingField& field, GridMode mode);

// The number field or switch id names in values, or null when id names no such field.
int64_t* numberSetting(SettingValues& values, std::string_view id);
bool* switchSetting(SettingValues& values, std::string_view id);

}  // namespace mirvane
