/*
 * Drives the skin controls and forms through the headless backend, with no real window.
 * FormFixture gives a TMainForm whose ui points at a HeadlessBackend. Controls are created by
 * class name and inserted into that form. RecordingApp stands in for the application interface and
 * logs the operation each button calls. Tests click, press the mouse, hover, and open and close
 * dialogs through the backend, then compare the backend's counters or the logged calls.
 */
#include "ui/controls.h"

#include <gtest/gtest.h>

#include <new>

#include "ui/application_interface.h"
#include "ui/headless/headless_backend.h"
#include "ui/settings_dialog.h"

namespace ui {
namespace {

// Records which operation each button invoked; StartGame presses the start button again to
// show that a second press while it runs starts nothing.
struct RecordingApp : IuApplication {
  std::vector<std::string> calls;
  // Set to the start button before a click. StartGame clears it before clicking again, so the
  // nested click runs only once.
  TControl* pressAgain = nullptr;
  void StartGame() override {
    calls.push_back("StartGame");
    if (pressAgain) {
      // The button must be disabled while its operation runs, which is what makes the second click
      // do nothing.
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
  // The form takes ownership of the control and returns a reference to it. createSkinControl gives
  // nullptr for unknown classes, so only known class names are passed here.
  TControl& add(const char* cls) { return form.insertComponent(createSkinControl(cls)); }
  // Declared before form so it is destroyed after it, since the form reports its controls'
  // destruction to the backend.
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
    // A fresh fixture and app for each case, so calls holds just this button's entry.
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
  // The cast relies on TuURLButton being created as a TuActionButton, which is where URL lives.
  auto& url = static_cast<TuActionButton&>(f.add("TuURLButton"));
  url.URL = "http://127.0.0.1/pay";
  url.Click();
  EXPECT_EQ(app.calls, std::vector<std::string>{"OpenURL http://127.0.0.1/pay"});
  // The URL button is enabled again after its call returns.
  EXPECT_TRUE(url.Enabled());
  f.add("TuMinimizeButton").Click();
  EXPECT_EQ(f.backend.minimizeRequests, 1);
  f.add("TuDwonDropButton").Click();  // no own action
  // Still only the URL call: minimise and the drop-down logged nothing with the application.
  EXPECT_EQ(app.calls.size(), 1u);
}

TEST(SkinControls, StartButtonRunsOnceAtATimeAndIsEnabledAfterwards) {
  FormFixture f;
  RecordingApp app;
  f.form.application = &app;
  TControl& start = f.add("TuStartBtton");
  app.pressAgain = &start;
  // The nested click finds the button disabled and logs nothing, so one call; afterwards the
  // button is enabled again.
  start.Click();
  EXPECT_EQ(app.calls, std::vector<std::string>{"StartGame"});
  EXPECT_TRUE(start.Enabled());
}

TEST(SkinControls, ButtonsWithoutApplicationDoNothingButCloseClosesTheForm) {
  FormFixture f;
  TControl& start = f.add("TuStartBtton");
  start.Click();
  // With no application the start button still ends enabled, and close still closes the form
  // through the backend.
  EXPECT_TRUE(start.Enabled());
  f.add("TuConfigButton").Click();
  f.add("TuCloseButton").Click();
  EXPECT_EQ(f.backend.closedForms, 1);
}

TEST(SkinControls, LabelsImagesAndTheFormDragTheWindow) {
  FormFixture f;
  for (const char* cls : {"TuLable", "TuInfLable", "TuImage"}) f.add(cls).MouseDown({});
  f.form.MouseDown({});
  // Three controls plus the form itself each started one system move.
  EXPECT_EQ(f.backend.systemMoves, 4);
  // A press with the left button up starts no move.
  f.add("TuLable").MouseDown({.x = 0, .y = 0, .left = false});
  EXPECT_EQ(f.backend.systemMoves, 4);
  // A tree view is not one of the dragging controls.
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
  // Typing text hides the hint.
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
  // Unknown class names give no control.
  EXPECT_EQ(createSkinControl("TuNotAControl"), nullptr);
}

TEST(SkinControls, ProgressBarFillsItsShareOfTheWidthAndNeverMore) {
  struct Case {
    int position, min, max, width, filled;
  };
  // The fill is the position's share of the range times the width, rounded down, with the position
  // clamped to the range. 33 of 100 over 300 gives 99, and 15 in 10..20 over 100 gives 50. An
  // empty or reversed range, or a width of zero or less, gives 0.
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

// --- events the backend raises, and destruction --------------------------------------------

TEST(FormEvents, ShowAndCloseComeOncePerOpeningOfADialog) {
  FormFixture f;
  TuCustomForm dialog("TFrmTest");
  dialog.ui = &f.backend;
  std::vector<std::string> events;
  dialog.OnShow = [&](TuCustomForm&) { events.push_back("show"); };
  dialog.OnClose = [&](TuCustomForm&) { events.push_back("close"); };

  // Runs while showModal holds the dialog open, so the dialog must be showing there.
  f.backend.whileModal = [&](TuCustomForm& shown) {
    EXPECT_EQ(&shown, &dialog);
    EXPECT_TRUE(dialog.Showing());
    events.push_back("modal");
  };
  f.backend.showModal(dialog);
  // Once showModal returns, the dialog is closed.
  EXPECT_FALSE(dialog.Showing());
  f.backend.showModeless(dialog);
  f.backend.showModeless(dialog);  // already open: brought forward, not shown again
  f.backend.closeForm(dialog);
  f.backend.closeForm(dialog);  // closed already
  // Each opening gives one show and one close; the repeated showModeless and closeForm calls add
  // nothing.
  EXPECT_EQ(events, (std::vector<std::string>{"show", "modal", "close", "show", "close"}));
}

TEST(FormEvents, TheMouseEntersAndLeavesAndAClosingDialogTakesItAway) {
  FormFixture f;
  std::vector<std::string> events;
  auto watch = [&](TControl& c, const char* name) {
    c.OnMouseEnter = [&events, name](TControl&) { events.push_back(std::string("enter ") + name); };
    c.OnMouseLeave = [&events, name](TControl&) { events.push_back(std::string("leave ") + name); };
  };
  TControl& label = f.add("TuLable");
  watch(label, "label");
  TuCustomForm dialog("TFrmTest");
  dialog.ui = &f.backend;
  TControl& button = dialog.insertComponent(std::make_unique<TButton>());
  watch(button, "button");

  f.backend.hover(&label);
  // A second hover over the same control sends no second enter.
  f.backend.hover(&label);
  label.MouseEnter();  // already inside: no second enter
  f.backend.showModeless(dialog);
  f.backend.hover(&button);
  // Closing the dialog sends leave to the button under the mouse.
  f.backend.closeForm(dialog);
  button.MouseLeave();  // already left
  EXPECT_FALSE(button.MouseInside());
  EXPECT_EQ(events, (std::vector<std::string>{"enter label", "leave label", "enter button",
                                              "leave button"}));
}

TEST(FormEvents, SettingsDialogLabelTurnsBlueUnderTheMouse) {
  HeadlessBackend backend;
  TFrmSetting dialog(std::vector<std::string>{});
  dialog.ui = &backend;
  const TFont before = dialog.LabHomePath.Font();
  EXPECT_TRUE(before.Underline);
  // Under the mouse the label turns blue and keeps its underline. Hovering another control
  // restores the exact earlier font.
  backend.hover(&dialog.LabHomePath);
  EXPECT_EQ(dialog.LabHomePath.Font().Color, (TColor{0, 0, 255}));
  EXPECT_TRUE(dialog.LabHomePath.Font().Underline);
  backend.hover(&dialog.chk3D);
  EXPECT_EQ(dialog.LabHomePath.Font(), before);
}

// The backend hears of each control before it goes, and of the form after its controls.
struct DestructionLog : HeadlessBackend {
  std::vector<std::string> names;
  void controlDestroyed(TControl& control) override {
    // A control is whole when it is reported: still an edit, not just what is left of one.
    names.push_back(control.Name + (dynamic_cast<TuEdit*>(&control) ? " (edit)" : ""));
    // Passes the call on so the base backend still drops the control from its created list, which
    // the test below expects empty.
    HeadlessBackend::controlDestroyed(control);
  }
};

TEST(FormDestruction, EveryControlIsReportedWholeThenTheForm) {
  DestructionLog backend;
  {
    TuCustomForm form("TMainForm");
    form.Name = "form";
    form.ui = &backend;
    for (const char* name : {"first", "second"}) {
      auto edit = createSkinControl("TuIDEdit");
      edit->Name = name;
      // Registers each edit with the backend so its destruction can be matched against it.
      backend.controlCreated(form.insertComponent(std::move(edit)));
    }
  }
  // Controls are reported in reverse order of insertion, then the form.
  EXPECT_EQ(backend.names, (std::vector<std::string>{"second (edit)", "first (edit)", "form"}));
  EXPECT_TRUE(backend.created.empty());
}

// A dialog destroyed while it is open leaves nothing behind in the backend: a new dialog made
// at the very same address is a new dialog, shown afresh.
TEST(FormDestruction, DestroyingADialogThatIsOpenForgetsIt) {
  FormFixture f;
  // Raw storage lets the second dialog be built at exactly the first one's address.
  alignas(TuCustomForm) unsigned char storage[sizeof(TuCustomForm)];
  int shows = 0;
  TControl* edit = nullptr;
  auto make = [&] {
    auto* dialog = new (storage) TuCustomForm("TFrmPhone");
    dialog->ui = &f.backend;
    dialog->OnShow = [&shows](TuCustomForm&) { ++shows; };
    edit = &dialog->insertComponent(createSkinControl("TuIDEdit"));
    f.backend.controlCreated(*edit);
    return dialog;
  };
  TuCustomForm* first = make();
  f.backend.showModeless(*first);
  f.backend.hover(edit);
  // Storage filled by placement new needs an explicit destructor call.
  first->~TuCustomForm();
  EXPECT_TRUE(f.backend.openDialogs.empty());
  EXPECT_TRUE(f.backend.created.empty());
  f.backend.hover(nullptr);  // the control the mouse was over is gone: nothing to tell

  TuCustomForm* second = make();
  // The same address means the backend cannot tell the dialogs apart by pointer, so only the first
  // dialog's destruction could have cleared it.
  ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(storage));
  f.backend.showModeless(*second);
  EXPECT_EQ(shows, 2);
  EXPECT_EQ(f.backend.openDialogs, (std::vector<TuCustomForm*>{second}));
  // The storage is not an object with its own destructor, so the second dialog is destroyed by
  // hand.
  second->~TuCustomForm();
}

}  // namespace
}  // namespace ui
