#pragma once
// Exact PNG in and out. Decoding keeps every value as stored (no gamma, no colour profile);
// encoding writes 8-bit RGBA that decodes to the same bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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
// which spreads its row work over parallel's tasks. The bytes are rearranged during the call and
// restored before it returns. Text, colour profiles, suggested palettes and Exif are passed
// over, however many chunks hold them; only their checksums are checked.
//
// room, when given and at least width * height * 4 bytes for the file's image (pngDecodeRoom
// bytes for every path), is the block the image is decoded into: on success the image takes it
// (its pixels are the block's start) and the room is left empty. Otherwise the room keeps its
// block, whose bytes may have been written over. A caller that made it before reading the file
// in chooses where the image lies.
Result<RgbaImage> decodePng(uint8_t* data, size_t size, const PngDecodeLimits& limits = {},
                            const ParallelFor& parallel = runInOrder, ByteBuffer* room = nullptr);

// The bytes a decode of a width × height image writes into: its scanlines, each with its filter
// byte, which the pixels then take in place. 0 when the image is empty or outside the limits.
int64_t pngDecodeRoom(int64_t width, int64_t height, const PngDecodeLimits& limits = {});

// ---- Encoding: 8-bit RGBA that decodes to the same bytes ----
//
// One engine: an encode names its pieces a step at a time (nextPngPieces), each piece is
// compressed from its rows alone, anywhere (compressPngPiece: on another thread, in another
// instance of this module), and the results are joined in the order named (joinPngPieces).
// While it chooses how to compress, a step's pieces are samples, compressed both ways. The
// pieces depend on the image alone, so the file is the same whatever runs them: on every
// platform and for any number of threads. stepPngEncode and encodePng are that loop.

// An encode under way. A step names at most piecesPerStep (1 to 16) pieces of up to 256 KiB of
// rows, or, while it chooses, half as many samples of 128 KiB (at least one).
struct PngEncoding {
  std::shared_ptr<void> state;  // the encoder's buffers; null once it has finished or failed
};
Result<PngEncoding> startPngEncode(int64_t width, int64_t height, int64_t piecesPerStep = 16);

enum class PngPieceWay : uint8_t { kSample, kLz, kRuns };  // a sample is compressed both ways
struct PngPiece {
  int64_t width = 0;
  int64_t y0 = 0;  // rows [y0, y0 + rows)
  int64_t rows = 0;
  PngPieceWay way = PngPieceWay::kLz;
  bool last = false;  // the last piece of the image ends the stream
  friend bool operator==(const PngPiece&, const PngPiece&) = default;
};
// The pieces of the next step; an error ends the encode.
Result<std::vector<PngPiece>> nextPngPieces(PngEncoding& encoding);

// The rows a piece is compressed from, its band: its own, preceded by the row above (which its
// filters read) when y0 > 0.
struct PngBand {
  int64_t y0 = 0;
  int64_t rows = 0;
  friend bool operator==(const PngBand&, const PngBand&) = default;
};
PngBand pngPieceBand(const PngPiece& piece);

// A piece compressed: for a piece, size bytes at data; for a sample, the size either way (0
// when it could not be compressed that way). data stays valid until the compressor's next use.
struct PngPieceResult {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t rawSize = 0;
  uint32_t adler = 1;
  uint32_t crc = 0;  // of the compressed bytes
  uint64_t lzSize = 0, runsSize = 0;
  friend bool operator==(const PngPieceResult&, const PngPieceResult&) = default;
};
// A compressor's buffers, reused piece after piece.
struct PngPieceCompressor {
  std::shared_ptr<void> state;
};
// band: the rows of pngPieceBand, width * 4 bytes each.
Result<PngPieceResult> compressPngPiece(const PngPiece& piece, const uint8_t* band,
                                        PngPieceCompressor& compressor);
// The results of the pieces nextPngPieces named last, in its order; the file once the last step
// has run, until then an empty optional. An error ends the encode.
Result<std::optional<ByteBuffer>> joinPngPieces(PngEncoding& encoding,
                                                const std::vector<PngPieceResult>& results);

// One step of the loop, for a caller that must go back to its event loop between steps (the
// page's one thread): the step's pieces asked of the source (each its band), compressed on
// parallel's tasks and joined. Each step is handed the rows afresh: a source made again between
// steps must give the same rows.
Result<std::optional<ByteBuffer>> stepPngEncode(PngEncoding& encoding, const RowSource& source,
                                                const ParallelFor& parallel = runInOrder);

// The whole loop, 16 pieces a step, from rows made on demand: the whole image never exists at
// once (a piece's band, about 256 KiB, per task). Memory beside the rows: the file written and
// at most about 25 MiB.
Result<ByteBuffer> encodePng(const RowSource& source, const ParallelFor& parallel = runInOrder);
// The same from a stored image.
Result<ByteBuffer> encodePng(const RgbaImage& image, const ParallelFor& parallel = runInOrder);

}  // namespace mirvane
