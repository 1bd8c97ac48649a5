/*
 * Tests decodePng by building PNG files in memory and comparing the decoded premultiplied BGRA
 * pixels with expected text or with a reference decode. encode filters raw samples per row, or per
 * Adam7 pass when interlaced. It deflates them with zlib and writes IHDR, optional PLTE and tRNS,
 * two IDAT chunks and IEND, each with a CRC computed by chunk. The remaining tests corrupt,
 * truncate or splice such files at fixed byte offsets. They check that every broken or unsupported
 * file is refused and that unknown ancillary chunks are skipped.
 */
#include "ui/png_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using base::Bytes;

// Appends `v` most significant byte first, the byte order PNG uses for lengths, sizes and CRCs.
void putBe32(base::Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

// Writes length, type, body and a CRC over type and body, the 4 + body.size() bytes starting at
// `start`.
void chunk(base::Bytes& png, const char* type, const base::Bytes& body) {
  putBe32(png, std::uint32_t(body.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), body.begin(), body.end());
  putBe32(png, std::uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

// compressBound gives the largest possible output; compress writes the actual size back into
// `size` so the buffer can be trimmed.
base::Bytes deflateAll(const base::Bytes& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  base::Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, raw.data(), uLong(raw.size())), Z_OK);
  out.resize(size);
  return out;
}

// A picture as the tests describe it: samples per pixel in file order, rows top-down.
struct Picture {
  int width, height, colourType;
  std::vector<std::uint8_t> samples;
  // Samples per pixel for colour types 0 and 3 (1), 4 (2), 2 (3) and 6 (4); any other type counts
  // as 4.
  int channels() const {
    return colourType == 0 || colourType == 3 ? 1 : colourType == 4 ? 2 : colourType == 2 ? 3 : 4;
  }
};

// Filters each row with `filter` (the encoder's side of the PNG filters).
base::Bytes filterRows(const std::vector<std::uint8_t>& s, std::size_t rowBytes, std::size_t rows, int bpp,
                 int filter) {
  base::Bytes out;
  // Each row starts with its filter byte. `a`, `b` and `c` are the left, upper and upper-left
  // samples `bpp` bytes apart, taken as 0 outside the picture. The stored byte is x minus the
  // predictor, mod 256.
  for (std::size_t y = 0; y < rows; ++y) {
    out.push_back(std::uint8_t(filter));
    for (std::size_t i = 0; i < rowBytes; ++i) {
      const int x = s[y * rowBytes + i];
      const int a = i >= std::size_t(bpp) ? s[y * rowBytes + i - bpp] : 0;
      const int b = y ? s[(y - 1) * rowBytes + i] : 0;
      const int c = y && i >= std::size_t(bpp) ? s[(y - 1) * rowBytes + i - bpp] : 0;
      int predictor = 0;
      if (filter == 1) predictor = a;
      if (filter == 2) predictor = b;
      if (filter == 3) predictor = (a + b) / 2;
      if (filter == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        // Paeth: for a=10, b=20, c=5, p=25, giving pa=15, pb=5, pc=20, so b is chosen; ties prefer
        // a, then b.
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out.push_back(std::uint8_t(x - predictor));
    }
  }
  return out;
}

struct Extras {
  base::Bytes plte, trns;
  int filter = 0;
  bool interlaced = false;
  int bitDepth = 8;
};

base::Bytes encode(const Picture& p, const Extras& e = {}) {
  const int bpp = p.channels();
  base::Bytes raw;
  if (!e.interlaced) {
    raw = filterRows(p.samples, std::size_t(p.width) * bpp, std::size_t(p.height), bpp, e.filter);
  } else {
    // Adam7 passes as {x start, y start, x step, y step}. Each pass is filtered as its own smaller
    // picture, and a pass with no columns or no rows writes nothing.
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& pass : passes) {
      std::vector<std::uint8_t> sub;
      int w = 0, h = 0;
      for (int y = pass[1]; y < p.height; y += pass[3], ++h) {
        // w is recounted on every row, so after the loop it holds the width of the pass.
        w = 0;
        for (int x = pass[0]; x < p.width; x += pass[2], ++w)
          for (int c = 0; c < bpp; ++c) sub.push_back(p.samples[(std::size_t(y) * p.width + x) * bpp + c]);
      }
      if (w == 0 || h == 0) continue;
      const base::Bytes f = filterRows(sub, std::size_t(w) * bpp, std::size_t(h), bpp, e.filter);
      raw.insert(raw.end(), f.begin(), f.end());
    }
  }
  base::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  base::Bytes ihdr;
  putBe32(ihdr, std::uint32_t(p.width));
  putBe32(ihdr, std::uint32_t(p.height));
  ihdr.insert(ihdr.end(), {std::uint8_t(e.bitDepth), std::uint8_t(p.colourType), 0, 0,
                           std::uint8_t(e.interlaced ? 1 : 0)});
  chunk(png, "IHDR", ihdr);
  if (!e.plte.empty()) chunk(png, "PLTE", e.plte);
  if (!e.trns.empty()) chunk(png, "tRNS", e.trns);
  const base::Bytes data = deflateAll(raw);
  // Two IDAT chunks: the reader must join them.
  const std::size_t half = data.size() / 2;
  chunk(png, "IDAT", base::Bytes(data.begin(), data.begin() + std::ptrdiff_t(half)));
  chunk(png, "IDAT", base::Bytes(data.begin() + std::ptrdiff_t(half), data.end()));
  chunk(png, "IEND", {});
  return png;
}

std::string bgraText(const std::vector<std::uint8_t>& bgra) {
  std::string out;
  for (std::size_t i = 0; i < bgra.size(); i += 4)
    out += std::to_string(bgra[i]) + "," + std::to_string(bgra[i + 1]) + "," +
           std::to_string(bgra[i + 2]) + "," + std::to_string(bgra[i + 3]) + " ";
  return out;
}

struct ColourCase {
  const char* name;
  Picture picture;
  Extras extras;
  const char* expected;  // premultiplied B,G,R,A per pixel
};

TEST(PngDecoder, ReadsEveryEightBitColourTypeAsPremultipliedBgra) {
  // Pictures are {width, height, colour type, samples}. For "rgba half alpha" R 255, G 128, B 0, A
  // 128 premultiply to G = 128·128/255 ≈ 64 and R = 128, giving "0,64,128,128". A tRNS key turns
  // matching pixels into 0,0,0,0. Palette entries without tRNS alpha are opaque, and an index past
  // the palette reads as opaque black.
  const ColourCase cases[] = {
      {"grey", {2, 1, 0, {0, 200}}, {}, "0,0,0,255 200,200,200,255 "},
      {"grey with key", {2, 1, 0, {7, 200}}, {{}, {0, 7}}, "0,0,0,0 200,200,200,255 "},
      {"grey alpha", {2, 1, 4, {200, 255, 200, 0}}, {}, "200,200,200,255 0,0,0,0 "},
      {"rgb", {2, 1, 2, {10, 20, 30, 40, 50, 60}}, {}, "30,20,10,255 60,50,40,255 "},
      {"rgb with key", {2, 1, 2, {10, 20, 30, 40, 50, 60}}, {{}, {0, 40, 0, 50, 0, 60}},
       "30,20,10,255 0,0,0,0 "},
      {"rgba half alpha", {2, 1, 6, {255, 128, 0, 128, 10, 20, 30, 255}}, {},
       "0,64,128,128 30,20,10,255 "},
      {"palette with tRNS", {3, 1, 3, {0, 1, 2}},
       {{255, 0, 0, 0, 255, 0, 0, 0, 255}, {0, 128}},
       "0,0,0,0 0,128,0,128 255,0,0,255 "},
      {"palette index past the end", {2, 1, 3, {0, 5}}, {{1, 2, 3}, {}}, "3,2,1,255 0,0,0,255 "},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = ui::decodePng(encode(c.picture, c.extras));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.picture.width);
    EXPECT_EQ(image->height, c.picture.height);
    EXPECT_EQ(bgraText(image->bgra), c.expected);
  }
}

