#pragma once
// The real-name identification dialog: after a login whose account is not yet identified, the
// player enters a full legal name and an 18-character identity card number; the number is
// checked here and both go to the account service with the login's token. An adult clears the
// launch; a minor is told that play is refused. Created once, shown without waiting; closing it
// empties it.
//
// The identity number is registered as a secret as it is read; no message built here carries
// it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_dialog_support.h"
#include "accounts/identity_card.h"
#include "accounts/login_flow.h"
#include "base/liveness.h"
#include "ui/controls.h"

namespace accounts {

enum class IdentificationNext {
  Stay,         // the dialog stays as it is (sbOK disabled)
  Retry,        // the dialog stays with sbOK enabled again
  CloseAdult,   // the dialog closes and the launch is cleared
  CloseMinor,   // the dialog closes and the login's session ends
  Close,        // the dialog closes, nothing starts
};

struct IdentificationOutcome {
  std::vector<LoginMessage> messages;
  IdentificationNext next = IdentificationNext::Stay;
};

IdentificationOutcome readIdentificationAnswer(std::string_view answer);

class TFrmIdentification : public ui::TuCustomForm {
 public:
  struct Hooks {
    // The application's title, the caption of the number check's messages.
    std::function<std::string()> title = {};
    // Today's date for the birth date of the number.
    std::function<CivilDate()> today = {};
    // An adult was identified: clear the launch and start the game with the earlier login.
    std::function<void()> startGame = {};
  };

  TFrmIdentification(AccountDialogServices services, Hooks hooks);

  ui::TControl& LabelName;
  ui::TuEdit& edName;
  ui::TControl& LabelPID;
  ui::TuEdit& edPID;
  ui::TButton& sbOK;
  // Made after the controls it frames, so that, lowest in the window order, it never covers them.
  ui::TControl& GroupBox;

  void sbOKClick();
  // Empties both edits and enables sbOK (run on OnClose).
  void FormClose();

  // The edit an input check asked to take the focus, or null.
  ui::TControl* FocusRequested() const { return m_focusRequested; }
  bool busy() const { return m_busy; }

 private:
  void refuse(const LoginMessage& message, ui::TControl& focus);
  void show(const LoginMessage& message);
  void closeSettled();
  void Closed();
  void endSession();

  AccountDialogServices m_services;
  Hooks m_hooks;
  ui::TControl* m_focusRequested = nullptr;
  bool m_busy = false;
  bool m_settled = false;  // an answer closes the dialog: it has decided what the login becomes
  base::Liveness m_liveness;  // last: tokens die before the rest goes
};

}  // namespace accounts
