#pragma once
// The workspace's settings: one row per control of the sidebar, the one place that names them,
// their labels, kinds, minimums and start values. The page's controls, the boundary's records
// and the command line's options all follow these rows.

#include <cstdint>
#include <optional>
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

struct SettingField {
  std::string_view id;     // the control's id; also the command line's long option
  std::string_view label;  // the control's label as the page shows it
  SettingKind kind = SettingKind::Number;
  int64_t minimum = 0;     // Number only
  std::string_view start;  // the value the control starts with, as its text
};

// The grid record's fields, in record order.
inline constexpr SettingField kGridFields[] = {
    {"grid-mode", "Mode", SettingKind::Choice, 0, "size"},
    {"cell-w", "Cell W", SettingKind::Number, 1, "32"},
    {"cell-h", "Cell H", SettingKind::Number, 1, "32"},
    {"grid-cols", "Cols", SettingKind::Number, 1, "8"},
    {"grid-rows", "Rows", SettingKind::Number, 1, "8"},
    {"offset-x", "Offset X", SettingKind::Number, 0, "0"},
    {"offset-y", "Offset Y", SettingKind::Number, 0, "0"},
    {"spacing-x", "Spacing X", SettingKind::Number, 0, "0"},
    {"spacing-y", "Spacing Y", SettingKind::Number, 0, "0"},
    {"skip-empty", "Auto-skip empty cells", SettingKind::Switch, 0, "on"},
};

// The pack record's fields, in record order.
inline constexpr SettingField kPackFields[] = {
    {"out-cols", "Columns", SettingKind::Number, 1, "8"},
    {"out-padding", "Padding", SettingKind::Number, 0, "0"},
    {"out-margin", "Margin", SettingKind::Number, 0, "0"},
    {"max-per-sheet", "Max sprites per sheet (0 = single sheet)", SettingKind::Number, 0, "0"},
    {"trim", "Trim transparent edges of each sprite", SettingKind::Switch, 0, "off"},
    {"pot", "Round sheet to power-of-two", SettingKind::Switch, 0, "off"},
    {"extrude", "Extrude", SettingKind::Number, 0, "0"},
    {"merge-duplicates", "Merge identical sprites", SettingKind::Switch, 0, "off"},
};

// The atlas format chooser; its choices are kAtlasFormats, the first the start value.
inline constexpr SettingField kFormatField = {"out-format", "Format", SettingKind::Choice, 0,
                                              "mirvane"};

// Every row above, grid, pack, then format.
std::vector<SettingField> settingFields();

// The row with this id, or nothing.
std::optional<SettingField> findSetting(std::string_view id);

// One choice of a Choice field: its key and the label the page shows for it.
struct SettingChoice {
  std::string_view key;
  std::string_view label;
};

// A Choice field's choices in the order the page lists them (grid-mode: size, count; out-format:
// each atlas format's key and name); none for any other field.
std::vector<SettingChoice> settingChoices(std::string_view id);

std::optional<GridMode> gridModeFromKey(std::string_view key);
std::string_view gridModeKey(GridMode mode);  // "size" or "count"

// The settings the grid and pack records carry, as the core reads them.
struct SettingValues {
  GridSettings grid;
  bool skipEmpty = true;
  PackSettings pack;
};

// The number field or switch id names in values, or null when id names no such field.
int64_t* numberSetting(SettingValues& values, std::string_view id);
bool* switchSetting(SettingValues& values, std::string_view id);

}  // namespace mirvane
