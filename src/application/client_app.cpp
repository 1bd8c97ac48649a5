/*
 * Implements the application object. The constructor binds the start-up, countdown and
 * connect-node timers and the speed check to the event loop, then rejects unknown handler names.
 * Most operations only forward to an AppHooks entry and do nothing when that entry is unset. Open
 * arms the 10 ms one-shot that runs the startupCheck hook. Status text goes to every info label of
 * the main form, and the destructor saves the local settings, so settings changed during the run
 * are written at exit.
 */
#include "application/client_app.h"

#include <cstdint>
#include <stdexcept>

#include "base/trace.h"
#include "core/settings.h"
#include "ui/backend.h"
#include "ui/settings_dialog.h"
#include "ui/skin_classes.h"

namespace application {

using namespace std::chrono_literals;

namespace {

// Three clocks a speed tool rarely hooks all alike: the loop's tick count (the system tick
// count on Windows), the steady clock (the performance counter) and the wall clock.
core::ClockSources systemClocks(platform::EventLoop& loop) {
  using namespace std::chrono;
  // All three clocks read in milliseconds; the loop's 32-bit tick count is widened to 64 bits.
  return {[&loop] { return std::int64_t(loop.tickCount()); },
          [] { return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count(); },
          [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); }};
}

}  // namespace

TuClientApp::TuClientApp(core::SharedState& state, AppServices services, AppHooks hooks)
    : FTimer(services.loop, 10ms, [this] { startupCheckTimer(); }),
      FMiniTimer(services.loop, 1000ms, [this] { PhoneCountdownTick(); }),
      FconnectNodeTimer(services.loop, 100ms,
                        [this] {
                          if (m_hooks.connectNodeTick) m_hooks.connectNodeTick();
                        }),
      SpeedCheck(services.loop, systemClocks(services.loop),
                 [this](const std::string& event) { SpeedCheckEvent(event); }),
      m_state(state),
      m_services(services),
      m_hooks(std::move(hooks)) {
  // Any hook name outside kControlHandlerNames throws std::invalid_argument here, so a misnamed
  // hook stops construction instead of being silently ignored.
  for (const auto& [name, fn] : m_hooks.controlHandlers) requireKnownHandler(name);
  core::TLinkServerNode& node = m_state.LinkServerNode;
  // The link node starts with no server chosen: empty resolution and server id, and -1 for the box
  // and node indices.
  node.ResolutionRatio.clear();
  node.gSrvid.clear();
  node.comBoxInfo = -1;
  node.index = -1;
  node.playerNode = nullptr;
}

TuClientApp::~TuClientApp() { SaveLocalSettings(); }

void TuClientApp::UseSettingsFile(const std::string& path) {
  SettingsPath = path;
  // The three resets follow LoadSettings so that they override whatever server choice the file
  // held.
  core::LoadSettings(path, m_state);
  m_state.CurServerId = 0;
  m_state.CurGroupIndex = -1;
  m_state.CurMainServerId = 0;
}

void TuClientApp::SaveLocalSettings() {
  // A saveSettings hook replaces the file write entirely. With no hook and no path, as when the
  // object goes before UseSettingsFile, nothing is written.
  if (m_hooks.saveSettings) m_hooks.saveSettings();
  else if (!SettingsPath.empty()) core::SaveSettings(SettingsPath, m_state);
}

void TuClientApp::startupCheckTimer() {
  // A one-shot: the check runs once per Open.
  FTimer.setEnabled(false);
  if (m_hooks.startupCheck) m_hooks.startupCheck();
}

void TuClientApp::Open() {
  // The help text is removed before the session account is put in, so the edit shows the account
  // rather than its hint.
  FTimer.setEnabled(true);
  if (EditID && !m_state.SessionAccount.empty()) {
    EditID->SetHelpText("");
    EditID->SetText(m_state.SessionAccount);
  }
}

void TuClientApp::Print(TMessageType type, const std::string& message) {
  // What the player read on the status line is kept in the trace: a report of a problem then
  // says what the launcher showed and when.
  base::Trace(type == TMessageType::mtError ? "status line (error)" : "status line", message);
  showStatus(type, message);
}

