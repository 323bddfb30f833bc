#pragma once
// The start routine: opens the main window with the page from `assets` and runs the event loop.
// Implemented by the platform backend; the process entry calls it and nothing else.

#include <cstdint>
#include <span>

#include "assets.h"

namespace mirvane::host {

// The 32-pixel application icon as a PNG file; defined by the generated source.
std::span<const uint8_t> windowIconPng();

// Never returns: the process ends with status 0 when the main window closes, or with status 101
// (report on stderr) when start-up cannot complete.
[[noreturn]] void start(const AssetTable& assets);

}  // namespace mirvane::host
