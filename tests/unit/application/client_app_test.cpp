/*
 * Tests TuClientApp's window-level duties over a headless main form and a manual event loop. They
 * cover status printing by message kind, the phone-code countdown including tick-count
 * wrap-around, the close confirmation, action-button enabling, Open at start-up, dialog centring,
 * the settings dialog and saving at destruction. Later groups load a settings file and check it is
 * written back at exit, and check that handler names are resolved when they are wired. AppHooks
 * stand in for the game start, the settings save and the start-up check so that their calls can be
 * counted.
 */
#include "application/client_app.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "platform/fakes.h"
#include "support/temp_file.h"
#include "ui/headless/headless_backend.h"
#include "ui/settings_dialog.h"

namespace application {
namespace {

using platform::MessageResult;

// A fresh application over a main window with the given skin classes, on a virtual clock.
struct AppFixture {
  explicit AppFixture(std::initializer_list<const char*> classes = {}) {
    form.ui = &backend;
    for (const char* cls : classes) form.insertComponent(ui::createSkinControl(cls));
    app.FMainForm = &form;
    form.application = &app;
  }
  core::SharedState state;
  platform::ManualEventLoop loop{1000};
  platform::FakeShell shell;
  ui::HeadlessBackend backend;
  ui::TuCustomForm form{"TMainForm"};
  int saves = 0;
  TuClientApp app{state, {loop, shell, backend},
                  AppHooks{.saveSettings = [this] { ++saves; }}};
};

// Normal is green, error red and warning yellow. Every TuInfLable gets the text and the colour,
// while the TuLable stays empty.
TEST(ClientApp, PrintWritesEveryStatusLineInTheKindsColour) {
  AppFixture f({"TuInfLable", "TuLable", "TuInfLable"});
  const struct {
    TMessageType type;
    ui::TColor color;
  } cases[] = {{TMessageType::mtNormal, {0, 255, 0}},
               {TMessageType::mtError, {255, 0, 0}},
               {TMessageType::mtWaringin, {255, 255, 0}}};
  for (const auto& c : cases) {
    f.app.Print(c.type, "状态");
    for (auto* label : f.form.controlsOfClass("TuInfLable")) {
      EXPECT_EQ(label->Text(), "状态");
      EXPECT_EQ(label->Font().Color, c.color);
    }
  }
  EXPECT_EQ(f.form.controlsOfClass("TuLable")[0]->Text(), "");
}

// With FMainForm null, Print has no form to reach, and the label keeps its empty text.
TEST(ClientApp, PrintBeforeTheMainWindowExistsShowsNothing) {
  AppFixture f({"TuInfLable"});
  f.app.FMainForm = nullptr;
  f.app.Print(TMessageType::mtError, "x");
  EXPECT_EQ(f.form.controlsOfClass("TuInfLable")[0]->Text(), "");
}

// After 1 s of a 60 s countdown the button reads 59 seconds. At exactly 60 s it reads 0 and
// FMiniTimer is still running; only the next tick stops the timer, re-enables the button and
// restores its text.
TEST(ClientApp, PhoneCountdownShowsWholeSecondsAndRestoresTheButton) {
  AppFixture f({"TuPhoneBtn"});
  auto* phone = static_cast<ui::TuPhoneBtn*>(f.form.controlsOfClass("TuPhoneBtn")[0]);
  phone->SetText("获取验证码");
  phone->Hint = "获取验证码";
  f.app.PhoneBtn = phone;
  f.app.StartPhoneCountdown(60'000);
  EXPECT_FALSE(phone->Enabled());
  f.loop.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(phone->Text(), "59秒后");
  f.loop.advance(std::chrono::milliseconds(59'000));
  EXPECT_EQ(phone->Text(), "0秒后");
  EXPECT_TRUE(f.app.FMiniTimer.enabled());
  f.loop.advance(std::chrono::milliseconds(1000));
  EXPECT_FALSE(f.app.FMiniTimer.enabled());
  EXPECT_TRUE(phone->Enabled());
  EXPECT_EQ(phone->Text(), "获取验证码");
}

// The loop starts about 5000 ms before the 32-bit tick count wraps, so the 10 s advance crosses
// zero. The button must still show 60 − 10 = 50 seconds with the timer running.
TEST(ClientApp, PhoneCountdownSurvivesTickCountWrapAround) {
  AppFixture f({"TuPhoneBtn"});
  platform::ManualEventLoop wrapping(0xFFFFFFFFu - 5000);
  // A second app is built on the wrapping loop, because the fixture's app is bound to the loop
  // that starts at 1000.
  TuClientApp app{f.state, {wrapping, f.shell, f.backend}};
  auto* phone = static_cast<ui::TuPhoneBtn*>(f.form.controlsOfClass("TuPhoneBtn")[0]);
  app.PhoneBtn = phone;
  app.StartPhoneCountdown(60'000);
  wrapping.advance(std::chrono::milliseconds(10'000));
  EXPECT_EQ(phone->Text(), "50秒后");
  EXPECT_TRUE(app.FMiniTimer.enabled());
}

// Answers are used in order: the first call gets No and the loop keeps running, the second gets
// Yes and ends it.
TEST(ClientApp, CloseLauncherAsksAndEndsOnlyOnYes) {
  AppFixture f;
  f.backend.messageAnswers = {MessageResult::No, MessageResult::Yes};
  f.app.CloseLauncher();
  EXPECT_FALSE(f.loop.terminated());
  ASSERT_EQ(f.backend.messages.size(), 1u);
  EXPECT_EQ(f.backend.messages[0].text, "关闭登陆器的同时客户端也将会被关闭，确定关闭吗？");
  EXPECT_EQ(f.backend.messages[0].buttons, platform::MessageButtons::YesNo);
  f.app.CloseLauncher();
  EXPECT_TRUE(f.loop.terminated());
}

// The close and config buttons must stay enabled, while the start, get-back-password, register and
// change-password buttons are disabled.
TEST(ClientApp, SetActionButtonsTouchesOnlyTheFourActionClasses) {
  AppFixture f({"TuStartBtton", "TuGetBackPassButton", "TuRegisterButton", "TuChangePassButton",
                "TuCloseButton", "TuConfigButton"});
  f.app.SetActionButtons(false);
  for (const auto& c : f.form.Components()) {
    const bool action = c->ClassName() != "TuCloseButton" && c->ClassName() != "TuConfigButton";
    EXPECT_EQ(static_cast<ui::TControl&>(*c).Enabled(), !action) << c->ClassName();
  }
}

// Open with an empty SessionAccount leaves the edit's hint. Once an account is set, Open puts it
// in the edit and clears the hint. Open runs twice, yet after 100 ms the start-up check has run
// only once.
TEST(ClientApp, OpenStartsTheOneShotStartupCheckAndFillsTheAccount) {
  int checks = 0;
  AppFixture f({"TuIDEdit"});
  TuClientApp app{f.state, {f.loop, f.shell, f.backend}, AppHooks{.startupCheck = [&] { ++checks; }}};
  auto* edit = static_cast<ui::TuEdit*>(f.form.controlsOfClass("TuIDEdit")[0]);
  app.EditID = edit;
  app.Open();
  EXPECT_EQ(edit->HelpText(), " 用户名/邮箱/手机号");  // empty account keeps the hint
  f.state.SessionAccount = "player1";
  app.Open();
  EXPECT_EQ(edit->Text(), "player1");
  EXPECT_EQ(edit->HelpText(), "");
  f.loop.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(checks, 1);
}

TEST(ClientApp, DialogsAreCentredOnTheMainWindowRoundingTowardZero) {
  // Odd leftovers: half a pixel each way, on a main window larger and smaller than the dialog.
  const struct {
    int mainLeft, mainTop, mainWidth, mainHeight;
    int left, top;
  } cases[] = {
      {-101, 10, 901, 602, -101 + 321, 10 + 216},  // 643 / 2 and 433 / 2 round down
      {50, 40, 101, 100, 50 - 78, 40 - 34},        // -157 / 2 and -69 / 2 round up, toward zero
  };
  // C++ integer division truncates toward zero, and the negative leftovers in the second row
  // depend on that.
  for (const auto& c : cases) {
    ui::TControl main("TMainForm"), dialog("TFrmSetting");
    main.SetBounds(c.mainLeft, c.mainTop, c.mainWidth, c.mainHeight);
    dialog.SetBounds(0, 0, 258, 169);
    TuClientApp::CentreOn(main, dialog);
    EXPECT_EQ(dialog.Left, c.left) << c.mainWidth;
    EXPECT_EQ(dialog.Top, c.top) << c.mainHeight;
    EXPECT_EQ(dialog.Width, 258);
  }
}

// dialogAnswers gives Cancel and then OK for the two modal runs. The same edits are made both
// times, so only the OK run may store 800 × 600 and window mode and call saveSettings.
TEST(ClientApp, ShowSettingsStoresAndSavesOnlyOnOk) {
  AppFixture f;
  ui::TFrmSetting dialog({"800x600", "1024x768", "1920x1080"});
  dialog.ui = &f.backend;
  f.app.SettingsDialog = &dialog;
  f.state.FullScreenFlag = true;
  f.state.ScreenWidth = 1920;
  f.state.ScreenHeight = 1080;
  // The user picks another size and the window mode each time the dialog is up.
  f.backend.whileModal = [&](ui::TuCustomForm&) {
    EXPECT_EQ(dialog.cbbScreenSize.Text(), "1920x1080");
    dialog.cbbScreenSize.Choose(0);
    dialog.chkWindow.Click();
  };
  f.backend.dialogAnswers = {false, true};
  f.app.ShowSettings();  // cancelled
  EXPECT_EQ(f.saves, 0);
  EXPECT_EQ(f.state.ScreenWidth, 1920);
  EXPECT_TRUE(f.state.FullScreenFlag);
  f.app.ShowSettings();
  EXPECT_EQ(f.saves, 1);
  EXPECT_EQ(f.state.ScreenWidth, 800);
  EXPECT_EQ(f.state.ScreenHeight, 600);
  EXPECT_FALSE(f.state.FullScreenFlag);
}

// The inner scope destroys both the fixture's app and this one. Only this app's hook counts into
// saves, which must end at exactly one.
TEST(ClientApp, DestructionSavesTheSettings) {
  int saves = 0;
  {
    AppFixture f;
    TuClientApp app{f.state, {f.loop, f.shell, f.backend}, AppHooks{.saveSettings = [&] { ++saves; }}};
  }
  EXPECT_EQ(saves, 1);
}

}  // namespace
}  // namespace application

namespace application {
namespace {

// The file's server entry is not applied, so CurServerId stays 0. The account changed during the
// app's life is written when the inner scope ends, and core::LoadSettings reads it back.
TEST(ClientAppSettings, StartTakesTheSettingsButNoServerAndSavesThemAtExit) {
  testing_support::TempFile file("launcher.ini");
  file.write("[\xBF\xCD\xBB\xA7\xB6\xCB]\r\n"                     // [客户端]
             "\xC4\xAC\xC8\xCF\xD5\xCB\xBA\xC5=bob\r\n"          // 默认账号
             "\xC4\xAC\xC8\xCF\xB7\xFE\xCE\xF1\xC6\xF7=12\r\n");  // 默认服务器
  core::SharedState state;
  platform::ManualEventLoop loop;
  platform::FakeShell shell;
  ui::HeadlessBackend backend;
  {
    TuClientApp app{state, {loop, shell, backend}};
    app.UseSettingsFile(file.path());
    EXPECT_EQ(state.SessionAccount, "bob");
    EXPECT_EQ(state.CurServerId, 0);
    EXPECT_EQ(app.SettingsPath, file.path());
    state.SessionAccount = "carol";
  }
  core::SharedState reread;
  ASSERT_TRUE(core::LoadSettings(file.path(), reread));
  EXPECT_EQ(reread.SessionAccount, "carol");
}

}  // namespace
}  // namespace application

namespace application {
namespace {

// A misspelt handler name fails when the control is wired or the hooks are given, not later as
// a control that silently does nothing.
TEST(ControlHandlers, AMisspeltNameFailsLoudly) {
  core::SharedState state;
  platform::ManualEventLoop loop;
  platform::FakeShell shell;
  ui::HeadlessBackend backend;
  TuClientApp app{state, {loop, shell, backend}};
  // Every listed name must resolve, and any other name throws std::invalid_argument as soon as it
  // is looked up.
  for (const char* name : kControlHandlerNames) EXPECT_NO_THROW(app.clickHandler(name)) << name;
  EXPECT_THROW(app.clickHandler("TreeDblClick"), std::invalid_argument);
  EXPECT_THROW(app.handler("treemousedown"), std::invalid_argument);

  // Hooks that name an unknown handler make the constructor throw, so no application exists with
  // the bad hook.
  AppHooks hooks;
  hooks.controlHandlers["ServerComboBoxChange"] = [](ui::TControl&) {};
  EXPECT_THROW((TuClientApp{state, {loop, shell, backend}, std::move(hooks)}),
               std::invalid_argument);
}

}  // namespace
}  // namespace application
