#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Both the Linux build (GBK by default) and Wine under the Chinese locale use code page 936.
TEST(CodePage, ChineseTextRoundTripsThroughTheAnsiCodePage) {
  const std::string ansi = utf8ToAnsi("游戏登陆器");
  EXPECT_EQ(ansi, "\xD3\xCE\xCF\xB7\xB5\xC7\xC2\xBD\xC6\xF7");
  EXPECT_EQ(ansiToUtf8(ansi), "游戏登陆器");
  EXPECT_EQ(ansiToUtf8("abc"), "abc");
  EXPECT_EQ(utf8ToAnsi(""), "");
}

TEST(CodePage, UnmappableTextNeverFails) {
  // An emoji has no GBK form: it becomes question marks (Windows writes one per UTF-16 unit).
  const std::string ansi = utf8ToAnsi("a\xF0\x9F\x98\x80" "b");
  EXPECT_TRUE(ansi == "a?b" || ansi == "a??b") << ansi;
  // A lead byte with nothing after it is not a character: it reads as U+FFFD, as promised.
  EXPECT_EQ(ansiToUtf8("\x81"), "\xEF\xBF\xBD");
  EXPECT_EQ(ansiToUtf8("a\x81"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace platform
