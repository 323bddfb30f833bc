#pragma once
// Base64 encoding: RFC 4648 standard alphabet, padded, no line breaks, no prefix.

#include <cstddef>
#include <cstdint>
#include <string>

namespace mirvane {

// Length of the encoding of n bytes.
int64_t base64EncodedSize(int64_t n);

// Writes base64EncodedSize(size) characters to out.
void base64EncodeTo(const uint8_t* data, size_t size, char* out);

std::string base64Encode(const uint8_t* data, size_t size);

}  // namespace mirvane
