#include "outputs.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json_read.h"
#include "mirvane/atlas.h"
#include "mirvane/metadata.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace mirvane::cli {
namespace {

namespace fs = std::filesystem;

fs::path toPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string toText(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// A file's identity: the same for every name and link that leads to it.
struct FileId {
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the file at path, links followed; none when it cannot be opened.
std::optional<FileId> fileId(const fs::path& path) {
#ifdef _WIN32
  const HANDLE h =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (uint64_t{info.nFileIndexHigh} << 32) | uint64_t{info.nFileIndexLow}};
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
#endif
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

// A folder: its identity when it exists, else its absolute, normalised path.
struct Folder {
  std::optional<FileId> id;
  std::string normal;
  bool operator==(const Folder& o) const { return id || o.id ? id == o.id : normal == o.normal; }
};

Folder folderOf(const fs::path& file) {
  fs::path parent = file.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  fs::path absolute = fs::absolute(parent, ec);
  if (ec) absolute = parent;
  return {fileId(parent), foldName(toText(absolute.lexically_normal()))};
}

// The files one input may write: NAME.png and each document for one sheet, and with a limit of
// sprites per sheet also NAME_k.png (and NAME_k.json for the JSON hash), for any k.
struct Outputs {
  Folder folder;
  fs::path folderPath;
  std::string name;                   // the base name, folded
  std::vector<std::string> exact;     // suffixes after NAME
  std::vector<std::string> numbered;  // suffixes after NAME_k
};

Outputs outputsOf(const std::string& chosen, const Settings& settings) {
  const fs::path base = toPath(basePath(chosen));
  Outputs o;
  o.folder = folderOf(base);
  o.folderPath = base.parent_path();
  o.name = foldName(toText(base.filename()));
  const bool several = settings.pack.maxPerSheet > 0;
  o.exact.push_back(".png");
  if (several) o.numbered.push_back(".png");
  for (AtlasFormat f : settings.formats) {
    switch (f) {
      case AtlasFormat::MirvaneJson:
      case AtlasFormat::PhaserMulti:
        o.exact.push_back(".json");
        break;
      case AtlasFormat::JsonHash:
        o.exact.push_back(".json");
        if (several) o.numbered.push_back(".json");
        break;
      case AtlasFormat::Godot:
        o.exact.push_back(".tres");
        break;
      case AtlasFormat::Spine:
        o.exact.push_back(".atlas");
        break;
    }
  }
  return o;
}

// Whether o may write a file called `name` (folded) in its folder.
bool mayWrite(const Outputs& o, std::string_view name) {
  if (!name.starts_with(o.name)) return false;
  const std::string_view rest = name.substr(o.name.size());
  for (const std::string& s : o.exact) {
    if (rest == s) return true;
  }
  if (o.numbered.empty() || !rest.starts_with('_')) return false;
  size_t digits = 1;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 1 || rest[1] == '0') return false;  // sheets count from 1, written without zeros
  const std::string_view suffix = rest.substr(digits);
  return std::find(o.numbered.begin(), o.numbered.end(), suffix) != o.numbered.end();
}

// The first file that both may write, or empty.
std::string sharedOutput(const Outputs& a, const Outputs& b) {
  if (!(a.folder == b.folder)) return {};
  for (const auto* pair : {&a, &b}) {
    const Outputs& self = *pair;
    const Outputs& other = pair == &a ? b : a;
    for (const std::string& s : self.exact) {
      if (mayWrite(other, self.name + s)) return toText(self.folderPath / toPath(self.name + s));
    }
  }
  return {};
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
  const bool spine = std::find(settings.formats.begin(), settings.formats.end(),
                               AtlasFormat::Spine) != settings.formats.end();
  std::vector<Outputs> outputs;
  for (const std::string& c : chosen) {
    outputs.push_back(outputsOf(c, settings));
    if (spine && std::any_of(outputs.back().name.begin(), outputs.back().name.end(), isControl)) {
      return Status::failure("the libGDX / Spine atlas cannot name the sheets of " + printable(c) +
                             ": the name holds a control character");
    }
  }

  // Outputs of two inputs.
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      if (std::string shared = sharedOutput(outputs[i], outputs[j]); !shared.empty()) {
        return Status::failure("inputs " + inputs[i] + " and " + inputs[j] +
                               " would both be exported to " + shared);
      }
    }
  }

  // Outputs that are inputs: by folder and name first, which holds for files not there yet...
  struct Input {
    Folder folder;
    std::string name;
    std::optional<FileId> id;
  };
  std::vector<Input> read;
  for (const std::string& in : inputs) {
    const fs::path p = toPath(in);
    read.push_back({folderOf(p), foldName(toText(p.filename())), fileId(p)});
  }
  auto refuse = [&](size_t writer, const std::string& output, size_t input) {
    return Status::failure("the output " + output + " of " + inputs[writer] +
                           " would overwrite the input " + inputs[input]);
  };
  for (size_t w = 0; w < outputs.size(); ++w) {
    for (size_t r = 0; r < read.size(); ++r) {
      if (read[r].folder == outputs[w].folder && mayWrite(outputs[w], read[r].name)) {
        return refuse(w, toText(outputs[w].folderPath / toPath(read[r].name)), r);
      }
    }
  }
  // ...then every existing file an input may write, by identity: a link or another name of an
  // input is the input.
  std::vector<bool> listed(outputs.size(), false);
  for (size_t w = 0; w < outputs.size(); ++w) {
    if (listed[w]) continue;
    std::error_code ec;
    const fs::path& folder = outputs[w].folderPath;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
         !ec && it != end; it.increment(ec)) {
      const std::string name = foldName(toText(it->path().filename()));
      for (size_t v = w; v < outputs.size(); ++v) {
        if (!(outputs[v].folder == outputs[w].folder) || !mayWrite(outputs[v], name)) continue;
        const std::optional<FileId> id = fileId(it->path());
        for (size_t r = 0; id && r < read.size(); ++r) {
          if (read[r].id == id) return refuse(v, toText(folder / it->path().filename()), r);
        }
      }
    }
    for (size_t v = w; v < outputs.size(); ++v) {
      if (outputs[v].folder == outputs[w].folder) listed[v] = true;
    }
  }
  return Status::success();
}

}  // namespace mirvane::cli
