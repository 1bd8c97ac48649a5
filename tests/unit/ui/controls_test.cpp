#include "ui/controls.h"

#include <gtest/gtest.h>

#include "ui/application_interface.h"
#include "ui/headless/headless_backend.h"

namespace ui {
namespace {

// Records which operation each button invoked; StartGame presses the start button again to
// show that a second press while it runs starts nothing.
struct RecordingApp : IuApplication {
  std::vector<std::string> calls;
  TControl* pressAgain = nullptr;
  void StartGame() override {
    calls.push_back("StartGame");
    if (pressAgain) {
      EXPECT_FALSE(pressAgain->Enabled());
      auto* again = pressAgain;
      pressAgain = nullptr;
      again->Click();
    }
  }
  void CloseLauncher() override { calls.push_back("CloseLauncher"); }
  void OpenRegisterPage() override { calls.push_back("OpenRegisterPage"); }
  void OpenChangePasswordPage() override { calls.push_back("OpenChangePasswordPage"); }
  void OpenGetBackPasswordPage() override { calls.push_back("OpenGetBackPasswordPage"); }
  void OpenURL(const std::string& url) override { calls.push_back("OpenURL " + url); }
  void ShowSettings() override { calls.push_back("ShowSettings"); }
  void RepairClient() override { calls.push_back("RepairClient"); }
  void ToggleResolutionList() override { calls.push_back("ToggleResolutionList"); }
  void ShowPhoneRegistration() override { calls.push_back("ShowPhoneRegistration"); }
};

struct FormFixture {
  FormFixture() { form.ui = &backend; }
  TControl& add(const char* cls) { return form.insertComponent(createSkinControl(cls)); }
  HeadlessBackend backend;
  TuCustomForm form{"TMainForm"};
};

TEST(SkinControls, EveryButtonInvokesItsOperation) {
  const struct {
    const char* cls;
    const char* call;
  } cases[] = {
      {"TuStartBtton", "StartGame"},
      {"TuCloseButton", "CloseLauncher"},
      {"TuConfigButton", "ShowSettings"},
      {"TuRegisterButton", "OpenRegisterPage"},
      {"TuChangePassButton", "OpenChangePasswordPage"},
      {"TuGetBackPassButton", "OpenGetBackPasswordPage"},
      {"TuRepairButton", "RepairClient"},
      {"TuResolutionButton", "ToggleResolutionList"},
      {"TuPhoneRepairButton", "ShowPhoneRegistration"},
  };
  for (const auto& c : cases) {
    FormFixture f;
    RecordingApp app;
    f.form.application = &app;
    f.add(c.cls).Click();
    EXPECT_EQ(app.calls, std::vector<std::string>{c.call}) << c.cls;
  }
}

TEST(SkinControls, UrlButtonOpensItsAddressAndMinimiseAsksTheBackend) {
  FormFixture f;
  RecordingApp app;
  f.form.application = &app;
  auto& url = static_cast<TuActionButton&>(f.add("TuURLButton"));
  url.URL = "http://127.0.0.1/pay";
  url.Click();
  EXPECT_EQ(app.calls, std::vector<std::string>{"OpenURL http://127.0.0.1/pay"});
  EXPECT_TRUE(url.Enabled());
  f.add("TuMinimizeButton").Click();
  EXPECT_EQ(f.backend.minimizeRequests, 1);
  f.add("TuDwonDropButton").Click();  // no own action
  EXPECT_EQ(app.calls.size(), 1u);
}

TEST(SkinControls, StartButtonRunsOnceAtATimeAndIsEnabledAfterwards) {
  FormFixture f;
  RecordingApp app;
  f.form.application = &app;
  TControl& start = f.add("TuStartBtton");
  app.pressAgain = &start;
  start.Click();
  EXPECT_EQ(app.calls, std::vector<std::string>{"StartGame"});
  EXPECT_TRUE(start.Enabled());
}

TEST(SkinControls, ButtonsWithoutApplicationDoNothingButCloseClosesTheForm) {
  FormFixture f;
  TControl& start = f.add("TuStartBtton");
  start.Click();
  EXPECT_TRUE(start.Enabled());
  f.add("TuConfigButton").Click();
  f.add("TuCloseButton").Click();
  EXPECT_EQ(f.backend.closedForms, 1);
}

TEST(SkinControls, LabelsImagesAndTheFormDragTheWindow) {
  FormFixture f;
  for (const char* cls : {"TuLable", "TuInfLable", "TuImage"}) f.add(cls).MouseDown({});
  f.form.MouseDown({});
  EXPECT_EQ(f.backend.systemMoves, 4);
  f.add("TuLable").MouseDown({.x = 0, .y = 0, .left = false});
  EXPECT_EQ(f.backend.systemMoves, 4);
  f.add("TuTreeView").MouseDown({});
  EXPECT_EQ(f.backend.systemMoves, 4);
}

TEST(SkinControls, EditHintRules) {
  FormFixture f;
  auto& id = static_cast<TuEdit&>(f.add("TuIDEdit"));
  auto& pw = static_cast<TuEdit&>(f.add("TuPWEdit"));
  EXPECT_TRUE(id.ShowsHelpText());
  EXPECT_EQ(id.HelpText(), " 用户名/邮箱/手机号");
  EXPECT_EQ(id.HelpTextFont.Color, clSilver);
  EXPECT_EQ(pw.HelpText(), "请输入密码");
  EXPECT_EQ(pw.PasswordChar, '*');
  HeadlessBackend::type(id, "abc");
  EXPECT_FALSE(id.ShowsHelpText());
  // The first non-empty hint stays the default.
  id.SetHelpText("other");
  id.SetHelpText("");
  EXPECT_EQ(id.HelpTextDef(), " 用户名/邮箱/手机号");
}

TEST(SkinControls, EditFormattingRectangleCentresOneLine) {
  TuEdit e("TuEdit");
  const struct {
    int height, font;
    bool ctl3d;
    int top;
  } cases[] = {{30, 12, true, 5}, {30, 12, false, 6}, {21, 14, true, 0}, {10, 14, true, -6}};
  for (const auto& c : cases) {
    e.Height = c.height;
    e.Ctl3D = c.ctl3d;
    EXPECT_EQ(e.FormattingTop(c.font), c.top) << c.height << " " << c.font;
  }
}

TEST(SkinControls, AccountBoxStartsWithItsHintAndSwitchesHaveTheirDefaults) {
  auto box = createSkinControl("TuCombobox");
  EXPECT_EQ(box->Text(), " 用户名/邮箱/手机号");
  EXPECT_EQ(box->Font().Color, kHintColor);
  auto sw = createSkinControl("TuSwitch");
  auto pc = createSkinControl("TuPcSwitch");
  EXPECT_TRUE(static_cast<TuSwitch&>(*sw).StateOn());
  EXPECT_FALSE(static_cast<TuSwitch&>(*pc).StateOn());
  EXPECT_EQ(static_cast<TuSwitch&>(*pc).CaptionOn, "CoCosPc");
  EXPECT_EQ(createSkinControl("TuNotAControl"), nullptr);
}

TEST(SkinControls, ProgressBarFillsItsShareOfTheWidthAndNeverMore) {
  struct Case {
    int position, min, max, width, filled;
  };
  const Case cases[] = {
      {0, 0, 100, 200, 0},   {50, 0, 100, 200, 100},  {100, 0, 100, 200, 200},
      {33, 0, 100, 300, 99}, {150, 0, 100, 200, 200}, {-5, 0, 100, 200, 0},
      {5, 10, 20, 100, 0},   {15, 10, 20, 100, 50},   {0, 0, 0, 200, 0},
      {5, 10, 0, 200, 0},    {50, 0, 100, 0, 0},      {50, 0, 100, -3, 0},
      // A range near the limits of int must not overflow on the way.
      {2000000000, -2000000000, 2100000000, 1000, 975},
  };
  for (const auto& c : cases) {
    TuProgressBar bar("TuCurProgressBar");
    bar.SetRange(c.position, c.min, c.max);
    EXPECT_EQ(bar.FilledWidth(c.width), c.filled)
        << c.position << " in " << c.min << ".." << c.max << " over " << c.width;
  }
}

}  // namespace
}  // namespace ui
