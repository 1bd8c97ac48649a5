// The system's own single-instance lock and shell, through their contracts (flock and the
// POSIX calls natively; under Wine the Win32 versions, which tests/win32 also checks across
// processes).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "application/startup.h"
#include "platform/factory.h"
#include "platform/services.h"
#include "support/temp_file.h"

namespace platform {
namespace {

// Builds the path from the bytes as UTF-8 through std::u8string, so non-ASCII names reach the
// filesystem as written rather than through the narrow locale encoding.
std::filesystem::path pathOf(const std::string& utf8) {
  return std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
}

// A random suffix keeps concurrent runs from sharing one lock name; the result then passes through
// application::SingleInstanceName.
std::string uniqueName(const std::string& stem) {
  std::random_device random;
  return application::SingleInstanceName(stem + "-" + std::to_string(random()));
}

TEST(SystemSingleInstance, LockIsSeenWhileItsHolderLives) {
  const std::string name = uniqueName("星辰传奇");
  auto checker = makeSingleInstance();
  // Before any instance holds the name, it reads as free.
  EXPECT_FALSE(checker->isHeldElsewhere(name));
  EXPECT_FALSE(checker->isHeldElsewhere(name));  // asking must not take the lock
  {
    // holder and second live only inside this block, so leaving it must release the name, as the
    // check after the block expects.
    auto holder = makeSingleInstance();
    ASSERT_TRUE(holder->hold(name));
    EXPECT_TRUE(holder->hold(name));  // holding twice is harmless
    EXPECT_TRUE(checker->isHeldElsewhere(name));
    EXPECT_FALSE(checker->isHeldElsewhere(name + "x"));  // another title runs side by side
    auto second = makeSingleInstance();
    EXPECT_TRUE(second->hold(name));  // a second holder of the same name does not block
  }
  EXPECT_FALSE(checker->isHeldElsewhere(name));
}

TEST(SystemShell, WorkingDirectoryRoundTripsAndPathsEndAsPromised) {
  auto shell = makeShell();
  const std::string temp = shell->temporaryDirectory();
  ASSERT_FALSE(temp.empty());
  // The temporary directory ends with the delimiter, unlike the known folders checked below, so a
  // name can be appended directly.
  EXPECT_EQ(temp.back(), pathDelimiter());
  // executablePath is this test binary, so it contains the binary's name.
  EXPECT_NE(shell->executablePath().find("unit_tests"), std::string::npos)
      << shell->executablePath();

  // The previous directory is put back at the end, so later tests run where they started.
  const std::string previous = shell->currentDirectory();
  ASSERT_FALSE(previous.empty());
  std::random_device random;
  const std::string dir = temp + "cwd-test-" + std::to_string(random());
  const std::filesystem::path dirPath = pathOf(dir);
  std::filesystem::create_directory(dirPath);
  EXPECT_TRUE(shell->setCurrentDirectory(dir));
  // equivalent compares the directories themselves, so a reported path spelled differently from
  // the one set, for instance through a symbolic link, still matches.
  EXPECT_TRUE(std::filesystem::equivalent(pathOf(shell->currentDirectory()), dirPath));
  EXPECT_FALSE(shell->setCurrentDirectory(dir + pathDelimiter() + "missing"));
  // An empty path is refused rather than read as the current directory.
  EXPECT_FALSE(shell->setCurrentDirectory(""));
  EXPECT_TRUE(shell->setCurrentDirectory(previous));
  std::filesystem::remove(dirPath);
}

// Views the text's bytes without copying, so the text must outlive the span; string literals do.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Counts only the entries directly in the folder; used to show that nothing stays beside the
// target.
std::ptrdiff_t entriesIn(const std::filesystem::path& dir) {
  return std::distance(std::filesystem::directory_iterator(dir),
                       std::filesystem::directory_iterator());
}

TEST(AtomicWrite, ReplacesOrCreatesTheTargetAndLeavesNothingElse) {
  testing_support::TempFile file("设置.ini");
  ASSERT_TRUE(writeFileAtomically(file.path(), bytesOf("first")));
  EXPECT_EQ(file.read(), "first");
  ASSERT_TRUE(writeFileAtomically(file.path(), bytesOf("second, longer")));
  EXPECT_EQ(file.read(), "second, longer");
  // Writing zero bytes still replaces the target, leaving an empty file.
  ASSERT_TRUE(writeFileAtomically(file.path(), bytesOf("")));
  EXPECT_EQ(file.read(), "");
  // One entry means the three writes left only the target, with no leftover temporary file.
  EXPECT_EQ(entriesIn(file.dir()), 1);
}

TEST(AtomicWrite, AFailureLeavesTheTargetAndTheFolderAsTheyWere) {
  // The target is a folder with a file in it: the new file cannot take its place.
  testing_support::TempFile file("taken");
  const std::filesystem::path taken = pathOf(file.path());
  std::filesystem::create_directory(taken);
  std::ofstream(taken / "kept") << "kept";
  // Replacing fails because the target path is a folder that holds a file.
  EXPECT_FALSE(writeFileAtomically(file.path(), bytesOf("new")));
  EXPECT_TRUE(std::filesystem::is_directory(taken));
  EXPECT_TRUE(std::filesystem::exists(taken / "kept"));
  // Still one entry: the failed write left nothing it created beside the target.
  EXPECT_EQ(entriesIn(file.dir()), 1);

  // With a missing parent folder the write fails rather than creating the folders.
  EXPECT_FALSE(writeFileAtomically(file.path() + "/missing folder/f", bytesOf("new")));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(SystemShellServices, KnownFoldersAreAbsolutePaths) {
  auto folders = makeKnownFolders();
  for (const KnownFolder folder : {KnownFolder::Desktop, KnownFolder::ApplicationData,
                                   KnownFolder::LocalApplicationData,
                                   KnownFolder::CommonApplicationData, KnownFolder::ProgramFiles,
                                   KnownFolder::Documents}) {
    const std::string path = folders->path(folder);
    // The enum's number names the failing folder in the message.
    ASSERT_FALSE(path.empty()) << static_cast<int>(folder);
    EXPECT_TRUE(pathOf(path).is_absolute()) << path;
    // Unlike the temporary directory, known folders end without the delimiter.
    EXPECT_NE(path.back(), pathDelimiter()) << path;
  }
}

TEST(SystemShellServices, AShortcutIsSavedWhereAskedAndReplacesAnOldOne) {
  testing_support::TempFile link("星辰传奇.lnk");
  // The old text lets the test show that the shortcut replaced the file.
  link.write("an old shortcut");
  ShortcutRequest request;
  request.linkPath = link.path();
  request.target = makeShell()->executablePath();
  request.arguments = "-x \"a b\"";
  request.workingDirectory = makeShell()->currentDirectory();
  request.description = "星辰传奇";
  EXPECT_TRUE(makeShellLinks()->createShortcut(request));
  EXPECT_TRUE(std::filesystem::exists(pathOf(link.path())));
  EXPECT_NE(link.read(), "an old shortcut");

  // The new path lies under the old link file itself, so its folder cannot exist and creation must
  // fail.
  request.linkPath = link.path() + pathDelimiter() + "no such folder" + pathDelimiter() + "x.lnk";
  EXPECT_FALSE(makeShellLinks()->createShortcut(request));
}

}  // namespace
}  // namespace platform
