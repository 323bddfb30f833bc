#pragma once
// What a run may write, checked against what it reads before anything is read or written.

#include <string>
#include <vector>

#include "mirvane/result.h"
#include "options.h"

namespace mirvane::cli {

// Refuses the run, with a message for the user, when
// - an input's path, or the path it would be exported to, is not UTF-8 (the documents and the
//   --json summary are UTF-8 text);
// - a file that an input may write (its sheets and documents, however many sheets it gets) is
//   one of the inputs, compared by file identity (device and inode, or volume and file index)
//   for files that exist and by folder and name for those that do not;
// - two inputs may write the same file;
// - a format cannot name the sheets (checkAtlasNames);
// - on Windows, the files would have a device's name (isWindowsDeviceName).
// chosen[i] is the path input i is exported to. Temporary files need no check: they are created
// under fresh names that refuse to replace anything.
Status checkOutputs(const std::vector<std::string>& inputs, const std::vector<std::string>& chosen,
                    const Settings& settings);

}  // namespace mirvane::cli
