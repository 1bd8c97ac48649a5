#pragma once
// The account dialogs of the launcher, made once at start and plugged into the application:
// the phone registration behind the skin's phone-registration button, the identification
// dialog and the sub-account chooser a login may lead to. UI thread only; lives as long as
// the application object and the login it serves.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/identification_dialog.h"
#include "accounts/phone_registration_dialog.h"
#include "accounts/sub_account_dialog.h"
#include "application/client_app.h"
#include "application/login.h"
#include "base/worker.h"
#include "platform/event_loop.h"
#include "platform/http_client.h"
#include "ui/backend.h"

namespace application {

struct AccountDialogsServices {
  platform::EventLoop& loop;
  platform::HttpClient& http;
  base::JobRunner& jobs;
  ui::Backend& ui;
  // Today's date for the identity-card check; the local date when not given.
  std::function<accounts::CivilDate()> today = {};
};

class AccountDialogs {
 public:
  AccountDialogs(TuClientApp& app, AccountDialogsServices services);
  AccountDialogs(const AccountDialogs&) = delete;
  AccountDialogs& operator=(const AccountDialogs&) = delete;

  // What a login hands over to the dialogs; give it to the Login when it is made.
  LoginDialogs loginDialogs();
  // The phone-registration button.
  void attach(AppHooks& hooks);
  // The login whose account client and code request the dialogs use; until one is given the
  // dialogs' requests answer empty and the send button sends nothing.
  void useLogin(Login& login) { m_login = &login; }

  void ShowPhoneRegistration();
  void ShowIdentification();
  // Shows the chooser modally with these entries; the id confirmed, or nothing.
  std::optional<std::string> ChooseSubAccount(const std::vector<accounts::SubAccount>& list);

  accounts::TFrmPhoneRegAccount& phoneRegistration() { return *m_phoneReg; }
  accounts::TFrmIdentification& identification() { return *m_identification; }

 private:
  accounts::AccountDialogServices dialogServices();
  void centre(ui::TuCustomForm& dialog) const;

  TuClientApp& m_app;
  AccountDialogsServices m_services;
  Login* m_login = nullptr;
  std::unique_ptr<accounts::TFrmPhoneRegAccount> m_phoneReg;
  std::unique_ptr<accounts::TFrmIdentification> m_identification;
};

// Today's date on the local calendar.
accounts::CivilDate LocalDate();

}  // namespace application
