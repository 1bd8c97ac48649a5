// Our INI reader and writer against the Windows profile functions: settings written by one must
// read back alike through the other, Chinese section and key names included. Needs the Chinese
// ANSI code page (Wine: LC_ALL=zh_CN.UTF-8, which scripts/wine-env.sh sets).

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/ini_file.h"
#include "core/saved_accounts.h"
#include "core/settings.h"
#include "base/text.h"
#include "platform/code_page.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// Converts UTF-8 to the std::wstring that the W profile functions take. On Windows, wchar_t is 16
// bits, so each UTF-16 unit copies across unchanged.
std::wstring wide(std::string_view utf8) {
  const std::u16string w = base::utf8ToUtf16(utf8);
  return {w.begin(), w.end()};
}

// The reverse of wide, so that strings returned by the API compare directly with our UTF-8
// strings.
std::string narrow(std::wstring_view text) {
  return base::utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

// Gives each test its own temporary directory, named after the test and the process id, and wraps
// the W profile functions so that both readers can be run on the same file.
class IniCompat : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cases write GBK bytes and compare Chinese names, so under any other ANSI code page the
    // two readers would disagree for reasons outside the code under test.
    ASSERT_EQ(GetACP(), 936u) << "the ANSI code page must be 936 (GBK): run under Wine with "
                                 "LC_ALL=zh_CN.UTF-8, as scripts/wine-run.sh does";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_dir = fs::temp_directory_path() / (std::string("ini_compat_") + info->name() + "_" +
                                         std::to_string(GetCurrentProcessId()));
    // Clears anything left by an earlier run with the same name, then creates the directory
    // afresh.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    // Calling with every argument null flushes the profile API's cache. This lets the directory be
    // removed and the next test start uncached.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, nullptr);  // drop the API's cache
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(m_dir, ec);
  }
  // A new file name for every use: the profile functions cache the file they read last.
  std::string newPath() {
    // The Chinese file name checks that both readers take a non-ASCII path. The char8_t bytes are
    // copied unchanged into a std::string; for example, the second call gives ".../设置2.ini".
    const auto u8 = (m_dir / ("设置" + std::to_string(++m_count) + ".ini")).u8string();
    return std::string(u8.begin(), u8.end());
  }
  static void writeFile(const std::string& path, std::string_view bytes) {
    // The path is widened so the file opens by its Unicode name. Binary mode keeps CR LF and every
    // other byte exactly as given.
    std::ofstream out(fs::path(wide(path)), std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  static std::string apiString(const std::string& path, std::string_view section,
                               std::string_view key, std::string_view def) {
    // Here n counts the characters copied, without the terminator, so the view holds just the
    // value.
    wchar_t buffer[4096];
    const DWORD n = GetPrivateProfileStringW(wide(section).c_str(), wide(key).c_str(),
                                             wide(def).c_str(), buffer, 4096, wide(path).c_str());
    return narrow(std::wstring_view(buffer, n));
  }
  static std::int32_t apiInt(const std::string& path, std::string_view section,
                             std::string_view key, int def) {
    // The API returns a UINT, and the cast makes it signed like our readInteger. For example, a
    // stored -1 or 4294967295 then compares as -1.
    return std::int32_t(GetPrivateProfileIntW(wide(section).c_str(), wide(key).c_str(), def,
                                              wide(path).c_str()));
  }
  static bool apiWrite(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view value) {
    const bool ok = WritePrivateProfileStringW(wide(section).c_str(), wide(key).c_str(),
                                               wide(value).c_str(), wide(path).c_str()) != 0;
    // Flushes the write to the file, so that our reader, which opens the file itself, sees it.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, wide(path).c_str());  // flush
    return ok;
  }

  fs::path m_dir;
  int m_count = 0;
};

TEST_F(IniCompat, SettingsWeWriteReadBackThroughTheProfileApi) {
  const std::string path = newPath();
  SharedState s;
  s.SessionAccount = "张三";
  s.CurServerId = 1234;
  s.ResolutionIndex = 1;
  s.FullScreenFlag = false;
  s.VerticalSync = true;
  s.CurGroupIndex = -1;
  ASSERT_TRUE(SaveSettings(path, s));
  // Adds the login section to the same file. Its stored text is only checked for agreement below,
  // not spelled out.
  ASSERT_TRUE(SavLoginInfm(path, "李四", "密码", 1, TLinkServerNode{}));

  EXPECT_EQ(apiString(path, "客户端", "默认账号", "?"), "张三");
  EXPECT_EQ(apiInt(path, "客户端", "默认服务器", 77), 1234);
  EXPECT_EQ(apiInt(path, "客户端", "分辨率", 77), 1);
  EXPECT_EQ(apiInt(path, "客户端", "窗口化", 77), 0);
  EXPECT_EQ(apiInt(path, "客户端", "垂直同步", 77), 1);
  EXPECT_EQ(apiInt(path, "客户端", "区服组", 77), -1);
  IniFile ini;
  ASSERT_EQ(ini.load(path), IniFile::LoadResult::Loaded);
  // The same key, read by both readers, must give the same text, whatever SavLoginInfm stored.
  EXPECT_EQ(apiString(path, "UerID", "pams", "?"), ini.readString("UerID", "pams", ""));
}

TEST_F(IniCompat, SettingsTheProfileApiWritesReadBackThroughOurs) {
  const std::string path = newPath();
  ASSERT_TRUE(apiWrite(path, "Config", "FullScreen", "yes"));
  ASSERT_TRUE(apiWrite(path, "客户端", "默认账号", "王五"));
  ASSERT_TRUE(apiWrite(path, "客户端", "默认服务器", "88"));
  ASSERT_TRUE(apiWrite(path, "客户端", "分辨率", "3"));
  ASSERT_TRUE(apiWrite(path, "客户端", "窗口化", "2"));
  ASSERT_TRUE(apiWrite(path, "客户端", "垂直同步", "0"));
  ASSERT_TRUE(apiWrite(path, "客户端", "区服组", "-1"));
  SharedState s;
  ASSERT_TRUE(LoadSettings(path, s));
  // The API stored lowercase "yes", and LoadSettings gives it back upper-cased in FullScreenText.
  EXPECT_EQ(s.FullScreenText, "YES");
  EXPECT_EQ(s.SessionAccount, "王五");
  EXPECT_EQ(s.CurServerId, 88);
  EXPECT_EQ(s.ResolutionIndex, 3);
  EXPECT_TRUE(s.FullScreenFlag);
  EXPECT_FALSE(s.VerticalSync);
  EXPECT_EQ(s.CurGroupIndex, -1);

  // Our rewrite of the API's file stays readable by the API.
  s.SessionAccount = "赵六";
  // The file was laid out by the API, so this checks that our rewrite keeps a section it doesn't
  // manage and stays parsable by the API.
  ASSERT_TRUE(SaveSettings(path, s));
  EXPECT_EQ(apiString(path, "客户端", "默认账号", "?"), "赵六");
  // The value the API wrote itself must still read back unchanged, in its original lowercase.
  EXPECT_EQ(apiString(path, "Config", "FullScreen", "?"), "yes");
}

// The same file read by both sides, over the cases where the format has rules of its own.
TEST_F(IniCompat, LookupsAgreeWithTheProfileApi) {
  // Each case is a whole file plus a lookup. The expected result is whatever the API returns, so
  // the table holds no expected values.
  struct Case {
    std::string file;  // UTF-8, converted to GBK on writing
    const char* section;
    const char* key;
  } cases[] = {
      {"[a]\r\nk=v\r\n", "a", "k"},
      {"[a]\nk=v", "a", "k"},
      {"  [ a ]  \n\t k \t= \t v w \t\n", "a", "k"},
      {"[SeCtIoN]\nKeY=x\n", "section", "kEy"},
      {"[a]\nk=x=y\n", "a", "k"},
      {"[a]\nk=\" v \"\n", "a", "k"},
      {"[a]\nk='v'\n", "a", "k"},
      {"[a]\nk=\"v'\n", "a", "k"},
      {"[a]\nk=\"\n", "a", "k"},
      {"[a]\nk=\n", "a", "k"},
      {"[a]\nk\n", "a", "k"},
      {"k=v\n[a]\n", "a", "k"},
      {"[a]\n[b]\nk=v\n", "a", "k"},
      {"[a]\nk=1\nK=2\n", "a", "k"},
      {"[a] junk\nk=v\n", "a", "k"},
      {"[a]\nk=v\x1a\n", "a", "k"},
      {"[客户端]\r\n默认账号=张三\r\n", "客户端", "默认账号"},
      {"[客户端]\r\n默认账号=乚\r\n", "客户端", "默认账号"},
  };
  for (const Case& c : cases) {
    const std::string path = newPath();
    // The file is stored in the ANSI code page, as the API reads it. The last two cases put
    // Chinese names and values through that conversion.
    writeFile(path, platform::utf8ToAnsi(c.file));
    IniFile ini;
    ASSERT_EQ(ini.load(path), IniFile::LoadResult::Loaded);
    // "<def>" as the default tells a missing key from an empty value, for example "k=" against a
    // bare "k".
    EXPECT_EQ(ini.readString(c.section, c.key, "<def>"), apiString(path, c.section, c.key, "<def>"))
        << c.file;
  }
}

TEST_F(IniCompat, IntegersAgreeWithGetPrivateProfileInt) {
  // Covers signs, trailing junk, hex and other prefixes, values past 32 bits, quotes, padding
  // spaces and long runs of zeros. The expected result again comes from the API.
  const char* values[] = {"", "12", "-1", "+5", "12abc", "abc", "- 3", "0x1F", "0X1F", "0b101",
                          "0o17", "4294967295", "4294967296", "\"42\"", " 7 ",
                          "000000000000000000000000000001"};
  for (const char* v : values) {
    const std::string path = newPath();
    writeFile(path, std::string("[a]\r\nk=") + v + "\r\n");
    IniFile ini;
    ASSERT_EQ(ini.load(path), IniFile::LoadResult::Loaded);
    EXPECT_EQ(ini.readInteger("a", "k", 77), apiInt(path, "a", "k", 77)) << v;
  }
}

}  // namespace
}  // namespace core
