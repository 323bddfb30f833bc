#pragma once
// The page's files, brotli-compressed into the executable at build time, and how a request on
// the app's private origin is answered from them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirvane::host {

struct AssetEntry {
  std::string_view key;  // path below the page folder with a leading "/", e.g. "/main.js"
  const uint8_t* compressed;
  size_t compressedSize;
  size_t size;  // bytes after decompression
};

struct AssetTable {
  std::span<const AssetEntry> entries;
};

// The table built from the page; defined by the generated source each executable links.
const AssetTable& pageAssets();

// The key of the entry document.
inline constexpr std::string_view kEntryKey = "/index.html";

// Decompresses the entry with exactly `key` (case-sensitive) into a fresh buffer; nothing when
// the key is absent or its stream does not decompress to the recorded size.
std::optional<std::string> loadAsset(const AssetTable& table, std::string_view key);

struct AssetResponse {
  std::string body;
  std::string_view mediaType;
};

// Answers a request for `path` (the part of the URI after the authority, query and fragment
// included). Unknown paths get the entry document; the media type follows the requested path's
// extension. Never fails.
AssetResponse serveAsset(const AssetTable& table, std::string_view path);

}  // namespace mirvane::host
