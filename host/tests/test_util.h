#pragma once
// Scratch folders and file helpers shared by the host's window-free tests.

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <random>
#else
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mirvane::host::test {

#ifdef _WIN32
// Paths in the tests are UTF-8, as the page sends them; the wide file calls see them as UTF-16.
inline std::filesystem::path nativePath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8Of(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// A fresh folder under the system's temp folder (a drive-letter path, backslash separators),
// removed with everything in it.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && !ec && path.empty(); ++attempt) {
      const std::filesystem::path p = base / ("mirvane-host-test-" + std::to_string(rd()));
      if (std::filesystem::create_directory(p, ec)) path = utf8Of(p);
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(nativePath(path), ec);
  }
  std::string operator/(const std::string& name) const { return path + "\\" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(nativePath(path), ec))
      out.push_back(utf8Of(e.path().filename()));
    return out;
  }
};

inline std::string readBytes(const std::string& path) {
  std::ifstream in(nativePath(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(nativePath(path), std::ios::binary | std::ios::trunc) << bytes;
}

inline bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(nativePath(path), ec));
}
#else

// A fresh folder under the system's temp folder, removed with everything in it.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    std::string templ = "/tmp/mirvane-host-test-XXXXXX";
    path = ::mkdtemp(templ.data()) ? templ : std::string();
  }
  ~ScratchDir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      ::closedir(d);
    }
    return out;
  }
};

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

#endif

}  // namespace mirvane::host::test
