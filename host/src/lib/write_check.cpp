/*
 * Judges whether an export may write its files, and words the question when some would be
 * replaced. checkWrites gathers the facts from the file system, the identity of each planned path
 * and of the files openImage finds under the image's name, and judgeWrites decides on those facts
 * alone. A verdict of Ask carries the existing paths, which replaceQuestion turns into text.
 * Nothing here writes a file or keeps state.
 */
#include "write_check.h"

#include <algorithm>

namespace mirvane::host {
namespace {

// The most file names a question lists; the rest are counted.
constexpr size_t kListedNames = 10;

// The index of the name's first character, 0 when there is no separator: "/d/a.png" gives 3. A
// path that ends in a separator gives its size, and so an empty name.
size_t nameStart(const std::string& path, NameStyle style) {
  const auto slash = path.find_last_of(style == NameStyle::Windows ? "/\\" : "/");
  return slash == std::string::npos ? 0 : slash + 1;
}

// The folder part of `path`, "" when it has none; a root or a drive keeps its separator.
std::string folderOf(const std::string& path, NameStyle style) {
  const size_t start = nameStart(path, style);
  if (start == 0) return std::string();
  std::string folder = path.substr(0, start - 1);
  // "/a.png" leaves an empty folder and "C:\a.png" leaves "C:"; each gets its separator back,
  // since "" would read as no folder and "C:" alone is the current folder of that drive.
  if (folder.empty() || folder.back() == ':') folder += path[start - 1];
  return folder;
}

// The Windows style folds ASCII letters only, so "Hero.PNG" equals "hero.png"; all other bytes
// must match exactly.
bool sameName(const std::string& a, const std::string& b, NameStyle style) {
  if (style == NameStyle::Posix) return a == b;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string fileNameOf(const std::string& path, NameStyle style) {
  return path.substr(nameStart(path, style));
}

WritesVerdict judgeWrites(const std::vector<PlannedFile>& planned, const std::string& confirmed,
                          const OpenImage& image, NameStyle style) {
  WritesVerdict verdict;
  // Every planned file is held against the open image before any is collected for the question, so
  // the user is not asked about an export that is then refused.
  for (const PlannedFile& file : planned) {
    if (!file.id) continue;  // nothing there to lose
    if (image.files.empty()) {
      if (!image.name.empty() && sameName(fileNameOf(file.path, style), image.name, style)) {
        verdict.kind = WritesVerdict::Kind::Refuse;
        verdict.error = "the output " + file.path + " may be the open image " + image.name +
                        ", and this window cannot tell which folder that came from";
        return verdict;
      }
      continue;
    }
    for (const OpenImage::File& opened : image.files) {
      if (std::find(opened.ids.begin(), opened.ids.end(), *file.id) != opened.ids.end()) {
        verdict.kind = WritesVerdict::Kind::Refuse;
        verdict.error =
            "the output " + file.path + " would overwrite the open image " + opened.path;
        return verdict;
      }
    }
  }
  // Here whole paths are compared, not file names: a file of the confirmed name in another folder
  // is still asked about.
  for (const PlannedFile& file : planned) {
    if (file.id && !sameName(file.path, confirmed, style)) verdict.existing.push_back(file.path);
  }
  if (!verdict.existing.empty()) verdict.kind = WritesVerdict::Kind::Ask;
  return verdict;
}

OpenImage openImage(const std::string& name, const std::vector<HandedFile>& handed,
                    NameStyle style) {
  OpenImage image{name, {}};
  for (const HandedFile& file : handed) {
    if (name.empty() || !sameName(file.name, name, style)) continue;
    OpenImage::File opened{file.path, {}};
    // The identity at the time of choosing and the one now are both kept when they differ, so a
    // file replaced since then is matched either way; equal ones are stored once.
    for (const std::optional<FileId>& id : {file.id, fileIdentity(file.path)}) {
      if (id && std::find(opened.ids.begin(), opened.ids.end(), *id) == opened.ids.end()) {
        opened.ids.push_back(*id);
      }
    }
    image.files.push_back(std::move(opened));
  }
  return image;
}

WritesVerdict checkWrites(const WritesRequest& request, const std::string& confirmed,
                          const std::vector<HandedFile>& handed) {
  std::vector<PlannedFile> planned;
  planned.reserve(request.paths.size());
  for (const std::string& path : request.paths) planned.push_back({path, fileIdentity(path)});
  return judgeWrites(planned, confirmed, openImage(request.image, handed));
}

ReplaceQuestion replaceQuestion(const std::vector<std::string>& existing, NameStyle style) {
  ReplaceQuestion q;
  if (existing.empty()) return q;
  // The folder of the first path stands for the whole list, so the text is right only when the
  // paths share one folder.
  const std::string folder = folderOf(existing.front(), style);
  const std::string where = folder.empty() ? "" : " in \u201c" + folder + "\u201d";
  if (existing.size() == 1) {
    q.title = "Replace File";
    q.primary = "A file named \u201c" + fileNameOf(existing.front(), style) +
                "\u201d already exists. Do you want to replace it?";
    q.secondary = "The export writes it beside the file you chose" + where +
                  ". Replacing it will overwrite its contents.";
    return q;
  }
  q.title = "Replace Files";
  q.primary = std::to_string(existing.size()) +
              " files that the export writes already exist. Do you want to replace them?";
  q.secondary = folder.empty() ? "They are:" : "In \u201c" + folder + "\u201d:";
  for (size_t i = 0; i < existing.size() && i < kListedNames; ++i) {
    q.secondary += "\n    " + fileNameOf(existing[i], style);
  }
  // With 12 files the loop lists 10 names and this line adds "and 2 more"; with exactly 10 nothing
  // is added.
  if (existing.size() > kListedNames) {
    q.secondary += "\n    and " + std::to_string(existing.size() - kListedNames) + " more";
  }
  q.secondary += "\nReplacing them will overwrite their contents.";
  return q;
}

}  // namespace mirvane::host
