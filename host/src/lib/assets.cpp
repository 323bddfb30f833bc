#include "assets.h"

#include <brotli/decode.h>

#include <memory>

namespace mirvane::host {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string_view media_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view ext = name.substr(dot + 1);
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  return "text/html";
}

}  // namespace

std::optional<std::string> load_asset(const AssetTable& table, std::string_view key) {
  for (const AssetEntry& e : table.entries) {
    if (e.key != key) continue;
    // One extra byte of room shows a stream that holds more than the recorded size.
    std::string out(e.size + 1, '\0');
    std::size_t out_size = out.size();
    const BrotliDecoderResult rc = BrotliDecoderDecompress(
        e.compressed_size, e.compressed, &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != e.size) return std::nullopt;
    out.resize(out_size);
    return out;
  }
  return std::nullopt;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view path) {
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);

  std::string key;
  if (decoded.empty()) {
    key = kEntryKey;
  } else {
    key = decoded.front() == '/' ? decoded : "/" + decoded;
  }
  AssetResponse response{{}, media_type_for(decoded)};
  if (auto body = load_asset(table, key)) {
    response.body = std::move(*body);
  } else if (auto doc = load_asset(table, kEntryKey)) {
    response.body = std::move(*doc);
  }
  return response;
}

}  // namespace mirvane::host
