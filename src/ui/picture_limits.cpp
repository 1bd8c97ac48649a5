/*
 * Reads only the width, height and, for a GIF, the frame count from a picture's header, so a
 * skin's decoded cost can be judged without decoding it. pictureDimensions picks the reader from
 * the leading signature bytes. Each reader returns nullopt when its header is too short or
 * malformed. The GIF reader walks block lengths to count images and stops quietly at the first
 * truncated or unknown block.
 */
#include "ui/picture_limits.h"

#include <cstdlib>

namespace ui {

namespace {

std::uint32_t be32(base::ByteView b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
         std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
std::uint32_t be16(base::ByteView b, std::size_t at) { return std::uint32_t(b[at]) << 8 | b[at + 1]; }
std::uint32_t le16(base::ByteView b, std::size_t at) { return b[at] | std::uint32_t(b[at + 1]) << 8; }
std::int32_t le32(base::ByteView b, std::size_t at) {
  return std::int32_t(b[at] | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
                      std::uint32_t(b[at + 3]) << 24);
}

std::optional<PictureDimensions> png(base::ByteView b) {
  // Signature, then the IHDR chunk: length, type, width, height.
  if (b.size() < 24 || b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R')
    return std::nullopt;
  return PictureDimensions{be32(b, 16), be32(b, 20), 1};
}

// Skips a run of GIF sub-blocks starting at pos; false when the file ends first.
bool skipSubBlocks(base::ByteView b, std::size_t& pos) {
  while (pos < b.size()) {
    const std::size_t n = b[pos++];
    if (n == 0) return true;
    pos += n;
  }
  return false;
}

std::optional<PictureDimensions> gif(base::ByteView b) {
  if (b.size() < 13) return std::nullopt;
  PictureDimensions d{le16(b, 6), le16(b, 8), 0};
  std::size_t pos = 13;
  // A global table of N = 2 << (packed & 7) entries takes 3N bytes: packed & 7 = 7 gives 256
  // entries, 768 bytes.
  if (b[10] & 0x80) pos += 3u << ((b[10] & 7) + 1);
  // Every image is composed onto a canvas of its own when decoded.
  while (pos < b.size()) {
    const std::uint8_t kind = b[pos++];
    if (kind == 0x3B) break;
    if (kind == 0x21) {
      ++pos;  // the extension's label
      if (!skipSubBlocks(b, pos)) break;
    } else if (kind == 0x2C) {
      if (pos + 9 > b.size()) break;
      const std::uint8_t flags = b[pos + 8];
      pos += 9;
      if (flags & 0x80) pos += 3u << ((flags & 7) + 1);
      ++pos;  // LZW minimum code size
      ++d.frames;
      if (!skipSubBlocks(b, pos)) break;
    } else {
      break;
    }
  }
  // A file with no image descriptor still counts as one frame, so it is never costed at zero.
  if (d.frames == 0) d.frames = 1;
  return d;
}

std::optional<PictureDimensions> bmp(base::ByteView b) {
  if (b.size() < 26) return std::nullopt;
  const std::uint32_t header = std::uint32_t(le32(b, 14));
  // A 12-byte header holds 16-bit sizes; larger headers hold signed 32-bit ones.
  if (header == 12) return PictureDimensions{le16(b, 18), le16(b, 20), 1};
  // Negative heights are top-down rows.
  return PictureDimensions{std::uint32_t(std::abs(std::int64_t(le32(b, 18)))),
                           std::uint32_t(std::abs(std::int64_t(le32(b, 22)))), 1};
}

std::optional<PictureDimensions> jpeg(base::ByteView b) {
  std::size_t pos = 2;
  while (pos + 4 <= b.size()) {
    // Markers must follow one another directly; any other byte ends the search without a size.
    if (b[pos] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[pos + 1];
    if (marker == 0xFF) {
      ++pos;  // fill byte
      continue;
    }
    // SOI, TEM and RST markers carry no length field, so only their two marker bytes are skipped.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    const std::size_t length = be16(b, pos + 2);
    // Start of frame: every SOFn but DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (pos + 9 > b.size()) return std::nullopt;
      // SOF stores height before width: length at pos+2, precision at pos+4, height at pos+5,
      // width at pos+7.
      return PictureDimensions{be16(b, pos + 7), be16(b, pos + 5), 1};
    }
    // Image data (SOS) or end of image before any SOF means no size can be read.
    if (marker == 0xD9 || marker == 0xDA || length < 2) return std::nullopt;
    pos += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PictureDimensions> pictureDimensions(base::ByteView b) {
  if (b.size() >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return png(b);
  if (b.size() >= 6 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F') return gif(b);
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return bmp(b);
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return jpeg(b);
  return std::nullopt;
}

}  // namespace ui
