#include "ui/gif_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace ui {

namespace {

constexpr std::size_t kHeaderSize = 13;  // signature and logical screen descriptor
constexpr int kMaxCodeBits = 12;
constexpr int kMaxCodes = 1 << kMaxCodeBits;

// Where one frame sits in the file and how to draw it; the whole file is walked (cheaply, by
// sub-block lengths) before anything is allocated, so the size cap can count every frame.
struct FrameRecord {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  const std::uint8_t* table = nullptr;  // RGB triples
  int tableEntries = 0;
  int minCodeSize = 0;
  const std::uint8_t* data = nullptr;  // sub-blocks whose terminator is known to be in the file
  int delayMs = 0;
  int disposal = 0;
  int transparent = -1;
};

// Steps over a chain of sub-blocks up to and including its terminator; false if the file ends
// first.
bool skipSubBlocks(base::ByteView file, std::size_t& pos) {
  for (;;) {
    if (pos >= file.size()) return false;
    const std::size_t size = file[pos++];
    if (size == 0) return true;
    if (size > file.size() - pos) return false;
    pos += size;
  }
}

int colourTableEntries(std::uint8_t packed) {
  return (packed & 0x80) ? 2 << (packed & 7) : 0;
}

// LSB-first codes across the image data sub-blocks, which were already checked to end inside the
// file.
class CodeReader {
 public:
  explicit CodeReader(const std::uint8_t* data) : m_p(data) {}

  // -1 once the sub-blocks run out.
  int read(int bits) {
    while (m_count < bits) {
      if (m_left == 0) {
        if (m_ended || *m_p == 0) {
          m_ended = true;
          return -1;
        }
        m_left = *m_p++;
      }
      m_buffer |= std::uint32_t(*m_p++) << m_count;
      m_count += 8;
      --m_left;
    }
    const int code = int(m_buffer & ((1u << bits) - 1));
    m_buffer >>= bits;
    m_count -= bits;
    return code;
  }

 private:
  const std::uint8_t* m_p;
  std::size_t m_left = 0;
  std::uint32_t m_buffer = 0;
  int m_count = 0;
  bool m_ended = false;
};

// Puts colour indices where they belong on the canvas, in the frame's row order, skipping what
// falls outside it.
class FrameWriter {
 public:
  FrameWriter(const FrameRecord& f, std::uint8_t* canvas, int canvasWidth, int canvasHeight,
              const std::uint8_t* colours)
      : m_record(f), m_canvas(canvas), m_canvasWidth(canvasWidth), m_canvasHeight(canvasHeight),
        m_colours(colours) {
    m_visibleWidth = f.left < canvasWidth ? std::min(f.width, canvasWidth - f.left) : 0;
    m_done = f.width == 0 || f.height == 0;
    startRow();
  }

  bool done() const { return m_done; }

  void put(std::uint8_t index) {
    if (m_row && m_x < m_visibleWidth) {
      const std::uint8_t* c = m_colours + std::size_t(index) * 4;
      if (c[3]) std::memcpy(m_row + std::size_t(m_x) * 4, c, 4);
    }
    if (++m_x == m_record.width) nextRow();
  }

 private:
  void nextRow() {
    static constexpr int kPassStart[4] = {0, 4, 2, 1};
    static constexpr int kPassStep[4] = {8, 8, 4, 2};
    m_x = 0;
    if (!m_record.interlaced) {
      ++m_y;
    } else {
      m_y += kPassStep[m_pass];
      while (m_y >= m_record.height && m_pass < 3) m_y = kPassStart[++m_pass];
    }
    m_done = m_y >= m_record.height;
    startRow();
  }

  void startRow() {
    const int y = m_record.top + m_y;
    m_row = nullptr;
    if (m_done || m_visibleWidth == 0 || y >= m_canvasHeight) return;
    m_row = m_canvas + (std::size_t(y) * std::size_t(m_canvasWidth) + std::size_t(m_record.left)) * 4;
  }

