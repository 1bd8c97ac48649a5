/*
 * Checks the launcher's startup helpers against platform fakes: the name that guards a single
 * instance, raising a running instance's splash windows, the list of usable display modes, forcing
 * a 32-bit colour depth, and moving the working directory to the launcher's folder. Each test
 * builds its own fakes, so no state carries from one test to the next. The fakes record what was
 * asked of them, such as raised window classes, depth change requests, directory changes and shown
 * message boxes, and the assertions read those records back.
 */
#include "application/startup.h"

#include <gtest/gtest.h>

#include "platform/fakes.h"

namespace application {
namespace {

using platform::DisplayMode;

const std::string kTitle = "星辰传奇";

TEST(Startup, SingleInstanceNameCarriesTheTitle) {
  EXPECT_EQ(SingleInstanceName(kTitle), "_Orrin_LOGIN_星辰传奇");
  // An empty title still yields the fixed prefix, so the name is that prefix followed directly by
  // the title, with no separator added.
  EXPECT_EQ(SingleInstanceName(""), "_Orrin_LOGIN_");
}

TEST(Startup, BringRunningInstanceToFrontRaisesEverySplashWindow) {
  platform::FakeSingleInstance instances;
  BringRunningInstanceToFront(instances);
  EXPECT_EQ(instances.raisedClasses(), std::vector<std::string>{"TSplashForm_Login_Orrin"});
}

// Of the eleven modes, 640x480, 320x200 and 640x400 drop out because their width is not above 640.
// The repeated 1920x1080, 1024x768 and 800x600 entries differ only in depth or refresh rate, so
// each collapses to one entry. The three that remain come out in ascending order.
TEST(Startup, ListDisplayModesKeepsDistinctSizesWiderThan640InOrder) {
  platform::FakeDisplay display;
  display.setModes({
      {1920, 1080, 32, 60}, {640, 480, 32, 60},  {800, 600, 16, 60},  {1024, 768, 32, 60},
      {1920, 1080, 32, 75}, {800, 600, 32, 75},  {320, 200, 8, 60},   {1024, 768, 16, 85},
      {640, 400, 32, 60},   {1920, 1080, 16, 60}, {800, 600, 32, 60},
  });
  EXPECT_EQ(ListDisplayModes(display), (std::vector<std::string>{"800x600", "1024x768", "1920x1080"}));
}

TEST(Startup, ListDisplayModesSortsNumericallyByWidthThenHeight) {
  platform::FakeDisplay display;
  // As text "1280x1024" < "1280x720" < "800x600"; numerically the other way round.
  display.setModes({{1280, 1024, 32, 60}, {1280, 720, 32, 60}, {800, 600, 32, 60}, {641, 1, 32, 60}});
  // 641x1 shows that the bound is strictly wider than 640 and that height has no lower limit.
  // 1280x720 before 1280x1024 shows that equal widths are ordered by their numeric height.
  EXPECT_EQ(ListDisplayModes(display),
            (std::vector<std::string>{"641x1", "800x600", "1280x720", "1280x1024"}));
  // With no modes at all the result is an empty list, not an error.
  display.setModes({});
  EXPECT_TRUE(ListDisplayModes(display).empty());
}

TEST(Startup, ForceTrueColorLeavesA32BitDisplayAlone) {
  platform::FakeDisplay display;
  platform::ScriptedMessageBoxes boxes;
  display.setBitsPerPixel(32);
  EXPECT_EQ(ForceTrueColor(display, boxes, kTitle), 0);
  EXPECT_TRUE(display.changeRequests().empty());
  EXPECT_TRUE(boxes.shown().empty());
}

TEST(Startup, ForceTrueColorSwitchesOtherDepthsTo32Bits) {
  // Depth 0 is in the loop so that an unknown depth is also treated as not 32 and gets changed.
  for (const int bits : {16, 24, 8, 0}) {
    platform::FakeDisplay display;
    platform::ScriptedMessageBoxes boxes;
    display.setBitsPerPixel(bits);
    EXPECT_EQ(ForceTrueColor(display, boxes, kTitle), 0) << bits;
    // Each depth gives exactly one request, and it asks for 32.
    EXPECT_EQ(display.changeRequests(), std::vector<int>{32}) << bits;
    EXPECT_EQ(display.currentBitsPerPixel(), 32) << bits;
    EXPECT_TRUE(boxes.shown().empty()) << bits;
  }
}

TEST(Startup, ForceTrueColorReportsARefusedChangeWithItsCode) {
  struct Case {
    long result;
    const char* reason;
  } cases[] = {{-2, "-2"}, {-1, "-1"}, {1, "1"}};
  for (const auto& c : cases) {
    platform::FakeDisplay display;
    platform::ScriptedMessageBoxes boxes;
    display.setBitsPerPixel(16);
    display.setChangeResult(c.result);
    EXPECT_EQ(ForceTrueColor(display, boxes, kTitle), c.result);
    ASSERT_EQ(boxes.shown().size(), 1u);
    const auto& box = boxes.shown()[0];
    EXPECT_EQ(box.text,
              std::string("由于您的显示器颜色位数被非法篡改,且尝试修正失败,游戏无法开启\r\n"
                          "请您手动修改颜色位数为32位真彩色!\r\n错误原因:") +
                  c.reason);
    EXPECT_EQ(box.caption, kTitle);
    EXPECT_EQ(box.buttons, platform::MessageButtons::Ok);
    EXPECT_EQ(box.icon, platform::MessageIcon::Error);
  }
}

class LauncherDirectory : public ::testing::Test {
 protected:
  // Paths in the form of the system the test runs on.
  static std::string path(std::initializer_list<const char*> parts, bool trailing) {
    std::string result;
    for (const char* part : parts) {
      result += platform::pathDelimiter();
      result += part;
    }
    if (trailing) result += platform::pathDelimiter();
    return result;
  }

