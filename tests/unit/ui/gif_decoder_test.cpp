#include "ui/gif_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using base::Bytes;

void putLe16(base::Bytes& out, int v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}

// Packs codes LSB-first the way GIF does, each at the width the caller gives.
struct CodeWriter {
  base::Bytes out;
  std::uint32_t buffer = 0;
  int count = 0;
  void put(int code, int bits) {
    buffer |= std::uint32_t(code) << count;
    for (count += bits; count >= 8; count -= 8, buffer >>= 8) out.push_back(std::uint8_t(buffer));
  }
  base::Bytes finish() {
    if (count > 0) out.push_back(std::uint8_t(buffer));
    return out;
  }
};

// The encoder's side of GIF's LZW. When the table is full it either starts over with a clear
// code or keeps sending codes without adding any (the deferred clear some encoders use).
base::Bytes lzw(const std::vector<std::uint8_t>& indices, int minCodeSize, bool clearWhenFull = false) {
  const int clear = 1 << minCodeSize, end = clear + 1;
  CodeWriter w;
  std::map<std::pair<int, int>, int> table;
  int next = end + 1, bits = minCodeSize + 1, prefix = -1;
  w.put(clear, bits);
  for (std::uint8_t index : indices) {
    if (prefix < 0) {
      prefix = index;
      continue;
    }
    const auto found = table.find({prefix, index});
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    w.put(prefix, bits);
    if (next < 4096) {
      table[{prefix, index}] = next++;
      // The decoder adds each entry one code later, so it widens one code later too.
      if (next > 1 << bits && bits < 12) ++bits;
    } else if (clearWhenFull) {
      w.put(clear, bits);
      table.clear();
      next = end + 1;
      bits = minCodeSize + 1;
    }
    prefix = index;
  }
  if (prefix >= 0) w.put(prefix, bits);
  // The decoder has just added the entry for the last code and may have widened.
  if (next == 1 << bits && bits < 12) ++bits;
  w.put(end, bits);
  return w.finish();
}

// Raw codes of one width, to write data an encoder never would.
base::Bytes codes(std::initializer_list<int> list, int bits) {
  CodeWriter w;
  for (int code : list) w.put(code, bits);
  return w.finish();
}

// Every member has an initialiser so frames can be brace-built from the first few.
struct Frame {
  int width = 1, height = 1;
  std::vector<std::uint8_t> indices = {};  // in file order
  int left = 0, top = 0;
  // Hundredths of a second; -1 (with no transparent index and disposal 0) writes no graphic
  // control extension.
  int delay = -1;
  int disposal = 0;
  int transparent = -1;
  base::Bytes localTable = {};  // RGB triples
  bool interlaced = false;
  int minCodeSize = 2;
  base::Bytes data = {};  // image data written instead of encoding `indices`
};

struct Gif {
  int width = 1, height = 1;
  base::Bytes globalTable;  // RGB triples
  std::vector<Frame> frames;
  bool extensions = false;  // comment, looping and plain text blocks before the first frame
  bool trailer = true;
  const char* version = "GIF89a";
};

// Where the writer put things, to cut a file at each of them.
struct Layout {
  std::size_t extensions = 0;
  std::vector<std::size_t> descriptors;  // the 0x2C of each frame
  std::vector<std::size_t> data;         // the minimum code size byte of each frame
  std::vector<std::size_t> ends;         // just past each frame's block terminator
};

void subBlocks(base::Bytes& out, const base::Bytes& data, std::size_t blockSize = 255) {
  for (std::size_t i = 0; i < data.size(); i += blockSize) {
    const std::size_t n = std::min(blockSize, data.size() - i);
    out.push_back(std::uint8_t(n));
    out.insert(out.end(), data.begin() + std::ptrdiff_t(i), data.begin() + std::ptrdiff_t(i + n));
  }
  out.push_back(0);
}

// Pads a colour table to the power of two the file needs and returns its size field.
int colourTable(base::Bytes& out, const base::Bytes& table) {
  int field = 0;
  while (std::size_t(2 << field) * 3 < table.size()) ++field;
  out.insert(out.end(), table.begin(), table.end());
  out.resize(out.size() + std::size_t(2 << field) * 3 - table.size(), 0);
  return field;
}

