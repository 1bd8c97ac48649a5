/*
 * Shows the sub-accounts in a list whose row indexes match the stored copy of the list, so a
 * selected row maps straight to a small_id. Each selection writes that id as decimal text into
 * SelectedSmallId. Confirming reads the id back from there, passes it to the sub-account login
 * and, on success, records it as Confirmed and closes the form.
 */
#include "accounts/sub_account_dialog.h"

#include <utility>

#include "ui/backend.h"

namespace accounts {

namespace {

// The list fills the client area above a full-width button, 33 pixels tall, at the bottom.
constexpr int kClientWidth = 176;
constexpr int kClientHeight = 200;
constexpr int kButtonHeight = 33;

// Names, captions and places a control, then hands ownership to the form and returns a reference
// to the control.
template <class T>
T& add(ui::TuCustomForm& form, std::unique_ptr<T> c, const char* name, const char* text, int l,
       int t, int w, int h) {
  c->Name = name;
  c->SetText(text);
  c->SetBounds(l, t, w, h);
  return form.insertComponent(std::move(c));
}

}  // namespace

TFrmSmallAccount::TFrmSmallAccount(core::SharedState& state,
                                   std::function<bool(const std::string&)> sendSecLogin)
    : TuCustomForm("TFrmSmallAccount"),
      ListBox1(add(*this, std::make_unique<ui::TuComboboxBase>("TListBox"), "ListBox1", "", 0, 0,
                   kClientWidth, kClientHeight - kButtonHeight)),
      Button1(add(*this, std::make_unique<ui::TButton>(), "Button1", "确认登录游戏", 0,
                  kClientHeight - kButtonHeight, kClientWidth, kButtonHeight)),
      m_state(state),
      m_sendSecLogin(std::move(sendSecLogin)) {
  Name = "FrmSmallAccount";
  SetText("可用账号选择");
  Width = kClientWidth;
  Height = kClientHeight;
  ListBox1.TabOrder = 0;
  Button1.TabOrder = 1;
  Button1.Default = true;
  ListBox1.OnClick = [this](ui::TControl&) { ListBox1Click(); };
  // Click and change both run ListBox1Click, so a selection made with the mouse or the keyboard
  // writes SelectedSmallId the same way.
  ListBox1.OnChange = [this](ui::TControl&) { ListBox1Click(); };
  ListBox1.OnDblClick = [this](ui::TControl&) { ListBox1DblClick(); };
  Button1.OnClick = [this](ui::TControl&) { GotoSecLogin(); };
  FOnHide = true;
}

// The login reads the pending mark once the chooser is gone: still set unless a sub-account
// login cleared it afterwards.
TFrmSmallAccount::~TFrmSmallAccount() { m_state.SubAccountPending = true; }

void TFrmSmallAccount::SelectSmaillAccount(const std::vector<SubAccount>& list) {
  m_list = list;
  std::vector<std::string> rows;
  rows.reserve(list.size());
  for (const SubAccount& sub : list) rows.push_back(sub.nickname);
  ListBox1.SetItems(std::move(rows));
  // For an empty list, -1 selects no row, ListBox1Click returns early and SelectedSmallId keeps
  // its previous value; otherwise a first row with small_id 1024 writes "1024".
  ListBox1.SetItemIndex(list.empty() ? -1 : 0);
  ListBox1Click();
}

void TFrmSmallAccount::ListBox1Click() {
  const int index = ListBox1.ItemIndex();
  // Returns early when no row is selected or the index lies past m_list.
  if (index < 0 || std::size_t(index) >= m_list.size()) return;
  m_state.SelectedSmallId = std::to_string(m_list[std::size_t(index)].small_id);
}

void TFrmSmallAccount::ChooseRow(int index) { ListBox1.Choose(index); }

void TFrmSmallAccount::ListBox1DblClick() { GotoSecLogin(); }

void TFrmSmallAccount::ListBox1KeyDown(int key) {
  if (key == kEnterKey && ListBox1.ItemIndex() >= 0) GotoSecLogin();
}

void TFrmSmallAccount::GotoSecLogin() {
  // Nothing chosen (an empty list): nothing to log in with.
  const int index = ListBox1.ItemIndex();
  if (index < 0 || std::size_t(index) >= m_list.size()) return;
  // The id is taken from the shared state written by ListBox1Click, not from the row itself.
  const std::string id = m_state.SelectedSmallId;
  // A refused sub-account login keeps the chooser open and Confirmed empty.
  if (!m_sendSecLogin || !m_sendSecLogin(id)) return;
  m_confirmed = id;
  if (ui) ui->closeForm(*this);
}

}  // namespace accounts
