// The start button's order of work: the input checks before anything runs, the update pass
// before the login, no login once an update asked the launcher to end, the launch only with a
// cleared login, and the get-code countdown surviving the pass.

#include "application/start_game.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_event_loop.h"
#include "platform/fakes.h"
#include "ui/headless/headless_backend.h"

namespace application {
namespace {

struct StartGameFixture : ::testing::Test {
  StartGameFixture() {
    form.ui = &backend;
    for (const char* cls : {"TuInfLable", "TuIDEdit", "TuPWEdit", "TuPhoneBtn"})
      form.insertComponent(ui::createSkinControl(cls));
    app.FMainForm = &form;
    form.application = &app;
    app.EditID = static_cast<ui::TuEdit*>(form.controlsOfClass("TuIDEdit")[0]);
    app.EditPW = static_cast<ui::TuEdit*>(form.controlsOfClass("TuPWEdit")[0]);
    app.PhoneBtn = static_cast<ui::TuPhoneBtn*>(form.controlsOfClass("TuPhoneBtn")[0]);
    state.SelName = "demo server";
    state.ConnIP = "127.0.0.1";
    // After `attach`, `app.StartGame` runs through this `GameStart` and the steps below.
    start.attach(app.hooks());
  }

  StartGameSteps steps() {
    // There are five step callbacks in order: the update pass, the login, the launch, a fourth
    // that always answers false, and terminate. Each logs to `events`, so tests compare call
    // orders. The update step can press again to test re-entry and returns `updateEnds` to ask the
    // launcher to end.
    return {[this] {
              events.push_back("update");
              if (pressDuringUpdate) app.StartGame();
              return updateEnds;
            },
            [this](const std::string& account, const std::string& password,
                   std::function<void(bool)> done) {
              events.push_back("login " + account + "/" + password);
              // The login completes synchronously with `loginAccepted` and reports the request as
              // sent.
              done(loginAccepted);
              return true;
            },
            [this] {
              events.push_back("launch");
              return launchStarts;
            },
            [] { return false; }, [this] { events.push_back("terminate"); }};
  }

  void typeAccount(const std::string& account, const std::string& password) {
    app.EditID->SetText(account);
    app.EditPW->SetText(password);
  }

  core::SharedState state;
  platform::ManualEventLoop loop{1000};
  platform::FakeShell shell;
  ui::HeadlessBackend backend;
  ui::TuCustomForm form{"TMainForm"};
  TuClientApp app{state, {loop, shell, backend}, AppHooks{.saveSettings = [] {}}};
  std::vector<std::string> events;
  bool updateEnds = false;
  bool pressDuringUpdate = false;
  bool loginAccepted = true;
  bool launchStarts = true;
  // `start` is declared last so that `app`, `backend` and the flags captured by `steps()` already
  // exist.
  GameStart start{app, backend, steps()};
};

TEST_F(StartGameFixture, InputIsCheckedBeforeAnythingRuns) {
  struct Case {
    std::string server, account, password, box;
  } cases[] = {
      {"", "adult01", "adult123", "请先选择游戏区！"},
      {"demo server", "", "adult123", "用户名不能为空！"},
      {"demo server", "adult01", "", "密码不能为空！"},
  };
  // Each case leaves one field empty, checked in the order server, account, password. No step
  // runs, and one box with the shared caption names the failed check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    events.clear();
    backend.messages.clear();
    state.SelName = c.server;
    typeAccount(c.account, c.password);
    app.StartGame();
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(backend.messages.size(), 1u);
    EXPECT_EQ(backend.messages[0].text, c.box);
    EXPECT_EQ(backend.messages[0].caption, "提示");
  }
}

TEST_F(StartGameFixture, TheUpdatePassRunsBeforeTheLoginAndClearsTheCheckState) {
  typeAccount("adult01", "adult123");
  // `FAtCheckVer` starts true. After the pass it is cleared, `SpeedCheck` is active and the typed
  // account is kept in `SessionAccount`.
  ASSERT_TRUE(app.FAtCheckVer);
  app.StartGame();
  EXPECT_EQ(events, (std::vector<std::string>{"update", "login adult01/adult123"}));
  EXPECT_EQ(state.SessionAccount, "adult01");
  EXPECT_FALSE(app.FAtCheckVer);
  EXPECT_TRUE(app.SpeedCheck.Active());
}

TEST_F(StartGameFixture, NoLoginIsSentOnceAnUpdateAskedTheLauncherToEnd) {
  typeAccount("adult01", "adult123");
  // The first press runs the update, which asks to end, so terminate follows. The second press
  // logs nothing and `terminating()` stays true.
  updateEnds = true;
  app.StartGame();
  app.StartGame();
  EXPECT_EQ(events, (std::vector<std::string>{"update", "terminate"}));
  EXPECT_TRUE(start.terminating());
}

TEST_F(StartGameFixture, APressWhileTheUpdatePassRunsIsIgnored) {
  typeAccount("adult01", "adult123");
  // The nested `StartGame` inside the update step adds no second update or login.
  pressDuringUpdate = true;
  app.StartGame();
  EXPECT_EQ(events, (std::vector<std::string>{"update", "login adult01/adult123"}));
}

TEST_F(StartGameFixture, TheLaunchRunsOnlyForAClearedLoginAndEndsTheLauncherWhenItStarted) {
  struct Case {
    bool cleared;
    bool starts;
    std::vector<std::string> events;
  } cases[] = {
      {false, true, {}},
      {true, false, {"launch"}},
      {true, true, {"launch", "terminate"}},
  };
  for (const auto& c : cases) {
    events.clear();
    // With a session id already set, no update or login is logged. `boLoginSucess` false gives
    // nothing, true gives the launch, and a launch that started also terminates.
    state.SessionUserId = "10001";
    app.boLoginSucess = c.cleared;
    launchStarts = c.starts;
    app.StartGame();
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(StartGameFixture, ARunningCodeCountdownSurvivesThePass) {
  typeAccount("13800000001", "123456");
  // A 60 000 ms countdown started before the press keeps `FMiniTimer` running and the button
  // disabled through the pass.
  app.StartPhoneCountdown(60'000);
  app.StartGame();
  EXPECT_TRUE(app.FMiniTimer.enabled());
  EXPECT_FALSE(app.PhoneBtn->Enabled());
}

}  // namespace
}  // namespace application
