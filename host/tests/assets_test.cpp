/*
 * Checks the built-in asset table against the page files on disk, and the rules by which requests
 * are answered from it. The first two tests read the built files under MIRVANE_PAGE_DIR; the last
 * builds a small table of its own, so that it can damage the streams. loadAsset is the strict
 * lookup, which yields nothing on a miss, and serveAsset the lenient one, which falls back to the
 * document.
 */
#include "assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <set>

#include "test_util.h"

namespace mirvane::host {
namespace {

const std::string kPageDir = MIRVANE_PAGE_DIR;

TEST(PageAssets, EveryEntryDecompressesToTheBuiltFileByteForByte) {
  std::set<std::string> keys;
  for (const AssetEntry& e : pageAssets().entries) {
    keys.insert(std::string(e.key));
    const std::string built = test::readBytes(kPageDir + std::string(e.key));
    ASSERT_FALSE(built.empty()) << e.key;
    auto loaded = loadAsset(pageAssets(), e.key);
    ASSERT_TRUE(loaded.has_value()) << e.key;
    EXPECT_EQ(*loaded, built) << e.key;
    // Strictly smaller: an entry that compression did not shrink fails here even if it
    // decompresses correctly.
    EXPECT_LT(e.compressedSize, e.size) << e.key;
  }
  // Comparing whole sets catches a missing key as well as an extra one.
  EXPECT_EQ(keys, (std::set<std::string>{"/index.html", "/main.js", "/styles.css"}));
  EXPECT_FALSE(loadAsset(pageAssets(), "/MAIN.JS").has_value());
  EXPECT_FALSE(loadAsset(pageAssets(), "main.js").has_value());
}

TEST(PageAssets, RequestsAreAnsweredByPathWithTheDocumentAsFallback) {
  const std::string index = test::readBytes(kPageDir + "/index.html");
  const std::string script = test::readBytes(kPageDir + "/main.js");
  const std::string styles = test::readBytes(kPageDir + "/styles.css");
  struct Case {
    std::string path;
    const std::string* body;
    std::string mediaType;
  };
  const Case cases[] = {
      {"", &index, "text/html"},
      {"/", &index, "text/html"},
      {"/index.html", &index, "text/html"},
      {"/?x=1#top", &index, "text/html"},
      {"/main.js", &script, "text/javascript"},
      {"/main.js?v=3", &script, "text/javascript"},
      {"/main.js#frag?not-a-query", &script, "text/javascript"},
      {"/main.js/", &script, "text/javascript"},
      {"/%6Dain.js", &script, "text/javascript"},
      {"main.js", &script, "text/javascript"},
      {"/styles.css", &styles, "text/css"},
      {"/styles%2Ecss?", &styles, "text/css"},
      // Not in the table: keys are case-sensitive, and so are extensions.
      {"/favicon.ico", &index, "text/html"},
      {"/MAIN.JS", &index, "text/html"},
      {"/Styles.CSS", &index, "text/html"},
      {"//main.js", &index, "text/javascript"},
      {"/main.js//", &index, "text/html"},
      {"/%zz", &index, "text/html"},
  };
  for (const Case& c : cases) {
    const AssetResponse r = serveAsset(pageAssets(), c.path);
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two whole files.
    EXPECT_TRUE(r.body == *c.body) << c.path;
    // The type follows the requested path, not the body: "//main.js" misses the table and gets the
    // document, yet is typed text/javascript.
    EXPECT_EQ(r.mediaType, c.mediaType) << c.path;
  }
}

std::vector<uint8_t> compress(const std::string& s) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()) + 64);
  // Goes in as the room in the buffer and comes back as the bytes written, to which the buffer is
  // then cut.
  size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &n, out.data()));
  out.resize(n);
  return out;
}

TEST(PageAssets, AStreamThatDoesNotDecompressIsAnsweredWithTheDocument) {
  const std::string doc = "<!doctype html><title>doc</title>";
  const auto packedDoc = compress(doc);
  const auto packedJs = compress("export const x = 1;\n");
  std::vector<uint8_t> corrupt = packedJs;
  // Half a stream makes the decoder run out of input before the end of the text.
  corrupt.resize(corrupt.size() / 2);
  // The script is 20 bytes long, so 19 and 21 are one off on either side. The entries point into
  // the vectors above, which must outlive the table.
  const AssetEntry entries[] = {
      {"/index.html", packedDoc.data(), packedDoc.size(), doc.size()},
      {"/cut.js", corrupt.data(), corrupt.size(), 20},
      {"/short.js", packedJs.data(), packedJs.size(), 19},  // recorded size disagrees
      {"/long.js", packedJs.data(), packedJs.size(), 21},
      {"/ok.js", packedJs.data(), packedJs.size(), 20},
  };
  const AssetTable table{entries};
  for (const char* path : {"/cut.js", "/short.js", "/long.js"}) {
    EXPECT_FALSE(loadAsset(table, path).has_value()) << path;
    const AssetResponse r = serveAsset(table, path);
    EXPECT_EQ(r.body, doc) << path;
    EXPECT_EQ(r.mediaType, "text/javascript") << path;
  }
  EXPECT_EQ(serveAsset(table, "/ok.js").body, "export const x = 1;\n");

  // Without a document to fall back on, the answer is empty rather than an error.
  const AssetTable noDoc{std::span<const AssetEntry>(entries + 1, 1)};
  // The span starts at the second entry and holds just "/cut.js", so neither the path nor the
  // document is found.
  EXPECT_EQ(serveAsset(noDoc, "/").body, "");
}

}  // namespace
}  // namespace mirvane::host
