// The settings file has a size limit; the launcher must never lock itself out of its own
// settings and saved accounts by writing, or meeting, a file beyond it.
#include <gtest/gtest.h>

#include <string>

#include "core/ini_file.h"
#include "core/settings.h"
#include "support/temp_file.h"

namespace core {
namespace {

SharedState stateWith(const std::string& account, int server) {
  SharedState s;
  s.FullScreenText = "NO";
  s.SessionAccount = account;
  s.CurServerId = server;
  s.ResolutionIndex = 3;
  s.FullScreenFlag = false;
  s.VerticalSync = false;
  s.CurGroupIndex = 2;
  return s;
}

// A settings file as the launcher writes it, with a saved-account store.
std::string launcherFile(const std::string& account, int server) {
  testing_support::TempFile file("seed.ini");
  EXPECT_TRUE(SaveSettings(file.path(), stateWith(account, server)));
  IniFile ini;
  EXPECT_EQ(ini.load(file.path()), IniFile::LoadResult::Loaded);
  EXPECT_TRUE(ini.writeString("UerID", "pams", "0123ABCD"));
  const base::Bytes bytes = ini.serialize();
  return std::string(bytes.begin(), bytes.end());
}

std::string withLf(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out += c;
  return out;
}

// Lines that mean nothing, LF-ended, `size` bytes in all.
std::string junk(std::size_t size) {
  std::string s;
  const std::string line = "; a comment line that some editor kept\n";
  while (s.size() + line.size() <= size) s += line;
  s.append(size - s.size(), '\n');
  return s;
}

void expectState(const SharedState& s, const std::string& account, int server) {
  EXPECT_EQ(s.SessionAccount, account);
  EXPECT_EQ(s.CurServerId, server);
  EXPECT_EQ(s.ResolutionIndex, 3);
  EXPECT_EQ(s.CurGroupIndex, 2);
}

TEST(SettingsFileSize, AFileJustUnderTheLimitStaysReadableAfterSaving) {
  testing_support::TempFile file("奥林传说.ini");
  const std::string settings = withLf(launcherFile("玩家一", 5));
  // LF line ends: rewritten with CR LF, the same lines would pass the limit.
  file.write(settings + junk(IniFile::kMaxFileSize - settings.size() - 1));

  SharedState loaded;
  ASSERT_TRUE(LoadSettings(file.path(), loaded));
  ASSERT_TRUE(SaveSettings(file.path(), stateWith("玩家二", 6)));
  EXPECT_LE(file.read().size(), IniFile::kMaxFileSize);
  for (int start = 0; start < 2; ++start) {  // every later start reads it
    SharedState again;
    ASSERT_TRUE(LoadSettings(file.path(), again)) << start;
    expectState(again, "玩家二", 6);
    IniFile ini;
    ASSERT_EQ(ini.load(file.path()), IniFile::LoadResult::Loaded);
    EXPECT_EQ(ini.readString("UerID", "pams", ""), "0123ABCD");
  }
}

TEST(SettingsFileSize, AFileOverTheLimitIsStillReadForWhatMatters) {
  const std::string settings = launcherFile("玩家一", 5);
  const std::size_t over = IniFile::kMaxFileSize + 1024 * 1024;
  // A later section of the same name and a later key of the same name are not what readers
  // see; the reduced file must not make them visible.
  IniFile shadow;
  shadow.writeString("客户端", "默认服务器", "99");
  shadow.writeString("客户端", "extra", "1");
  const base::Bytes shadowBytes = shadow.serialize();
  const std::string shadowing(shadowBytes.begin(), shadowBytes.end());
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"junk after", settings + junk(over) + shadowing},
      {"junk before", junk(over) + settings + shadowing},
      {"junk between", "[UerID]\r\n" + junk(over) + "pams=0123ABCD\r\n" + withLf(settings)},
  };
  for (const auto& c : cases) {
    testing_support::TempFile file("奥林传说.ini");
    file.write(c.content);
    SharedState loaded;
    ASSERT_TRUE(LoadSettings(file.path(), loaded)) << c.name;
    expectState(loaded, "玩家一", 5);
    IniFile ini;
    ASSERT_EQ(ini.load(file.path()), IniFile::LoadResult::Loaded) << c.name;
    EXPECT_EQ(ini.readString("UerID", "pams", ""), "0123ABCD") << c.name;
    EXPECT_EQ(ini.readString("客户端", "extra", "none"), "none") << c.name;

    // Saving writes what was read: a file of ordinary size from then on.
    ASSERT_TRUE(SaveSettings(file.path(), stateWith("玩家二", 6))) << c.name;
    EXPECT_LT(file.read().size(), 4096u) << c.name;
    SharedState again;
    ASSERT_TRUE(LoadSettings(file.path(), again)) << c.name;
    expectState(again, "玩家二", 6);
    ASSERT_EQ(ini.load(file.path()), IniFile::LoadResult::Loaded);
    EXPECT_EQ(ini.readString("UerID", "pams", ""), "0123ABCD") << c.name;
  }
}

TEST(SettingsFileSize, NothingTheReaderWouldRefuseIsWritten) {
  testing_support::TempFile file("奥林传说.ini");
  file.write("[Config]\r\nFullScreen=NO\r\n");
  IniFile ini;
  ASSERT_EQ(ini.load(file.path()), IniFile::LoadResult::Loaded);
  ASSERT_TRUE(ini.writeString("Config", "huge", std::string(IniFile::kMaxFileSize, 'x')));
  EXPECT_FALSE(ini.save(file.path()));
  EXPECT_EQ(file.read(), "[Config]\r\nFullScreen=NO\r\n");
}

}  // namespace
}  // namespace core
