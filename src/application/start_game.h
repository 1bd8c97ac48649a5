#pragma once
// What the start button does. Before a login it checks the account input, brings the launcher
// and the game client up to date, and sends the login; the accepted login presses the button
// again (StartGame), and with a user id and a cleared launch the game client is started and
// the launcher ends. The update pass, the login and the launch itself are other modules';
// this one keeps their order and the rules between them. UI thread only.

#include <functional>
#include <string>

#include "application/client_app.h"
#include "platform/services.h"

namespace application {

struct StartGameSteps {
  // The update pass up to the embedded files, the shortcut and the item passes. True when it
  // asked the launcher to end, because a replacement script will start it again.
  std::function<bool()> updatePass = {};
  // Sends the login; false when none was started. done hears whether it was accepted.
  std::function<bool(const std::string& account, const std::string& password,
                     std::function<void(bool accepted)> done)>
      sendLogin = {};
  // Writes the environment file and starts the game client; true when it started.
  std::function<bool()> launchPass = {};
  // Whether the server information allows the mini timer.
  std::function<bool()> enabledMini = {};
  // Ends the message loop, and with it the launcher.
  std::function<void()> terminate = {};
};

class GameStart {
 public:
  GameStart(TuClientApp& app, platform::MessageBoxes& boxes, StartGameSteps steps);
  GameStart(const GameStart&) = delete;
  GameStart& operator=(const GameStart&) = delete;

  // Makes this the start button's work (AppHooks::startGame).
  void attach(AppHooks& hooks);

  void StartGame();

  // Until the launcher ends after an update pass asked it to, the start button does nothing.
  bool terminating() const { return m_terminating; }

 private:
  void PreLoginPass();
  void LaunchPass();
  void refuse(const std::string& text);

  TuClientApp& m_app;
  platform::MessageBoxes& m_boxes;
  StartGameSteps m_steps;
  // The update pass serves messages while it waits, so a second press could arrive in the
  // middle of it.
  bool m_inPreLoginPass = false;
  bool m_terminating = false;
};

}  // namespace application
