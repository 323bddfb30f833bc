#pragma once
// The folder the command targets write into, and the rewrite of any requested path into it, so
// that a fuzzed save never touches a file outside. run.sh makes the folder fresh for each run.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mirvane/base64.h"

namespace fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// MIRVANE_FUZZ_SCRATCH, or a fresh folder under the temporary directory.
inline const std::string& scratchDir() {
  static const std::string dir = [] {
    if (const char* env = std::getenv("MIRVANE_FUZZ_SCRATCH"); env != nullptr && *env != 0) {
      std::filesystem::create_directories(env);
      return std::string(env);
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "mirvane-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    return pattern;
  }();
  return dir;
}

// Where a requested path lands: a file that exists, a new file, a file in a missing folder, or
// the folder itself. The choice follows the requested text, so the fuzzer can steer it.
enum class Landing { Existing, Fresh, MissingFolder, Folder };

struct Rewritten {
  std::string path;
  Landing landing;
};

inline Rewritten rewritePath(std::string_view requested) {
  const auto pick = std::hash<std::string_view>{}(requested) % 4;
  const std::string& dir = scratchDir();
  switch (pick) {
    case 0:
      return {dir + "/existing.png", Landing::Existing};
    case 1:
      std::filesystem::remove(dir + "/fresh.json");
      return {dir + "/fresh.json", Landing::Fresh};
    case 2:
      return {dir + "/missing/sheet.png", Landing::MissingFolder};
    default:
      return {dir, Landing::Folder};
  }
}

// Rewrites args.path when it is a string; other shapes are left for the dispatcher to refuse.
inline std::optional<Rewritten> rewriteArgs(nlohmann::json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("path");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  Rewritten r = rewritePath(it->get_ref<const std::string&>());
  *it = r.path;
  return r;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check(out.good());
}

// The bytes the existing file holds before each call, so a refused call can be seen to lose
// nothing.
inline constexpr std::string_view kEarlierContent = "earlier content";

inline void prepare(const Rewritten& r) {
  if (r.landing == Landing::Existing) writeFile(r.path, kEarlierContent);
}

// Runs one call with its path moved into the scratch folder and checks the outcome: a success
// wrote exactly what was asked, a failure left the earlier file as it was, and nothing but the
// two files is ever left in the folder (no temporaries, no created folders).
template <class Args, class Reply, class Dispatch>
void runCommand(std::string_view command, Args& args, Dispatch&& dispatch) {
  const std::optional<Rewritten> target = args.raw_bytes ? std::nullopt : rewriteArgs(args.json);
  if (target) prepare(*target);

  const Reply reply = dispatch();
  check(reply.ok == reply.error.empty());

  if (reply.ok) {
    check(command == "save_png" || command == "save_text");
    check(target && (target->landing == Landing::Existing || target->landing == Landing::Fresh));
    const std::string written = readFile(target->path);
    if (command == "save_text") {
      check(written == args.json["content"].template get_ref<const std::string&>());
    } else {
      const auto* bytes = reinterpret_cast<const uint8_t*>(written.data());
      check(mirvane::base64Encode(bytes, written.size()) ==
            args.json["base64Data"].template get_ref<const std::string&>());
    }
  } else if (target && target->landing == Landing::Existing) {
    check(readFile(target->path) == kEarlierContent);
  }

  for (const auto& entry : std::filesystem::directory_iterator(scratchDir())) {
    const std::string name = entry.path().filename().string();
    check(name == "existing.png" || name == "fresh.json");
  }
}

}  // namespace fuzz
