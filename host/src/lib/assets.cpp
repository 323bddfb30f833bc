/*
 * Answers page requests from the brotli-compressed asset table. A request path loses its query,
 * fragment and one trailing slash, is percent-decoded once, and becomes a key with a leading
 * slash. That key is looked up by linear scan and decompressed into a fresh buffer on each
 * request, with the entry document as fallback.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <memory>

namespace mirvane::host {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Decoded output is not scanned again: "%2541" gives "%41", not "A".
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string_view mediaTypeFor(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // Only the last segment counts, so "/a.js/b" has no extension. The results are literals, so the
  // view outlives `path`.
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view ext = name.substr(dot + 1);
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  return "text/html";
}

}  // namespace

std::optional<std::string> loadAsset(const AssetTable& table, std::string_view key) {
  for (const AssetEntry& e : table.entries) {
    if (e.key != key) continue;
    // One extra byte of room shows a stream that holds more than the recorded size.
    std::string out(e.size + 1, '\0');
    // In: the room available; out: the bytes written. With a recorded size of 10, an 11-byte
    // stream fits but fails the size comparison.
    size_t outSize = out.size();
    const BrotliDecoderResult rc = BrotliDecoderDecompress(e.compressedSize, e.compressed, &outSize,
                                                           reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || outSize != e.size) return std::nullopt;
    out.resize(outSize);
    return out;
  }
  return std::nullopt;
}

AssetResponse serveAsset(const AssetTable& table, std::string_view path) {
  // Cut before decoding, so that an escaped "%3F" stays part of the path.
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percentDecode(path);

  std::string key;
  if (decoded.empty()) {
    key = kEntryKey;
  } else {
    key = decoded.front() == '/' ? decoded : "/" + decoded;
  }
  AssetResponse response{{}, mediaTypeFor(decoded)};
  // If the entry document cannot be loaded either, the body stays empty.
  if (auto body = loadAsset(table, key)) {
    response.body = std::move(*body);
  } else if (auto doc = loadAsset(table, kEntryKey)) {
    response.body = std::move(*doc);
  }
  return response;
}

}  // namespace mirvane::host
