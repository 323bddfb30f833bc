#pragma once
// Writing a whole buffer to a user-chosen path without ever leaving a half-written file behind.

#include <cstdint>
#include <span>
#include <string>

#include "mirvane/result.h"

namespace mirvane::host {

// Replaces the file at `path` with `bytes`. A regular file (or a new one) is written to a
// temporary file beside it and renamed over it only once complete, so a failure leaves any earlier
// file as it was; a symbolic link is followed and the file it points to is replaced. An existing
// file that a plain open could not write is refused with that open's error and left as it was;
// one that the folder does not let us replace, or whose owner and group we could not keep, is
// written in place. Devices and other special files are written in place. Parent folders are
// never created.
// The error is the system's description, e.g. "No such file or directory (os error 2)", or
// "failed to write whole buffer" when the system accepts no more bytes.
Status writeFileReplacing(const std::string& path, std::span<const uint8_t> bytes);

// "{strerror text} (os error {code})", trailing white space trimmed from the description.
std::string osErrorText(int code);

}  // namespace mirvane::host
