#include "ui/skin_data.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/stream_cipher.h"

namespace ui {
namespace {

using core::Bytes;

Bytes deflate(const Bytes& in) {
  uLongf size = compressBound(uLong(in.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, in.data(), uLong(in.size()), 6), Z_OK);
  out.resize(size);
  return out;
}

Bytes encipher(const Bytes& in) { return core::BlowfishEncryptBytes(in, kSkinPassPhrase); }

Bytes noise(std::size_t size) {
  Bytes b(size);
  std::uint32_t x = 0x12345678;
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    v = std::uint8_t(x >> 24);
  }
  return b;
}

TEST(SkinData, RoundTrips) {
  const Bytes streams[] = {
      Bytes{'T', 'P', 'F', '0'},
      noise(300000),                 // pictures: barely compress
      Bytes(3000000, 0x41),          // compresses a thousandfold, far past the first reservation
  };
  for (const auto& stream : streams) {
    const Bytes outer = encodeSkinData(stream);
    const SkinDataResult decoded = decodeSkinData(outer);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_EQ(decoded.stream, stream);
  }
}

TEST(SkinData, BrokenInputIsAnErrorNotGarbage) {
  const Bytes stream = noise(5000);
  const Bytes deflated = deflate(stream);
  Bytes withTrailer = deflated;
  withTrailer.insert(withTrailer.end(), {1, 2, 3});
  const struct {
    const char* name;
    Bytes outer;
    std::size_t maxSize;
    const char* error;  // empty: decodes to `stream`
  } cases[] = {
      {"empty", {}, kMaxSkinStreamSize, "empty skin data"},
      {"nonce only", Bytes(8, 7), kMaxSkinStreamSize, "empty skin data"},
      {"wrong pass phrase", core::BlowfishEncryptBytes(deflated, "another phrase"),
       kMaxSkinStreamSize, "broken zlib stream"},
      {"not deflated", encipher(stream), kMaxSkinStreamSize, "broken zlib stream"},
      {"truncated", encipher(Bytes(deflated.begin(), deflated.end() - 10)), kMaxSkinStreamSize,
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
