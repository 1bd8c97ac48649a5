// The application object's saved-account and option-list operations: what the account box,
// the password box, the remember-password boxes and the two option lists show.
#include <algorithm>
#include <array>

#include "application/client_app.h"
#include "core/saved_accounts.h"
#include "ui/backend.h"
#include "ui/skin_classes.h"

namespace application {

namespace {

// The four resolution entries in list order. FillResolutionList selects the saved ResolutionIndex
// among them, so a saved index refers to a position in this array.
constexpr std::array<const char*, 4> kResolutions = {"1280x800", "1920x1080", "1024x768",
                                                     "800x600"};
// The four download-mode entries. FillDownloadModeList always selects index 2 and stores that
// index in g_nXnTask, and XnComboboxChange stores later choices.
constexpr std::array<const char*, 4> kDownloadModes = {"高速", "正常", "流畅", "节能"};

// Collects the form's controls of one skin class, cast to T without a check, so the class name
// must be one whose controls really are T. A null form gives an empty list, so callers reached
// before FMainForm is set change nothing.
template <class T>
std::vector<T*> controlsOf(ui::TuCustomForm* form, std::string_view cls) {
  std::vector<T*> out;
  if (!form) return out;
  for (ui::TControl* c : form->controlsOfClass(cls)) out.push_back(static_cast<T*>(c));
  return out;
}

void setPassword(ui::TuEdit* edit, const std::string& pw) {
  if (edit) edit->SetText(pw);
}

}  // namespace

// Shows the session account and, if it is saved, fills in its password, server choice and server
// and group ids. It then refills every account box with the saved names. An empty saved list ends
// the load before any control is touched.
void TuClientApp::LoadSavedAccounts() {
  const core::SavedAccountList list = core::readSavedAccounts(SettingsPath);
  if (list.Username.empty()) return;
  if (UserNameCombobox) UserNameCombobox->SetText(m_state.SessionAccount);
  if (const core::SavedAccount* account = core::findSavedAccount(list, m_state.SessionAccount)) {
    setPassword(EditPW, account->Pw);
    core::applySavedServer(*account, m_state.LinkServerNode);
    // A server id that is not a number ends the load here, as a damaged entry should.
    const auto id = core::savedServerId(*account);
    if (!id) return;
    m_state.CurServerId = *id;
    m_state.CurGroupIndex = account->gpId;
    // The box is ticked when the password box is missing or now holds a password, and unticked
    // when a saved entry has an empty password.
    if (check1) check1->SetChecked(!(EditPW && EditPW->Text().empty()));
  }
  const std::vector<std::string> names = core::savedAccountNames(list);
  // Each box's text is taken before SetItems and put back after it, so refilling the list keeps
  // the shown account text.
  for (auto* box : controlsOf<ui::TuComboboxBase>(FMainForm, ui::kTuCombobox)) {
    const std::string text = box->Text();
    box->SetItems(names);
    box->SetText(text);
  }
  // If the list does not remember passwords, the boxes stay as they were; they are never unticked
  // here.
  if (list.rememberPasswords())
    for (auto* box : controlsOf<ui::TuMemoryPwCheckBox>(FMainForm, ui::kTuMemoryPwCheckBox))
      box->SetChecked(true);
}

// The box's state is passed as 1 when ticked and 2 otherwise, along with the current server node.
// With no main form, or no remember box on the skin, nothing is saved.
void TuClientApp::SavePW(const std::string& sid, const std::string& spw) {
  // Every remember-password box saves: a skin with two saves twice, the second save updating
  // the entry the first one made.
  for (auto* box : controlsOf<ui::TuMemoryPwCheckBox>(FMainForm, ui::kTuMemoryPwCheckBox))
    core::SavLoginInfm(SettingsPath, sid, spw, box->Checked() ? 1 : 2, m_state.LinkServerNode);
}

// Only a text that is also the selected list item brings back a saved password; emptied or freely
// typed text clears the password box.
void TuClientApp::CombboxChange(ui::TControl& sender) {
  auto& box = static_cast<ui::TuComboboxBase&>(sender);
  if (box.Text().empty()) {
    box.SetFontColor(ui::clBlack);
    setPassword(EditPW, "");
    return;
  }
  const int index = box.ItemIndex();
  // The box needs both a selected index and a text found among the items. Typed text that equals
  // an item while ItemIndex is -1 does not count.
  const bool isItem =
      index >= 0 && std::find(box.Items.begin(), box.Items.end(), box.Text()) != box.Items.end();
  if (!isItem) {
    setPassword(EditPW, "");
    return;
  }
  // The text is taken from the selected position, not from the item the text matched. With items
  // {"a","b"}, index 1 and typed "a", the box shows "b" and "b" is looked up.
  box.SetText(box.Items[std::size_t(index)]);
  const core::SavedAccountList list = core::readSavedAccounts(SettingsPath);
  const core::SavedAccount* account = core::findSavedAccount(list, box.Text());
  if (!account) return;
  setPassword(EditPW, account->Pw);
  core::applySavedServer(*account, m_state.LinkServerNode);
  if (check1) check1->SetChecked(true);
  if (m_hooks.refillServerTree) m_hooks.refillServerTree();
  // The box is ticked before the server tree refill and unticked afterwards if the password box is
  // still empty, so it ends ticked only for an entry with a password.
  if (check1 && EditPW && EditPW->Text().empty()) check1->SetChecked(false);
  // The 100 ms connect-node timer then runs the connectNodeTick hook for the server just applied.
  FconnectNodeTimer.setEnabled(true);
}

void TuClientApp::imageOnclink(ui::TControl&) {
  const auto answer = m_services.ui.show("是否删除当前的账号信息！", "清除提示！",
                                         platform::MessageButtons::YesNo,
                                         platform::MessageIcon::Warning);
  if (answer != platform::MessageResult::Yes) return;
  const auto boxes = controlsOf<ui::TuComboboxBase>(FMainForm, ui::kTuCombobox);
  std::string shown;
  // Every account box is emptied, and the text kept is the last box's, which is the account
  // deleted below.
  for (auto* box : boxes) {
    shown = box->Text();
    box->ClearItems();
  }
  // With no saved accounts the boxes keep their text but have no items.
  if (core::readSavedAccounts(SettingsPath).Username.empty()) return;
  // An account that is not in the list leaves everything but the emptied items unchanged.
  if (!core::deleteSavedAccount(SettingsPath, shown)) return;
  setPassword(EditPW, "");
  if (check1) check1->SetChecked(false);
  const std::vector<std::string> names = core::savedAccountNames(core::readSavedAccounts(SettingsPath));
  // Each box shows the hint text in the hint colour and gets the names that remain after the
  // deletion.
  for (auto* box : boxes) {
    box->SetText(" 用户名/邮箱/手机号");
    box->SetFontColor(ui::kHintColor);
    box->SetItems(names);
  }
}

void TuClientApp::FillResolutionList() {
  for (auto* box : controlsOf<ui::TuComboboxBase>(FMainForm, ui::kTuResolutionCombobox)) {
    box->SetItems({kResolutions.begin(), kResolutions.end()});
    if (int(box->Items.size()) < m_state.ResolutionIndex) m_state.ResolutionIndex = 8;
    box->SetItemIndex(m_state.ResolutionIndex);
    // With no selected item the resolution text is set to empty.
    m_state.g_sResolution =
        box->ItemIndex() >= 0 ? box->Items[std::size_t(box->ItemIndex())] : std::string();
  }
}

void TuClientApp::FillDownloadModeList() {
  for (auto* box : controlsOf<ui::TuComboboxBase>(FMainForm, ui::kTuXnCombobox)) {
    box->SetItems({kDownloadModes.begin(), kDownloadModes.end()});
    // The download mode is reset to index 2 on every fill, whatever the settings file held.
    m_state.g_nXnTask = 2;
    box->SetItemIndex(2);
  }
}

}  // namespace application
