/*
 * Spells each menu as a short string, passes its separator flags to keptMenuEntries and compares
 * the surviving characters with a table.
 */
#include "context_menu.h"

#include <gtest/gtest.h>

#include <string>

namespace mirvane::host {
namespace {

// "-" a separator, "x" another entry; the result keeps only what stays.
std::string kept(const std::string& menu) {
  // One flag per character, so index i means the same entry in menu, separators and keep.
  std::vector<bool> separators;
  for (char c : menu) separators.push_back(c == '-');
  const std::vector<bool> keep = keptMenuEntries(separators);
  std::string out;
  for (size_t i = 0; i < menu.size(); ++i) {
    if (keep[i]) out += menu[i];
  }
  return out;
}

TEST(ContextMenu, SeparatorsStayOnlyBetweenEntries) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},    {"-", ""},   {"--", ""},      {"x", "x"},           {"x-x", "x-x"},
      {"-x", "x"}, {"x-", "x"}, {"x--x", "x-x"}, {"--x---x--", "x-x"}, {"x-x-xx-", "x-x-xx"},
  };
  // For "x--x" either dash may survive: the strings compare equal, so only the count is pinned.
  for (const auto& [menu, expected] : cases) EXPECT_EQ(kept(menu), expected) << menu;
}

}  // namespace
}  // namespace mirvane::host
