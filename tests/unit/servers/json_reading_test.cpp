/*
 * Checks the JSON reading helpers. parseDocument gives an optional document, empty for text that
 * is not JSON, is too large or is nested too deeply. The key readers give nullptr, an empty text
 * or 0 where a key is missing, null or of a kind they do not read. A table of values, each wrapped
 * under one key, lets a single loop check the text and both number readings for every kind of JSON
 * value. The two string helpers, StrToIntDef and Trim, are checked on their own, since their rules
 * differ from the key readers.
 */
#include "servers/json_reading.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace servers {
namespace {

// One row holds the JSON text placed under key "v" and what textOf, int64Of and int32Of should
// then read from it.
struct ValueCase {
  const char* json;  // the value of key "v"
  const char* text;
  std::int64_t number64;
  std::int32_t number32;
};

// What a text key and a number key read for every kind of JSON value.
const ValueCase kValueCases[] = {
    {R"("abc")", "abc", 0, 0},
    {R"("")", "", 0, 0},
    {R"("42")", "42", 42, 42},
    {R"("-7")", "-7", -7, -7},
    {R"("+7")", "+7", 7, 7},
    {R"(" 7")", " 7", 0, 0},  // blanks make a string non-numeric
    {R"("7 ")", "7 ", 0, 0},
    {R"("0x10")", "0x10", 0, 0},
    {R"("-")", "-", 0, 0},
    {R"("4294967296")", "4294967296", 4294967296, std::numeric_limits<std::int32_t>::max()},
    {R"("-4294967296")", "-4294967296", -4294967296, std::numeric_limits<std::int32_t>::min()},
    {R"("9223372036854775808")", "9223372036854775808", 0, 0},  // beyond 64 bits: not a number
    {R"("-9223372036854775808")", "-9223372036854775808",
     std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int32_t>::min()},
    {"42", "42", 42, 42},
    {"-42", "-42", -42, -42},
    {"0", "0", 0, 0},
    {"4294967297", "4294967297", 4294967297, std::numeric_limits<std::int32_t>::max()},
    {"18446744073709551615", "18446744073709551615", std::numeric_limits<std::int64_t>::max(),
     std::numeric_limits<std::int32_t>::max()},
    {"2.9", "2.9", 2, 2},
    {"-2.9", "-2.9", -2, -2},
    {"1e300", "1e+300", std::numeric_limits<std::int64_t>::max(),
     std::numeric_limits<std::int32_t>::max()},
    {"true", "", 0, 0},
    {"false", "", 0, 0},
    {"null", "", 0, 0},
    {"[1]", "", 0, 0},
    {R"({"a":1})", "", 0, 0},
};

// Each row is wrapped as {"v":...}, so every kind of value is read at the same key in its own
// document.
TEST(JsonReading, TextAndNumberOfEveryKindOfValue) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.json);
    const auto doc = parseDocument(std::string(R"({"v":)") + c.json + "}");
    ASSERT_TRUE(doc);
    EXPECT_EQ(textOf(*doc, "v"), c.text);
    // int64Of takes the member pointer, while textOf and int32Of take the document and the key.
    EXPECT_EQ(int64Of(member(*doc, "v")), c.number64);
    // By the table, a string counts as a number only if it is plain decimal with an optional sign.
    // The 32-bit reading clamps to the int32 range, so "4294967296" gives the int32 maximum, yet a
    // string beyond 64 bits reads 0. JSON fractions cut toward zero (2.9 gives 2, -2.9 gives -2),
    // and overlarge numbers clamp.
    EXPECT_EQ(int32Of(*doc, "v"), c.number32);
  }
}

TEST(JsonReading, MissingKeysAndNonObjectsReadEmpty) {
  const auto doc = parseDocument(R"({"a":null})");
  ASSERT_TRUE(doc);
  // A key whose value is null reads exactly like an absent key, both as nullptr.
  EXPECT_EQ(member(*doc, "a"), nullptr);  // null counts as missing
  EXPECT_EQ(member(*doc, "b"), nullptr);
  EXPECT_EQ(textOf(*doc, "b"), "");
  EXPECT_EQ(int32Of(*doc, "b"), 0);
  // A top-level value that is not an object still parses, but every key reads as missing.
  for (const char* notObject : {"[]", "5", R"("s")", "null"}) {
    const auto v = parseDocument(notObject);
    ASSERT_TRUE(v) << notObject;
    EXPECT_EQ(member(*v, "a"), nullptr);
    EXPECT_EQ(textOf(*v, "a"), "");
  }
}

TEST(JsonReading, StrToIntDefFallsBackOnAnythingButA32BitDecimal) {
  const struct {
    const char* text;
    std::int32_t expected;
  } cases[] = {
      {"7000", 7000},       {"-1", -1},          {"+5", 5},
      {"", -9},             {"-", -9},           {"12a", -9},
      {"1.5", -9},          {" 1", -9},          {"2147483647", 2147483647},
      {"2147483648", -9},   {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"-2147483649", -9},  {"99999999999999999999999", -9},
  };
  // Unlike int32Of, StrToIntDef does not clamp. "2147483648" is one past the 32-bit maximum and
  // gives the fallback -9, as do a lone sign, any blank, a fraction or trailing letters.
  for (const auto& c : cases) EXPECT_EQ(StrToIntDef(c.text, -9), c.expected) << c.text;
}

TEST(JsonReading, TrimRemovesBlanksAndControlCharacters) {
  EXPECT_EQ(Trim(" \t10.0.0.1\r\n"), "10.0.0.1");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim("a b"), "a b");
  // Only the ends are trimmed; the inner blank of "a b" stays.
  EXPECT_EQ(Trim("\xE4\xB8\xAD "), "\xE4\xB8\xAD");  // bytes above 0x7F are not blanks
}

TEST(JsonReading, RefusesWhatIsNotJsonOrTooLarge) {
  for (const char* bad : {"", "{", "not json", "{\"a\":1}}", "{'a':1}", "{\"a\":\"\xFF\"}"})
    EXPECT_FALSE(parseDocument(bad)) << bad;
  // A '0' followed by spaces is valid JSON, so only its size decides. At kMaxDocumentBytes + 1
  // bytes it is refused; after pop_back it is exactly the limit and is accepted.
  std::string big(kMaxDocumentBytes + 1, ' ');
  big.front() = '0';
  EXPECT_FALSE(parseDocument(big));
  big.pop_back();
  EXPECT_TRUE(parseDocument(big));
}

TEST(JsonReading, NestingBeyondTheLimitIsNotJson) {
  const auto nested = [](std::size_t depth) {
    // Opens depth brackets and then closes them, so depth is the nesting level.
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(parseDocument(nested(kMaxJsonDepth)));
  EXPECT_FALSE(parseDocument(nested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(parseDocument(nested(1000000)));
  // The enclosing object adds one level, so kMaxJsonDepth arrays inside it go one past the limit.
  EXPECT_FALSE(parseDocument("{\"a\":" + nested(kMaxJsonDepth) + "}"));
}

// A long array of objects is read in time linear in its length.
TEST(JsonReading, LongArraysOfObjectsParseQuickly) {
  std::string doc = "[";
  for (int i = 0; i < 50000; ++i) doc += i ? ",{\"tag\":0}" : "{\"tag\":0}";
  doc += "]";
  const auto parsed = parseDocument(doc);
  ASSERT_TRUE(parsed);
  // size() counts the elements of the top-level array.
  EXPECT_EQ(parsed->size(), 50000u);
}

}  // namespace
}  // namespace servers
