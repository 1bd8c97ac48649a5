/*
 * Checks the conversions between UTF-8, UTF-16 and little-endian UTF-16 bytes, including how
 * malformed input is replaced and how lengths are counted.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Text, Utf8RoundTripsThroughUtf16) {
  const std::string samples[] = {"", "abc", "游戏登陆器", "\xF0\x9F\x98\x80 emoji"};
  for (const auto& s : samples) EXPECT_EQ(base::utf16ToUtf8(base::utf8ToUtf16(s)), s);
}

TEST(Text, MalformedInputBecomesReplacementCharacter) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xE6\xB8", u"a\uFFFD\uFFFD"},         // truncated three-byte sequence
      {"\xC0\xAF", u"\uFFFD"},                 // overlong encoding of '/'
      {"\xED\xA0\x80", u"\uFFFD"},             // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(base::utf8ToUtf16(c.in), c.out) << c.in;
  // A lone high surrogate cannot be encoded either, so it becomes the three-byte UTF-8 form of
  // U+FFFD.
  EXPECT_EQ(base::utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, Utf16LeBytesDropOddByte) {
  const base::Bytes b = {'a', 0, 0x38, 0x6E, 'x'};
  // Five bytes give two little-endian code units, 'a' and U+6E38. The trailing 'x' has no partner
  // byte.
  EXPECT_EQ(base::utf16FromLeBytes(b), u"a\u6E38");
  EXPECT_EQ(base::utf16LeBytes(u"a\u6E38"), base::Bytes({'a', 0, 0x38, 0x6E}));
}

TEST(Text, Utf16LengthCountsCodeUnits) {
  EXPECT_EQ(base::utf16Length("ab游"), 3u);
  EXPECT_EQ(base::utf16Length("\xF0\x9F\x98\x80"), 2u);
}

}  // namespace
}  // namespace base