base::Bytes write(const Gif& g, Layout* layout = nullptr) {
  Layout l;
  base::Bytes out(g.version, g.version + 6);
  putLe16(out, g.width);
  putLe16(out, g.height);
  const std::size_t packed = out.size();
  out.insert(out.end(), {0, 0, 0});
  if (!g.globalTable.empty()) out[packed] = std::uint8_t(0x80 | colourTable(out, g.globalTable));
  l.extensions = out.size();
  if (g.extensions) {
    out.insert(out.end(), {0x21, 0xFE});
    subBlocks(out, base::Bytes(300, 'c'));
    out.insert(out.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'});
    out.insert(out.end(), {3, 1, 0, 0, 0});
    out.insert(out.end(), {0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0, 2, 'h', 'i', 0});
  }
  for (const Frame& f : g.frames) {
    if (f.delay >= 0 || f.transparent >= 0 || f.disposal != 0) {
      out.insert(out.end(), {0x21, 0xF9, 4});
      out.push_back(std::uint8_t(f.disposal << 2 | (f.transparent >= 0 ? 1 : 0)));
      putLe16(out, std::max(f.delay, 0));
      out.insert(out.end(), {std::uint8_t(std::max(f.transparent, 0)), 0});
    }
    l.descriptors.push_back(out.size());
    out.push_back(0x2C);
    for (int v : {f.left, f.top, f.width, f.height}) putLe16(out, v);
    const std::size_t flags = out.size();
    out.push_back(f.interlaced ? 0x40 : 0);
    if (!f.localTable.empty()) out[flags] |= std::uint8_t(0x80 | colourTable(out, f.localTable));
    l.data.push_back(out.size());
    out.push_back(std::uint8_t(f.minCodeSize));
    subBlocks(out, f.data.empty() ? lzw(f.indices, f.minCodeSize) : f.data);
    l.ends.push_back(out.size());
  }
  if (g.trailer) out.push_back(0x3B);
  if (layout) *layout = l;
  return out;
}

// Red, green, blue, white.
const base::Bytes kRgbw = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};

// One letter per pixel for the colours of kRgbw, '.' for transparent, the bytes for anything
// else; rows end with '|'.
std::string pixels(const std::vector<std::uint8_t>& bgra, int width) {
  static const std::map<std::string, std::string> kLetters = {{"0,0,255,255", "R"},
                                                              {"0,255,0,255", "G"},
                                                              {"255,0,0,255", "B"},
                                                              {"255,255,255,255", "W"},
                                                              {"0,0,0,0", "."}};
  std::string out;
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const std::string bytes = std::to_string(bgra[i]) + "," + std::to_string(bgra[i + 1]) + "," +
                              std::to_string(bgra[i + 2]) + "," + std::to_string(bgra[i + 3]);
    const auto letter = kLetters.find(bytes);
    out += letter != kLetters.end() ? letter->second : "(" + bytes + ")";
    if ((i / 4 + 1) % std::size_t(width) == 0) out += '|';
  }
  return out;
}

std::vector<std::string> allFrames(const ui::GifImage& image) {
  std::vector<std::string> out;
  for (const auto& frame : image.frames) out.push_back(pixels(frame, image.width));
  return out;
}

struct DrawCase {
  const char* name;
  Gif gif;
  std::vector<std::string> frames;
  std::vector<int> delaysMs;
};

