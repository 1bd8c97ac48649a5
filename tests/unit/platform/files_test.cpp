// One contract for the file operations, run against the system's adapter (in a temporary
// folder) and against the in-memory stand-in the engines' tests use, so the two cannot drift.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/factory.h"
#include "platform/fake_files.h"

namespace platform {
namespace {

// Builds the path from UTF-8 through a char8_t string, so names such as 游戏.exe are read as UTF-8
// and not in the narrow native encoding, which on Windows is the active code page.
std::filesystem::path pathOf(const std::string& utf8) {
  return std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
}

class FilesContract : public ::testing::TestWithParam<bool /*system*/> {
 protected:
  void SetUp() override {
    if (system()) {
      m_files = makeFiles();
      // A random suffix keeps concurrent runs apart. create_directory returns false for a folder
      // that already exists, so the assertion stops the test rather than letting it work in
      // someone else's folder.
      m_folder = std::filesystem::temp_directory_path() /
                 ("files-contract-" + std::to_string(std::random_device{}()));
      ASSERT_TRUE(std::filesystem::create_directory(m_folder));
      const auto u8 = m_folder.u8string();
      // The Files interface takes std::string, so the root is kept as the UTF-8 bytes of the
      // folder's path.
      m_root.assign(u8.begin(), u8.end());
    } else {
      auto memory = std::make_unique<MemoryFiles>();
      // This pointer does not own the object, and it stays valid after ownership moves into
      // m_files. put() and read() use it to reach methods only MemoryFiles has, and its being
      // non-null is how they tell the variants apart.
      m_memory = memory.get();
      m_files = std::move(memory);
      m_root = "C:\\root";
      // The root is created through the interface, so directoryExists(m_root) holds in both
      // variants.
      ASSERT_TRUE(m_files->createDirectories(m_root));
    }
  }

  void TearDown() override {
    std::error_code ec;
    // Only the system variant sets m_folder. The error_code overload keeps a failed cleanup from
    // throwing during teardown.
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
  }

  bool system() const { return GetParam(); }
  Files& files() { return *m_files; }
  // Joins the root and the relative path with the variant's delimiter, then turns every '/' into
  // that delimiter, so tests can write paths with slashes. In the memory variant, at("sub/c.exe")
  // gives "C:\root\sub\c.exe".
  std::string at(const std::string& relative) const {
    std::string path = m_root + pathDelimiterOfTest() + relative;
    for (char& c : path) {
      if (c == '/') c = pathDelimiterOfTest();
    }
    return path;
  }
  char pathDelimiterOfTest() const { return system() ? pathDelimiter() : '\\'; }

