#pragma once
// TuClientApp: the one object that carries the launcher's state between its windows. It holds
// the controls the skin created, runs the start-up, connection and countdown timers, writes
// the status line, and implements the operations the skinned buttons invoke. UI thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/shared_state.h"
#include "core/speed_check.h"
#include "platform/event_loop.h"
#include "platform/services.h"
#include "ui/application_interface.h"
#include "ui/controls.h"

namespace ui {
class Backend;
class TFrmSetting;
}  // namespace ui

namespace application {

enum class TMessageType { mtNormal, mtError, mtWaringin };

// The services the application object calls; the application owns none of them.
struct AppServices {
  platform::EventLoop& loop;
  platform::Shell& shell;
  ui::Backend& ui;
  platform::Display* display = nullptr;  // absent in some tests: 96 pixels per inch
};

// Work that later modules plug in. Each defaults to doing nothing, so the application runs
// (and is tested) before those modules exist.
// The handlers the main window's controls reach by name (AppHooks::controlHandlers). Asking for
// any other name is a programming error and throws at once, when the control is wired, rather
// than leaving a control that silently does nothing.
inline constexpr const char* kControlHandlerNames[] = {"TreeMouseDown", "TreeDbclick",
                                                       "ServerComboboxChange", "PhoneLbMouseDown"};
void requireKnownHandler(const std::string& name);

struct AppHooks {
  std::function<void()> startupCheck = {};      // the 10 ms one-shot after Open
  std::function<void()> connectNodeTick = {};   // the 100 ms connect-node timer
  std::function<void()> startGame = {};         // login, update pass and game launch
  std::function<void()> closeProbeSocket = {};  // before the launcher ends
  std::function<void(const std::string&)> openAccountPage = {};  // "register", "password"
  std::function<void()> repairClient = {};
  std::function<void()> showPhoneRegistration = {};
  std::function<std::string()> title = {};      // fresh read of the configuration record's title
  std::function<void()> saveSettings = {};  // instead of writing the settings file
  std::function<void()> refillServerTree = {};  // after an account with a server is chosen
  // Handlers of later modules for skin events, by handler name ("TreeMouseDown",
  // "ServerComboboxChange", "CombboxChange", "imageOnclink", "PhoneLbMouseDown", ...).
  std::map<std::string, std::function<void(ui::TControl&)>> controlHandlers = {};
};

class TuClientApp : public ui::IuApplication {
 public:
  TuClientApp(core::SharedState& state, AppServices services, AppHooks hooks = {});
  ~TuClientApp() override;

  // Fields, in the order the rest of the launcher refers to them.
  bool FAtCheckVer = true;
  bool FTryConnecting = false;
  std::uint8_t FCode = 0;
  ui::TuCustomForm* FMainForm = nullptr;
  std::string FBufferStr;
  std::string FNewAccount;
  platform::Timer FTimer;
  platform::Timer FMiniTimer;
  platform::Timer FconnectNodeTimer;
  std::string IDentifyConnect;
  bool FConnected = false;
  bool FNeedTokenID = false;
  bool FboPhoneLogin = false;
  std::string FGameClientUrl;
  std::string FEngineUrl;
  std::string sHomePage;
  std::string sPayPage;
  std::string sContactPage;
  ui::TuTreeView* TreeView = nullptr;
  ui::TuComboboxBase* ServerCombobox = nullptr;
  ui::TuWebBrowser* WebBrowser = nullptr;
  ui::TuActionButton* URLButton = nullptr;
  ui::TuEdit* EditID = nullptr;
  ui::TuEdit* EditPW = nullptr;
  ui::TuComboboxBase* ResolutionCombobox = nullptr;
  ui::TuComboboxBase* XnComboBox = nullptr;
  ui::TuMemoryPwCheckBox* check1 = nullptr;
  ui::TuComboboxBase* UserNameCombobox = nullptr;
  ui::TuActionButton* ClearUers = nullptr;
  ui::TuPhoneBtn* PhoneBtn = nullptr;
  ui::TuSwitch* PcSwitch = nullptr;
  std::uint32_t PhoneTickCount = 0;
  bool boLoginSucess = false;

  // The local settings file (the saved accounts live in it); set once the title is known.
  std::string SettingsPath;

  // The speed check; its events are errors on the status line. The start-up check and the
  // update pass set it running.
  core::TDMKernelMonitor SpeedCheck;

  // Dialogs the application shows; set by whoever creates them.
  ui::TFrmSetting* SettingsDialog = nullptr;

  // Reads the local settings file and keeps its path for the saved accounts and for saving at
  // exit. A fresh start takes no server choice from the file: the saved account or the file
  // read again after the server list has arrived supplies it.
  void UseSettingsFile(const std::string& path);
  // Writes the local settings file (through the saveSettings hook when one is set).
  void SaveLocalSettings();

  // Called by the main window once its skin is loaded: starts the start-up check.
  void Open();
  // Writes the message to every status line of the main window in the kind's colour.
  void Print(TMessageType type, const std::string& message);
  void PrintEx(const void* updateItem, const std::string& message);
  std::string GetTitle() const;
  void SetActionButtons(bool enabled);
  // Starts the phone-code countdown of the given length on PhoneBtn.
  void StartPhoneCountdown(std::uint32_t milliseconds);
  void PhoneCountdownTick();
  // The speed check reports here; each event is an error on the status line.
  void SpeedCheckEvent(const std::string& message) { Print(TMessageType::mtError, message); }

  // Centre of a dialog over the main window, halves rounded toward zero.
  static void CentreOn(const ui::TControl& mainForm, ui::TControl& dialog);

  // IuApplication
  void StartGame() override;
  void CloseLauncher() override;
  void OpenRegisterPage() override;
  void OpenChangePasswordPage() override;
  void OpenGetBackPasswordPage() override;
  void OpenURL(const std::string& url) override;
  void ShowSettings() override;
  void RepairClient() override;
  void ToggleResolutionList() override;
  void ShowPhoneRegistration() override;

  core::SharedState& state() { return m_state; }
  // Modules made after the application object plug their work in here.
  AppHooks& hooks() { return m_hooks; }
  platform::EventLoop& loop() { return m_services.loop; }
  int pixelsPerInchX() const;

  // Skin event handlers of the application object.
  void CombboxOnEnter(ui::TControl& sender);
  void CombboxOnExit(ui::TControl& sender);
  void ResolutionComboboxChange(ui::TControl& sender);
  void XnComboboxChange(ui::TControl& sender);
  // Saved accounts and option lists on the skin's controls.
  void LoadSavedAccounts();
  void SavePW(const std::string& sid, const std::string& spw);
  void CombboxChange(ui::TControl& sender);
  void imageOnclink(ui::TControl& sender);
  void FillResolutionList();
  void FillDownloadModeList();

  // A named handler of a later module, as a control event; a no-op when none is plugged in.
  std::function<void(ui::TControl&)> clickHandler(const std::string& name);
  std::function<void(ui::TControl&, const ui::MouseEvent&)> handler(const std::string& name);

 private:
  void startupCheckTimer();
  void showStatus(TMessageType type, const std::string& message);

  core::SharedState& m_state;
  AppServices m_services;
  AppHooks m_hooks;
};

}  // namespace application
