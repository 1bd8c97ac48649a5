// A PNG our own reader refuses for its size must not be decoded by GDI+ instead: the size limit
// would otherwise cost nothing to get around.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>

#include "base/bytes.h"
#include "ui/png_decoder.h"
#include "ui/win32/gdiplus_pictures_win32.h"

namespace {

void be32(base::Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(std::uint8_t(v >> shift));
}

void chunk(base::Bytes& png, const char* type, const base::Bytes& data) {
  be32(png, std::uint32_t(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  be32(png, std::uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

// A valid grey 8-bit PNG of width x 1, every pixel white.
base::Bytes greyPng(std::uint32_t width) {
  base::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  base::Bytes header;
  be32(header, width);
  be32(header, 1);
  header.insert(header.end(), {8, 0, 0, 0, 0});
  chunk(png, "IHDR", header);
  base::Bytes row(width + 1, 0xFF);
  row[0] = 0;  // filter: none
  uLongf size = compressBound(uLong(row.size()));
  base::Bytes z(size);
  compress(z.data(), &size, row.data(), uLong(row.size()));
  z.resize(size);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
}

TEST(Win32PictureSizeLimit, APngTooLargeForOurReaderIsNotHandedToGdiplus) {
  const base::Bytes fits = greyPng(ui::kMaxPngSide);
  const base::Bytes tooWide = greyPng(ui::kMaxPngSide + 8);
  auto picture = platform::win32::Picture::load(fits);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width(), ui::kMaxPngSide);
  EXPECT_FALSE(ui::decodePng(tooWide));
  EXPECT_EQ(platform::win32::Picture::load(tooWide), nullptr);
}

}  // namespace
