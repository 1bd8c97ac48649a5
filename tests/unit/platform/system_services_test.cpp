// The system's own single-instance lock and shell, through their contracts (flock and the
// POSIX calls natively; under Wine the Win32 versions, which tests/win32 also checks across
// processes).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "core/startup.h"
#include "platform/factory.h"

namespace platform {
namespace {

std::filesystem::path pathOf(const std::string& utf8) {
  return std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
}

std::string uniqueName(const std::string& stem) {
  std::random_device random;
  return core::SingleInstanceName(stem + "-" + std::to_string(random()));
}

TEST(SystemSingleInstance, LockIsSeenWhileItsHolderLives) {
  const std::string name = uniqueName("星辰传奇");
  auto checker = makeSingleInstance();
  EXPECT_FALSE(checker->isHeldElsewhere(name));
  EXPECT_FALSE(checker->isHeldElsewhere(name));  // asking must not take the lock
  {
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
  EXPECT_EQ(temp.back(), pathDelimiter());
  EXPECT_NE(shell->executablePath().find("unit_tests"), std::string::npos)
      << shell->executablePath();

  const std::string previous = shell->currentDirectory();
  ASSERT_FALSE(previous.empty());
  std::random_device random;
  const std::string dir = temp + "cwd-test-" + std::to_string(random());
  const std::filesystem::path dirPath = pathOf(dir);
  std::filesystem::create_directory(dirPath);
  EXPECT_TRUE(shell->setCurrentDirectory(dir));
  EXPECT_TRUE(std::filesystem::equivalent(pathOf(shell->currentDirectory()), dirPath));
  EXPECT_FALSE(shell->setCurrentDirectory(dir + pathDelimiter() + "missing"));
  EXPECT_FALSE(shell->setCurrentDirectory(""));
  EXPECT_TRUE(shell->setCurrentDirectory(previous));
  std::filesystem::remove(dirPath);
}

}  // namespace
}  // namespace platform