  const FrameRecord& m_record;
  std::uint8_t* m_canvas;
  int m_canvasWidth, m_canvasHeight;
  const std::uint8_t* m_colours;
  int m_visibleWidth = 0;
  int m_x = 0, m_y = 0, m_pass = 0;
  std::uint8_t* m_row = nullptr;
  bool m_done = false;
};

struct LzwTables {
  std::array<std::uint16_t, kMaxCodes> prefix;
  std::array<std::uint8_t, kMaxCodes> suffix;
  // A string is at most one byte longer than the table has entries.
  std::array<std::uint8_t, kMaxCodes + 1> string;
};

// False only for data that cannot be LZW; data that stops early leaves the rest of the frame as
// it was.
bool decodeFrame(const FrameRecord& f, FrameWriter& out, LzwTables& t) {
  const int clear = 1 << f.minCodeSize, end = clear + 1;
  int bits = f.minCodeSize + 1, next = end + 1, previous = -1;
  std::uint8_t first = 0;  // of the previous code's string
  CodeReader reader(f.data);
  while (!out.done()) {
    const int code = reader.read(bits);
    if (code < 0 || code == end) break;
    if (code == clear) {
      bits = f.minCodeSize + 1;
      next = end + 1;
      previous = -1;
      continue;
    }
    if (code > next || (code == next && previous < 0)) return false;
    std::size_t length = 0;
    int walk = code;
    if (code == next) {
      t.string[length++] = first;
      walk = previous;
    }
    while (walk > end) {
      t.string[length++] = t.suffix[std::size_t(walk)];
      walk = t.prefix[std::size_t(walk)];
    }
    t.string[length++] = std::uint8_t(walk);
    first = std::uint8_t(walk);
    while (length > 0 && !out.done()) out.put(t.string[--length]);
    // A full table stays as it is until the next clear: encoders that defer the clear keep
    // sending 12-bit codes, all of them already defined.
    if (previous >= 0 && next < kMaxCodes) {
      t.prefix[std::size_t(next)] = std::uint16_t(previous);
      t.suffix[std::size_t(next)] = first;
      if (++next == 1 << bits && bits < kMaxCodeBits) ++bits;
    }
    previous = code;
  }
  return true;
}

}  // namespace

bool looksLikeGif(base::ByteView file) {
  return file.size() >= 6 && (std::memcmp(file.data(), "GIF87a", 6) == 0 ||
                              std::memcmp(file.data(), "GIF89a", 6) == 0);
}

