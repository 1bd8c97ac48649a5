#pragma once
// The sub-account chooser: after a login whose account owns sub-accounts, the player picks the
// one to play with. Made anew for each use and shown modally; the row selected writes
// SelectedSmallId at once. Confirming (the button, a double click, Enter on a selected row)
// runs the sub-account login and, when that succeeds, closes the chooser as confirmed; closing
// it any other way confirms nothing.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accounts/login_flow.h"
#include "core/shared_state.h"
#include "ui/controls.h"

namespace accounts {

class TFrmSmallAccount : public ui::TuCustomForm {
 public:
  static constexpr int kRowHeight = 20;
  static constexpr int kEnterKey = 13;

  // sendSecLogin is the sub-account login for the chosen id (decimal text); true lets the
  // player proceed. The chooser only closes on it; starting the game is its caller's.
  TFrmSmallAccount(core::SharedState& state,
                   std::function<bool(const std::string& id)> sendSecLogin);
  ~TFrmSmallAccount() override;

  // A list box in the model's terms: the rows and the selected one.
  ui::TuComboboxBase& ListBox1;
  ui::TButton& Button1;
  bool FOnHide = false;

  // Fills the list with the nicknames (the first selected, as if clicked).
  void SelectSmaillAccount(const std::vector<SubAccount>& list);
  void ListBox1Click();
  void ListBox1DblClick();
  void ListBox1KeyDown(int key);
  void GotoSecLogin();

  // The user picks a row.
  void ChooseRow(int index);

  // The id confirmed, or nothing when the chooser was closed without a confirmation.
  const std::optional<std::string>& Confirmed() const { return m_confirmed; }

 private:
  core::SharedState& m_state;
  std::function<bool(const std::string&)> m_sendSecLogin;
  std::vector<SubAccount> m_list;
  std::optional<std::string> m_confirmed;
};

}  // namespace accounts
