// Command lines for Windows programs, by the rules those programs split them with. The same
// table runs against the real splitter under Wine (tests/win32/command_line_test.cpp).

#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct QuoteCase {
  const char* argument;
  const char* quoted;
};

const QuoteCase kQuoteCases[] = {
    {"plain", "plain"},
    {"", "\"\""},
    {"two words", "\"two words\""},
    {"tab\there", "\"tab\there\""},
    {"line\nbreak", "\"line\nbreak\""},
    {"a\"b", "\"a\\\"b\""},
    {"\"", "\"\\\"\""},
    // Backslashes are literal unless a quote follows them.
    {"C:\\dir\\", "C:\\dir\\"},
    {"\\", "\\"},
    {"a\\\\b", "a\\\\b"},
    {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
    {"a b\\\\", "\"a b\\\\\\\\\""},
    {"a\\\"b", "\"a\\\\\\\"b\""},
    {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
    {"\\\"", "\"\\\\\\\"\""},
    {"%PATH% & echo", "\"%PATH% & echo\""},
};

TEST(WindowsCommandLine, EachArgumentIsQuotedToReadBackAsItself) {
  for (const auto& c : kQuoteCases) {
    EXPECT_EQ(quoteWindowsArgument(c.argument), c.quoted) << "argument: " << c.argument;
  }
}

TEST(WindowsCommandLine, ProgramNameIsQuotedOnlyForBlanksAndCannotHoldQuotes) {
  EXPECT_EQ(buildWindowsCommandLine("C:\\Games\\client.exe", {"-loader", "-res_task", "8"}),
            "C:\\Games\\client.exe -loader -res_task 8");
  EXPECT_EQ(buildWindowsCommandLine("D:\\My Games\\client.exe", {"a b", ""}),
            "\"D:\\My Games\\client.exe\" \"a b\" \"\"");
  // The program name keeps a trailing backslash as it is: its rule has no escapes.
  EXPECT_EQ(buildWindowsCommandLine("D:\\odd dir\\", {}), "\"D:\\odd dir\\\"");
  EXPECT_FALSE(buildWindowsCommandLine("a\"b.exe", {}));
  EXPECT_FALSE(buildWindowsCommandLine("", {"x"}));
}

}  // namespace
}  // namespace platform
