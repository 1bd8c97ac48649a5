/*
 * Decodes 8-bit PNG files into premultiplied BGRA for PngImage and returns nullopt for anything it
 * does not read. decodePng walks the chunks once and checks each CRC. Along the way it collects
 * the header, palette, transparency key and the IDAT data joined end to end. It then inflates that
 * data into a buffer sized exactly from the header and reverses the row filters, either for the
 * whole image or for each Adam7 pass, with unfilter. Finally the put lambda converts each pixel
 * into the output. The header and IDAT limits are checked before either buffer is allocated.
 */
#include "ui/png_decoder.h"

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <limits>

namespace ui {

namespace {

// looksLikePng compares the file's first eight bytes with these before any chunk is read.
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Compressed data beyond this is not a skin picture; it also keeps the IDAT buffer bounded
// whatever the chunk lengths claim.
constexpr std::uint64_t kMaxPngPixels = 16u << 20;
// This limit applies to all IDAT chunks together. The IDAT branch compares each length with the
// room left, so the running total cannot wrap.
constexpr std::size_t kMaxCompressed = 64u << 20;

// Reads a big-endian 32-bit value, the byte order of PNG lengths, CRCs and header fields. For
// example, bytes 00 00 01 00 give 256.
std::uint32_t loadBe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
         std::uint32_t(p[3]);
}

// channels also serves as the bytes per pixel, because only 8-bit samples get past the header
// check.
struct Header {
  std::uint32_t width = 0, height = 0;
  int colourType = 0;
  int channels = 0;
  bool interlaced = false;
};

// Returns the samples per pixel of PNG colour types 0, 2, 3, 4 and 6. Any other type gives 0,
// which decodePng treats as a refusal.
int channelsOf(int colourType) {
  switch (colourType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

// Returns whichever of left (a), up (b) and up-left (c) is nearest to a + b - c, with ties going
// to a, then b. Example: a=10, b=20, c=15 gives p=15 and distances 5, 5 and 0, so c is returned.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return std::uint8_t(a);
  return std::uint8_t(pb <= pc ? b : c);
}

// Reverses the row filters of one (sub-)image in place; rows are preceded by their filter byte.
bool unfilter(std::uint8_t* data, std::size_t rowBytes, std::size_t rows, int bpp) {
  // The row above. It is null while the first row is undone, so the Up, Average and Paeth filters
  // read it as zeros.
  const std::uint8_t* previous = nullptr;
  for (std::size_t y = 0; y < rows; ++y) {
    // Each row takes rowBytes + 1 bytes with the filter byte first. For example, 4 RGBA pixels
    // give 17-byte rows.
    std::uint8_t* row = data + y * (rowBytes + 1);
    const int filter = row[0];
    std::uint8_t* x = row + 1;
    switch (filter) {
      case 0:
        break;
      case 1:
        // The first bpp bytes have no left neighbour and stay as they are. Each later byte adds
        // the already restored byte one pixel to its left.
        for (std::size_t i = std::size_t(bpp); i < rowBytes; ++i) x[i] = std::uint8_t(x[i] + x[i - bpp]);
        break;
      case 2:
        if (previous)
          for (std::size_t i = 0; i < rowBytes; ++i) x[i] = std::uint8_t(x[i] + previous[i]);
        break;
      case 3:
        for (std::size_t i = 0; i < rowBytes; ++i) {
          const int left = i >= std::size_t(bpp) ? x[i - bpp] : 0;
          const int up = previous ? previous[i] : 0;
          // Adds the floor of the mean of the restored left and up bytes.
          x[i] = std::uint8_t(x[i] + ((left + up) >> 1));
        }
        break;
      case 4:
        for (std::size_t i = 0; i < rowBytes; ++i) {
          const int left = i >= std::size_t(bpp) ? x[i - bpp] : 0;
          const int up = previous ? previous[i] : 0;
          const int upLeft = previous && i >= std::size_t(bpp) ? previous[i - bpp] : 0;
          x[i] = std::uint8_t(x[i] + paeth(left, up, upLeft));
        }
        break;
      default:
        // A filter type above 4 fails the whole picture.
        return false;
    }
    // previous points at restored bytes, so the next row predicts from final values.
    previous = x;
  }
  return true;
}

struct Pass {
  int x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> kAdam7{{{0, 0, 8, 8},
                                      {4, 0, 8, 8},
                                      {0, 4, 4, 8},
                                      {2, 0, 4, 4},
                                      {0, 2, 2, 4},
                                      {1, 0, 2, 2},
                                      {0, 1, 1, 2}}};

// Counts the columns or rows a pass covers: ceil((full - start) / step), or 0 when the image does
// not reach start. Example: width 10, start 4, step 8 gives (10 - 4 + 7) / 8 = 1, and width 3
// gives 0.
std::size_t passSize(std::uint32_t full, int start, int step) {
  return full > std::uint32_t(start) ? (full - std::uint32_t(start) + std::uint32_t(step) - 1) / std::uint32_t(step) : 0;
}

}  // namespace

bool looksLikePng(base::ByteView file) {
  return file.size() >= sizeof kSignature && std::memcmp(file.data(), kSignature, sizeof kSignature) == 0;
}

std::optional<PngImage> decodePng(base::ByteView file) {
  if (!looksLikePng(file)) return std::nullopt;
  Header header;
  // ended turns true at IEND and stops the chunk loop. haveHeader makes IHDR the only chunk
  // allowed first.
  bool haveHeader = false, ended = false;
  // RGBA; an index past the palette shows opaque black rather than failing the picture.
  std::array<std::uint8_t, 256 * 4> palette{};
  // Every entry starts as opaque black. PLTE fills in colours and tRNS lowers alpha later.
  for (std::size_t i = 0; i < 256; ++i) palette[i * 4 + 3] = 255;
  std::size_t paletteSize = 0;
  bool haveKey = false;
  std::uint16_t keyGrey = 0, keyRgb[3] = {0, 0, 0};
  base::Bytes compressed;

  std::size_t pos = sizeof kSignature;
  while (!ended) {
    // Every chunk needs 12 bytes besides its data: length, type and CRC. pos never passes
    // file.size(), so this subtraction cannot wrap.
    if (file.size() - pos < 12) return std::nullopt;
    const std::uint32_t length = loadBe32(file.data() + pos);
    // The length is compared with the bytes left after the 12-byte frame, so a huge claimed length
    // cannot read past the file.
    if (length > file.size() - pos - 12) return std::nullopt;
    const std::uint8_t* type = file.data() + pos + 4;
    const std::uint8_t* body = type + 4;
    const std::uint32_t crc = loadBe32(body + length);
    if (std::uint32_t(crc32(0, type, uInt(length + 4))) != crc) return std::nullopt;
    pos += 12 + std::size_t(length);
    // Bit 5 of the first type letter is clear for critical chunks. Unknown critical chunks are
    // refused below, and unknown ancillary ones are skipped.
    const bool critical = (type[0] & 0x20) == 0;

    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (haveHeader || length != 13) return std::nullopt;
      header.width = loadBe32(body);
      header.height = loadBe32(body + 4);
      header.colourType = body[9];
      header.channels = channelsOf(header.colourType);
      // 16-bit and packed pictures are rare in skins: the system decoder takes them.
      if (body[8] != 8 || header.channels == 0 || body[10] != 0 || body[11] != 0 || body[12] > 1)
        return std::nullopt;
      header.interlaced = body[12] == 1;
      // The area check matters because two sides of kMaxPngSide would still give four times
      // kMaxPngPixels. It is computed in 64 bits.
      if (header.width == 0 || header.height == 0 || header.width > std::uint32_t(kMaxPngSide) ||
          header.height > std::uint32_t(kMaxPngSide) ||
          std::uint64_t(header.width) * header.height > kMaxPngPixels)
        return std::nullopt;
      haveHeader = true;
    } else if (!haveHeader) {
      return std::nullopt;
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      if (length % 3 != 0 || length / 3 > 256 || length == 0) return std::nullopt;
      paletteSize = length / 3;
      for (std::size_t i = 0; i < paletteSize; ++i) {
        palette[i * 4] = body[i * 3];
        palette[i * 4 + 1] = body[i * 3 + 1];
        palette[i * 4 + 2] = body[i * 3 + 2];
        palette[i * 4 + 3] = 255;
      }
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      if (header.colourType == 3) {
        // tRNS needs PLTE first: with no palette, paletteSize is 0 and any palette tRNS is
        // refused.
        if (length > paletteSize) return std::nullopt;
        for (std::size_t i = 0; i < length; ++i) palette[i * 4 + 3] = body[i];
      } else if (header.colourType == 0 && length == 2) {
        // tRNS of other lengths for grey or RGB pictures, and tRNS for types 4 and 6, are skipped.
        haveKey = true;
        keyGrey = std::uint16_t(body[0] << 8 | body[1]);
      } else if (header.colourType == 2 && length == 6) {
        haveKey = true;
        for (int c = 0; c < 3; ++c) keyRgb[c] = std::uint16_t(body[c * 2] << 8 | body[c * 2 + 1]);
      }
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (length > kMaxCompressed - compressed.size()) return std::nullopt;
      compressed.insert(compressed.end(), body, body + length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
    } else if (critical) {
      return std::nullopt;
    }
  }
  // A picture needs image data, and a palette picture also needs its palette.
  if (compressed.empty() || (header.colourType == 3 && paletteSize == 0)) return std::nullopt;

  // The exact size of the filtered data follows from the header, which is capped above.
  const int bpp = header.channels;
  std::size_t rawSize = 0;
  // Each non-empty pass is stored as its own filtered sub-image, and an empty pass adds no bytes,
  // not even filter bytes. Example, 3x3 grey: pass sizes 2, 0, 0, 2, 3, 4 and 4 total 15, which is
  // 9 pixels plus 6 filter bytes.
  if (header.interlaced) {
    for (const Pass& p : kAdam7) {
      const std::size_t w = passSize(header.width, p.x0, p.dx), h = passSize(header.height, p.y0, p.dy);
      if (w && h) rawSize += h * (w * std::size_t(bpp) + 1);
    }
  } else {
    // Example: 4x2 RGBA gives 2 * (4 * 4 + 1) = 34 bytes.
    rawSize = std::size_t(header.height) * (std::size_t(header.width) * std::size_t(bpp) + 1);
  }
  base::Bytes raw(rawSize);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = compressed.data();
  z.avail_in = uInt(compressed.size());
  z.next_out = raw.data();
  z.avail_out = uInt(raw.size());
  const int status = inflate(&z, Z_FINISH);
  // Success means the buffer is full. Z_OK and Z_BUF_ERROR count alongside Z_STREAM_END, so data
  // beyond what the picture needs is never read, while a short stream leaves avail_out above zero
  // and fails.
  const bool complete = z.avail_out == 0 && (status == Z_STREAM_END || status == Z_BUF_ERROR || status == Z_OK);
  inflateEnd(&z);
  if (!complete) return std::nullopt;

  PngImage image;
  image.width = int(header.width);
  image.height = int(header.height);
  image.bgra.resize(std::size_t(header.width) * header.height * 4);
  auto put = [&](std::size_t x, std::size_t y, const std::uint8_t* s) {
    std::uint8_t r, g, b, a = 255;
    switch (header.colourType) {
      case 0:
        r = g = b = s[0];
        if (haveKey && s[0] == keyGrey) a = 0;
        break;
      case 2:
        r = s[0], g = s[1], b = s[2];
        if (haveKey && r == keyRgb[0] && g == keyRgb[1] && b == keyRgb[2]) a = 0;
        break;
      case 3: {
        // The palette table has 256 entries, so every index reads inside it, and indices past PLTE
        // give opaque black.
        const std::uint8_t* entry = palette.data() + std::size_t(s[0]) * 4;
        r = entry[0], g = entry[1], b = entry[2], a = entry[3];
        break;
      }
      case 4:
        r = g = b = s[0], a = s[1];
        break;
      default:
        r = s[0], g = s[1], b = s[2], a = s[3];
        break;
    }
    std::uint8_t* d = image.bgra.data() + (y * header.width + x) * 4;
    // Premultiplies with rounding as (c * a + 127) / 255. For example, c=200 and a=128 give 25727
    // / 255 = 100.
    d[0] = std::uint8_t((b * a + 127) / 255);
    d[1] = std::uint8_t((g * a + 127) / 255);
    d[2] = std::uint8_t((r * a + 127) / 255);
    d[3] = a;
  };

  if (!header.interlaced) {
    const std::size_t rowBytes = std::size_t(header.width) * std::size_t(bpp);
    if (!unfilter(raw.data(), rowBytes, header.height, bpp)) return std::nullopt;
    for (std::size_t y = 0; y < header.height; ++y) {
      const std::uint8_t* row = raw.data() + y * (rowBytes + 1) + 1;
      for (std::size_t x = 0; x < header.width; ++x) put(x, y, row + x * std::size_t(bpp));
    }
    return image;
  }
  // Passes lie back to back in raw in kAdam7 order, exactly as rawSize counted them.
  std::uint8_t* pass = raw.data();
  for (const Pass& p : kAdam7) {
    const std::size_t w = passSize(header.width, p.x0, p.dx), h = passSize(header.height, p.y0, p.dy);
    if (!w || !h) continue;
    const std::size_t rowBytes = w * std::size_t(bpp);
    if (!unfilter(pass, rowBytes, h, bpp)) return std::nullopt;
    for (std::size_t y = 0; y < h; ++y) {
      const std::uint8_t* row = pass + y * (rowBytes + 1) + 1;
      // Pass pixel (x, y) lands at column x0 + x * dx and row y0 + y * dy. For example, x=1 in the
      // second pass lands on column 12.
      for (std::size_t x = 0; x < w; ++x)
        put(std::size_t(p.x0) + x * std::size_t(p.dx), std::size_t(p.y0) + y * std::size_t(p.dy),
            row + x * std::size_t(bpp));
    }
    pass += h * (rowBytes + 1);
  }
  return image;
}

}  // namespace ui