TEST(GifDecoder, DrawsEachFrameAsABrowserShowsIt) {
  const Frame rgbwrg{3, 2, {0, 1, 2, 3, 0, 1}};
  Gif extensions{3, 2, kRgbw, {rgbwrg}};
  extensions.extensions = true;
  Gif gif87{3, 2, kRgbw, {rgbwrg}};
  gif87.version = "GIF87a";
  Gif noTrailer{3, 2, kRgbw, {rgbwrg}};
  noTrailer.trailer = false;
  Frame transparent{2, 1, {0, 1}};
  transparent.transparent = 1;
  Frame local{2, 1, {0, 1}};
  local.localTable = {255, 255, 255, 0, 0, 255};
  Frame clipped{2, 2, {0, 1, 2, 3}};
  clipped.left = clipped.top = 1;
  Frame outside{1, 1, {3}};
  outside.left = 5;
  outside.disposal = 2;  // nothing on the canvas to clear
  Frame shortData{2, 2};
  shortData.data = lzw({0, 1, 2}, 2);
  Frame shortDataNoEnd{2, 2};
  shortDataNoEnd.data = codes({4, 2}, 3);

  const DrawCase cases[] = {
      {"one opaque frame", {3, 2, kRgbw, {rgbwrg}}, {"RGB|WRG|"}, {0}},
      {"exact colour bytes", {1, 1, {10, 20, 30}, {Frame{1, 1, {0}}}}, {"(30,20,10,255)|"}, {0}},
      {"GIF87a", gif87, {"RGB|WRG|"}, {0}},
      {"extensions skipped", extensions, {"RGB|WRG|"}, {0}},
      {"no trailer after a whole frame", noTrailer, {"RGB|WRG|"}, {0}},
      {"transparent index", {2, 1, kRgbw, {transparent}}, {"R.|"}, {0}},
      {"index past the colour table", {2, 1, {255, 0, 0}, {Frame{2, 1, {0, 3}}}}, {"R.|"}, {0}},
      {"local table instead of the global one", {2, 1, kRgbw, {local}}, {"WB|"}, {0}},
      {"local table without a global one", {2, 1, {}, {local}}, {"WB|"}, {0}},
      {"frame clipped at the right and bottom", {2, 2, kRgbw, {clipped}}, {"..|.R|"}, {0}},
      {"frame outside the canvas", {2, 1, kRgbw, {Frame{2, 1, {0, 1}}, outside}}, {"RG|", "RG|"},
       {0, 0}},
      {"data ending early", {2, 2, kRgbw, {shortData}}, {"RG|B.|"}, {0}},
      {"data ending early without an end code", {2, 2, kRgbw, {shortDataNoEnd}}, {"B.|..|"}, {0}},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = ui::decodeGif(write(c.gif));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.gif.width);
    EXPECT_EQ(image->height, c.gif.height);
    EXPECT_EQ(allFrames(*image), c.frames);
    EXPECT_EQ(image->delaysMs, c.delaysMs);
  }
}

TEST(GifDecoder, DisposalDecidesTheCanvasOfTheNextFrame) {
  // Red, green, blue; then white and a transparent pixel over the last two (the rest of that
  // frame off the canvas), disposed of as the case says; then white on the last pixel alone.
  const struct {
    int disposal;
    const char* third;
  } cases[] = {
      {0, "RWW|"},
      {1, "RWW|"},
      {2, "R.W|"},  // the second frame's rectangle only, back to transparent
      {3, "RGW|"},  // the canvas as the first frame left it
      {5, "RWW|"},  // unknown: kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disposal);
    Frame first{3, 1, {0, 1, 2}};
    first.delay = 10;
    first.disposal = 1;
    Frame second{3, 2, {3, 0, 1, 1, 1, 1}};  // reaches past the canvas both ways
    second.left = 1;
    second.delay = 25;
    second.transparent = 0;
    second.disposal = c.disposal;
    Frame third{1, 1, {3}};
    third.left = 2;
    const auto image = ui::decodeGif(write({3, 1, kRgbw, {first, second, third}}));
    ASSERT_TRUE(image);
    EXPECT_EQ(allFrames(*image), (std::vector<std::string>{"RGB|", "RWB|", c.third}));
    EXPECT_EQ(image->delaysMs, (std::vector<int>{100, 250, 0}));
  }
}

TEST(GifDecoder, DisposalOfTheFirstFrameGoesBackToTransparent) {
  for (int disposal : {2, 3}) {
    SCOPED_TRACE(disposal);
    Frame first{2, 1, {0, 1}};
    first.disposal = disposal;
    Frame second{1, 1, {2}};
    second.left = 1;
    const auto image = ui::decodeGif(write({2, 1, kRgbw, {first, second}}));
    ASSERT_TRUE(image);
    EXPECT_EQ(allFrames(*image), (std::vector<std::string>{"RG|", ".B|"}));
  }
}

// Grey level y on row y, so every row shows where it landed.
base::Bytes greys(int count) {
  base::Bytes table;
  for (int i = 0; i < count; ++i) table.insert(table.end(), 3, std::uint8_t(i));
  return table;
}

