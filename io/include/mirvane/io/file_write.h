#pragma once
// Writing a whole buffer to a user-chosen path without ever leaving a half-written file behind.
// The window's commands and the command-line tool both write through here.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "mirvane/result.h"

namespace mirvane::host {

// Replaces the file at `path` with `bytes`. A regular file (or a new one) is written to a
// temporary file beside it and renamed over it only once complete, so a failure leaves any earlier
// file as it was; a symbolic link is followed and the file it points to is replaced. An existing
// file that a plain open could not write is refused with that open's error and left as it was;
// one with more than one hard link, one that the folder does not let us replace, or one whose
// owner and group we could not keep, is written in place. Devices and other special files are
// written in place. Parent folders are never created.
// The error is the system's description, e.g. "No such file or directory (os error 2)", or
// "failed to write whole buffer" when the system accepts no more bytes.
Status writeFileReplacing(const std::string& path, std::span<const uint8_t> bytes);

// writeFileReplacing in two steps, for callers that replace several files together: stageWrite
// does every check and, for a replacement, writes the complete temporary file; commitWrite then
// renames it into place, or writes in place where the file must keep its identity. A staged
// write is committed or discarded exactly once.
struct StagedWrite {
  std::string target;              // the file that will be written: `path`, links followed
  std::string temp;                // the complete new file beside it; empty: written in place
  std::span<const uint8_t> bytes;  // the caller keeps them alive until the commit
  bool existed = false;            // target was there when staged
  int64_t tempEntry = -1;          // temp's entry for removeTemporaries(); -1: none
};
Result<StagedWrite> stageWrite(const std::string& path, std::span<const uint8_t> bytes);
Status commitWrite(StagedWrite& staged);
void discardWrite(StagedWrite& staged);

// A file's identity: the same for every name and link that leads to it (device and inode, or
// volume serial number and file index).
struct FileId {
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the file at `path`, links followed; none when there is no file there or it
// cannot be looked at.
std::optional<FileId> fileIdentity(const std::string& path);

// Removes every temporary file that a write in progress holds (a staged write's temp, or the
// one writeFileReplacing is filling), for the handler of a signal or console event that ends the
// process: on POSIX it is async-signal-safe. The writes it interrupts must not go on after it.
void removeTemporaries() noexcept;

// "{strerror text} (os error {code})", trailing white space trimmed from the description.
std::string osErrorText(int code);

}  // namespace mirvane::host
