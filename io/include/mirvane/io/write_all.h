#pragma once
// Writing the files of one export together: all of them or none, as far as the file system
// allows. The command-line tool writes each input's files through here.

#include <cstdint>
#include <string>
#include <vector>

#include "mirvane/result.h"

namespace mirvane::host {

// Writes every file by the window's rules (file_write.h), and all of them or none as far as the
// file system allows: every check is made and every replacement is complete in a temporary file
// before any target changes, and a failure while moving them in puts back what was there. Files
// written in place (several hard links, another user's file, a folder closed to new files, a
// device) go last; a failure while writing one leaves it truncated, as a plain write would.
// Paths are UTF-8.
struct FileData {
  std::string path;
  const uint8_t* data = nullptr;
  int64_t size = 0;
};
Status writeAllOrNothing(const std::vector<FileData>& files);

}  // namespace mirvane::host