TEST(GifDecoder, InterlacedRowsArriveInFourPasses) {
  // Heights up to 17 give every mix of empty and partly filled passes.
  for (int height = 1; height <= 17; ++height) {
    SCOPED_TRACE(height);
    Frame f{2, height};
    f.interlaced = true;
    f.minCodeSize = 5;
    const int passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};  // first row, step
    for (const auto& pass : passes)
      for (int y = pass[0]; y < height; y += pass[1])
        f.indices.insert(f.indices.end(), 2, std::uint8_t(y));
    const auto image = ui::decodeGif(write({2, height, greys(height), {f}}));
    ASSERT_TRUE(image);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < 2; ++x)
        EXPECT_EQ(image->frames[0][std::size_t(y * 2 + x) * 4], y) << "row " << y;
  }
}

// Encodes one frame of grey levels and checks it decodes to exactly those.
void expectRoundTrip(int width, int height, const std::vector<std::uint8_t>& indices,
                     int minCodeSize, bool clearWhenFull) {
  Frame f{width, height, indices};
  f.minCodeSize = minCodeSize;
  f.data = lzw(indices, minCodeSize, clearWhenFull);
  const auto image = ui::decodeGif(write({width, height, greys(1 << minCodeSize), {f}}));
  ASSERT_TRUE(image);
  std::vector<std::uint8_t> expected;
  for (std::uint8_t i : indices) expected.insert(expected.end(), {i, i, i, 255});
  EXPECT_TRUE(image->frames[0] == expected);
}

TEST(GifDecoder, LongStreamsFillTheCodeTable) {
  // Runs (which make the encoder send a code as soon as it defines it) between noise (which fills
  // the table): several thousand codes, so the table fills whatever the code size.
  const int side = 192;
  std::vector<std::uint8_t> noise;
  std::uint32_t x = 0x2468ACE1;
  while (noise.size() < std::size_t(side * side)) {
    x = x * 1664525u + 1013904223u;
    noise.insert(noise.end(), (x >> 26) == 0 ? (x >> 20 & 31) + 1 : 1, std::uint8_t(x >> 24));
  }
  noise.resize(std::size_t(side * side));
  for (int minCodeSize : {2, 5, 8}) {
    for (bool clearWhenFull : {false, true}) {
      SCOPED_TRACE(testing::Message() << "code size " << minCodeSize << " clear " << clearWhenFull);
      std::vector<std::uint8_t> indices;
      for (std::uint8_t i : noise) indices.push_back(std::uint8_t(i & ((1 << minCodeSize) - 1)));
      expectRoundTrip(side, side, indices, minCodeSize, clearWhenFull);
    }
  }

  // Pairs that never repeat: every code is a single index and defines the pair it starts, so
  // code 4095, the table's last, is the pair at 3837. Ending on that pair makes the encoder send
  // it long after the table filled.
  std::vector<std::uint8_t> pairs;
  for (int a = 0; a < 16; ++a)
    for (int b = 16; b < 256; ++b) pairs.insert(pairs.end(), {std::uint8_t(a), std::uint8_t(b)});
  pairs.insert(pairs.end(), {pairs[3837], pairs[3838]});
  SCOPED_TRACE("last entry");
  expectRoundTrip(int(pairs.size() / 2), 2, pairs, 8, false);
}

base::Bytes cut(const base::Bytes& file, std::size_t size) {
  return base::Bytes(file.begin(), file.begin() + std::ptrdiff_t(size));
}