std::optional<GifImage> decodeGif(base::ByteView file) {
  if (file.size() < kHeaderSize || !looksLikeGif(file)) return std::nullopt;
  const int width = base::loadLe16(file.data() + 6), height = base::loadLe16(file.data() + 8);
  if (width == 0 || height == 0 || width > kMaxGifSide || height > kMaxGifSide) return std::nullopt;
  const std::size_t canvasBytes = std::size_t(width) * std::size_t(height) * 4;
  if (canvasBytes > kMaxGifDecodedBytes) return std::nullopt;

  std::size_t pos = kHeaderSize;
  const int globalEntries = colourTableEntries(file[10]);
  const std::uint8_t* globalTable = file.data() + pos;
  if (std::size_t(globalEntries) * 3 > file.size() - pos) return std::nullopt;
  pos += std::size_t(globalEntries) * 3;

  std::vector<FrameRecord> records;
  FrameRecord pending;  // what the last graphic control extension said
  for (bool trailer = false; !trailer;) {
    // A file cut between blocks after a whole frame is still a picture; browsers show it.
    if (pos == file.size()) break;
    switch (file[pos++]) {
      case 0x3B:
        trailer = true;
        break;
      case 0x21: {
        if (pos == file.size()) return std::nullopt;
        const std::uint8_t label = file[pos++];
        const std::size_t body = pos;
        if (!skipSubBlocks(file, pos)) return std::nullopt;
        if (label == 0xF9 && file[body] >= 4) {
          const std::uint8_t packed = file[body + 1];
          pending.delayMs = base::loadLe16(file.data() + body + 2) * 10;
          pending.disposal = (packed >> 2) & 7;
          pending.transparent = (packed & 1) ? file[body + 4] : -1;
        }
        break;
      }
      case 0x2C: {
        if (file.size() - pos < 9) return std::nullopt;
        const std::uint8_t* d = file.data() + pos;
        FrameRecord f = pending;
        f.left = base::loadLe16(d);
        f.top = base::loadLe16(d + 2);
        f.width = base::loadLe16(d + 4);
        f.height = base::loadLe16(d + 6);
        f.interlaced = (d[8] & 0x40) != 0;
        pos += 9;
        const int localEntries = colourTableEntries(d[8]);
        if (std::size_t(localEntries) * 3 > file.size() - pos) return std::nullopt;
        f.table = localEntries ? file.data() + pos : globalTable;
        f.tableEntries = localEntries ? localEntries : globalEntries;
        pos += std::size_t(localEntries) * 3;
        if (f.tableEntries == 0 || pos == file.size()) return std::nullopt;
        f.minCodeSize = file[pos++];
        if (f.minCodeSize < 2 || f.minCodeSize > 8) return std::nullopt;
        f.data = file.data() + pos;
        if (!skipSubBlocks(file, pos)) return std::nullopt;
        if (std::uint64_t(records.size() + 1) * canvasBytes > kMaxGifDecodedBytes)
          return std::nullopt;
        records.push_back(f);
        pending = FrameRecord();
        break;
      }
      default:
        return std::nullopt;
    }
  }
  if (records.empty()) return std::nullopt;

  GifImage image;
  image.width = width;
  image.height = height;
  image.frames.reserve(records.size());
  image.delaysMs.reserve(records.size());
  // The canvas the next frame is drawn on: transparent at first, as browsers ignore the
  // background colour.
  std::vector<std::uint8_t> canvas(canvasBytes, 0);
  LzwTables tables;
  // BGRA per index; the transparent index and indices past the table leave the canvas as it is.
  std::array<std::uint8_t, 256 * 4> colours;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const FrameRecord& f = records[k];
    const bool last = k + 1 == records.size();
    colours.fill(0);
    for (int i = 0; i < f.tableEntries; ++i) {
      if (i == f.transparent) continue;
      std::uint8_t* c = colours.data() + std::size_t(i) * 4;
      c[0] = f.table[i * 3 + 2];
      c[1] = f.table[i * 3 + 1];
      c[2] = f.table[i * 3];
      c[3] = 255;
    }
    // Nothing is drawn after the last frame, so it takes the canvas itself: a still picture costs
    // one buffer.
    if (last)
      image.frames.push_back(std::move(canvas));
    else
      image.frames.push_back(canvas);
    std::vector<std::uint8_t>& frame = image.frames.back();
    FrameWriter writer(f, frame.data(), width, height, colours.data());
    if (!decodeFrame(f, writer, tables)) return std::nullopt;
    image.delaysMs.push_back(f.delayMs);

    // After disposal 3 the next frame starts from the canvas this one started on.
    if (last || f.disposal == 3) continue;
    canvas = frame;
    if (f.disposal == 2 && f.left < width && f.top < height) {
      const std::size_t rows = std::size_t(std::min(f.height, height - f.top));
      const std::size_t bytes = std::size_t(std::min(f.width, width - f.left)) * 4;
      const std::size_t stride = std::size_t(width) * 4;
      std::uint8_t* row = canvas.data() + std::size_t(f.top) * stride + std::size_t(f.left) * 4;
      for (std::size_t y = 0; y < rows; ++y, row += stride) std::memset(row, 0, bytes);
    }
  }
  return image;
}

}  // namespace ui
