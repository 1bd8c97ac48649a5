/*
 * Connects the account login flow to the application's window, status line and dialogs. Requests
 * go through the embedded accounts::LoginFlow; each answer comes back through callbacks that first
 * print its status lines and message boxes, then act on its next step, which may be the verify
 * page, the identification dialog, the sub-account chooser or the game launch. FboPhoneLogin is
 * the shared phone-code mode: a sent login code turns it on, and one started login turns it off
 * again.
 */
#include "application/login.h"

#include <memory>
#include <utility>

#include "accounts/account_transport.h"
#include "accounts/machine_identity.h"
#include "base/trace.h"

namespace application {

namespace {

// Normal, and any kind not listed, fall through to a normal status line.
TMessageType messageType(accounts::StatusKind kind) {
  switch (kind) {
    case accounts::StatusKind::Error: return TMessageType::mtError;
    case accounts::StatusKind::Warning: return TMessageType::mtWaringin;
    case accounts::StatusKind::Normal: break;
  }
  return TMessageType::mtNormal;
}

}  // namespace

// flow is declared before m_services, so it is built from the parameter before that parameter is
// moved, and its three callbacks reach m_services only when the flow invokes them.
Login::Login(TuClientApp& app, LoginServices services, LoginDialogs dialogs)
    : flow(app.state(),
           accounts::LoginFlowServices{
               services.http, services.jobs, services.loop, services.record,
               [this] { return m_services.verifyUrl ? m_services.verifyUrl() : std::string(); },
               [this] { return accounts::MakeDeviceId(m_services.facts); },
               [this] {
                 return accounts::MakeDeviceInfo(m_services.facts, m_services.display,
                                                 m_services.record);
               }}),
      m_app(app),
      m_services(std::move(services)),
      m_dialogs(std::move(dialogs)) {}

void Login::attach(AppHooks& hooks) {
  hooks.openAccountPage = [this](const std::string& which) { OpenAccountPage(which); };
  hooks.controlHandlers["PhoneLbMouseDown"] = [this](ui::TControl&) { PhoneLbMouseDown(); };
}

void Login::useAccountClient(const servers::AccountClientValues& values) {
  flow.setClient(std::make_shared<accounts::TOrrinGameSdk>(
      values.nAppid, values.sAppkey, values.nGameId, values.nPromoteID,
      m_services.accountServiceUrl, accounts::makePostJson(m_services.http)));
}

void Login::show(const std::vector<accounts::StatusText>& status,
                 const std::vector<accounts::LoginMessage>& messages) {
  for (const auto& line : status) m_app.Print(messageType(line.kind), line.text);
  for (const auto& box : messages) m_services.boxes.show(box.text, box.title, box.buttons, box.icon);
}

void Login::launch() {
  m_app.boLoginSucess = true;
  m_app.StartGame();
}

// Status lines and boxes come first, so the player reads the messages before any page, dialog or
// launch follows.
void Login::carryOut(const accounts::LoginResult& result) {
  show(result.status, result.messages);
  core::SharedState& state = m_app.state();
  switch (result.next) {
    case accounts::NextStep::VerifyPage:
      m_app.OpenURL(result.pageUrl);
      break;
    case accounts::NextStep::IdentificationDialog:
      if (m_dialogs.showIdentification) m_dialogs.showIdentification();
      break;
    case accounts::NextStep::SubAccountChooser: {
      // With no chooser plugged in, or when it is closed without confirming, chosen is empty and
      // the choice is abandoned like a refused one.
      const std::optional<std::string> chosen =
          m_dialogs.chooseSubAccount ? m_dialogs.chooseSubAccount(result.subAccounts)
                                     : std::nullopt;
      if (chosen && accounts::SendSecLogin(state, *chosen)) {
        // The game client's environment has no member for it: the trace is where a support
        // reader sees which sub-account the player went on with.
        base::Trace("login", "going on with sub-account " + *chosen);
        launch();
      } else {
        accounts::abandonSubAccountChoice(state);
      }
      break;
    }
    case accounts::NextStep::Launch:
      launch();
      break;
    case accounts::NextStep::RefuseMinor:
    case accounts::NextStep::None:
      break;
  }
}

// The ID edit wins over the user-name combobox; with neither present the text is empty.
std::string Login::accountText() const {
  if (m_app.EditID) return m_app.EditID->Text();
  if (m_app.UserNameCombobox) return m_app.UserNameCombobox->Text();
  return {};
}

bool Login::SendLogin(const std::string& sID, const std::string& sPW,
                      std::function<void(bool)> done) {
  const bool phone = m_app.FboPhoneLogin;
  const auto kind = phone ? accounts::LoginKind::PhoneCode : accounts::LoginKind::Password;
  // A number refused before any request keeps the code mode: the code is still unused.
  const bool sends = !phone || !accounts::checkPhoneNumber(sID);
  const bool started =
      flow.SendLogin(kind, sID, sPW, [this, done = std::move(done)](accounts::LoginResult result) {
        carryOut(result);
        if (done) done(result.accepted);
      });
  // One attempt per code request, whatever its outcome.
  if (started && sends) m_app.FboPhoneLogin = false;
  return started;
}

bool Login::SendPhoneCode(int nType, const std::string& PhoneNumber,
                          std::function<void(bool)> done) {
  return flow.SendPhoneCode(
      nType, PhoneNumber,
      [this, nType, done = std::move(done)](accounts::PhoneCodeResult result) {
        show(result.status, result.messages);
        // Only a login code (type 5) with the phone button present switches to code mode and
        // starts the countdown, with the label set to "60" at once.
        if (result.sent && nType == 5 && m_app.PhoneBtn) {
          m_app.FboPhoneLogin = true;
          m_app.StartPhoneCountdown(accounts::PhoneCodeLock::kLockMilliseconds);
          m_app.PhoneBtn->SetText("60");
        }
        if (done) done(result.sent);
      });
}

// The number in the account field is sent as typed; whether the request started is not used.
void Login::PhoneLbMouseDown() { SendPhoneCode(5, accountText()); }

void Login::OpenAccountPage(const std::string& which) {
  const std::string verify = m_services.verifyUrl ? m_services.verifyUrl() : std::string();
  if (verify.empty()) {
    m_app.Print(TMessageType::mtWaringin, accounts::kNoAccountPagesHint);
    return;
  }
  const std::string url =
      which == "register"
          ? accounts::registerPageUrl(verify, m_services.record,
                                      accounts::TMacAdressInfo(m_services.facts).MacAdrress())
          : accounts::passwordPageUrl(verify, m_services.record);
  m_app.OpenURL(url);
}

}  // namespace application