TEST(PngDecoder, EveryFilterAndInterlacingGiveTheSamePixels) {
  // 11x9 covers partial Adam7 blocks and passes that are empty in one direction.
  for (int colourType : {0, 2, 4, 6}) {
    Picture p{11, 9, colourType, {}};
    // The sample pattern varies from byte to byte, so every filter has nonzero differences to
    // undo.
    for (int i = 0; i < p.width * p.height * p.channels(); ++i)
      p.samples.push_back(std::uint8_t((i * 37 + i / 7 * 11) & 0xFF));
    // The unfiltered, non-interlaced decode is the reference that all ten variants must equal.
    const auto reference = ui::decodePng(encode(p));
    ASSERT_TRUE(reference);
    for (bool interlaced : {false, true})
      for (int filter = 0; filter <= 4; ++filter) {
        SCOPED_TRACE(testing::Message() << "colour " << colourType << " filter " << filter
                                        << " interlaced " << interlaced);
        Extras e;
        e.filter = filter;
        e.interlaced = interlaced;
        const auto image = ui::decodePng(encode(p, e));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->bgra, reference->bgra);
      }
  }
}

TEST(PngDecoder, TinyInterlacedPictureWithEmptyPasses) {
  // A 1x1 picture has pixels only in the first Adam7 pass; the other six passes are empty and
  // skipped.
  const auto image = ui::decodePng(encode({1, 1, 6, {1, 2, 3, 255}}, {{}, {}, 0, true}));
  ASSERT_TRUE(image);
  EXPECT_EQ(bgraText(image->bgra), "3,2,1,255 ");
}

base::Bytes corrupt(base::Bytes png, std::size_t at, std::uint8_t value) {
  png.at(at) = value;
  return png;
}

