// The version resource of another program, read through the file port: Login.exe's own, as
// the start-up check reads a launcher copy, and a program without one.

#include <windows.h>

#include <gtest/gtest.h>

#include "base/build_settings.h"
#include "platform/factory.h"

namespace platform {
namespace {

TEST(FileVersion, LoginExeDescribesItselfByTextAndNumbers) {
  const auto info = makeFiles()->fileVersion(LOGIN_EXE_PATH);
  ASSERT_TRUE(info) << LOGIN_EXE_PATH;
  EXPECT_EQ(info->fileDescription, "游戏登陆器");
  EXPECT_EQ(info->fileVersion, std::string(base::build::kVersion) + ".0");
  ASSERT_TRUE(info->fixedVersion);
  const auto& n = *info->fixedVersion;
  EXPECT_EQ(std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
                std::to_string(n[3]),
            info->fileVersion);
}

TEST(FileVersion, ProgramsWithoutAResourceAndMissingFilesHaveNone) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  char selfUtf8[MAX_PATH * 3] = {};
  WideCharToMultiByte(CP_UTF8, 0, self, -1, selfUtf8, sizeof selfUtf8, nullptr, nullptr);
  EXPECT_FALSE(makeFiles()->fileVersion(selfUtf8));  // the test program carries none
  EXPECT_FALSE(makeFiles()->fileVersion("C:\\no such folder\\missing.exe"));
}

}  // namespace
}  // namespace platform
