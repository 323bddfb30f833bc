/*
 * Settles which separators stay in one forward pass, then drops a kept one left at the end.
 */
#include "context_menu.h"

#include <cstddef>
#include <optional>

namespace mirvane::host {

std::vector<bool> keptMenuEntries(const std::vector<bool>& isSeparator) {
  std::vector<bool> kept(isSeparator.size(), true);
  bool afterSeparator = true;  // a separator first in the menu counts as doubled
  std::optional<size_t> lastKept;
  for (size_t i = 0; i < isSeparator.size(); ++i) {
    if (isSeparator[i] && afterSeparator) {
      kept[i] = false;
      continue;
    }
    afterSeparator = isSeparator[i];
    lastKept = i;
  }
  // The loop never keeps two separators in a row, so one removal is enough: separator, entry,
  // separator gives false, true, false.
  if (lastKept && afterSeparator) kept[*lastKept] = false;
  return kept;
}

}  // namespace mirvane::host
