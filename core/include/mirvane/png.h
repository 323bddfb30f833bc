#pragma once
// Exact PNG in and out. Decoding keeps every value as stored (no gamma, no colour profile);
// encoding writes 8-bit RGBA that decodes to the same bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "mirvane/image.h"
#include "mirvane/parallel.h"
#include "mirvane/result.h"

namespace mirvane {

struct PngDecodeLimits {
  int64_t maxSide = kMaxImageSide;
  int64_t maxBytes = kMaxImageBytes;  // of the decoded RGBA
};

bool looksLikePng(const uint8_t* data, size_t size);

// Any colour type and bit depth, palette with tRNS, Adam7. 16-bit channels keep their high
// byte. Errors are short texts fit to follow "Could not load image: ". Every chunk checksum and
// the image data's Adler-32 are checked; 8-bit RGBA takes a faster path with the same result,
// which spreads its row work over parallel's tasks.
Result<RgbaImage> decodePng(const uint8_t* data, size_t size, const PngDecodeLimits& limits = {},
                            const ParallelFor& parallel = runInOrder);

// 8-bit RGBA PNG of the image. Deterministic: the same pixels give the same bytes on every
// platform and whatever `parallel` runs the work on (rows are filtered and compressed in pieces
// fixed by the image alone). Memory beside the image: the file written and at most about
// 25 MiB.
Result<ByteBuffer> encodePng(const RgbaImage& image, const ParallelFor& parallel = runInOrder);

// The same file from rows made on demand: each piece asks the source for its rows and the one
// above them, so the whole image never exists at once (a piece's rows, about 256 KiB, per task).
Result<ByteBuffer> encodePng(const RowSource& source, const ParallelFor& parallel = runInOrder);

// The same file made a step at a time, for a caller that must go back to its event loop between
// steps (the page's one thread). A step compresses at most piecesPerStep (1 to 16) pieces of up
// to 256 KiB of rows, or, while it chooses how to compress, half as many samples of 128 KiB (at
// least one) both ways. The pieces are the same whatever the steps, and so is the file. Each
// step is handed the rows afresh: a source made again between steps must give the same rows.
struct PngEncoding {
  std::shared_ptr<void> state;  // the encoder's buffers; null once it has finished or failed
};
Result<PngEncoding> startPngEncode(int64_t width, int64_t height, int64_t piecesPerStep = 16);
// The file once the last step has run; until then an empty optional.
Result<std::optional<ByteBuffer>> stepPngEncode(PngEncoding& encoding, const RowSource& source,
                                                const ParallelFor& parallel = runInOrder);

}  // namespace mirvane
