/*
 * Builds the phone-registration and identification dialogs once in the constructor; a sub-account
 * chooser is made fresh for each call and destroyed before its answer is returned. The built
 * dialogs get their services from dialogServices, whose account-client getter and phone-code
 * request read m_login when they run. A login given later through useLogin is therefore still
 * reached, and before that the getter gives null and the request gives false. Confirming
 * identification clears the pending sub-account choice, marks the login as made and starts the
 * game through the application.
 */
#include "application/account_dialogs.h"

#include <ctime>
#include <utility>

namespace application {

accounts::CivilDate LocalDate() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);  // UI thread only, the one caller
  // If the local time cannot be converted, the default CivilDate is returned.
  if (!local) return {};
  // tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 becomes month 1.
  return {local->tm_year + 1900, local->tm_mon + 1, local->tm_mday};
}

AccountDialogs::AccountDialogs(TuClientApp& app, AccountDialogsServices services)
    : m_app(app), m_services(std::move(services)) {
  m_phoneReg = std::make_unique<accounts::TFrmPhoneRegAccount>(
      dialogServices(), [this](const std::string& number, std::function<void(bool)> done) {
        // With no login yet this returns false without sending anything.
        return m_login && m_login->SendPhoneCode(1, number, std::move(done));
      });
  m_phoneReg->ui = &m_services.ui;
  m_phoneReg->application = &m_app;

  accounts::TFrmIdentification::Hooks hooks;
  hooks.title = [this] { return m_app.GetTitle(); };
  // A today function given in the services takes precedence over the local calendar.
  hooks.today = [this] { return m_services.today ? m_services.today() : LocalDate(); };
  hooks.startGame = [this] {
    // The identified account itself plays: nothing is left to choose before the launch.
    m_app.state().SubAccountPending = false;
    m_app.boLoginSucess = true;
    m_app.StartGame();
  };
  m_identification = std::make_unique<accounts::TFrmIdentification>(dialogServices(), hooks);
  m_identification->ui = &m_services.ui;
  m_identification->application = &m_app;
}

accounts::AccountDialogServices AccountDialogs::dialogServices() {
  return {m_services.http, m_services.jobs, m_services.loop, m_services.ui, m_app.state(),
          [this]() -> const accounts::TOrrinGameSdk* {
            return m_login ? m_login->flow.client() : nullptr;
          }};
}

LoginDialogs AccountDialogs::loginDialogs() {
  return {[this] { ShowIdentification(); },
          [this](const std::vector<accounts::SubAccount>& list) { return ChooseSubAccount(list); }};
}

void AccountDialogs::attach(AppHooks& hooks) {
  hooks.showPhoneRegistration = [this] { ShowPhoneRegistration(); };
}

void AccountDialogs::centre(ui::TuCustomForm& dialog) const {
  if (m_app.FMainForm) TuClientApp::CentreOn(*m_app.FMainForm, dialog);
}

void AccountDialogs::ShowPhoneRegistration() {
  centre(*m_phoneReg);
  m_services.ui.showModeless(*m_phoneReg);
}

void AccountDialogs::ShowIdentification() {
  centre(*m_identification);
  m_services.ui.showModeless(*m_identification);
}

std::optional<std::string> AccountDialogs::ChooseSubAccount(
    const std::vector<accounts::SubAccount>& list) {
  auto chooser = std::make_unique<accounts::TFrmSmallAccount>(
      m_app.state(), [this](const std::string& id) {
        return accounts::SendSecLogin(m_app.state(), id);
      });
  chooser->ui = &m_services.ui;
  chooser->application = &m_app;
  // Without a main window the chooser keeps its own bounds.
  if (const ui::TuCustomForm* main = m_app.FMainForm) {
    // Its centre on the main window's centre, each half rounded toward zero.
    chooser->SetBounds(main->Left + main->Width / 2 - chooser->Width / 2,
                       main->Top + main->Height / 2 - chooser->Height / 2, chooser->Width,
                       chooser->Height);
  }
  chooser->SelectSmaillAccount(list);
  m_services.ui.showModal(*chooser);
  // The answer is read once the modal show returns and before reset destroys the chooser that
  // holds it.
  std::optional<std::string> confirmed = chooser->Confirmed();
  chooser.reset();
  return confirmed;
}

}  // namespace application
