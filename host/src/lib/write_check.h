#pragma once
// The check an export passes once, after its paths are known and before its first write: it never
// writes over the open image, and it asks before it replaces files that no dialog asked about.

#include <optional>
#include <string>
#include <vector>

#include "mirvane/io/file_write.h"

namespace mirvane::host {

// How paths name files: "/" separates folders; on Windows "\" does too, and names that differ
// only in letter case name the same file.
enum class NameStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr NameStyle kNameStyle = NameStyle::Windows;
#else
inline constexpr NameStyle kNameStyle = NameStyle::Posix;
#endif

// A file the host handed to the page through its file input, as it was when the user chose it.
struct HandedFile {
  std::string path;
  std::string name;          // the file name the page got with it
  std::optional<FileId> id;  // none when it could not be looked at then
};

// The page's request: every file the export writes, in write order, and the file name of the
// image it has open, as the page got it.
struct WritesRequest {
  std::vector<std::string> paths;
  std::string image;
};

// What the host knows of the open image. The page knows only its name; the files the host handed
// it under that name are the ones it may be. When there are none (the host never saw the path),
// any file of that name may be it.
struct OpenImage {
  struct File {
    std::string path;
    std::vector<FileId> ids;  // its identity when it was chosen, and now if it has changed
  };
  std::string name;
  std::vector<File> files;
};

// A file the export writes, as the file system has it now.
struct PlannedFile {
  std::string path;
  std::optional<FileId> id;  // none: nothing is there
};

struct WritesVerdict {
  enum class Kind { Write, Ask, Refuse } kind = Kind::Write;
  std::vector<std::string> existing;  // Ask: the files it would replace, in write order
  std::string error;                  // Refuse: what the page shows after "Export failed: "
};

// The rule, on facts already gathered. A file that exists and is the open image refuses the whole
// export: by identity where the host handed the page the image, else by name. Otherwise the files
// that exist and are not `confirmed` (the name the save dialog asked about) are asked about, all
// in one question. Otherwise the export writes.
WritesVerdict judgeWrites(const std::vector<PlannedFile>& planned, const std::string& confirmed,
                          const OpenImage& image, NameStyle style = kNameStyle);

// judgeWrites on the file system as it is now.
OpenImage openImage(const std::string& name, const std::vector<HandedFile>& handed,
                    NameStyle style = kNameStyle);
WritesVerdict checkWrites(const WritesRequest& request, const std::string& confirmed,
                          const std::vector<HandedFile>& handed);

// The question for a verdict of Ask: a headline and the files it names, in their folder.
struct ReplaceQuestion {
  std::string title;
  std::string primary;
  std::string secondary;
};
ReplaceQuestion replaceQuestion(const std::vector<std::string>& existing,
                                NameStyle style = kNameStyle);

// The last component of `path`: what follows its last separator.
std::string fileNameOf(const std::string& path, NameStyle style = kNameStyle);

}  // namespace mirvane::host
