/*
 * Tests the environment file format: a marker, then the text packed into little-endian 32-bit
 * words plus a final length word, enciphered with XXTEA. The format is checked against independent
 * vectors, against every length from 1 to 41, and against damaged or forged bodies. It also checks
 * that WriteEnciphered replaces the target without leaving a temporary file, and that
 * EscapeControlsInStrings escapes control characters only inside JSON strings.
 */
#include "core/env_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/crypto.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// Reads two hex digits per byte, and a trailing odd digit is ignored.
base::Bytes fromHex(std::string_view hex) {
  base::Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

base::Bytes withMarker(const base::Bytes& body) {
  base::Bytes out(kEnvironmentMarker.size() + body.size());
  std::copy(kEnvironmentMarker.begin(), kEnvironmentMarker.end(), out.begin());
  std::copy(body.begin(), body.end(), out.begin() + std::ptrdiff_t(kEnvironmentMarker.size()));
  return out;
}

// Enciphers hand-made words with the environment key, to forge bodies a writer never makes.
base::Bytes forge(std::vector<std::uint32_t> words) {
  // There are four key words: two packed little-endian from four characters each, one from two
  // characters, and a zero.
  const std::array<std::uint32_t, 4> key = {base::loadLe32(reinterpret_cast<const std::uint8_t*>("Qm7T")),
                                            base::loadLe32(reinterpret_cast<const std::uint8_t*>("z2Wb")),
                                            std::uint32_t('9') | std::uint32_t('K') << 8, 0};
  // The words are enciphered in place and then stored little-endian behind the marker, as in a
  // written body.
  xxteaEncrypt(words, key);
  base::Bytes body(4 * words.size());
  for (std::size_t i = 0; i < words.size(); ++i) base::storeLe32(body.data() + 4 * i, words[i]);
  return withMarker(body);
}

// Ciphertexts produced by an independent XXTEA implementation with the same key and packing.
TEST(EnvFile, MatchesIndependentXxteaVectors) {
  struct Case {
    std::string text;
    const char* cipherHex;
  } cases[] = {
      {"hello", "0ADFFACA0904B097AA33A5CC"},  // 5 bytes: two data words and the length word
      {"12345678", "037317E903B4E1972E558109"},
      {"游戏", "DE8947F7034CED66D9CE1110"},
      {R"({"appid":1001,"token":"abc"})",
       "49C4F244A6D708E846761BEAD7782832BF14CF16D5D7A10EAC996EEB438895DD"},
  };
  for (const auto& c : cases) {
    const base::Bytes file = EncipherEnvironment(c.text);
    EXPECT_EQ(file, withMarker(fromHex(c.cipherHex))) << c.text;
    EXPECT_EQ(DecipherEnvironment(file), c.text) << c.text;
  }
  // 77 words: the round count bottoms out at 6.
  base::Bytes long301(301);
  for (std::size_t i = 0; i < long301.size(); ++i) long301[i] = std::uint8_t(i * 37 + 11);
  const base::Bytes file = EncipherEnvironment(base::toString(long301));
  // A 301-byte text needs 76 data words plus the length word, so the body is 308 bytes after the
  // 8-byte marker. It is checked through its MD5.
  ASSERT_EQ(file.size(), 8u + 308u);
  EXPECT_EQ(base::hexUpper(base::md5(base::ByteView(file).subspan(8))), "D625372570EDB1A703B95C350B92069C");
}

TEST(EnvFile, EmptyTextIsTheMarkerAlone) {
  EXPECT_EQ(base::toString(EncipherEnvironment("")), "xqLy1AgN");
  // No text means no words at all, and the marker alone deciphers to an empty text rather than to
  // a failure.
  EXPECT_EQ(DecipherEnvironment(base::asBytes("xqLy1AgN")), "");
}

TEST(EnvFile, EveryLengthRoundTripsWithOneLengthWord) {
  std::string text;
  for (std::size_t len = 1; len <= 41; ++len) {
    text += char('a' + len % 26);
    const base::Bytes file = EncipherEnvironment(text);
    // The size is the 8-byte marker plus 4 bytes for each started group of four characters, plus
    // one word for the length. Five characters give 8 + 4 * (2 + 1) = 20.
    EXPECT_EQ(file.size(), 8 + 4 * ((len + 3) / 4 + 1)) << len;
    EXPECT_EQ(DecipherEnvironment(file), text) << len;
  }
}

TEST(EnvFile, DamagedFilesAreRejected) {
  const base::Bytes good = EncipherEnvironment(R"({"appid":1001,"token":"abc"})");
  base::Bytes flipped = good;
  // Byte 20 lies inside the enciphered body, past the 8-byte marker.
  flipped[20] ^= 0x01;
  base::Bytes extraWord = good;
  extraWord.insert(extraWord.end(), {1, 2, 3, 4});
  base::Bytes wrongMarker = good;
  wrongMarker[0] = 'X';

  struct Case {
    const char* what;
    base::Bytes file;
  } cases[] = {
      {"nothing", {}},
      {"partial marker", base::Bytes(good.begin(), good.begin() + 5)},
      {"wrong marker", wrongMarker},
      {"ragged body", base::Bytes(good.begin(), good.end() - 1)},
      {"a single word", base::Bytes(good.begin(), good.begin() + 12)},
      {"last word cut off", base::Bytes(good.begin(), good.end() - 4)},
      {"extra word", extraWord},
      {"flipped bit", flipped},
      {"length beyond the data", forge({0x41414141, 0x41414141, 1000})},
      {"length short of the data", forge({0x41414141, 0x41414141, 4})},
      {"zero length", forge({0, 0})},
      {"non-zero padding", forge({0x41414141, 1})},
  };
  // Deciphering demands a whole number of words, at least two of them, and a non-zero length that
  // ends inside the last data word, with zero bytes after the text. A length of 4 over two data
  // words leaves one word unused, and a length of 1 leaves three non-zero bytes.
  for (const auto& c : cases) EXPECT_EQ(DecipherEnvironment(c.file), std::nullopt) << c.what;
  EXPECT_EQ(DecipherEnvironment(forge({0x00434241, 3})), "ABC");  // the forging itself is sound
}

class EnvFileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random six-byte name keeps separate runs apart, and the subdirectory gives a non-ASCII
    // path.
    std::array<std::uint8_t, 6> id{};
    base::randomNonce(id);
    m_dir = fs::temp_directory_path() / ("env_file_test_" + base::hexLower(id));
    fs::create_directories(m_dir / u8"客户端");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  // WriteEnciphered takes the path as UTF-8 in a std::string, so the u8string is copied byte for
  // byte.
  static std::string utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return {s.begin(), s.end()};
  }
  static base::Bytes readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return base::Bytes(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<fs::path> entries(const fs::path& dir) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
  }

  fs::path m_dir;
};