// Update progress changes many times a second: it is shown, not traced, so the trace keeps the
// records that explain a problem instead of rotating them away.
void TuClientApp::PrintEx(const void*, const std::string& message) {
  showStatus(TMessageType::mtNormal, message);
}

void TuClientApp::showStatus(TMessageType type, const std::string& message) {
  // Messages printed before the main form is set are not shown on screen; Print still traces them.
  if (!FMainForm) return;
  ui::TColor color;
  switch (type) {
    // Green for normal, red for errors and yellow for warnings, as RGB.
    case TMessageType::mtNormal: color = {0, 255, 0}; break;
    case TMessageType::mtError: color = {255, 0, 0}; break;
    case TMessageType::mtWaringin: color = {255, 255, 0}; break;
  }
  for (ui::TControl* label : FMainForm->controlsOfClass(ui::kTuInfLable)) {
    label->SetText(message);
    label->SetFontColor(color);
  }
}

std::string TuClientApp::GetTitle() const { return m_hooks.title ? m_hooks.title() : std::string(); }

void TuClientApp::SetActionButtons(bool enabled) {
  if (!FMainForm) return;
  // Matches by class name, so every start, get-back-password, register and change-password button
  // on the skin is switched, not just one of each.
  for (const auto& c : FMainForm->Components()) {
    const std::string& cls = c->ClassName();
    if (cls == ui::kTuStartBtton || cls == ui::kTuGetBackPassButton ||
        cls == ui::kTuRegisterButton || cls == ui::kTuChangePassButton)
      static_cast<ui::TControl&>(*c).SetEnabled(enabled);
  }
}

void TuClientApp::StartPhoneCountdown(std::uint32_t milliseconds) {
  // The deadline is kept on the wrapping 32-bit tick count. For example, now 4294967000 plus 1000
  // stores 704.
  PhoneTickCount = m_services.loop.tickCount() + milliseconds;
  if (PhoneBtn) PhoneBtn->SetEnabled(false);
  FMiniTimer.setEnabled(true);
}

void TuClientApp::PhoneCountdownTick() {
  const std::uint32_t now = m_services.loop.tickCount();
  // Signed difference of the wrapping tick counts: the countdown survives the counter's
  // wrap-around after 49.7 days of uptime.
  const auto left = std::int32_t(PhoneTickCount - now);
  // Division truncates toward zero, so 2500 ms left shows "2秒后" and 999 ms shows "0秒后".
  if (PhoneBtn) PhoneBtn->SetText(std::to_string(left / 1000) + "秒后");
  if (left < 0) {
    FMiniTimer.setEnabled(false);
    if (PhoneBtn) {
      PhoneBtn->SetEnabled(true);
      // When time runs out the button is re-enabled and its label is restored from the Hint text.
      PhoneBtn->SetText(PhoneBtn->Hint);
    }
  }
}

void TuClientApp::CentreOn(const ui::TControl& mainForm, ui::TControl& dialog) {
  // Halves are taken of the width difference. A main form at 100 with width 800 and a 300-wide
  // dialog gives left 100 + 250 = 350.
  dialog.SetBounds(mainForm.Left + (mainForm.Width - dialog.Width) / 2,
                   mainForm.Top + (mainForm.Height - dialog.Height) / 2, dialog.Width,
                   dialog.Height);
}

void TuClientApp::StartGame() {
  if (m_hooks.startGame) m_hooks.startGame();
}

void TuClientApp::CloseLauncher() {
  const auto answer = m_services.ui.show("关闭登陆器的同时客户端也将会被关闭，确定关闭吗？",
                                         GetTitle(), platform::MessageButtons::YesNo,
                                         platform::MessageIcon::Question);
  if (answer != platform::MessageResult::Yes) return;
  // The probe socket is closed only while a connection is marked as made; ending the loop then
  // makes run return.
  if (FConnected && m_hooks.closeProbeSocket) m_hooks.closeProbeSocket();
  m_services.loop.terminate();
}

