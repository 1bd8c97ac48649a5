/*
 * Tests the launcher's settings store: building the settings file name from a folder and a title,
 * loading a SharedState from the file, and saving it back. Each fixture test gets its own
 * temporary file and writes or reads raw bytes, so the on-disk form (ANSI code page bytes, CR LF
 * line ends, key order) is checked exactly. Loading tells a missing file (returns false, changes
 * nothing) apart from a file that lacks the keys (returns true, fills defaults). Saving rewrites
 * only the client section's keys and keeps the rest of the file.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/ini_file.h"
#include "support/temp_file.h"
#include "platform/services.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// Fixture whose temporary file has a non-ASCII name, so every load and save also goes through path
// conversion for such names.
class Settings : public ::testing::Test {
 protected:
  void writeFile(std::string_view bytes) const { m_file.write(bytes); }
  std::string readFile() const { return m_file.read(); }
  // Every value away from its default, so that a test sees which ones a load changed.
  static SharedState changedState() {
    SharedState s;
    s.FullScreenText = "KEEP";
    s.SessionAccount = "keep";
    s.CurServerId = 41;
    s.ResolutionIndex = 2;
    s.FullScreenFlag = false;
    s.VerticalSync = false;
    s.CurGroupIndex = 5;
    return s;
  }

  // Must stay declared before m_path: members are initialised in declaration order, and m_path
  // binds to m_file's path, so swapping them would bind the reference to an object not yet built.
  testing_support::TempFile m_file{"登陆器.ini"};
  const std::string& m_path = m_file.path();
};

// GBK bytes of the section and key names.
const std::string kClient = "[\xBF\xCD\xBB\xA7\xB6\xCB]";
const std::string kAccount = "\xC4\xAC\xC8\xCF\xD5\xCB\xBA\xC5";
const std::string kServer = "\xC4\xAC\xC8\xCF\xB7\xFE\xCE\xF1\xC6\xF7";
const std::string kResolution = "\xB7\xD6\xB1\xE6\xC2\xCA";
const std::string kWindowed = "\xB4\xB0\xBF\xDA\xBB\xAF";
const std::string kVsync = "\xB4\xB9\xD6\xB1\xCD\xAC\xB2\xBD";
const std::string kGroup = "\xC7\xF8\xB7\xFE\xD7\xE9";

// A delimiter is added only when the folder does not already end in one; a trailing backslash
// counts as one on any platform, so "C:\\Temp\\" gains nothing while "C:\\Temp" gains the
// platform's own delimiter.
TEST(SettingsFileName, JoinsTempDirTitleAndExtension) {
  const std::string d(1, platform::pathDelimiter());
  EXPECT_EQ(SettingsFileName("/tmp/", "游戏"), "/tmp/游戏.ini");
  EXPECT_EQ(SettingsFileName("C:\\Temp\\", "x"), "C:\\Temp\\x.ini");
  EXPECT_EQ(SettingsFileName("C:\\Temp", "x"), "C:\\Temp" + d + "x.ini");
}

// With no file at the path the load reports false and every field keeps the value set by
// changedState, so a caller can keep its own defaults.
TEST_F(Settings, MissingFileChangesNothing) {
  SharedState s = changedState();
  EXPECT_FALSE(LoadSettings(m_path, s));
  EXPECT_EQ(s.FullScreenText, "KEEP");
  EXPECT_EQ(s.SessionAccount, "keep");
  EXPECT_EQ(s.CurServerId, 41);
  EXPECT_EQ(s.ResolutionIndex, 2);
  EXPECT_FALSE(s.FullScreenFlag);
  EXPECT_FALSE(s.VerticalSync);
  EXPECT_EQ(s.CurGroupIndex, 5);
}

// The file exists but has no client section and no FullScreen key, so the load succeeds and
// overwrites every field with its default: "NO", empty account, server 0, resolution 8, both flags
// true, group -1.
TEST_F(Settings, KeysMissingFromAnExistingFileReadAsDefaults) {
  writeFile("[UerID]\r\npams=00\r\n");
  SharedState s = changedState();
  EXPECT_TRUE(LoadSettings(m_path, s));
  EXPECT_EQ(s.FullScreenText, "NO");
  EXPECT_EQ(s.SessionAccount, "");
  EXPECT_EQ(s.CurServerId, 0);
  EXPECT_EQ(s.ResolutionIndex, 8);
  EXPECT_TRUE(s.FullScreenFlag);
  EXPECT_TRUE(s.VerticalSync);
  EXPECT_EQ(s.CurGroupIndex, -1);
}

TEST_F(Settings, ReadsStoredValues) {
  // Section, key and value bytes are in the ANSI code page; the expectations below are UTF-8, so
  // this checks the conversion on load.
  writeFile("[Config]\r\nFullScreen=yes\xD5\xC5\r\n" + kClient + "\r\n" + kAccount + "=\xD5\xC5\xC8\xFD\r\n" +
            kServer + "=12\r\n" + kResolution + "=1\r\n" + kWindowed + "=2\r\n" + kVsync + "=0\r\n" +
            kGroup + "=3\r\n");
  SharedState s;
  ASSERT_TRUE(LoadSettings(m_path, s));
  EXPECT_EQ(s.FullScreenText, "YES张");  // upper case for ASCII letters only
  EXPECT_EQ(s.SessionAccount, "张三");
  EXPECT_EQ(s.CurServerId, 12);
  EXPECT_EQ(s.ResolutionIndex, 1);
  EXPECT_TRUE(s.FullScreenFlag);  // any non-zero value is true
  EXPECT_FALSE(s.VerticalSync);
  EXPECT_EQ(s.CurGroupIndex, 3);
}

// FullScreenText is not among the saved keys, so reading the file back yields its default "NO"
// even though "YES" was set; CurGroupIndex starts at 9 in the reader so that -1 can only have come
// from the file.
TEST_F(Settings, SaveWritesTheKeysInOrderInTheAnsiCodePage) {
  SharedState s;
  s.SessionAccount = "张三";
  s.CurServerId = 12;
  s.ResolutionIndex = 1;
  s.FullScreenFlag = false;
  s.VerticalSync = true;
  s.CurGroupIndex = -1;
  s.FullScreenText = "YES";  // never written
  ASSERT_TRUE(SaveSettings(m_path, s));
  EXPECT_EQ(readFile(), kClient + "\r\n" + kAccount + "=\xD5\xC5\xC8\xFD\r\n" + kServer + "=12\r\n" +
                            kResolution + "=1\r\n" + kWindowed + "=0\r\n" + kVsync + "=1\r\n" + kGroup +
                            "=-1\r\n");

  SharedState back;
  back.CurGroupIndex = 9;
  ASSERT_TRUE(LoadSettings(m_path, back));
  EXPECT_EQ(back.SessionAccount, "张三");
  EXPECT_EQ(back.CurServerId, 12);
  EXPECT_FALSE(back.FullScreenFlag);
  EXPECT_EQ(back.CurGroupIndex, -1);
  EXPECT_EQ(back.FullScreenText, "NO");
}

// The group key already present is rewritten where it stands, the missing keys are appended after
// "other" in save order before the next section, and the [Config] and [UerID] sections come
// through byte for byte.
TEST_F(Settings, SaveKeepsTheRestOfTheFile) {
  writeFile("[Config]\r\nFullScreen=YES\r\n" + kClient + "\r\n" + kGroup + "=7\r\nother=x\r\n[UerID]\r\npams=abcd\r\n");
  SharedState s;
  s.SessionAccount = "a";
  ASSERT_TRUE(SaveSettings(m_path, s));
  EXPECT_EQ(readFile(), "[Config]\r\nFullScreen=YES\r\n" + kClient + "\r\n" + kGroup + "=-1\r\nother=x\r\n" +
                            kAccount + "=a\r\n" + kServer + "=0\r\n" + kResolution + "=8\r\n" + kWindowed +
                            "=1\r\n" + kVsync + "=1\r\n[UerID]\r\npams=abcd\r\n");
}

// The injected text must create neither a section nor a key: the account key still exists (the "?"
// default is not returned) but reads back empty.
TEST_F(Settings, AccountNameWithALineBreakCannotInjectKeys) {
  writeFile(kClient + "\r\n" + kAccount + "=old\r\n");
  SharedState s;
  s.SessionAccount = "x\r\n[UerID]\r\npams=00";
  ASSERT_TRUE(SaveSettings(m_path, s));
  IniFile ini;
  ASSERT_EQ(ini.load(m_path), IniFile::LoadResult::Loaded);
  EXPECT_FALSE(ini.hasSection("UerID"));
  EXPECT_EQ(ini.readString("客户端", "默认账号", "?"), "");
}

// A directory stands where the file should be, so the read fails; the save must report false and
// leave the directory in place rather than replace it.
TEST_F(Settings, SaveDoesNotOverwriteAFileItCouldNotRead) {
  // Something under the settings file's name that cannot be read as a file.
  fs::create_directory(fs::path(std::u8string(m_path.begin(), m_path.end())));
  EXPECT_FALSE(SaveSettings(m_path, SharedState{}));
  EXPECT_TRUE(fs::is_directory(fs::path(std::u8string(m_path.begin(), m_path.end()))));
}

}  // namespace
}  // namespace core
