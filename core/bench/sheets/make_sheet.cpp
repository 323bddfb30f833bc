// Writes a benchmark sheet (see sheet_maker.h).
//
//   mirvane_make_sheet easy|heavy OUT.png [SIDE]      (SIDE: a multiple of 64, 8192 by default)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "sheet_maker.h"

// Builds one sheet in memory and saves it to the given path, checking the arguments before any
// costly work starts. A SIDE that is not a number reads as 0 from atol and so fails the lower
// bound. Exit status 2 means bad arguments, 1 means encoding or saving failed. The stream is
// closed before it is tested, so that a failed final flush is reported too.
int main(int argc, char** argv) {
  using namespace mirvane::bench;
  if (argc < 3 || (std::strcmp(argv[1], "easy") != 0 && std::strcmp(argv[1], "heavy") != 0)) {
    std::fprintf(stderr, "usage: mirvane_make_sheet easy|heavy OUT.png [SIDE]\n");
    return 2;
  }
  const long side = argc > 3 ? std::atol(argv[3]) : kSheetSide;
  if (side < kSheetCell || side % kSheetCell != 0 || side > 16384) {
    std::fprintf(stderr, "SIDE must be a multiple of %lld up to 16384\n",
                 static_cast<long long>(kSheetCell));
    return 2;
  }
  const SheetKind kind = std::strcmp(argv[1], "easy") == 0 ? SheetKind::kEasy : SheetKind::kHeavy;
  const auto bytes = makeSheetPng(kind, side);
  if (bytes.empty()) {
    std::fprintf(stderr, "libpng could not write the sheet\n");
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "could not write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
