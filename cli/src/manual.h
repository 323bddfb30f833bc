#pragma once
// mirvane-pack's manual: what --help prints, laid out so that the manual page is made from it.

#include <string_view>

namespace mirvane::cli {

// The manual page printed by --help.
std::string_view helpText();

}  // namespace mirvane::cli
