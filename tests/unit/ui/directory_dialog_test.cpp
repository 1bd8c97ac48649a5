/*
 * Tests the game-directory dialog with a fake folder browser and a headless backend. DialogFixture
 * connects TFrmSelPath to a shared state whose GameDirectory starts as "before", and gives it a
 * number source that returns 77. A click either builds a default directory from FDefaultPath and
 * that number or opens the browser. Each case then checks GameDirectory and how many forms were
 * closed.
 */
#include "ui/directory_dialog.h"

#include <gtest/gtest.h>

#include "platform/fakes.h"
#include "platform/services.h"
#include "ui/headless/headless_backend.h"

namespace ui {
namespace {

struct DialogFixture {
  DialogFixture() {
    dialog.ui = &backend;
    state.GameDirectory = "before";
  }
  core::SharedState state;
  platform::FakeFolderBrowser browser;
  HeadlessBackend backend;
  // The lambda's result appears in the default folder name, as GameClient77.
  TFrmSelPath dialog{state, browser, [] { return 77; }};
  const std::string d{platform::pathDelimiter()};
};

TEST(DirectoryDialog, Layout) {
  DialogFixture f;
  EXPECT_EQ(f.dialog.Text(), "游戏目录选择");
  EXPECT_EQ(f.dialog.btndefault.Text(), "直接启动游戏");
  EXPECT_TRUE(f.dialog.btndefault.Font().Bold);
  EXPECT_EQ(f.dialog.btnselpath.Text(), "自定义游戏目录");
  EXPECT_EQ(f.dialog.lbpath.Text(), "00");
  EXPECT_EQ(f.dialog.Width, 517);
  EXPECT_EQ(f.dialog.Height, 163);
}

TEST(DirectoryDialog, ChoicesSetTheGameDirectoryWithItsDelimiter) {
  struct Case {
    const char* name;
    std::string defaultPath;
    bool browse;
    std::optional<std::string> picked;
    std::string expected;  // "" keeps "before" and the dialog open
  };
  // The delimiter comes from the platform, so the expected paths match on each system.
  const std::string d{platform::pathDelimiter()};
  const Case cases[] = {
      {"default with a base", "C:" + d + "Games" + d, false, std::nullopt,
       "C:" + d + "Games" + d + "GameClient77" + d},
      {"default without a base is relative", "", false, std::nullopt, "GameClient77" + d},
      {"a picked folder", "", true, "D:" + d + "Orrin", "D:" + d + "Orrin" + d},
      {"a picked drive keeps its one delimiter", "", true, "E:" + d, "E:" + d},
      {"cancelled", "", true, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogFixture f;
    f.dialog.FDefaultPath = c.defaultPath;
    if (c.browse) {
      // The browser returns this queued choice, and nullopt acts as a cancel.
      f.browser.queueChoice(c.picked);
      HeadlessBackend::click(f.dialog.btnselpath);
      ASSERT_EQ(f.browser.shown().size(), 1u);
      EXPECT_EQ(f.browser.shown()[0].title, "请选择下载客户端的目录");
      EXPECT_EQ(f.browser.shown()[0].initialPath, "");
    } else {
      HeadlessBackend::click(f.dialog.btndefault);
    }
    // A cancel leaves "before" and keeps the dialog open. A picked folder gets a trailing
    // delimiter unless it already ends with one.
    EXPECT_EQ(f.state.GameDirectory, c.expected.empty() ? "before" : c.expected);
    EXPECT_EQ(f.backend.closedForms, c.expected.empty() ? 0 : 1);
  }
}

}  // namespace
}  // namespace ui