// Rewrites the IHDR fields and fixes its CRC, so only the field itself is wrong.
base::Bytes withHeader(base::Bytes png, std::uint32_t width, std::uint32_t height, std::uint8_t depth) {
  // Byte offsets: 8-byte signature, IHDR length at 8, type at 12, width at 16, height at 20, depth
  // at 24, and the CRC at 29 over the 17 type and data bytes from 12.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = std::uint8_t(width >> (24 - 8 * i));
    png[20 + i] = std::uint8_t(height >> (24 - 8 * i));
  }
  png[24] = depth;
  const std::uint32_t crc = std::uint32_t(crc32(0, png.data() + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
  return png;
}

TEST(PngDecoder, RefusesBrokenAndUnsupportedFiles) {
  const Picture rgba{4, 4, 6, std::vector<std::uint8_t>(64, 90)};
  const base::Bytes good = encode(rgba);
  ASSERT_TRUE(ui::decodePng(good));
  base::Bytes badFilter;
  {
    // Filter byte 5 does not exist.
    base::Bytes raw;
    // 4 rows of a filter byte plus 16 bytes (4 pixels × 4 samples).
    for (int y = 0; y < 4; ++y) {
      raw.push_back(5);
      raw.insert(raw.end(), 16, 1);
    }
    // Offset 33 is the end of the IHDR chunk, so the first 33 bytes are signature and header only,
    // and new chunks start right after them.
    badFilter = base::Bytes(good.begin(), good.begin() + 33);
    chunk(badFilter, "IDAT", deflateAll(raw));
    chunk(badFilter, "IEND", {});
  }
  base::Bytes shortData(good.begin(), good.begin() + 33);
  // 10 decompressed bytes where a 4x4 RGBA picture needs 68.
  chunk(shortData, "IDAT", deflateAll(base::Bytes(10, 0)));
  chunk(shortData, "IEND", {});
  base::Bytes unknownCritical(good.begin(), good.begin() + 33);
  chunk(unknownCritical, "ABCD", {1, 2});
  unknownCritical.insert(unknownCritical.end(), good.begin() + 33, good.end());
  base::Bytes dataBeforeHeader = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  chunk(dataBeforeHeader, "IDAT", deflateAll(base::Bytes(4, 0)));
  base::Bytes hugeLength = good;
  // Offset 33 is the high byte of the first IDAT length, making it at least 0x7F000000, far beyond
  // the file.
  hugeLength[33] = 0x7F;  // the first IDAT's length field

  const struct {
    const char* name;
    base::Bytes file;
  } cases[] = {
      {"empty", {}},
      {"not a png", base::Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}},
      {"signature only", base::Bytes(good.begin(), good.begin() + 8)},
      {"without IEND", base::Bytes(good.begin(), good.end() - 12)},
      {"broken header CRC", corrupt(good, 29, std::uint8_t(good[29] ^ 1))},
      {"broken data byte", corrupt(good, 45, std::uint8_t(good[45] ^ 0x40))},
      {"chunk length past the end", hugeLength},
      {"zero width", withHeader(good, 0, 4, 8)},
      {"side over the cap", withHeader(good, ui::kMaxPngSide + 1, 1, 8)},
      {"too many pixels", withHeader(good, ui::kMaxPngSide, ui::kMaxPngSide, 8)},
      {"huge dimensions", withHeader(good, 0xFFFFFFFF, 0xFFFFFFFF, 8)},
      {"16-bit samples", withHeader(good, 4, 4, 16)},
      {"packed samples", withHeader(good, 4, 4, 4)},
      {"unknown filter", badFilter},
      {"too little data", shortData},
      {"unknown critical chunk", unknownCritical},
      {"data before the header", dataBeforeHeader},
      {"palette picture without a palette", encode({1, 1, 3, {0}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ui::decodePng(c.file));
  }
}

TEST(PngDecoder, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
  // A 5x3 RGB picture, Paeth-filtered and interlaced, so cuts fall inside every kind of chunk and
  // pass.
  const base::Bytes good = encode({5, 3, 2, std::vector<std::uint8_t>(45, 17)}, {{}, {}, 4, true});
  for (std::size_t size = 0; size < good.size(); ++size) {
    // A copy of exactly `size` bytes, so a sanitizer sees any read past it.
    const base::Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(size));
    EXPECT_FALSE(ui::decodePng(cut)) << size;
  }
}

TEST(PngDecoder, AncillaryChunksAreSkipped) {
  base::Bytes png = encode({1, 1, 2, {1, 2, 3}});
  base::Bytes text;
  // Constructing with length 10 keeps the embedded NUL that separates the tEXt keyword from its
  // text.
  for (char ch : std::string("Comment\0hi", 10)) text.push_back(std::uint8_t(ch));
  base::Bytes withText(png.begin(), png.begin() + 33);
  chunk(withText, "tEXt", text);
  // tEXt is inserted between IHDR and the first IDAT, and the decoded pixel must be unchanged.
  withText.insert(withText.end(), png.begin() + 33, png.end());
  const auto image = ui::decodePng(withText);
  ASSERT_TRUE(image);
  EXPECT_EQ(bgraText(image->bgra), "3,2,1,255 ");
}

}  // namespace