void TuClientApp::OpenRegisterPage() {
  if (m_hooks.openAccountPage) m_hooks.openAccountPage("register");
}

void TuClientApp::OpenChangePasswordPage() {
  if (m_hooks.openAccountPage) m_hooks.openAccountPage("password");
}

void TuClientApp::OpenGetBackPasswordPage() {
  // The same page as changing the password.
  if (m_hooks.openAccountPage) m_hooks.openAccountPage("password");
}

void TuClientApp::OpenURL(const std::string& url) { m_services.shell.openUrl(url); }

void TuClientApp::ShowSettings() {
  if (!SettingsDialog) return;
  if (FMainForm) CentreOn(*FMainForm, *SettingsDialog);
  SettingsDialog->LoadConfig(m_state);
  // FormCloseQuery receives the dialog's result either way, and the settings file is written only
  // when the dialog was accepted.
  const bool ok = m_services.ui.showModal(*SettingsDialog);
  SettingsDialog->FormCloseQuery(ok, m_state);
  if (ok) SaveLocalSettings();
}

void TuClientApp::RepairClient() {
  if (m_hooks.repairClient) m_hooks.repairClient();
}

void TuClientApp::ToggleResolutionList() {
  if (!ResolutionCombobox) return;
  ResolutionCombobox->DroppedDown = !ResolutionCombobox->DroppedDown;
  // The backend is told of the state change because flipping DroppedDown by itself does not notify
  // it.
  if (ui::Backend* b = ResolutionCombobox->backend())
    b->controlChanged(*ResolutionCombobox, ui::Change::State);
}

int TuClientApp::pixelsPerInchX() const {
  // Without a display, 96 pixels per inch is used.
  return m_services.display ? m_services.display->pixelsPerInchX() : 96;
}

void TuClientApp::CombboxOnEnter(ui::TControl& sender) { sender.SetFontColor(ui::clBlack); }

void TuClientApp::CombboxOnExit(ui::TControl& sender) {
  // On leaving an empty box, the hint text, including its leading space, is shown in the hint
  // colour.
  if (!sender.Text().empty()) return;
  sender.SetText(" 用户名/邮箱/手机号");
  sender.SetFontColor(ui::kHintColor);
}

void TuClientApp::ResolutionComboboxChange(ui::TControl& sender) {
  auto& box = static_cast<ui::TuComboboxBase&>(sender);
  // A box with no selection leaves the saved resolution index and text unchanged.
  if (box.ItemIndex() < 0) return;
  m_state.ResolutionIndex = box.ItemIndex();
  m_state.g_sResolution = box.Items[std::size_t(box.ItemIndex())];
}

void TuClientApp::XnComboboxChange(ui::TControl& sender) {
  auto& box = static_cast<ui::TuComboboxBase&>(sender);
  if (box.ItemIndex() >= 0) m_state.g_nXnTask = box.ItemIndex();
}

std::function<void(ui::TControl&)> TuClientApp::clickHandler(const std::string& name) {
  // The name is checked when the control is wired, but the hook is looked up at each event. A
  // handler plugged in after wiring is therefore still reached, and until then the event does
  // nothing.
  requireKnownHandler(name);
  return [this, name](ui::TControl& sender) {
    const auto it = m_hooks.controlHandlers.find(name);
    if (it != m_hooks.controlHandlers.end() && it->second) it->second(sender);
  };
}

std::function<void(ui::TControl&, const ui::MouseEvent&)> TuClientApp::handler(
    const std::string& name) {
  auto click = clickHandler(name);
  // The mouse event is dropped, so a mouse handler runs exactly like a click handler.
  return [click](ui::TControl& sender, const ui::MouseEvent&) { click(sender); };
}

void TuClientApp::ShowPhoneRegistration() {
  if (m_hooks.showPhoneRegistration) m_hooks.showPhoneRegistration();
}

void requireKnownHandler(const std::string& name) {
  // The message names the rejected handler, e.g. no control handler is named "X".
  for (const char* known : kControlHandlerNames)
    if (name == known) return;
  throw std::invalid_argument("no control handler is named \"" + name + "\"");
}

}  // namespace application
