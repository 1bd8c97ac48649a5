#include "application/start_game.h"

#include <utility>

namespace application {

GameStart::GameStart(TuClientApp& app, platform::MessageBoxes& boxes, StartGameSteps steps)
    : m_app(app), m_boxes(boxes), m_steps(std::move(steps)) {}

void GameStart::attach(AppHooks& hooks) {
  hooks.startGame = [this] { StartGame(); };
}

void GameStart::refuse(const std::string& text) {
  m_boxes.show(text, "提示", platform::MessageButtons::Ok, platform::MessageIcon::Error);
}

void GameStart::StartGame() {
  if (m_terminating || m_inPreLoginPass) return;
  const core::SharedState& state = m_app.state();
  if (state.SelName.empty() || state.ConnIP.empty()) {
    refuse("请先选择游戏区！");
    return;
  }
  if (state.SessionUserId.empty()) {
    PreLoginPass();
  } else if (m_app.boLoginSucess) {
    LaunchPass();
  }
}

void GameStart::PreLoginPass() {
  m_app.boLoginSucess = false;
  core::SharedState& state = m_app.state();
  std::string account;
  if (m_app.EditID) account = m_app.EditID->Text();
  else if (m_app.UserNameCombobox) account = m_app.UserNameCombobox->Text();
  state.SessionAccount = account;
  const std::string password = m_app.EditPW ? m_app.EditPW->Text() : std::string();
  if (account.empty()) {
    refuse("用户名不能为空！");
    return;
  }
  if (password.empty()) {
    refuse("密码不能为空！");
    return;
  }
  m_app.FillResolutionList();
  m_app.FillDownloadModeList();

  m_inPreLoginPass = true;
  const bool endLauncher = m_steps.updatePass && m_steps.updatePass();
  m_inPreLoginPass = false;
  if (endLauncher) {
    // A replacement script is about to change the launcher's files and start it again: a
    // login now could start the game from files that are being replaced.
    m_terminating = true;
    if (m_steps.terminate) m_steps.terminate();
    return;
  }

  // A running code countdown is left running: stopping it would leave the get-code button
  // disabled with a stale count until the launcher restarts.
  if (!m_app.FMiniTimer.enabled())
    m_app.FMiniTimer.setEnabled(m_steps.enabledMini && m_steps.enabledMini());
  m_app.SpeedCheck.SetActive(true);
  m_app.FAtCheckVer = false;

  if (!m_steps.sendLogin) return;
  m_steps.sendLogin(account, password, [this, account, password](bool accepted) {
    if (accepted) m_app.SavePW(account, password);
  });
}

void GameStart::LaunchPass() {
  if (m_steps.launchPass && m_steps.launchPass()) {
    m_terminating = true;
    if (m_steps.terminate) m_steps.terminate();
  }
}

}  // namespace application