TEST(GifDecoder, RefusesBrokenAndOversizedFiles) {
  Frame withLocal{2, 2, {0, 1, 2, 3}};
  withLocal.localTable = kRgbw;
  Layout layout;
  Gif goodGif{2, 2, kRgbw, {withLocal}};
  goodGif.extensions = true;
  const base::Bytes good = write(goodGif, &layout);
  ASSERT_TRUE(ui::decodeGif(good));
  const std::size_t descriptor = layout.descriptors[0], data = layout.data[0];

  auto withFrame = [](const Frame& f) { return write({3, 3, kRgbw, {f}}); };
  auto withData = [&](const base::Bytes& d) {
    Frame f{3, 3};
    f.data = d;
    return withFrame(f);
  };
  auto withCodeSize = [&](int size) {
    Frame f{3, 3};
    f.minCodeSize = size;
    f.data = {0x01};
    return withFrame(f);
  };
  // Frames of a canvas a quarter of the cap: four fit, a fifth does not.
  const Gif quarter{2048, 2048, kRgbw, std::vector<Frame>(4, Frame{1, 1, {0}})};
  ASSERT_TRUE(ui::decodeGif(write(quarter)));
  Gif overCap = quarter;
  overCap.frames.push_back(Frame{1, 1, {0}});
  base::Bytes unknownBlock = good;
  unknownBlock.back() = 0x2A;

  const struct {
    const char* name;
    base::Bytes file;
  } cases[] = {
      {"empty", {}},
      {"not a gif", base::Bytes{'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}},
      {"header cut", cut(good, 10)},
      {"global table cut", cut(good, 20)},
      {"extension label missing", cut(good, layout.extensions + 1)},
      {"extension cut in a sub-block", cut(good, layout.extensions + 10)},
      {"descriptor cut", cut(good, descriptor + 5)},
      {"local table cut", cut(good, descriptor + 12)},
      {"code size missing", cut(good, data)},
      {"data cut in a sub-block", cut(good, data + 3)},
      {"data without its terminator", cut(good, good.size() - 2)},
      {"unknown block", unknownBlock},
      {"zero width", write({0, 1, kRgbw, {Frame{}}})},
      {"zero height", write({1, 0, kRgbw, {Frame{}}})},
      {"side over the cap", write({ui::kMaxGifSide + 1, 1, kRgbw, {Frame{}}})},
      {"one frame over the byte cap", write({4096, 4097, kRgbw, {Frame{}}})},
      {"frames over the byte cap", write(overCap)},
      {"code size 0", withCodeSize(0)},
      {"code size 1", withCodeSize(1)},
      {"code size 9", withCodeSize(9)},
      {"code size 12", withCodeSize(12)},
      // Clear is 4 and end 5 at code size 2, so after a clear and 0 the next free code is 6.
      {"code past the next free one", withData(codes({4, 0, 7}, 3))},
      {"first code after a clear not yet defined", withData(codes({4, 6}, 3))},
      {"no colour table", write({3, 3, {}, {Frame{1, 1, {0}}}})},
      {"no frames", write({3, 3, kRgbw, {}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ui::decodeGif(c.file));
  }
}

TEST(GifDecoder, EveryTruncationIsRefusedOrGivesWholeFrames) {
  Frame first{3, 2, {0, 1, 2, 3, 0, 1}};
  first.delay = 7;
  first.transparent = 3;
  first.disposal = 2;
  Frame second{2, 3, {3, 2, 1, 0, 2, 2}};  // rows 0, 2 (cut off), 1
  second.localTable = kRgbw;
  second.interlaced = true;
  second.left = 1;
  Gif gif{3, 2, kRgbw, {first, second}};
  gif.extensions = true;
  Layout layout;
  const base::Bytes good = write(gif, &layout);
  for (std::size_t size = 0; size < good.size(); ++size) {
    SCOPED_TRACE(size);
    // A copy of exactly `size` bytes, so a sanitizer sees any read past it.
    const auto image = ui::decodeGif(cut(good, size));
    if (size < layout.ends[0]) {
      EXPECT_FALSE(image);
      continue;
    }
    // Cut between blocks after a whole frame: what browsers show.
    EXPECT_TRUE(image || (size != layout.ends[0] && size != layout.ends[1]));
    if (!image) continue;
    EXPECT_EQ(image->frames.size(), size < layout.ends[1] ? 1u : 2u);
    EXPECT_EQ(image->delaysMs.size(), image->frames.size());
    for (const auto& frame : image->frames) EXPECT_EQ(frame.size(), 3u * 2 * 4);
  }
  const auto whole = ui::decodeGif(good);
  ASSERT_TRUE(whole);
  EXPECT_EQ(allFrames(*whole), (std::vector<std::string>{"RGB|.RG|", ".WB|.BB|"}));
}

TEST(GifDecoder, RecognisesBothVersions) {
  EXPECT_TRUE(ui::looksLikeGif(base::asBytes("GIF87a")));
  EXPECT_TRUE(ui::looksLikeGif(base::asBytes("GIF89a...")));
  EXPECT_FALSE(ui::looksLikeGif(base::asBytes("GIF89")));
  EXPECT_FALSE(ui::looksLikeGif(base::asBytes("GIF90a")));
}

}  // namespace
