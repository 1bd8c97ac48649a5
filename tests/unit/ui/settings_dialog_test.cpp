/*
 * Unit tests for TFrmSetting. LoadConfig picks a screen-size entry from the display modes the
 * dialog is given, either as a list or as a function that is asked on first load. FormCloseQuery
 * copies the dialog's choices into a core::SharedState only when its first argument is true.
 */
#include "ui/settings_dialog.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

// Returns the text of the chosen screen-size entry, or an empty string when ItemIndex is negative
// and nothing is selected.
std::string selected(const TFrmSetting& d) {
  const int i = d.cbbScreenSize.ItemIndex();
  return i < 0 ? "" : d.cbbScreenSize.Items[std::size_t(i)];
}

// An exact width and height match wins. For 1366x768, which no list offers, the expected entry
// depends on the list: 1024x768 when it is present, otherwise 1280x800.
TEST(SettingsDialog, SelectsTheScreenSizeOrFallsBack) {
  const struct {
    std::vector<std::string> modes;
    int width, height;
    std::string expected;
  } cases[] = {
      {{"800x600", "1024x768", "1920x1080"}, 1920, 1080, "1920x1080"},
      {{"800x600", "1024x768", "1920x1080"}, 1366, 768, "1024x768"},
      {{"1280x800", "1920x1080"}, 1366, 768, "1280x800"},
      {{}, 0, 0, "1024x768"},  // no modes: the two fallback sizes are offered
  };
  for (const auto& c : cases) {
    TFrmSetting dialog(c.modes);
    core::SharedState state;
    state.ScreenWidth = c.width;
    state.ScreenHeight = c.height;
    dialog.LoadConfig(state);
    EXPECT_EQ(selected(dialog), c.expected) << c.width << "x" << c.height;
  }
}

TEST(SettingsDialog, AsksForTheDisplayModesOnceWhenFirstLoaded) {
  int asked = 0;
  // The function passed to the constructor is not called during construction; the first LoadConfig
  // calls it and the second reuses the list it returned.
  TFrmSetting dialog([&asked] {
    ++asked;
    return std::vector<std::string>{"800x600", "1280x800"};
  });
  EXPECT_EQ(asked, 0);
  core::SharedState state;
  state.ScreenWidth = 1280;
  state.ScreenHeight = 800;
  dialog.LoadConfig(state);
  dialog.LoadConfig(state);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(selected(dialog), "1280x800");
}

TEST(SettingsDialog, OkStoresTheChoicesAndCancelChangesNothing) {
  TFrmSetting dialog({"800x600", "1024x768"});
  core::SharedState state;
  state.FullScreenFlag = true;
  state.VerticalSync = true;
  state.Acceleration3D = true;
  dialog.LoadConfig(state);
  EXPECT_FALSE(dialog.chkWindow.Checked());
  EXPECT_FALSE(dialog.chkMainI.Enabled());
  dialog.chkWindow.SetChecked(true);
  dialog.chkVBlank.SetChecked(false);
  dialog.cbbScreenSize.SetItemIndex(0);

  // Closing a copy with false shows that cancelling writes nothing back: FullScreenFlag keeps its
  // loaded value and ScreenWidth stays at 0.
  core::SharedState cancelled = state;
  dialog.FormCloseQuery(false, cancelled);
  EXPECT_TRUE(cancelled.FullScreenFlag);
  EXPECT_EQ(cancelled.ScreenWidth, 0);

  dialog.FormCloseQuery(true, state);
  EXPECT_FALSE(state.FullScreenFlag);
  EXPECT_FALSE(state.VerticalSync);
  EXPECT_TRUE(state.Acceleration3D);
  EXPECT_FALSE(state.ClassicUIFlag);  // the classic box is checked and cannot be changed
  EXPECT_EQ(state.ScreenWidth, 800);
  EXPECT_EQ(state.ScreenHeight, 600);
}

}  // namespace
}  // namespace ui
