// The strict base64 decoder: whatever it accepts re-encodes to the same text, whatever it refuses
// is refused with a message that points at the offending symbol, and every encoding of bytes
// decodes back to those bytes.
#include "mirvane/base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base64_decode.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// "Invalid symbol {byte}, offset {offset}." and "Invalid last symbol ...": the byte must be the
// one at that offset in the text.
void checkSymbolMessage(std::string_view text, const std::string& error) {
  for (std::string_view head : {"Invalid symbol ", "Invalid last symbol "}) {
    if (!error.starts_with(head)) continue;
    unsigned byte = 0;
    size_t offset = 0;
    std::string format = std::string(head) + "%u, offset %zu.";
    check(std::sscanf(error.c_str(), format.c_str(), &byte, &offset) == 2);
    check(offset < text.size());
    check(static_cast<unsigned char>(text[offset]) == byte);
    return;
  }
  check(error.starts_with("Invalid input length: ") || error == "Invalid padding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = mirvane::host::decodeBase64Strict(text);
  if (decoded) {
    check(decoded->size() == size / 4 * 3 - (size >= 1 && text[size - 1] == '=' ? 1 : 0) -
                                 (size >= 2 && text[size - 2] == '=' ? 1 : 0));
    check(mirvane::base64Encode(decoded->data(), decoded->size()) == text);
  } else {
    checkSymbolMessage(text, decoded.error);
  }

  // The other direction: the input as bytes.
  const std::string encoded = mirvane::base64Encode(data, size);
  auto back = mirvane::host::decodeBase64Strict(encoded);
  check(back.ok() && back->size() == size);
  check(size == 0 || std::memcmp(back->data(), data, size) == 0);
  return 0;
}
