#pragma once
// Which entries of the page's context menu stay once those that would leave the page are dropped.

#include <vector>

namespace mirvane::host {

// For the entries left, in order (true for a separator): whether each stays. A separator stays
// only between two entries that stay: none first, none last, none doubled.
std::vector<bool> keptMenuEntries(const std::vector<bool>& isSeparator);

}  // namespace mirvane::host
