#pragma once
// The login of the application: what the pre-login pass of StartGame sends, the get-code
// button, the account web pages, and carrying out what a login answer asks for (message boxes
// in order, the verify page, the identification dialog, the sub-account chooser, the launch).
// The requests themselves run on workers (accounts::LoginFlow); everything here runs on the UI
// thread. Lives as long as the application object it serves, and is destroyed before it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accounts/login_flow.h"
#include "application/client_app.h"
#include "base/build_settings.h"
#include "base/worker.h"
#include "core/companion_file.h"
#include "platform/http_client.h"
#include "platform/machine_facts.h"
#include "platform/services.h"
#include "servers/server_list_retrieval.h"

namespace application {

struct LoginServices {
  platform::EventLoop& loop;
  platform::HttpClient& http;
  base::JobRunner& jobs;
  platform::MessageBoxes& boxes;
  platform::MachineFacts& facts;
  platform::Display& display;
  // The configuration record held in memory for the whole run.
  const core::TExecutableStructure& record;
  // The verify address of the mod information in use (empty when it has none).
  std::function<std::string()> verifyUrl = {};
  std::string accountServiceUrl = base::build::kAccountServiceUrl;
};

// The dialogs a login may lead to, made elsewhere.
struct LoginDialogs {
  // The identification dialog, centred on the main window, shown without waiting.
  std::function<void()> showIdentification = {};
  // The sub-account chooser, centred on the main window and shown modally with these entries
  // (the first selected); the small id confirmed, as decimal text, or nothing when the player
  // closed it without confirming.
  std::function<std::optional<std::string>(const std::vector<accounts::SubAccount>&)>
      chooseSubAccount = {};
};

class Login {
 public:
  Login(TuClientApp& app, LoginServices services, LoginDialogs dialogs = {});
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;

  // Plugs the account-page buttons and the get-code button into the application's hooks.
  void attach(AppHooks& hooks);

  // A new account service client from the loaded mod information replaces the one in use.
  void useAccountClient(const servers::AccountClientValues& values);

  // The last step of the pre-login pass: logs in with the account and password (or, after a
  // confirmed SMS code, the phone number and the code). Returns false when nothing was
  // started because a login is still under way. Otherwise done hears, once the answer has been
  // carried out, whether the login was accepted (the account is then saved).
  bool SendLogin(const std::string& sID, const std::string& sPW,
                 std::function<void(bool accepted)> done = {});
  // Requests an SMS code (nType 5: login, 1: registration); done hears whether it was sent.
  bool SendPhoneCode(int nType, const std::string& PhoneNumber,
                     std::function<void(bool sent)> done = {});
  // The get-code button: the number typed into the account field.
  void PhoneLbMouseDown();
  // "register" or "password": opens that account page of the operator, or says on the status
  // line that there is none.
  void OpenAccountPage(const std::string& which);

  bool busy() const { return flow.busy(); }

  accounts::LoginFlow flow;

 private:
  void show(const std::vector<accounts::StatusText>& status,
            const std::vector<accounts::LoginMessage>& messages);
  void carryOut(const accounts::LoginResult& result);
  void launch();
  std::string accountText() const;

  TuClientApp& m_app;
  LoginServices m_services;
  LoginDialogs m_dialogs;
};

}  // namespace application