TEST_F(EnvFileWrite, ReplacesLongerContentUnderAChinesePathAndLeavesNoTemporaryFile) {
  const fs::path target = m_dir / u8"客户端" / u8"env.json";
  { std::ofstream(target, std::ios::binary) << std::string(500, 'x'); }
  const std::string json = R"({"title":"一区","port":7000})";
  ASSERT_TRUE(WriteEnciphered(utf8(target), json));
  EXPECT_EQ(readAll(target), EncipherEnvironment(json));
  // Only the target remains in the directory, so no temporary file was left behind.
  EXPECT_EQ(entries(target.parent_path()), std::vector<fs::path>{u8"env.json"});

  ASSERT_TRUE(WriteEnciphered(utf8(target), ""));
  EXPECT_EQ(base::toString(readAll(target)), "xqLy1AgN");
}

TEST_F(EnvFileWrite, FailureIsReportedAndLeavesNothingBehind) {
  EXPECT_FALSE(WriteEnciphered(utf8(m_dir / "missing" / "env.json"), "{}"));
  // A directory in the target's place cannot be replaced by a file.
  const fs::path blocked = m_dir / "env.json";
  fs::create_directory(blocked);
  EXPECT_FALSE(WriteEnciphered(utf8(blocked), "{}"));
  EXPECT_TRUE(fs::is_directory(blocked));
  EXPECT_EQ(entries(m_dir).size(), 2u);  // the Chinese directory and the blocked name only
}

// The environment holds raw control characters inside its texts; readers escape exactly those.
TEST(EnvFile, ControlsAreEscapedInsideStringsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"{\"a\":\"x\r\ny\"}", "{\"a\":\"x\\u000d\\u000ay\"}"},
      {"{\"a\":\"q\\\"\t\"}", "{\"a\":\"q\\\"\\u0009\"}"},  // after an escaped quote
      // a string ending in an escaped backslash; the line break between members stays
      {"{\"a\":\"\\\\\",\n\"b\":1}", "{\"a\":\"\\\\\",\n\"b\":1}"},
      {"{\"\x1b\":\"\x01\"}", "{\"\\u001b\":\"\\u0001\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlsInStrings(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace core
