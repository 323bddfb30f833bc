// Writes the bridge script the host installs in the page to a file, so that page tests run the
// very text the host carries.
//   mirvane_bridge_script OUT.js
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "bridge.h"
#include "mirvane/io/file_write.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.js\n", argv[0]);
    return 2;
  }
  const std::string_view script = mirvane::host::bridgeScript();
  const auto written = mirvane::host::writeFileReplacing(
      argv[1], std::span(reinterpret_cast<const uint8_t*>(script.data()), script.size()));
  if (!written) {
    std::fprintf(stderr, "bridge_script: %s: %s\n", argv[1], written.error.c_str());
    return 1;
  }
  return 0;
}
