#pragma once
// Paths travel as UTF-8 text; these keep them so on every platform.

#include <filesystem>
#include <string>

namespace mirvane::cli {

inline std::filesystem::path toPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string toText(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace mirvane::cli
