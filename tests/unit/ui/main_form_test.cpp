/*
 * Tests that a main window built from a skin, either a component tree or encoded skin bytes,
 * creates its controls, reports load failures once and is wired to an application object.
 * SkinFixture builds a tree with the given children under a TMainForm root and loads it through
 * the headless backend. It then prepares the controls and calls WireMainForm, so each test checks
 * the state left by that fixed call order. Tests then read controls back by class name and compare
 * them with the application's references, shared state and the backend's recorded messages.
 */
#include "ui/main_form.h"

#include <gtest/gtest.h>

#include "support/demo_paths.h"

#include "application/client_app.h"
#include "application/main_form_wiring.h"
#include "platform/fakes.h"
#include "ui/headless/headless_backend.h"
#include "ui/skin_data.h"
#include "ui/skin_source.h"


namespace ui {
namespace {

// Builds one node of a component tree with its class, object name and properties; children are
// filled in by the caller.
ObjectNode object(const char* cls, const char* name, std::vector<Property> props = {}) {
  ObjectNode n;
  n.className = cls;
  n.objectName = name;
  n.properties = std::move(props);
  return n;
}

Property prop(const char* name, Value v) { return {name, std::move(v)}; }

// A main window loaded from a tree with one control of each listed class, wired to a fresh
// application object.
struct SkinFixture {
  // The backend and the display mode must be set before LoadFromTree, because loading creates
  // controls through `ui` and the image test expects the result to depend on TrueColorDisplay.
  // FMainForm is set before WireMainForm so wiring finds the form through the application object.
  explicit SkinFixture(std::vector<ObjectNode> children, bool trueColor = true) {
    ComponentTree tree;
    tree.root = object("TMainForm", "MainForm", {prop("TransparentColor", Value::boolean(true))});
    tree.root.children = std::move(children);
    form.ui = &backend;
    form.TrueColorDisplay = trueColor;
    const Status s = form.LoadFromTree(tree);
    EXPECT_TRUE(s.ok()) << s.error();
    app.FMainForm = &form;
    form.PrepareControls(96);
    application::WireMainForm(form, app);
  }
  template <class T>
  T& only(const char* cls) {
    auto all = form.controlsOfClass(cls);
    EXPECT_EQ(all.size(), 1u) << cls;
    return static_cast<T&>(*all.at(0));
  }
  // The members are constructed in declaration order, so state, loop, shell and backend already
  // exist when `app` binds to them below.
  core::SharedState state;
  platform::ManualEventLoop loop;
  platform::FakeShell shell;
  HeadlessBackend backend;
  TMainForm form;
  application::TuClientApp app{state, {loop, shell, backend}};
};

TEST(MainFormWiring, ControlsBecomeTheApplicationsReferences) {
  // One control of each class wired by reference; every `only` lookup also checks that wiring
  // added no second control of that class.
  SkinFixture f({object("TuTreeView", "Tree"), object("TuServerCombobox", "Servers"),
                 object("TuResolutionCombobox", "Res"), object("TuXnCombobox", "Xn"),
                 object("TuCombobox", "Accounts"), object("TuIDEdit", "Id"),
                 object("TuPWEdit", "Pw"), object("TuMemoryPwCheckBox", "Remember"),
                 object("TuDwonDropButton", "Drop"), object("TuPhoneBtn", "Phone"),
                 object("TuPcSwitch", "Pc"), object("TuWebBrowser", "Web")});
  EXPECT_EQ(f.app.TreeView, &f.only<TuTreeView>("TuTreeView"));
  EXPECT_EQ(f.app.ServerCombobox, &f.only<TuComboboxBase>("TuServerCombobox"));
  // The hint text is not in the skin, so it comes from wiring.
  EXPECT_EQ(f.app.ServerCombobox->Hint, "请点击选择游戏...");
  EXPECT_EQ(f.app.ResolutionCombobox, &f.only<TuComboboxBase>("TuResolutionCombobox"));
  EXPECT_EQ(f.app.XnComboBox, &f.only<TuComboboxBase>("TuXnCombobox"));
  EXPECT_EQ(f.app.UserNameCombobox, &f.only<TuComboboxBase>("TuCombobox"));
  EXPECT_EQ(f.app.EditID, &f.only<TuEdit>("TuIDEdit"));
  EXPECT_EQ(f.app.EditPW, &f.only<TuEdit>("TuPWEdit"));
  EXPECT_EQ(f.app.check1, &f.only<TuMemoryPwCheckBox>("TuMemoryPwCheckBox"));
  EXPECT_EQ(f.app.ClearUers, &f.only<TuActionButton>("TuDwonDropButton"));
  EXPECT_EQ(f.app.PhoneBtn, &f.only<TuPhoneBtn>("TuPhoneBtn"));
  EXPECT_EQ(f.app.PcSwitch, &f.only<TuSwitch>("TuPcSwitch"));
  // The PC switch starts hidden even though the skin gives it no Visible property.
  EXPECT_FALSE(f.app.PcSwitch->Visible());
  EXPECT_EQ(f.app.WebBrowser, &f.only<TuWebBrowser>("TuWebBrowser"));
  EXPECT_TRUE(f.app.WebBrowser->Silent && f.app.WebBrowser->RefuseNewWindows);
}

TEST(MainFormWiring, ActionButtonsStartDisabledAndProgressBarsEmpty) {
  SkinFixture f({object("TuStartBtton", "Start"), object("TuRegisterButton", "Reg"),
                 object("TuGetBackPassButton", "Back"), object("TuChangePassButton", "Change"),
                 object("TuConfigButton", "Config"),
                 object("TuCurProgressBar", "Cur", {prop("Position", Value::integerValue(5))}),
                 object("TuInfLable", "Status", {prop("Caption", Value::ansiText("x"))})});
  // The skin gives these buttons no Enabled property, so wiring disables all four, while the
  // config button stays enabled.
  for (const char* cls : {"TuStartBtton", "TuRegisterButton", "TuGetBackPassButton", "TuChangePassButton"})
    EXPECT_FALSE(f.only<TControl>(cls).Enabled()) << cls;
  EXPECT_TRUE(f.only<TControl>("TuConfigButton").Enabled());
  const auto& bar = f.only<TuProgressBar>("TuCurProgressBar");
  // The skin set Position to 5; wiring resets the bar to 0 with a 0..0 range, and the status
  // label's caption "x" is cleared.
  EXPECT_EQ(bar.Position, 0);
  EXPECT_EQ(bar.Min, 0);
  EXPECT_EQ(bar.Max, 0);
  EXPECT_EQ(f.only<TControl>("TuInfLable").Text(), "");
}

TEST(MainFormWiring, UrlButtonsSetOnlyThePageOfTheirKind) {
  SkinFixture f({object("TuURLButton", "Pay",
                        {prop("URL", Value::ansiText("http://pay")),
                         prop("URLKind", Value::identifier("ukPayPage"))}),
                 object("TuURLButton", "Custom",
                        {prop("URL", Value::ansiText("http://custom")),
                         prop("URLKind", Value::identifier("ukCustom"))})});
  // Each URL button writes its URL only into the page field matching its URLKind; the ukCustom
  // button sets none of the three fields checked here.
  EXPECT_EQ(f.app.sPayPage, "http://pay");
  EXPECT_EQ(f.app.sHomePage, "");
  EXPECT_EQ(f.app.sContactPage, "");
}

TEST(MainFormWiring, ImagesMoveToTheBackdropOnlyOnTrueColourDisplays) {
  // With true colour the image is hidden and tagged 9999; otherwise it stays visible with Tag 0.
  for (bool trueColor : {true, false}) {
    SkinFixture f({object("TuImage", "Back")}, trueColor);
    const auto& image = f.only<TuImage>("TuImage");
    EXPECT_EQ(image.Visible(), !trueColor);
    EXPECT_EQ(image.Tag, trueColor ? 9999 : 0);
  }
}

TEST(MainFormWiring, TreeRefusesSelectionWhileTheStartupCheckRuns) {
  SkinFixture f({object("TuTreeView", "Tree")});
  auto& tree = f.only<TuTreeView>("TuTreeView");
  // The first Select is refused because FAtCheckVer starts true; clearing it lets the same node be
  // selected.
  TTreeNode& node = tree.AddChild(nullptr, "一区");
  tree.Select(&node);
  EXPECT_EQ(tree.Selected, nullptr);
  f.app.FAtCheckVer = false;
  tree.Select(&node);
  EXPECT_EQ(tree.Selected, &node);
}

TEST(MainFormWiring, SwitchesFollowAndSetTheDisplayAndClientValues) {
  SkinFixture f({object("TuSwitch", "Window"), object("TuPcSwitch", "Pc")});
  auto& window = f.only<TuSwitch>("TuSwitch");
  EXPECT_TRUE(window.StateOn());  // FullScreenText "NO"
  // Each click toggles the shared FullScreenText between "Yes" and "No", starting from the on
  // state.
  window.Click();
  EXPECT_EQ(f.state.FullScreenText, "Yes");
  window.Click();
  EXPECT_EQ(f.state.FullScreenText, "No");
  auto& pc = f.only<TuSwitch>("TuPcSwitch");
  // The first click on the PC switch sets CocosClient and SrvCoCosPc 3; the second sets SrvCoCosPc
  // 4.
  pc.Click();
  EXPECT_TRUE(f.state.CocosClient);
  EXPECT_EQ(f.state.LinkServerNode.SrvCoCosPc, 3);
  pc.Click();
  EXPECT_EQ(f.state.LinkServerNode.SrvCoCosPc, 4);
}

TEST(MainFormWiring, EditHintsComeAndGoWithFocus) {
  SkinFixture f({object("TuIDEdit", "Id"), object("TuPhoneBtn", "Phone",
                                                  {prop("Caption", Value::ansiText("code"))})});
  auto& id = f.only<TuEdit>("TuIDEdit");
  // Entering clears the help text and leaving restores the hint. The phone button's skin Caption
  // is copied into its Hint.
  id.Enter();
  EXPECT_EQ(id.HelpText(), "");
  id.Exit();
  EXPECT_EQ(id.HelpText(), " 用户名/邮箱/手机号");
  EXPECT_EQ(f.only<TControl>("TuPhoneBtn").Hint, "code");
}

TEST(MainFormWiring, AccountBoxHintReturnsWhenLeftEmpty) {
  SkinFixture f({object("TuCombobox", "Accounts")});
  auto& box = f.only<TControl>("TuCombobox");
  // On entry the font turns black. Leaving with empty text puts the hint text back as the box's
  // text in kHintColor.
  box.Enter();
  EXPECT_EQ(box.Font().Color, clBlack);
  box.SetText("");
  box.Exit();
  EXPECT_EQ(box.Text(), " 用户名/邮箱/手机号");
  EXPECT_EQ(box.Font().Color, kHintColor);
}

TEST(MainFormWiring, BrokenOrForeignSkinShowsTheSkinMessage) {
  // Two bad inputs: 64 bytes of 0x5A, and a bare four-byte stream passed through encodeSkinData.
  const base::Bytes garbage(64, 0x5A);
  base::Bytes unknownClass = {'T', 'P', 'F', '0'};
  for (const base::Bytes& skin : {garbage, encodeSkinData(unknownClass)}) {
    HeadlessBackend backend;
    TMainForm form;
    form.ui = &backend;
    // Loading fails with exactly one message box, yet SkinLoaded is still set, so callers cannot
    // use that flag to tell success from failure.
    EXPECT_FALSE(form.LoadFromSkinData(skin, true));
    ASSERT_EQ(backend.messages.size(), 1u);
    EXPECT_EQ(backend.messages[0].text, "写入皮肤出现异常");
    EXPECT_TRUE(form.SkinLoaded);
  }
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

using testing_support::demoSkinPath;

TEST(MainFormDemoSkin, BuildsEveryControlAndWiresItHeadless) {
  // The demo skin goes through the same path as shipped skins: source compiled to a component
  // stream, then encoded as skin data.
  auto stream = compileSkinSource(demoSkinPath());
  ASSERT_TRUE(stream.ok()) << stream.error();
  const base::Bytes skin = encodeSkinData(stream.value());

  core::SharedState state;
  platform::ManualEventLoop loop;
  platform::FakeShell shell;
  HeadlessBackend backend;
  TMainForm form;
  form.ui = &backend;
  application::TuClientApp app{state, {loop, shell, backend}};
  app.FMainForm = &form;
  ASSERT_TRUE(form.LoadFromSkinData(skin, true));
  application::WireMainForm(form, app);
  EXPECT_TRUE(backend.messages.empty());

  // The form lists 20 components and the backend created 20 controls.
  EXPECT_EQ(form.Components().size(), 20u);
  EXPECT_EQ(backend.created.size(), 20u);
  EXPECT_GT(form.Width, 0);
  EXPECT_NE(app.TreeView, nullptr);
  EXPECT_NE(app.EditID, nullptr);
  EXPECT_NE(app.EditPW, nullptr);
  EXPECT_NE(app.check1, nullptr);
  EXPECT_FALSE(form.controlsOfClass("TuStartBtton").at(0)->Enabled());
  // Pictures arrive decoded from the skin, and visible images moved to the backdrop.
  const auto& start = static_cast<const TuActionButton&>(*form.controlsOfClass("TuStartBtton").at(0));
  // The start button's picture keeps the image class name from the skin.
  EXPECT_EQ(start.Picture.ClassName, "TPngImage");
  for (TControl* image : form.controlsOfClass("TuImage")) {
    EXPECT_EQ(image->Tag, 9999);
    EXPECT_FALSE(image->Visible());
  }

  // The status line shows what the application prints, and the close button asks first.
  app.Print(application::TMessageType::mtError, "服务器连接失败");
  EXPECT_EQ(form.controlsOfClass("TuInfLable").at(0)->Text(), "服务器连接失败");
  // The queued Yes answers the close button's confirmation, and the event loop is then terminated.
  backend.messageAnswers = {platform::MessageResult::Yes};
  form.controlsOfClass("TuCloseButton").at(0)->Click();
  EXPECT_TRUE(loop.terminated());
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

TEST(MainFormSkinErrors, ControlsBeforeAnUnknownClassAreKept) {
  ComponentTree tree;
  tree.root = object("TMainForm", "MainForm");
  // TuBogus is not a known class, so loading stops there.
  tree.root.children = {object("TuStartBtton", "Start"), object("TuBogus", "Bogus"),
                        object("TuInfLable", "Status")};
  auto stream = writeComponentStream(tree);
  ASSERT_TRUE(stream.ok()) << stream.error();
  HeadlessBackend backend;
  TMainForm form;
  form.ui = &backend;
  // Only the control created before the unknown class survives, TuInfLable after it is never
  // built, and one message is shown.
  EXPECT_FALSE(form.LoadFromSkinData(encodeSkinData(stream.value()), true));
  ASSERT_EQ(backend.messages.size(), 1u);
  EXPECT_EQ(backend.messages[0].text, "写入皮肤出现异常");
  ASSERT_EQ(form.Components().size(), 1u);
  EXPECT_EQ(form.Components()[0]->ClassName(), "TuStartBtton");
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

TEST(MainFormSkinProperties, ColoursFromConstantsAndIntegers) {
  // Each case starts from Color {1,2,3}, so cases that leave the colour unchanged show up as
  // {1,2,3}.
  const struct {
    Value value;
    TColor expected;
  } cases[] = {
      {Value::identifier("clRed"), {255, 0, 0}},
      {Value::identifier("clSkyBlue"), {166, 202, 240}},
      {Value::identifier("clBtnFace"), clBtnFace},
      {Value::identifier("clWindow"), {1, 2, 3}},  // other system colours keep the default
      {Value::integerValue(0x00332211), {0x11, 0x22, 0x33}},
      {Value::identifier("clNoSuchColour"), {1, 2, 3}},
  };
  for (const auto& c : cases) {
    TControl control("TuLable");
    control.Color = {1, 2, 3};
    // applySkinProperty returns true even for an unknown colour name, which leaves the colour
    // unchanged.
    EXPECT_TRUE(applySkinProperty(control, {"Color", c.value}));
    EXPECT_EQ(control.Color, c.expected) << c.value.text;
  }
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

TEST(MainFormSkinProperties, PublishedPropertiesReachTheControls) {
  // A dotted name such as StateCaptions.CaptionOn sets the nested field CaptionOn, and a
  // one-character text becomes the PasswordChar.
  SkinFixture f({object("TuSwitch", "Window",
                        {prop("StateCaptions.CaptionOn", Value::ansiText("on")),
                         prop("ThumbColor", Value::identifier("clRed"))}),
                 object("TuCurProgressBar", "Bar", {prop("BackgroundColor", Value::identifier("clBlue"))}),
                 object("TuPWEdit", "Pw", {prop("PasswordChar", Value::ansiText("#"))})});
  const auto& sw = f.only<TuSwitch>("TuSwitch");
  EXPECT_EQ(sw.CaptionOn, "on");
  EXPECT_EQ(sw.ThumbColor, (TColor{255, 0, 0}));
  EXPECT_EQ(f.only<TuProgressBar>("TuCurProgressBar").BackgroundColor, (TColor{0, 0, 255}));
  EXPECT_EQ(f.only<TuEdit>("TuPWEdit").PasswordChar, '#');
}

}  // namespace
}  // namespace ui