  platform::FakeShell shell;
};

TEST_F(LauncherDirectory, ChangesToTheLauncherDirectoryWhenElsewhere) {
  shell.setExecutablePath(path({"games", "星辰", "Login.exe"}, false));
  shell.setCurrentDirectoryValue(path({"home", "user"}, false));
  EXPECT_TRUE(makeLauncherDirectoryCurrent(shell));
  // The request names the executable's folder with a trailing delimiter, and the file name is
  // dropped.
  EXPECT_EQ(shell.directoryChanges(), std::vector<std::string>{path({"games", "星辰"}, true)});
}

TEST_F(LauncherDirectory, LeavesTheSameDirectoryWithOrWithoutTrailingDelimiter) {
  shell.setExecutablePath(path({"games", "星辰", "Login.exe"}, false));
  for (const bool trailing : {false, true}) {
    // A current directory equal to the launcher folder counts as already there whether or not it
    // ends with a delimiter. No change is requested, yet the call still reports success.
    shell.setCurrentDirectoryValue(path({"games", "星辰"}, trailing));
    EXPECT_TRUE(makeLauncherDirectoryCurrent(shell));
  }
  EXPECT_TRUE(shell.directoryChanges().empty());
}

TEST_F(LauncherDirectory, ComparesCaseSensitively) {
  shell.setExecutablePath(path({"Games", "Login.exe"}, false));
  shell.setCurrentDirectoryValue(path({"games"}, false));
  // "games" and "Games" differ only in case, and that difference alone is enough to cause a
  // change.
  EXPECT_TRUE(makeLauncherDirectoryCurrent(shell));
  EXPECT_EQ(shell.directoryChanges(), std::vector<std::string>{path({"Games"}, true)});
}

TEST_F(LauncherDirectory, ReportsAFailedChangeAndAnUnknownDirectory) {
  shell.setExecutablePath(path({"games", "Login.exe"}, false));
  shell.setCurrentDirectoryValue(path({"tmp"}, false));
  shell.setChangeDirectorySucceeds(false);
  // When the shell refuses the change, the function reports failure.
  EXPECT_FALSE(makeLauncherDirectoryCurrent(shell));

  // This shell has no executable path set, so the launcher folder cannot be derived. The call
  // fails without attempting any change.
  platform::FakeShell noExecutable;
  noExecutable.setCurrentDirectoryValue(path({"tmp"}, false));
  EXPECT_FALSE(makeLauncherDirectoryCurrent(noExecutable));
  EXPECT_TRUE(noExecutable.directoryChanges().empty());
}

}  // namespace
}  // namespace application
