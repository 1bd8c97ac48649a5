// Version comparison, client folders, masks, the machine registry values and the copy that
// never leaves a half-written target.

#include "core/game_directory.h"

#include <gtest/gtest.h>

#include "platform/fakes.h"

namespace core {
namespace {

using platform::FileVersionInfo;
using platform::MemoryFiles;
using platform::MemoryRegistry;
using platform::RegistryRoot;

TEST(CompareVersions, Table) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // CompareVersions returns 1, -1 or 0 for dotted versions with the same number of parts, and -2
  // when the counts differ. An empty text against a four-part one counts as differing, but two
  // empty texts are equal. A part that is not a number equals -1, so '1.x.0.0' and '1.-1.0.0'
  // compare as 0.
  const Case cases[] = {
      {"1.0.0.7", "1.0.0.6", 1},
      {"1.0.0.6", "1.0.0.7", -1},
      {"1.0.0.6", "1.0.0.6", 0},
      {"1.0.7", "1.0.0.6", -2},  // part counts differ: never compared
      {"1.0.0.6", "1.0.7", -2},
      {"", "1.0.0.6", -2},
      {"", "", 0},
      {"1.10.0.0", "1.9.0.0", 1},  // numbers, not texts
      {"1.x.0.0", "1.0.0.0", -1},  // not a number counts as -1
      {"1.x.0.0", "1.-1.0.0", 0},
      {"1..0.0", "1.0.0.0", -1},   // an empty part too
      {"2.0", "1.99999999999", 1},  // beyond 32 bits is not a number
      {"1.0.0.7", "1.0.0.6 ", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// The expected paths are built from the platform delimiter, so the same checks hold on either
// platform. WithTrailingDelimiter leaves a backslash-ended path alone and an empty path empty.
// ParentDirectory keeps the parent's trailing delimiter and gives empty for a root. SamePath
// ignores letter case, slash kind and a trailing delimiter.
TEST(GameDirectory, PathHelpers) {
  const std::string d(1, platform::pathDelimiter());
  EXPECT_EQ(GameDirectoryValueName(1001), "Path1001");
  EXPECT_EQ(DefaultGameDirectory("C:" + d + "Games" + d, 1001),
            "C:" + d + "Games" + d + "TamberClient1001" + d);
  EXPECT_EQ(WithTrailingDelimiter("C:\\Games\\"), "C:\\Games\\");
  EXPECT_EQ(WithTrailingDelimiter("C:" + d + "Games"), "C:" + d + "Games" + d);
  EXPECT_EQ(WithTrailingDelimiter(""), "");
  EXPECT_EQ(ParentDirectory("C:\\Games\\Orrin\\"), "C:\\Games\\");
  EXPECT_EQ(ParentDirectory("C:\\Games\\"), "C:\\");
  EXPECT_EQ(ParentDirectory("C:\\"), "");
  EXPECT_EQ(ParentDirectory("/opt/orrin/"), "/opt/");
  EXPECT_EQ(ParentDirectory("/"), "");
  EXPECT_TRUE(SamePath("C:\\Games\\Orrin\\", "c:/games/orrin"));
  EXPECT_FALSE(SamePath("C:\\Games\\Orrin\\", "C:\\Games\\Orrin2\\"));
}

// With false, IsClientDirectory needs the OrrinTamber/ui folder and the OrrinTamber library as a
// file; with true, it needs OrrinCoCos/dev and the OrrinCoCos library. A folder named like the
// library does not count, and a directory holding both layouts passes both checks.
TEST(GameDirectory, ClientDirectoryNeedsBothFoldersAndTheLibrary) {
  const std::string d(1, platform::pathDelimiter());
  const std::string dir = "C:" + d + "Game" + d;
  struct Case {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    bool classic;
    bool cocos;
  };
  const Case cases[] = {
      {{"OrrinTamber/ui"}, {"OrrinTamber/libcrypto-1_1.dll"}, true, false},
      {{"OrrinCoCos/dev"}, {"OrrinCoCos/libcrypto-1_1.dll"}, false, true},
      {{"OrrinTamber"}, {"OrrinTamber/libcrypto-1_1.dll"}, false, false},
      {{"OrrinTamber/ui"}, {}, false, false},
      {{"OrrinTamber/ui", "OrrinTamber/libcrypto-1_1.dll"}, {}, false, false},  // a folder
      {{"OrrinCoCos/dev", "OrrinTamber/ui"},
       {"OrrinCoCos/libcrypto-1_1.dll", "OrrinTamber/libcrypto-1_1.dll"}, true, true},
  };
  for (const Case& c : cases) {
    MemoryFiles files;
    for (const auto& folder : c.folders) files.createDirectories(dir + folder);
    for (const auto& file : c.files) files.addFile(dir + file, "x");
    // Every case has at least one folder, so folders[0] is always there to label a failure.
    EXPECT_EQ(IsClientDirectory(files, dir, false), c.classic) << c.folders[0];
    EXPECT_EQ(IsClientDirectory(files, dir, true), c.cocos) << c.folders[0];
  }
}

// Version and description come only from the file's version resource, and a file without one, or a
// missing file, gives an empty text. The description rows show the match is not a plain
// case-insensitive comparison: 'Orrin tamber' is rejected while 'Orrin tamber engine' is accepted.
TEST(GameDirectory, VersionTextsComeFromTheResource) {
  MemoryFiles files;
  files.addFile("C:/Game/a.exe", "", FileVersionInfo{"1.0.0.6", "Orrin Tamber", std::nullopt});
  files.addFile("C:/Game/b.exe", "");
  EXPECT_EQ(ReadFileVersion(files, "C:/Game/a.exe"), "1.0.0.6");
  EXPECT_EQ(ReadFileDescription(files, "C:/Game/a.exe"), "Orrin Tamber");
  EXPECT_EQ(ReadFileVersion(files, "C:/Game/b.exe"), "");
  EXPECT_EQ(ReadFileDescription(files, "C:/Game/missing.exe"), "");
  EXPECT_TRUE(IsClassicClientDescription("Orrin Tamber"));
  EXPECT_TRUE(IsClassicClientDescription("Orrin tamber engine"));
  EXPECT_FALSE(IsClassicClientDescription("Orrin tamber"));
  EXPECT_FALSE(IsClassicClientDescription("游戏登陆器"));
}

// Values go to the LocalMachine root under the key exactly as given, not to CurrentUser. A string
// is stored with its surrounding blanks and tabs trimmed.
TEST(MachineRegistry, KindsReadAndWrite) {
  MemoryRegistry registry;
  const std::string key = kGameDirectoryKey;
  EXPECT_TRUE(WriteMachineRegistry(registry, kRegistryString, key, "Path1", "  C:\\Game\\ \t"));
  EXPECT_EQ(ReadMachineRegistry(registry, kRegistryString, key, "Path1"), "C:\\Game\\");
  // The machine hive, under the key as written.
  EXPECT_TRUE(registry.readString(RegistryRoot::LocalMachine, "SOFTWARE\\TamberClient\\ExePath",
                                  "Path1"));
  EXPECT_FALSE(registry.readString(RegistryRoot::CurrentUser, key, "Path1"));

  // Integers are stored as 32-bit values, so -5 becomes 0xFFFFFFFB (2^32 - 5) and reads back as
  // "-5". Text with trailing letters is refused, and so is 4294967296 (2^32).
  EXPECT_TRUE(WriteMachineRegistry(registry, kRegistryInteger, key, "n", "-5"));
  EXPECT_EQ(registry.readInteger(RegistryRoot::LocalMachine, key, "n"), 0xFFFFFFFBu);
  EXPECT_EQ(ReadMachineRegistry(registry, kRegistryInteger, key, "n"), "-5");
  EXPECT_FALSE(WriteMachineRegistry(registry, kRegistryInteger, key, "bad", "12a"));
  EXPECT_FALSE(WriteMachineRegistry(registry, kRegistryInteger, key, "big", "4294967296"));

  // Binary data is the raw bytes of the text, here 'a' and 'b'. A kind other than the three
  // constants, such as 4, is refused.
  EXPECT_TRUE(WriteMachineRegistry(registry, kRegistryBinary, key, "b", "ab"));
  EXPECT_EQ(registry.readBinary(RegistryRoot::LocalMachine, key, "b"),
            (std::vector<std::uint8_t>{'a', 'b'}));
  EXPECT_FALSE(WriteMachineRegistry(registry, 4, key, "x", "1"));

  // Missing values and values of another type read as empty.
  EXPECT_EQ(ReadMachineRegistry(registry, kRegistryString, key, "missing"), "");
  // Reading with a kind other than the stored one gives an empty text, as a missing value does.
  EXPECT_EQ(ReadMachineRegistry(registry, kRegistryString, key, "n"), "");
  EXPECT_EQ(ReadMachineRegistry(registry, kRegistryInteger, key, "Path1"), "");
  EXPECT_EQ(ReadMachineRegistry(registry, kRegistryBinary, key, "b"), "");

  registry.setReadOnly(true);
  EXPECT_FALSE(WriteMachineRegistry(registry, kRegistryString, key, "Path2", "C:\\"));
}

// MatchesFileMask ignores letter case. '*' matches any run, including an empty one and one with
// dots, and '?' matches exactly one character. 'abcabd' against '*abd' would fail if the matcher
// gave up after the first 'ab'.
TEST(ListFiles, MaskPicksFilesNotFolders) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  };
  const Case cases[] = {
      {"Game.exe", "*.exe", true},  {"GAME.EXE", "*.exe", true},  {"game.exe.tmp", "*.exe", false},
      {"game.ex", "*.exe", false},  {".exe", "*.exe", true},      {"a.b.exe", "*.exe", true},
      {"ab.exe", "a?.exe", true},   {"a.exe", "a?.exe", false},   {"anything", "*", true},
      {"abcabd", "*abd", true},     {"abcab", "*abd", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesFileMask(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;

  // ListFiles returns only matching files directly in the folder, so c.exe in a subfolder and the
  // folder named folder.exe are left out.
  MemoryFiles files;
  files.addFile("C:/Game/a.exe", "");
  files.addFile("C:/Game/b.txt", "");
  files.addFile("C:/Game/sub/c.exe", "");
  files.createDirectories("C:/Game/folder.exe");
  // The folder is given with the platform delimiter, and each result is that folder, the delimiter
  // and the name. A missing folder gives an empty list.
  const std::string dir = std::string("C:") + platform::pathDelimiter() + "Game";
  EXPECT_EQ(ListFiles(files, dir, "*.exe"),
            std::vector<std::string>{dir + platform::pathDelimiter() + "a.exe"});
  EXPECT_TRUE(ListFiles(files, "C:/Missing", "*.exe").empty());
}

// A successful copy carries both the contents and the version resource, and leaves no
// Login.exe.copy.tmp beside the target.
TEST(CopyFileReplacing, ReplacesWholeOrNotAtAll) {
  MemoryFiles files;
  files.addFile("C:/L/Login.exe", "new", FileVersionInfo{"2", "游戏登陆器", std::nullopt});
  files.addFile("C:/G/Login.exe", "old");
  EXPECT_TRUE(CopyFileReplacing(files, "C:/L/Login.exe", "C:/G/Login.exe"));
  EXPECT_EQ(files.contents("C:/G/Login.exe"), "new");
  EXPECT_EQ(ReadFileVersion(files, "C:/G/Login.exe"), "2");
  EXPECT_FALSE(files.fileExists("C:/G/Login.exe.copy.tmp"));

  // A target in use stays as it was, and no temporary is left beside it.
  files.addFile("C:/G/Login.exe", "old");
  // The target is reset to 'old' and then locked, so a copy that wrote anything would show in its
  // contents.
  files.setLocked("C:/G/Login.exe", true);
  EXPECT_FALSE(CopyFileReplacing(files, "C:/L/Login.exe", "C:/G/Login.exe"));
  EXPECT_EQ(files.contents("C:/G/Login.exe"), "old");
  EXPECT_TRUE(ListFiles(files, "C:/G", "*.tmp").empty());

  // A missing source or folder fails without creating anything.
  EXPECT_FALSE(CopyFileReplacing(files, "C:/L/missing.exe", "C:/G/x.exe"));
  EXPECT_FALSE(CopyFileReplacing(files, "C:/L/Login.exe", "C:/Nowhere/x.exe"));
  EXPECT_FALSE(files.fileExists("C:/G/x.exe"));
  // Onto itself: nothing to do.
  EXPECT_TRUE(CopyFileReplacing(files, "C:/L/Login.exe", "c:\\l\\LOGIN.EXE"));
  // Copying onto the same file, spelled with a different case and different slashes, returned true
  // and left the contents unchanged.
  EXPECT_EQ(files.contents("C:/L/Login.exe"), "new");
}

}  // namespace
}  // namespace core
