/*
 * Checks IniFile, which parses a whole file's bytes, answers lookups and rewrites only the lines
 * it changes. Reads follow the Windows profile functions: names are trimmed and case-insensitive,
 * matching quotes are stripped, the first match wins, and integers are read in the
 * GetPrivateProfileInt style. Writes refuse text that would read back differently, end every line
 * with CRLF, and keep the encoding chosen by the byte order mark. The IniFileDisk fixture runs
 * load and save against a real temporary folder.
 */
#include "core/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace core {
namespace {

namespace fs = std::filesystem;

// Both helpers work on bytes, so the tests compare serialized output byte for byte.
IniFile parseText(std::string_view text) { return IniFile::parse(base::asBytes(text)); }
std::string serialized(const IniFile& ini) { return base::toString(ini.serialize()); }

// A fresh directory per test, removed afterwards.
class IniFileDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name plus a random number gives each test its own folder. remove_all clears any
    // leftover folder of the same name before it is created again.
    m_dir = fs::temp_directory_path() /
            (std::string("ini_file_test_") + info->name() + "_" + std::to_string(std::random_device{}()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  std::string path(const std::string& name) const {
    // Paths travel as UTF-8 in a std::string and go back to fs::path through u8string, so
    // non-ASCII names such as '客户.ini' survive both ways.
    const auto u8 = (m_dir / name).u8string();
    return std::string(u8.begin(), u8.end());
  }
  static fs::path fsPath(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
  }
  static void writeFile(const std::string& p, std::string_view bytes) {
    std::ofstream out(fsPath(p), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  static std::string readFile(const std::string& p) {
    std::ifstream in(fsPath(p), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path m_dir;
};

// '<def>' is the default, so it marks a lookup that found no entry. Blanks are trimmed around
// names and values but kept inside them. A matching pair of quotes is stripped and the blanks
// inside it are kept. Only the first section and the first key of a name are used, so keys under a
// later [A] stay unseen.
TEST(IniFile, ReadsLikeTheProfileFunctions) {
  struct Case {
    const char* what;
    std::string file;
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"plain CRLF", "[a]\r\nk=v\r\n", "a", "k", "v"},
      {"LF, no final newline", "[a]\nk=v", "a", "k", "v"},
      {"blanks around everything", "  [ a ]  \n\t k \t= \t v w \t\n", "a", "k", "v w"},
      {"names ignore ASCII case", "[SeCtIoN]\nKeY=x\n", "section", "kEy", "x"},
      {"lookup names are trimmed", "[a]\nk=v\n", " a ", " k ", "v"},
      {"value keeps inner '='", "[a]\nk=x=y\n", "a", "k", "x=y"},
      {"double quotes removed", "[a]\nk=\" v \"\n", "a", "k", " v "},
      {"single quotes removed", "[a]\nk='v'\n", "a", "k", "v"},
      {"unmatched quotes kept", "[a]\nk=\"v'\n", "a", "k", "\"v'"},
      {"lone quote kept", "[a]\nk=\"\n", "a", "k", "\""},
      {"present empty value", "[a]\nk=\n", "a", "k", ""},
      {"line without '='", "[a]\nk\n", "a", "k", "<def>"},
      {"comment", "[a]\n;k=v\n", "a", "k", "<def>"},
      {"key before any section", "k=v\n[a]\n", "a", "k", "<def>"},
      {"missing section", "[a]\nk=v\n", "b", "k", "<def>"},
      {"key of another section", "[a]\n[b]\nk=v\n", "a", "k", "<def>"},
      {"first section of a name wins", "[a]\nk=1\n[A]\nk=2\nj=3\n", "a", "j", "<def>"},
      {"first key of a name wins", "[a]\nk=1\nK=2\n", "a", "k", "1"},
      {"text after ']' ignored", "[a] junk\nk=v\n", "a", "k", "v"},
      {"name runs to the last ']'", "[a]b]\nk=v\n", "a]b", "k", "v"},
      {"'[' without ']' is no section", "[a]\n[b\nk=v\n", "a", "k", "v"},
      {"NUL ends the line", std::string("[a]\nk=ab\0cd\n", 12), "a", "k", "ab"},
      {"Ctrl-Z is a blank", "[a]\nk=v\x1a\n", "a", "k", "v"},
      {"empty key name", "[a]\n=v\n", "a", "", "<def>"},
      {"bare CR inside a line", "[a]\nk=v\rw\n", "a", "k", "v\rw"},
  };
  // The NUL row passes its length of 12 so the std::string keeps the bytes after the NUL, and the
  // parser then cuts the value at the NUL.
  for (const Case& c : cases)
    EXPECT_EQ(parseText(c.file).readString(c.section, c.key, "<def>"), c.expected) << c.what;
}

// A missing or empty value gives the default, but a value that is present and not a number gives
// 0. Digits are read up to the first non-digit, and the value wraps modulo 2^32, so 4294967295
// reads as -1. The last row has 30 characters, so its final '1' lies past the 29 that are read.
TEST(IniFile, IntegersFollowGetPrivateProfileInt) {
  struct Case {
    const char* line;  // the entry line, or nothing for a missing key
    std::int32_t expected;
  } cases[] = {
      {"", 77},              // missing: default
      {"k=", 77},            // empty: default
      {"k=12", 12},
      {"k=-1", -1},
      {"k=+5", 5},
      {"k=12abc", 12},       // leading digits count
      {"k=abc", 0},          // present but not a number: 0, not the default
      {"k=- 3", 0},
      {"k=0x1F", 31},
      {"k=0X1F", 0},         // only the lower-case prefix is known
      {"k=0b101", 5},
      {"k=0o17", 15},
      {"k=4294967295", -1},  // wraps modulo 2^32
      {"k=4294967296", 0},
      {"k=\"42\"", 42},      // quotes go first
      {"k=000000000000000000000000000001", 0},  // only 29 characters are looked at
  };
  for (const Case& c : cases) {
    // Each row becomes the only line of section a, and the empty row leaves key k absent.
    const IniFile ini = parseText(std::string("[a]\n") + c.line + "\n");
    EXPECT_EQ(ini.readInteger("a", "k", 77), c.expected) << c.line;
  }
}

// readBool reads an integer and tests it for non-zero. 'yes' parses as 0 and gives false even with
// a true default, while an empty value falls back to the default.
TEST(IniFile, BooleansAreNonZeroIntegers) {
  const IniFile ini = parseText("[a]\nzero=0\ntwo=2\nword=yes\nempty=\n");
  EXPECT_FALSE(ini.readBool("a", "zero", true));
  EXPECT_TRUE(ini.readBool("a", "two", false));
  EXPECT_FALSE(ini.readBool("a", "word", true));
  EXPECT_TRUE(ini.readBool("a", "empty", true));
  EXPECT_TRUE(ini.readBool("a", "missing", true));
  EXPECT_FALSE(ini.readBool("a", "missing", false));
}

// Damage before a section must never swallow the section or crash the reader.
TEST(IniFile, HostileBytesNeverHideLaterLines) {
  // The fixed seed makes the random prefix the same on every run, so a failure can be reproduced.
  std::mt19937 rng(12345);
  std::string garbage(64 * 1024, '\0');
  for (char& c : garbage) c = char(rng() & 0xFF);
  struct Case {
    const char* what;
    std::string prefix;
  } cases[] = {
      {"random bytes", garbage},
      {"NUL bytes", std::string(5000, '\0')},
      {"megabyte line", std::string(1024 * 1024, 'x')},
      {"megabyte section header", "[" + std::string(1024 * 1024, 'y')},
      {"many empty lines", std::string(200000, '\n')},
      {"many entries", [] {
         std::string s = "[junk]\n";
         for (int i = 0; i < 50000; ++i) s += "k" + std::to_string(i) + "=v\n";
         return s;
       }()},
      {"GBK lead bytes before line breaks", std::string(20000, '\x81') + "\n\x81\n\xFE\r\n"},
      {"broken UTF-8 after a BOM", "\xEF\xBB\xBF\xE6\xB8\n\xC0\n"},
  };
  for (const Case& c : cases) {
    // The newline before [target] ends whatever line the prefix left open, such as the
    // unterminated megabyte header. The rows with 0x81 lead bytes just before line breaks check
    // that a break is never taken as the second byte of a double-byte character.
    const IniFile ini = parseText(c.prefix + "\n[target]\nk=found\n");
    EXPECT_EQ(ini.readString("target", "k", "lost"), "found") << c.what;
  }
}

// writeString updates an existing key in place and keeps the file's spelling of the key. A new key
// goes right after the section's last entry, ahead of the blank line and comment that follow it,
// and a new section is added at the end after a blank line. Every line gets CRLF, including the
// final 'z=3'. Lines that are not changed, including the one with bytes 0xFF 0xFE, come out as
// they went in.
TEST(IniFile, RewriteKeepsUntouchedLinesAndOrder) {
  const std::string original =
      "; settings\n"
      "junk line \xFF\xFE\n"
      "[a]\n"
      "x = 1\n"
      "y=2\n"
      "\n"
      "; about b\n"
      "[b]\n"
      "z=3";
  IniFile ini = parseText(original);
  EXPECT_TRUE(ini.writeString("A", "Y", "20"));    // in place, keeping the file's spelling
  EXPECT_TRUE(ini.writeString("a", "new", "n"));   // after the section's last entry
  EXPECT_TRUE(ini.writeString("c", "w", " v "));   // new section at the end, value trimmed
  EXPECT_TRUE(ini.writeString("a", "x", "1"));     // unchanged value: line untouched
  EXPECT_EQ(serialized(ini),
            "; settings\r\n"
            "junk line \xFF\xFE\r\n"
            "[a]\r\n"
            "x = 1\r\n"
            "y=20\r\n"
            "new=n\r\n"
            "\r\n"
            "; about b\r\n"
            "[b]\r\n"
            "z=3\r\n"
            "\r\n"
            "[c]\r\n"
            "w=v\r\n");
  // Parsing the output again checks that the rewritten lines read back as they were written.
  const IniFile again = parseText(serialized(ini));
  EXPECT_EQ(again.readString("a", "y", ""), "20");
  EXPECT_EQ(again.readString("c", "w", ""), "v");
}

// Each refused write returns false and leaves the serialized file byte for byte as before. The
// first row would otherwise read back as a separate [UerID] section with its own pams key. A
// section name made only of blanks counts as empty.
TEST(IniFile, RefusesWritesThatWouldReadBackAsSomethingElse) {
  struct Case {
    const char* what;
    std::string section, key, value;
  } cases[] = {
      {"line break in value", "a", "k", "v\r\n[UerID]\r\npams=x"},
      {"LF in key", "a", "k\nj", "v"},
      {"NUL in value", "a", "k", std::string("v\0w", 3)},
      {"line break in section", "a\nb", "k", "v"},
      {"'=' in key", "a", "k=j", "v"},
      {"comment key", "a", ";k", "v"},
      {"section-like key", "a", "[k]", "v"},
      {"empty section", " ", "k", "v"},
      {"empty key", "a", "", "v"},
  };
  for (const Case& c : cases) {
    IniFile ini = parseText("[a]\nk=old\n");
    EXPECT_FALSE(ini.writeString(c.section, c.key, c.value)) << c.what;
    EXPECT_EQ(serialized(ini), "[a]\r\nk=old\r\n") << c.what;
  }
}

// Key names match without regard to case, so both k and K in [a] are removed, while k in [b]
// stays. A second erase finds nothing and returns false.
TEST(IniFile, EraseKeyRemovesEveryEntryOfTheName) {
  IniFile ini = parseText("[a]\nk=1\nj=2\nK=3\n[b]\nk=4\n");
  EXPECT_TRUE(ini.eraseKey("a", "k"));
  EXPECT_FALSE(ini.eraseKey("a", "k"));
  EXPECT_FALSE(ini.eraseKey("missing", "k"));
  EXPECT_EQ(serialized(ini), "[a]\r\nj=2\r\n[b]\r\nk=4\r\n");
}

// Without a byte order mark the file is read as ANSI code page text, and names and values passed
// through the API are UTF-8, converted in both directions.
TEST(IniFile, ChineseNamesInTheAnsiCodePage) {
  // 客户端 / 默认账号 = 张三 in GBK.
  const std::string gbk = "[\xBF\xCD\xBB\xA7\xB6\xCB]\r\n\xC4\xAC\xC8\xCF\xD5\xCB\xBA\xC5=\xD5\xC5\xC8\xFD\r\n";
  IniFile ini = parseText(gbk);
  EXPECT_EQ(ini.readString("客户端", "默认账号", ""), "张三");
  EXPECT_EQ(ini.encoding(), IniFile::Encoding::Ansi);
  // A ']' byte inside a double-byte character must not be taken for a section bracket when the
  // value is checked, written or read back.
  EXPECT_TRUE(ini.writeString("客户端", "默认账号", "乚"));  // second GBK byte is ']'
  EXPECT_EQ(serialized(ini),
            "[\xBF\xCD\xBB\xA7\xB6\xCB]\r\n\xC4\xAC\xC8\xCF\xD5\xCB\xBA\xC5=\x81]\r\n");
  EXPECT_EQ(parseText(serialized(ini)).readString("客户端", "默认账号", ""), "乚");
}

// A UTF-8 byte order mark is kept on output. The UTF-16LE file has no final line break and gets
// one, written in two-byte units like every other character. That makes 22 bytes: 2 for the mark
// and 10 units.
TEST(IniFile, ByteOrderMarksChooseAndKeepTheEncoding) {
  IniFile utf8 = parseText("\xEF\xBB\xBF[\xE5\xAE\xA2]\nk=\xE5\xAE\xA2\n");
  EXPECT_EQ(utf8.encoding(), IniFile::Encoding::Utf8Bom);
  EXPECT_EQ(utf8.readString("客", "k", ""), "客");
  utf8.writeString("客", "j", "户");
  EXPECT_EQ(serialized(utf8), "\xEF\xBB\xBF[\xE5\xAE\xA2]\r\nk=\xE5\xAE\xA2\r\nj=\xE6\x88\xB7\r\n");

  // The length is passed because the UTF-16 text holds NUL bytes. The 18 bytes are the 2-byte mark
  // plus 8 two-byte units.
  const std::string utf16 = std::string("\xFF\xFE[\0a\0]\0\r\0\n\0k\0=\0\xA2\x5B", 18);
  IniFile wide = parseText(utf16);
  EXPECT_EQ(wide.encoding(), IniFile::Encoding::Utf16LeBom);
  EXPECT_EQ(wide.readString("a", "k", ""), "客");
  wide.writeString("a", "k", "x");
  EXPECT_EQ(serialized(wide), std::string("\xFF\xFE[\0a\0]\0\r\0\n\0k\0=\0x\0\r\0\n\0", 22));
}

// A folder listing with exactly one entry shows that the save left no temporary file behind.
TEST_F(IniFileDisk, SaveReplacesTheFileAndLeavesNoTemporary) {
  const std::string target = path("客户.ini");
  writeFile(target, "[a]\r\nk=old\r\n");
  IniFile ini;
  ASSERT_EQ(ini.load(target), IniFile::LoadResult::Loaded);
  ini.writeString("a", "k", "new");
  ASSERT_TRUE(ini.save(target));
  EXPECT_EQ(readFile(target), "[a]\r\nk=new\r\n");
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(fsPath(path(""))), fs::directory_iterator()), 1);
}

TEST_F(IniFileDisk, SaveIntoAMissingFolderFails) {
  IniFile ini = parseText("[a]\nk=new\n");
  EXPECT_FALSE(ini.save(path("no such dir/s.ini")));
}

// A Missing load also clears what the object held before, so section a is gone.
TEST_F(IniFileDisk, LoadTellsMissingFromUnreadable) {
  IniFile ini = parseText("[a]\nk=v\n");
  EXPECT_EQ(ini.load(path("missing.ini")), IniFile::LoadResult::Missing);
  EXPECT_FALSE(ini.hasSection("a"));

  fs::create_directory(fsPath(path("dir.ini")));
  EXPECT_EQ(ini.load(path("dir.ini")), IniFile::LoadResult::Unreadable);

  // This file is kMaxFileSize + 8 bytes long. Loading still succeeds and sees the entry at its
  // start.
  const std::string big = path("big.ini");
  // Too large is not unreadable: what a reader can see is still read.
  writeFile(big, "[a]\nk=v\n" + std::string(IniFile::kMaxFileSize, '\n'));
  EXPECT_EQ(ini.load(big), IniFile::LoadResult::Loaded);
  EXPECT_EQ(ini.readString("a", "k", ""), "v");

  // This file is exactly kMaxFileSize bytes: 9 bytes for the entry lines and ';', plus
  // kMaxFileSize - 9 filler characters inside the comment.
  const std::string exact = path("exact.ini");
  writeFile(exact, "[a]\nk=v\n;" + std::string(IniFile::kMaxFileSize - 9, 'x'));
  EXPECT_EQ(ini.load(exact), IniFile::LoadResult::Loaded);
  EXPECT_EQ(ini.readString("a", "k", ""), "v");
}

}  // namespace
}  // namespace core
