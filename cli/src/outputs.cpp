#include "outputs.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mirvane/atlas.h"
#include "mirvane/io/file_write.h"
#include "mirvane/io/json_read.h"
#include "mirvane/metadata.h"
#include "paths.h"

namespace mirvane::cli {
namespace {

namespace fs = std::filesystem;

using host::FileId;

// The identity of the file at path, links followed; none when it cannot be looked at.
std::optional<FileId> fileId(const fs::path& path) {
  return host::fileIdentity(toText(path));
}

// Names differ in case only on Windows' file systems, as far as this check is concerned.
std::string foldName(std::string name) {
#ifdef _WIN32
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  return name;
}

// A folder's key: its identity when it exists, else its absolute, normalised path.
std::string folderKey(const fs::path& file) {
  fs::path parent = file.parent_path();
  if (parent.empty()) parent = ".";
  if (const std::optional<FileId> id = fileId(parent)) {
    return "#" + std::to_string(id->device) + ":" + std::to_string(id->index);
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(parent, ec);
  if (ec) absolute = parent;
  return "=" + foldName(toText(absolute.lexically_normal()));
}

std::string idKey(const FileId& id) {
  return std::to_string(id.device) + ":" + std::to_string(id.index);
}

// What an input may write beside its base NAME: NAME + each exact suffix (one sheet and each
// document), and with a limit of sprites per sheet also NAME_k + each numbered suffix, for any k.
struct Suffixes {
  std::vector<std::string> exact;
  std::vector<std::string> numbered;
};

Suffixes suffixesFor(const Settings& settings) {
  const bool several = settings.pack.maxPerSheet > 0;
  Suffixes s;
  s.exact.push_back(".png");
  if (several) s.numbered.push_back(".png");
  for (AtlasFormat f : settings.formats) {
    const AtlasFileNaming naming = atlasFileNaming(f);
    s.exact.emplace_back(naming.extension);
    if (several && naming.perSheet) s.numbered.emplace_back(naming.extension);
  }
  return s;
}

// One folder the run writes to, and who may write which name there (names folded).
struct OutputFolder {
  fs::path path;                                         // as the first input's path spells it
  std::unordered_map<std::string, size_t> exact;         // NAME + suffix -> input
  std::unordered_map<std::string, size_t> numberedBase;  // NAME -> input writing NAME_k + suffix
};

// The input that may write `name` in folder f, if any.
std::optional<size_t> writerOf(const OutputFolder& f, const Suffixes& s, std::string_view name) {
  if (auto it = f.exact.find(std::string(name)); it != f.exact.end()) return it->second;
  for (const std::string& suffix : s.numbered) {
    if (!name.ends_with(suffix)) continue;
    const std::string_view rest = name.substr(0, name.size() - suffix.size());
    const size_t underscore = rest.rfind('_');
    if (underscore == std::string_view::npos) continue;
    const std::string_view digits = rest.substr(underscore + 1);
    // Sheets count from 1 and are written without leading zeros.
    if (digits.empty() || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const auto it = f.numberedBase.find(std::string(rest.substr(0, underscore)));
    if (it != f.numberedBase.end()) return it->second;
  }
  return std::nullopt;
}

bool isControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

// A control character or a byte that is not part of UTF-8 shown as \xHH, so that a message
// naming the path is one line of readable text.
std::string printable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    size_t len = 1;
    while (len <= 4 && len <= rest.size() && !host::isUtf8(rest.substr(0, len))) ++len;
    if (len <= 4 && len <= rest.size() && !isControl(text[i])) {
      out += rest.substr(0, len);
      i += len - 1;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace

Status checkOutputs(const std::vector<std::string>& inputs, const std::vector<std::string>& chosen,
                    const Settings& settings) {
  for (const std::vector<std::string>* paths : {&inputs, &chosen}) {
    for (const std::string& p : *paths) {
      if (!host::isUtf8(p)) {
        return Status::failure(printable(p) +
                               ": its folder or file name is not in UTF-8, which the export "
                               "needs; choose another folder or name");
      }
    }
  }
  const Suffixes suffixes = suffixesFor(settings);

  // Each input's base NAME in its folder; then each name it may write, refused when another
  // input may write that name too.
  std::unordered_map<std::string, OutputFolder> folders;
  std::vector<std::pair<OutputFolder*, std::string>> bases;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const fs::path base = toPath(basePath(chosen[i]));
    const std::string name = foldName(toText(base.filename()));
    for (AtlasFormat f : settings.formats) {
      if (Status st = checkAtlasNames(f, basePath(chosen[i])); !st.ok()) return st;
    }
    if (kNativePathStyle == PathStyle::Windows && isWindowsDeviceName(name + ".png")) {
      return Status::failure(chosen[i] + ": " + toText(base.filename()) +
                             " is a device name on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9), "
                             "so no file of that name can be written; choose another name");
    }
    auto [it, fresh] = folders.try_emplace(folderKey(base));
    if (fresh) it->second.path = base.parent_path();
    if (!suffixes.numbered.empty()) it->second.numberedBase.try_emplace(name, i);
    bases.emplace_back(&it->second, name);
  }
  for (size_t i = 0; i < bases.size(); ++i) {
    OutputFolder& folder = *bases[i].first;
    for (const std::string& suffix : suffixes.exact) {
      const std::string name = bases[i].second + suffix;
      const std::optional<size_t> other = writerOf(folder, suffixes, name);
      if (other && *other != i) {
        return Status::failure("inputs " + inputs[std::min(i, *other)] + " and " +
                               inputs[std::max(i, *other)] + " would both be exported to " +
                               toText(folder.path / toPath(name)));
      }
      folder.exact.try_emplace(name, i);
    }
  }

  // Outputs that are inputs: by folder and name first, which holds for files not there yet...
  auto refuse = [&](size_t writer, const fs::path& output, size_t input) {
    return Status::failure("the output " + toText(output) + " of " + inputs[writer] +
                           " would overwrite the input " + inputs[input]);
  };
  std::unordered_map<std::string, size_t> inputIds;
  for (size_t r = 0; r < inputs.size(); ++r) {
    const fs::path p = toPath(inputs[r]);
    if (const std::optional<FileId> id = fileId(p)) inputIds.try_emplace(idKey(*id), r);
    const auto it = folders.find(folderKey(p));
    if (it == folders.end()) continue;
    const std::string name = foldName(toText(p.filename()));
    if (const std::optional<size_t> w = writerOf(it->second, suffixes, name)) {
      return refuse(*w, it->second.path / toPath(name), r);
    }
  }
  // ...then every existing file an input may write, by identity: a link or another name of an
  // input is the input, and two output names that lead to one file would be written in turn.
  std::unordered_map<std::string, std::pair<size_t, fs::path>> outputIds;
  for (const auto& [key, folder] : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder.path.empty() ? fs::path(".") : folder.path, ec), end;
         !ec && it != end; it.increment(ec)) {
      const fs::path name = it->path().filename();
      const std::optional<size_t> w = writerOf(folder, suffixes, foldName(toText(name)));
      if (!w) continue;
      const std::optional<FileId> id = fileId(it->path());
      if (!id) continue;
      if (auto in = inputIds.find(idKey(*id)); in != inputIds.end()) {
        return refuse(*w, folder.path / name, in->second);
      }
      const auto [seen, fresh] = outputIds.try_emplace(idKey(*id), *w, folder.path / name);
      if (!fresh) {
        const auto& [other, otherPath] = seen->second;
        const std::string by = other == *w ? "of " + inputs[*w]
                                           : "of " + inputs[std::min(other, *w)] + " and " +
                                                 inputs[std::max(other, *w)];
        return Status::failure("the outputs " + toText(otherPath) + " and " +
                               toText(folder.path / name) + " " + by +
                               " are one file, which each would overwrite");
      }
    }
  }
  return Status::success();
}

}  // namespace mirvane::cli
