#pragma once
// The phone registration dialog: a player without an account asks for an SMS code for a mobile
// number and registers the number as an account with that code. It is created once and shown
// without waiting; closing it keeps what was typed and a running countdown of the send button.
// A registration does not log in: the player logs in with the number afterwards.
//
// The SMS code is registered as a secret as it is read; no message built here carries it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_dialog_support.h"
#include "accounts/login_flow.h"
#include "base/liveness.h"
#include "platform/event_loop.h"
#include "ui/controls.h"

namespace accounts {

// What a registration answer leads to: the boxes in order, and whether the dialog closes.
struct PhoneRegOutcome {
  std::vector<LoginMessage> messages;
  bool close = false;
};

// Reads the answer of a registration of phone: writes SessionUserName (and SelectedSmallId when
// the answer names a sub-account) into state on success only.
PhoneRegOutcome readPhoneRegAnswer(std::string_view answer, const std::string& phone,
                                   core::SharedState& state);

class TFrmPhoneRegAccount : public ui::TuCustomForm {
 public:
  // Requests a registration code for the number (the login's SendPhoneCode with type 1, which
  // shows its own messages); false when nothing was started. done hears whether the service
  // confirmed the sending.
  using SendPhoneCodeFn =
      std::function<bool(const std::string& number, std::function<void(bool sent)> done)>;

  TFrmPhoneRegAccount(AccountDialogServices services, SendPhoneCodeFn sendPhoneCode);
  ~TFrmPhoneRegAccount() override;

  ui::TControl& LabelID;
  ui::TuEdit& edID;
  ui::TControl& LabelPwd;
  ui::TuEdit& edPwd;
  ui::TButton& SendRegPhoneBtn;
  ui::TButton& sbOK;
  ui::TButton& BtnCancel;
  ui::TButton& Button1;
  // Made after the controls it frames, so that, lowest in the window order, it never covers them.
  ui::TControl& GroupBox;
  platform::Timer Timer1;
  // The tick count at which the send button unlocks.
  std::uint32_t FPhoneRegTickCount = 0;

  static constexpr std::size_t kPhoneMaxLength = 20;
  static constexpr std::size_t kCodeMaxLength = 10;

  void SendRegPhoneBtnClick();
  void Timer1Timer();
  void sbOKClick();
  void BtnCancelClick();

  // The edit an input check asked to take the focus, or null.
  ui::TControl* FocusRequested() const { return m_focusRequested; }
  // A registration request is on its way.
  bool busy() const { return m_busy; }

 private:
  void FormCreate();
  void refuse(const LoginMessage& message, ui::TControl& focus);
  void close();

  AccountDialogServices m_services;
  SendPhoneCodeFn m_sendPhoneCode;
  ui::TControl* m_focusRequested = nullptr;
  bool m_busy = false;
  base::Liveness m_liveness;  // last: tokens die before the rest goes
};

}  // namespace accounts