  // Writes test files without going through Files, so no test depends on the operation it checks.
  // Binary mode keeps the bytes exactly as given.
  void put(const std::string& path, const std::string& contents) {
    if (m_memory) {
      m_memory->addFile(path, contents);
    } else {
      std::ofstream(pathOf(path), std::ios::binary) << contents;
    }
  }
  std::string read(const std::string& path) {
    // "<missing>" stands for an absent file, so absence cannot be mistaken for an empty file's "".
    if (m_memory) return m_memory->contents(path).value_or("<missing>");
    std::ifstream in(pathOf(path), std::ios::binary);
    if (!in) return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path m_folder;  // the system variant's own folder, removed afterwards
  std::unique_ptr<Files> m_files;
  MemoryFiles* m_memory = nullptr;
  std::string m_root;
};

TEST_P(FilesContract, FilesAndFoldersAreToldApartAndSized) {
  const std::string file = at("游戏.exe");
  const std::string empty = at("empty");
  put(file, "12345");
  put(empty, "");
  EXPECT_TRUE(files().fileExists(file));
  EXPECT_FALSE(files().directoryExists(file));
  EXPECT_EQ(files().fileSize(file), 5u);
  EXPECT_EQ(files().fileSize(empty), 0u);
  EXPECT_TRUE(files().directoryExists(m_root));
  EXPECT_FALSE(files().fileExists(m_root));
  EXPECT_EQ(files().fileSize(m_root), std::nullopt);
  EXPECT_FALSE(files().fileExists(at("missing")));
  EXPECT_FALSE(files().directoryExists(at("missing")));
  EXPECT_EQ(files().fileSize(at("missing")), std::nullopt);
  EXPECT_FALSE(files().fileExists(""));
  EXPECT_FALSE(files().directoryExists(""));
}

// The size is (5 << 30) + 3 = 5368709123 bytes, which is beyond 32 bits. A size cut to 32 bits
// would show up here as 1073741827.
TEST_P(FilesContract, SizesBeyondFourGigabytes) {
  if (!system()) GTEST_SKIP() << "the stand-in keeps contents in memory";
  const std::string big = at("big.pak");
  put(big, "");
  const std::uintmax_t size = (5ull << 30) + 3;
  std::error_code ec;
  std::filesystem::resize_file(pathOf(big), size, ec);  // sparse: no disk space taken
  // Some file systems cannot make sparse files, so the test skips rather than filling the disk.
  if (ec) GTEST_SKIP() << "cannot make a sparse file here: " << ec.message();
  EXPECT_EQ(files().fileSize(big), size);
}

// createDirectories makes missing parents, succeeds when the folder already exists, and fails when
// a file stands in the path. removeDirectory deletes the folder with its contents, succeeds on a
// folder that is absent, and refuses a file.
TEST_P(FilesContract, FoldersAreCreatedWithTheirParentsAndRemovedWithTheirContents) {
  const std::string deep = at("客户端/a/b");
  EXPECT_TRUE(files().createDirectories(deep));
  EXPECT_TRUE(files().directoryExists(deep));
  EXPECT_TRUE(files().createDirectories(deep));  // already there
  put(at("客户端/a/b/f.txt"), "x");
  put(at("客户端/top.txt"), "y");
  // A file in the way of a folder.
  EXPECT_FALSE(files().createDirectories(at("客户端/top.txt/sub")));

  EXPECT_TRUE(files().removeDirectory(at("客户端")));
  EXPECT_FALSE(files().directoryExists(at("客户端")));
  EXPECT_FALSE(files().fileExists(at("客户端/a/b/f.txt")));
  EXPECT_TRUE(files().removeDirectory(at("客户端")));  // gone already
  put(at("file"), "z");
  EXPECT_FALSE(files().removeDirectory(at("file")));  // not a folder: left alone
  EXPECT_TRUE(files().fileExists(at("file")));
  EXPECT_TRUE(files().directoryExists(m_root));
}

// copyFile without overwrite leaves an existing target untouched. It fails for a missing source
// and for a target folder that does not exist, so it does not create parents. moveFile replaces an
// existing file, but not a folder. deleteFile succeeds on an absent file and refuses a folder.
TEST_P(FilesContract, CopyMoveAndDelete) {
  const std::string source = at("新.dat");
  const std::string target = at("旧.dat");
  put(source, "new");
  put(target, "old contents");

  EXPECT_FALSE(files().copyFile(source, target, false));
  EXPECT_EQ(read(target), "old contents");
  EXPECT_TRUE(files().copyFile(source, target, true));
  EXPECT_EQ(read(target), "new");
  EXPECT_TRUE(files().copyFile(source, at("copy.dat"), false));
  EXPECT_EQ(read(at("copy.dat")), "new");
  EXPECT_FALSE(files().copyFile(at("missing"), at("x"), true));
  EXPECT_FALSE(files().copyFile(source, at("no folder/x"), true));

  put(source, "newer");
  EXPECT_TRUE(files().moveFile(source, target));
  EXPECT_EQ(read(target), "newer");
  EXPECT_FALSE(files().fileExists(source));
  EXPECT_FALSE(files().moveFile(source, target));  // the source is gone
  EXPECT_EQ(read(target), "newer");
  ASSERT_TRUE(files().createDirectories(at("folder")));
  EXPECT_FALSE(files().moveFile(target, at("folder")));  // a folder is not replaced
  EXPECT_TRUE(files().fileExists(target));

  EXPECT_TRUE(files().deleteFile(target));
  EXPECT_FALSE(files().fileExists(target));
  EXPECT_TRUE(files().deleteFile(target));  // gone already
  EXPECT_FALSE(files().deleteFile(at("folder")));
  EXPECT_TRUE(files().directoryExists(at("folder")));
}

TEST_P(FilesContract, ReadOnlyFilesAreDeletedAndReplaced) {
  if (!system()) GTEST_SKIP() << "the stand-in has no attributes";
  const std::string file = at("readonly.ini");
  put(file, "locked");
  std::filesystem::permissions(pathOf(file), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
  put(at("source"), "new");
  EXPECT_TRUE(files().moveFile(at("source"), file));
  EXPECT_EQ(read(file), "new");
  std::filesystem::permissions(pathOf(file), std::filesystem::perms::owner_read);
  EXPECT_TRUE(files().deleteFile(file));
  EXPECT_FALSE(files().fileExists(file));
}

TEST_P(FilesContract, AFileWithoutVersionResourceHasNone) {
  // The content starts like an executable but has no version resource. Both this file and a
  // missing one give nullopt.
  put(at("plain.exe"), "MZ not really");
  EXPECT_EQ(files().fileVersion(at("plain.exe")), std::nullopt);
  EXPECT_EQ(files().fileVersion(at("missing.exe")), std::nullopt);
}

// listFiles names only the files directly in the folder, so "sub" and sub/c.exe are left out. The
// order is unspecified, hence the sort. The folder is accepted with or without a trailing
// delimiter.
TEST_P(FilesContract, ListingNamesTheFilesDirectlyInAFolder) {
  put(at("a.exe"), "1");
  put(at("游戏.exe"), "2");
  ASSERT_TRUE(files().createDirectories(at("sub")));
  put(at("sub/c.exe"), "3");
  for (const std::string& folder : {m_root, m_root + pathDelimiterOfTest()}) {
    auto names = files().listFiles(folder);
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a.exe", "游戏.exe"}));
  }
  EXPECT_EQ(files().listFiles(at("sub")), std::vector<std::string>{"c.exe"});
  ASSERT_TRUE(files().createDirectories(at("empty")));
  // An empty folder gives an empty list, which is distinct from nullopt for a missing path or a
  // file.
  EXPECT_EQ(files().listFiles(at("empty")), std::vector<std::string>{});
  EXPECT_EQ(files().listFiles(at("missing")), std::nullopt);
  EXPECT_EQ(files().listFiles(at("a.exe")), std::nullopt);  // a file is no folder
}

// Bool() yields false and then true; the name generator turns them into the Memory and System
// suffixes.
INSTANTIATE_TEST_SUITE_P(SystemAndStandIn, FilesContract, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "System" : "Memory"; });

TEST(MemoryFiles, LockedFilesStayAsWindowsKeepsThem) {
  MemoryFiles files;
  files.addFile("C:\\Game\\Login.exe", "running", FileVersionInfo{"1.0.0.1", "游戏登陆器", {}});
  files.addFile("C:\\Game\\new.exe", "update");
  files.setLocked("c:/game/LOGIN.EXE", true);
  EXPECT_FALSE(files.deleteFile("C:\\Game\\Login.exe"));
  EXPECT_FALSE(files.moveFile("C:\\Game\\new.exe", "C:\\Game\\Login.exe"));
  EXPECT_FALSE(files.copyFile("C:\\Game\\new.exe", "C:\\Game\\Login.exe", true));
  EXPECT_FALSE(files.removeDirectory("C:\\Game"));
  EXPECT_EQ(files.contents("C:\\Game\\Login.exe"), "running");
  ASSERT_TRUE(files.fileVersion("C:\\GAME\\login.exe"));
  EXPECT_EQ(files.fileVersion("C:\\GAME\\login.exe")->fileDescription, "游戏登陆器");
  files.setLocked("C:\\Game\\Login.exe", false);
  EXPECT_TRUE(files.moveFile("C:\\Game\\new.exe", "C:\\Game\\Login.exe"));
  EXPECT_EQ(files.contents("C:\\Game\\Login.exe"), "update");
  EXPECT_EQ(files.fileVersion("C:\\Game\\Login.exe"), std::nullopt);  // the version moved too
}

}  // namespace
}  // namespace platform
