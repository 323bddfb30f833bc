// The host's share of a save_png call without a window, step by step, on a message the size the
// window benchmark sends, beside references measured in the same run: copying the message once
// and writing the decoded bytes with a plain open and write.
//   mirvane_bridge_native_bench SCRATCH_DIR [BYTES]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base64_decode.h"
#include "bridge.h"
#include "mirvane/io/file_write.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds on a clock that never steps back.
double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Whole groups of three bytes only, so the text never needs padding: the default 61,500,000 bytes
// become 82,000,000 characters.
std::string base64OfNoise(size_t bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes / 3 * 4 + 4);
  // A fixed seed gives the same text on each start. It must not be zero, since the shifts and xors
  // below would then yield zero for ever.
  uint32_t x = 0x9e3779b9u;
  for (size_t i = 0; i + 3 <= bytes; i += 3) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // 24 bits make four 6-bit indexes, highest first: v = 65 gives 0, 0, 1, 1, which is "AABB".
    const uint32_t v = x & 0xffffffu;
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SCRATCH_DIR [BYTES]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const size_t bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 61'500'000;
  const std::string path = dir + "/native-sheet.png";
  const std::string message = R"({"kind":"invoke","command":"save_png","args":{"path":")" + path +
                              R"(","base64Data":")" + base64OfNoise(bytes) + "\"}}";
  using namespace mirvane::host;
  ::unlink(path.c_str());
  // Each run prints its own line without averaging, so differences between the first run and later
  // ones stay visible.
  for (int run = 0; run < 3; ++run) {
    auto t0 = Clock::now();
    std::string copy = message;
    const double copyMs = msSince(t0);

    t0 = Clock::now();
    auto parsed = parseBridgeMessage(message);
    const double parseMs = msSince(t0);
    // A reference into `parsed`, which therefore has to outlive the decode and both saves below.
    const auto& invoke = std::get<InvokeRequest>(std::get<BridgeRequest>(parsed));
    const auto data = jsonMember(invoke.args.doc, *invoke.args.value, "base64Data");

    t0 = Clock::now();
    auto decoded = decodeBase64Strict(invoke.args.doc.values[*data].text);
    const double decodeMs = msSince(t0);

    // Open, write and close are all inside this time.
    t0 = Clock::now();
    const int fd = ::open((dir + "/plain.png").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const bool whole =
        ::write(fd, decoded->data(), decoded->size()) == static_cast<ssize_t>(decoded->size());
    ::close(fd);
    const double plainWriteMs = msSince(t0);

    ::unlink(path.c_str());
    // The clock starts after the unlink, so removing the old file is not counted. This call finds
    // no file at the path and the next one finds the file just saved, hence the order. Both take
    // the parsed request, so parsing is not part of either figure.
    t0 = Clock::now();
    const CommandReply fresh = handleRequest(invoke);
    const double freshMs = msSince(t0);
    t0 = Clock::now();
    const CommandReply replace = handleRequest(invoke);
    const double replaceMs = msSince(t0);

    // A step that fails is marked FAILED beside its time, and the remaining runs still go ahead.
    std::printf(
        "run %d: message %zu B; copy (reference) %.0f ms | parse %.0f ms, decode %.0f ms | plain "
        "write (reference) %.0f ms%s | save_png new file %.0f ms%s, replacing it (with sync) "
        "%.0f ms%s\n",
        run, message.size(), copyMs, parseMs, decodeMs, plainWriteMs, whole ? "" : " FAILED",
        freshMs, fresh.ok ? "" : " FAILED", replaceMs, replace.ok ? "" : " FAILED");
    ::unlink((dir + "/plain.png").c_str());
  }
  ::unlink(path.c_str());
  return 0;
}
