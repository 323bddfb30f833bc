#pragma once
// Strict RFC 4648 base64 (standard alphabet, canonical padding) for data arriving from the page.
// Nothing is skipped: white space, URL-safe symbols and data-URL prefixes are errors.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirvane/result.h"

namespace mirvane::host {

// Decodes `text` whole. The error is one of "Invalid symbol {byte}, offset {offset}.",
// "Invalid input length: {length}", "Invalid padding" or
// "Invalid last symbol {byte}, offset {offset}.", with zero-based offsets into `text`.
Result<std::vector<uint8_t>> decodeBase64Strict(std::string_view text);

}  // namespace mirvane::host
