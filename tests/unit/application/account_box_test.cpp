/*
 * Drives the saved-account behaviour of the login window through a headless form. The fixture puts
 * a real account combobox, a password edit and remember boxes into TuClientApp, stores accounts
 * with SavePW in a temporary settings file and reads them back with core::readSavedAccounts. The
 * tests load, choose, type and delete accounts, then fill the resolution and download-mode lists
 * from SharedState. The combobox's OnChange is routed to CombboxChange, because that is the only
 * way choosing or typing reaches the application.
 */
#include <gtest/gtest.h>

#include "application/client_app.h"
#include "core/saved_accounts.h"
#include "platform/fakes.h"
#include "support/temp_file.h"
#include "ui/headless/headless_backend.h"

namespace application {
namespace {

// An application over a main window with an account box, a password box and the given number
// of remember-password boxes, its settings file in a fresh temporary directory.
struct AccountFixture {
  // SettingsPath is set first, so every save and read in a test uses the temporary file. check1
  // points at the first remember box, or is null when the fixture is built with none.
  explicit AccountFixture(int rememberBoxes = 1) {
    app.SettingsPath = settings.path();
    form.ui = &backend;
    app.FMainForm = &form;
    account = &static_cast<ui::TuComboboxBase&>(form.insertComponent(ui::createSkinControl("TuCombobox")));
    password = &static_cast<ui::TuEdit&>(form.insertComponent(ui::createSkinControl("TuPWEdit")));
    for (int i = 0; i < rememberBoxes; ++i)
      boxes.push_back(&static_cast<ui::TuMemoryPwCheckBox&>(
          form.insertComponent(ui::createSkinControl("TuMemoryPwCheckBox"))));
    account->OnChange = [this](ui::TControl& s) { app.CombboxChange(s); };
    app.UserNameCombobox = account;
    app.EditPW = password;
    app.check1 = boxes.empty() ? nullptr : boxes.front();
  }

  // Every remember box gets the same state before SavePW, so a fixture with several boxes never
  // has them disagreeing.
  void save(const std::string& name, const std::string& pw, bool remember) {
    for (auto* b : boxes) b->SetChecked(remember);
    app.SavePW(name, pw);
  }
  core::SavedAccountList stored() { return core::readSavedAccounts(app.SettingsPath); }

