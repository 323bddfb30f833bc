/*
 * Checks the table of setting rows against the structs those rows fill. The tests walk
 * settingFields() and look each row up by its id, as a number, a switch or a choice, then compare
 * what comes back with the defaults, with the other rows and with the key conversions of the
 * enums. The format row goes its own way, because chooseSetting refuses it.
 */
#include "mirvane/settings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "mirvane/fields.h"

namespace mirvane {
namespace {

// Compares field by field, so a field added to the struct goes unchecked until it is added here
// too.
bool samePack(const PackSettings& a, const PackSettings& b) {
  return a.outCols == b.outCols && a.padding == b.padding && a.margin == b.margin &&
         a.maxPerSheet == b.maxPerSheet && a.trim == b.trim && a.pot == b.pot &&
         a.extrude == b.extrude && a.mergeDuplicates == b.mergeDuplicates && a.layout == b.layout &&
         a.maxSize == b.maxSize;
}

bool sameGrid(const GridSettings& a, const GridSettings& b) {
  return a.mode == b.mode && a.cellW == b.cellW && a.cellH == b.cellH && a.cols == b.cols &&
         a.rows == b.rows && a.offsetX == b.offsetX && a.offsetY == b.offsetY &&
         a.spacingX == b.spacingX && a.spacingY == b.spacingY && a.mergeGap == b.mergeGap &&
         a.minSprite == b.minSprite && a.topLeftBackground == b.topLeftBackground &&
         a.alphaThreshold == b.alphaThreshold;
}

// Every row read at its start value, as the boundary and the command line read it, gives the
// structs' own defaults: the structs cannot start anywhere the controls do not.
TEST(SettingsTest, StartValuesAreTheStructDefaults) {
  SettingValues read;
  // A field that no row writes keeps the value put here, and the comparison at the end shows it
  // wherever that value differs from the default.
  read.grid = {GridMode::Count, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, true, 9};
  read.skipEmpty = false;
  read.pack = {0, 9, 9, 9, true, true, 9, true, PackLayout::Tight, 9};
  for (const SettingField& f : settingFields()) {
    // Each lookup gives null for an id that is not of its type, so the first one to answer decides
    // the branch, and the row's declared kind has to agree with it.
    if (int64_t* n = numberSetting(read, f.id)) {
      ASSERT_EQ(f.kind, SettingKind::Number) << f.id;
      *n = readNumberField(f.start, f.minimum);
    } else if (bool* on = switchSetting(read, f.id)) {
      ASSERT_EQ(f.kind, SettingKind::Switch) << f.id;
      // Without this check the next line would read a misspelt start value as off.
      ASSERT_TRUE(f.start == "on" || f.start == "off") << f.id;
      *on = f.start == "on";
    } else if (f.id != kFormatField.id) {
      ASSERT_EQ(f.kind, SettingKind::Choice) << f.id;
      ASSERT_TRUE(chooseSetting(read, f.id, f.start)) << f.start;
    } else {
      EXPECT_EQ(f.id, kFormatField.id);
      EXPECT_EQ(f.start, atlasFormatKey(kAtlasFormats[0]));
    }
  }
  const SettingValues defaults;
  EXPECT_TRUE(sameGrid(read.grid, defaults.grid));
  EXPECT_EQ(read.skipEmpty, defaults.skipEmpty);
  EXPECT_TRUE(samePack(read.pack, defaults.pack));
}

TEST(SettingsTest, EveryRowHasOneIdAndItsKindsField) {
  std::set<std::string_view> ids;
  std::set<std::string_view> keys;
  // Addresses inside the one v below, so two rows that write the same field collide on insert.
  std::set<void*> targets;
  SettingValues v;
  for (const SettingField& f : settingFields()) {
    EXPECT_TRUE(ids.insert(f.id).second) << f.id << " twice";
    // The empty test comes first, so an empty key fails by itself and never enters the set.
    EXPECT_TRUE(!f.key.empty() && keys.insert(f.key).second) << f.id << ": key " << f.key;
    EXPECT_FALSE(f.label.empty()) << f.id;
    ASSERT_TRUE(findSetting(f.id)) << f.id;
    EXPECT_EQ(findSetting(f.id)->label, f.label);
    void* target = nullptr;
    switch (f.kind) {
      case SettingKind::Number:
        target = numberSetting(v, f.id);
        EXPECT_GE(f.minimum, 0) << f.id;
        // If the minimum changed the start value, the two reads would differ.
        EXPECT_EQ(readNumberField(f.start, f.minimum), readNumberField(f.start, 0))
            << f.id << " starts below its minimum";
        break;
      case SettingKind::Switch:
        target = switchSetting(v, f.id);
        break;
      case SettingKind::Choice:
        EXPECT_FALSE(settingChoices(f.id).empty()) << f.id;
        EXPECT_EQ(settingChoices(f.id).front().key, f.start) << f.id << " starts at its first";
        // Moves on to the next row, past the checks below the switch. A choice row has no number
        // or switch target and does have choices, so a break here would make those checks fail.
        continue;
    }
    EXPECT_NE(target, nullptr) << f.id;
    EXPECT_TRUE(targets.insert(target).second) << f.id << " shares its field";
    EXPECT_TRUE(settingChoices(f.id).empty()) << f.id;
  }
  // Ids match whole and by case, so a part of a name or a capital letter finds nothing.
  for (std::string_view unknown : {"", "cell", "format", "guess-grid", "Cell-W"}) {
    EXPECT_FALSE(findSetting(unknown)) << unknown;
    EXPECT_EQ(numberSetting(v, unknown), nullptr) << unknown;
    EXPECT_EQ(switchSetting(v, unknown), nullptr) << unknown;
  }
}

TEST(SettingsTest, ChoicesAreTheGridModesAndTheAtlasFormats) {
  const auto modes = settingChoices("grid-mode");
  ASSERT_EQ(modes.size(), 3u);
  EXPECT_EQ(gridModeFromKey(modes[0].key), GridMode::Size);
  EXPECT_EQ(gridModeFromKey(modes[1].key), GridMode::Count);
  EXPECT_EQ(gridModeFromKey(modes[2].key), GridMode::Auto);
  EXPECT_EQ(choiceKeys("grid-mode"), "size, count or auto");
  // From key to mode and back must give the same key.
  for (const SettingChoice& m : modes) EXPECT_EQ(gridModeKey(*gridModeFromKey(m.key)), m.key);
  EXPECT_FALSE(gridModeFromKey("Size"));
  EXPECT_FALSE(gridModeFromKey(""));

  // The background's choices set the grid's key switch, and nothing else is a choice of it.
  SettingValues v;
  EXPECT_TRUE(chooseSetting(v, "background", "top-left"));
  EXPECT_TRUE(v.grid.topLeftBackground);
  EXPECT_TRUE(chooseSetting(v, "background", "transparent"));
  EXPECT_FALSE(v.grid.topLeftBackground);
  // "auto" is a grid mode, but keys count only for the setting they belong to.
  for (std::string_view bad : {"Top-left", "", "auto"}) {
    EXPECT_FALSE(chooseSetting(v, "background", bad)) << bad;
  }
  EXPECT_FALSE(chooseSetting(v, "cell-w", "size"));
  EXPECT_FALSE(chooseSetting(v, kFormatField.id, "mirvane"));

  const auto formats = settingChoices(kFormatField.id);
  // The sizes must agree before the loop indexes both lists by the same i.
  ASSERT_EQ(formats.size(), std::size(kAtlasFormats));
  for (size_t i = 0; i < formats.size(); ++i) {
    EXPECT_EQ(atlasFormatFromKey(formats[i].key), kAtlasFormats[i]);
    EXPECT_EQ(formats[i].label, atlasFormatName(kAtlasFormats[i]));
  }

  const auto layouts = settingChoices("out-layout");
  ASSERT_EQ(layouts.size(), 2u);
  EXPECT_EQ(packLayoutFromKey(layouts[0].key), PackLayout::Grid);
  EXPECT_EQ(packLayoutFromKey(layouts[1].key), PackLayout::Tight);
  EXPECT_FALSE(packLayoutFromKey("Tight"));
}

}  // namespace
}  // namespace mirvane
