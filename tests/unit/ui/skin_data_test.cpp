#include "ui/skin_data.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "base/stream_cipher.h"

namespace ui {
namespace {

using base::Bytes;

base::Bytes deflate(const base::Bytes& in) {
  uLongf size = compressBound(uLong(in.size()));
  base::Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, in.data(), uLong(in.size()), 6), Z_OK);
  out.resize(size);
  return out;
}

base::Bytes encipher(const base::Bytes& in) { return base::BlowfishEncryptBytes(in, kSkinPassPhrase); }

base::Bytes noise(std::size_t size) {
  base::Bytes b(size);
  std::uint32_t x = 0x12345678;
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    v = std::uint8_t(x >> 24);
  }
  return b;
}

TEST(SkinData, RoundTrips) {
  const base::Bytes streams[] = {
      base::Bytes{'T', 'P', 'F', '0'},
      noise(300000),                 // pictures: barely compress
      noise(5000000),                // deciphered in pieces
      base::Bytes(3000000, 0x41),          // compresses a thousandfold, far past the first reservation
  };
  for (const auto& stream : streams) {
    const base::Bytes outer = encodeSkinData(stream);
    const SkinDataResult decoded = decodeSkinData(outer);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_EQ(decoded.stream, stream);
  }
}

// A stored (level 0) zlib stream of noise whose length is exactly `target`, so that the
// ciphertext body has the length a case needs.
struct Sized {
  base::Bytes stream;
  base::Bytes deflated;
};
Sized storedOfSize(std::size_t target) {
  std::size_t n = target - 64;
  for (int attempt = 0; attempt < 32; ++attempt) {
    Sized s{noise(n), {}};
    uLongf size = compressBound(uLong(n));
    s.deflated.resize(size);
    EXPECT_EQ(compress2(s.deflated.data(), &size, s.stream.data(), uLong(n), 0), Z_OK);
    s.deflated.resize(size);
    if (size == target) return s;
    n = n + target - size;
  }
  ADD_FAILURE() << "no stored stream of " << target << " bytes";
  return {};
}

// Large skins are deciphered piece by piece; every way the body can end relative to the pieces
// (whole blocks, a ragged tail after a whole final piece, a short final piece) must give the
// same bytes as deciphering at once.
TEST(SkinData, PiecewiseDecipherMatchesEveryBodyEnding) {
  constexpr std::size_t kPiece = std::size_t(1) << 20;
  for (std::size_t extra : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 24u}) {
    const Sized s = storedOfSize(2 * kPiece + extra);
    const SkinDataResult decoded = decodeSkinData(encipher(s.deflated));
    ASSERT_TRUE(decoded.ok()) << extra << ": " << decoded.error;
    EXPECT_TRUE(decoded.stream == s.stream) << extra;
  }
}

TEST(SkinData, BrokenInputIsAnErrorNotGarbage) {
  const base::Bytes stream = noise(5000);
  const base::Bytes deflated = deflate(stream);
  base::Bytes withTrailer = deflated;
  withTrailer.insert(withTrailer.end(), {1, 2, 3});
  const struct {
    const char* name;
    base::Bytes outer;
    std::size_t maxSize;
    const char* error;  // empty: decodes to `stream`
  } cases[] = {
      {"empty", {}, kMaxSkinStreamSize, "empty skin data"},
      {"nonce only", base::Bytes(8, 7), kMaxSkinStreamSize, "empty skin data"},
      {"wrong pass phrase", base::BlowfishEncryptBytes(deflated, "another phrase"),
       kMaxSkinStreamSize, "broken zlib stream"},
      {"not deflated", encipher(stream), kMaxSkinStreamSize, "broken zlib stream"},
      {"truncated", encipher(base::Bytes(deflated.begin(), deflated.end() - 10)), kMaxSkinStreamSize,
       "truncated zlib stream"},
      {"over the size cap", encipher(deflated), 4999, "component stream larger than 4999 bytes"},
      {"exactly at the size cap", encipher(deflated), 5000, ""},
      {"bytes after the stream end", encipher(withTrailer), kMaxSkinStreamSize, ""},
  };
  for (const auto& c : cases) {
    const SkinDataResult r = decodeSkinData(c.outer, c.maxSize);
    if (*c.error == 0) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error;
      EXPECT_EQ(r.stream, stream) << c.name;
    } else {
      EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << c.name << ": " << r.error;
      EXPECT_TRUE(r.stream.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace ui