  testing_support::TempFile settings{"launcher.ini"};
  core::SharedState state;
  platform::ManualEventLoop loop;
  platform::FakeShell shell;
  ui::HeadlessBackend backend;
  ui::TuCustomForm form{"TMainForm"};
  TuClientApp app{state, {loop, shell, backend}};
  ui::TuComboboxBase* account = nullptr;
  ui::TuEdit* password = nullptr;
  std::vector<ui::TuMemoryPwCheckBox*> boxes;
};

// Alice's box is unchecked by hand after saving, so the checked result shows that
// LoadSavedAccounts takes it from her stored password. The server id text "12" must come back as
// the integer 12, and the group index must come back unchanged.
TEST(AccountBox, LoadingFillsTheBoxesFromTheCurrentAccount) {
  AccountFixture f;
  f.state.LinkServerNode.gSrvid = "12";
  f.state.LinkServerNode.index = 3;
  f.save("alice", "secret", true);
  f.save("bob", "", false);
  f.state.SessionAccount = "alice";
  f.boxes[0]->SetChecked(false);
  f.app.LoadSavedAccounts();
  EXPECT_EQ(f.account->Text(), "alice");
  EXPECT_EQ(f.account->Items, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(f.password->Text(), "secret");
  EXPECT_TRUE(f.boxes[0]->Checked());
  EXPECT_EQ(f.state.CurServerId, 12);
  EXPECT_EQ(f.state.CurGroupIndex, 3);
}

// Saving with the box unchecked stores an empty password. Choosing that entry then replaces the
// typed password with the empty one, unchecks the box and arms FconnectNodeTimer.
TEST(AccountBox, AccountSavedWithoutPasswordComesBackUnchecked) {
  AccountFixture f;
  f.save("bob", "pw", false);
  ASSERT_EQ(f.stored().Username.size(), 1u);
  EXPECT_EQ(f.stored().Username[0].Pw, "");
  f.account->SetItems({"bob"});
  f.boxes[0]->SetChecked(true);
  f.password->SetText("typed");
  f.account->Choose(0);
  EXPECT_EQ(f.password->Text(), "");
  EXPECT_FALSE(f.boxes[0]->Checked());
  EXPECT_TRUE(f.app.FconnectNodeTimer.enabled());
}

// SavePW runs once per save() call whatever the box count, so two checked boxes still leave one
// stored entry.
TEST(AccountBox, TwoRememberBoxesSaveOneEntry) {
  AccountFixture f(2);
  f.save("carol", "pw", true);
  ASSERT_EQ(f.stored().Username.size(), 1u);
  EXPECT_EQ(f.stored().Username[0].Pw, "pw");
}

TEST(AccountBox, TypingSomethingElseEmptiesThePassword) {
  AccountFixture f;
  f.password->SetText("pw");
  // When CombboxChange runs on a text that matches no item, it clears the password.
  f.account->SetText("not-an-item");
  f.app.CombboxChange(*f.account);
  EXPECT_EQ(f.password->Text(), "");
}

// With no scripted answer the backend does not reply Yes, so the first call only asks. The second
// call is answered Yes: it removes the shown account from the file and the list, puts the hint
// back as the text and unchecks the box.
TEST(AccountBox, DeletingAsksAndRemovesOnlyTheShownAccount) {
  AccountFixture f;
  f.save("alice", "a", true);
  f.save("bob", "b", true);
  f.account->SetText("alice");
  f.app.imageOnclink(*f.account);  // answered No
  EXPECT_EQ(f.stored().Username.size(), 2u);
  ASSERT_EQ(f.backend.messages.size(), 1u);
  EXPECT_EQ(f.backend.messages[0].caption, "清除提示！");

  f.backend.messageAnswers = {platform::MessageResult::Yes};
  f.app.imageOnclink(*f.account);
  EXPECT_EQ(core::savedAccountNames(f.stored()), std::vector<std::string>{"bob"});
  EXPECT_EQ(f.account->Items, std::vector<std::string>{"bob"});
  EXPECT_EQ(f.account->Text(), " 用户名/邮箱/手机号");
  EXPECT_FALSE(f.boxes[0]->Checked());
}

// An account that is not stored leaves the file and the password alone, but the list is still
// emptied.
TEST(AccountBox, DeletingAnUnknownAccountOnlyEmptiesTheItems) {
  AccountFixture f;
  f.save("alice", "a", true);
  f.account->SetItems({"alice"});
  f.account->SetText("zed");
  f.password->SetText("kept");
  f.backend.messageAnswers = {platform::MessageResult::Yes};
  f.app.imageOnclink(*f.account);
  EXPECT_TRUE(f.account->Items.empty());
  EXPECT_EQ(f.password->Text(), "kept");
  EXPECT_EQ(f.stored().Username.size(), 1u);
}

// Each row runs on a fresh fixture. Index 1 selects "1920x1080"; 8 and 4 select nothing and are
// kept; 5 selects nothing and is reset to 8.
TEST(OptionLists, ResolutionIndexSelectsAnItemOrNothing) {
  const struct {
    int index;
    std::string selected;
    int indexAfter;
  } cases[] = {{8, "", 8}, {1, "1920x1080", 1}, {5, "", 8}, {4, "", 4}};
  for (const auto& c : cases) {
    AccountFixture f;
    f.form.insertComponent(ui::createSkinControl("TuResolutionCombobox"));
    f.state.ResolutionIndex = c.index;
    f.app.FillResolutionList();
    EXPECT_EQ(f.state.g_sResolution, c.selected) << c.index;
    EXPECT_EQ(f.state.ResolutionIndex, c.indexAfter) << c.index;
  }
}

// Whatever g_nXnTask held before, filling the list sets it to 2 and shows the third item's text.
TEST(OptionLists, DownloadModeAlwaysStartsAtTheThirdMode) {
  AccountFixture f;
  auto& box = static_cast<ui::TuComboboxBase&>(f.form.insertComponent(ui::createSkinControl("TuXnCombobox")));
  f.state.g_nXnTask = 0;
  f.app.FillDownloadModeList();
  EXPECT_EQ(f.state.g_nXnTask, 2);
  EXPECT_EQ(box.Text(), "流畅");
}

}  // namespace
}  // namespace application

namespace application {
namespace {

// After alice is picked, typing the other saved name keeps the typed text and empties the password
// instead of filling in bob's.
TEST(AccountBox, TypingAnotherSavedNameAfterPickingOneKeepsTheTypedText) {
  AccountFixture f;
  f.save("alice", "a", true);
  f.save("bob", "b", true);
  f.account->SetItems({"alice", "bob"});
  f.account->Choose(0);
  ASSERT_EQ(f.password->Text(), "a");
  ui::HeadlessBackend::type(*f.account, "bob");
  EXPECT_EQ(f.account->Text(), "bob");
  EXPECT_EQ(f.password->Text(), "");
}

}  // namespace
}  // namespace application
