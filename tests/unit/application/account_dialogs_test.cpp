// The account dialogs plugged into the application and its login: the phone-registration
// button shows the registration centred without waiting and its send button asks the login for
// a registration code; a login that needs identification shows that dialog, and an adult
// identified there launches; the chooser's confirmation launches once, its closing starts
// nothing.

#include "application/account_dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/fake_event_loop.h"
#include "platform/fake_http.h"
#include "platform/fake_machine_facts.h"
#include "platform/fakes.h"
#include "ui/headless/headless_backend.h"

namespace application {
namespace {

using platform::ScriptedHttpClient;

// All three URLs share the base given to LoginServices, so the scripted replies match the requests
// the login makes.
const std::string kLoginUrl = "http://127.0.0.1:8080/api/user/login";
const std::string kSmsUrl = "http://127.0.0.1:8080/api/user/sendsms";
const std::string kIdUrl = "http://127.0.0.1:8080/api/user/identification";
// kOk leaves both the data object and the outer object open; each test appends its own fields and
// the closing braces.
const std::string kOk = R"({"msg":"登录成功","data":{"uid":"10004","token":"tok-123456")";

struct AccountDialogsFixture : ::testing::Test {
  // The login takes dialogs.loginDialogs() when it is built, and only then are the dialogs given
  // that login and attached to the application's hooks.
  AccountDialogsFixture() {
    form.ui = &backend;
    form.SetBounds(100, 50, 600, 400);
    app.FMainForm = &form;
    form.application = &app;
    record.sGameId = "1001";
    record.appid = 1001;
    login = std::make_unique<Login>(
        app, LoginServices{loop, http, jobs, backend, facts, display, record, {}, "http://127.0.0.1:8080"},
        dialogs.loginDialogs());
    login->useAccountClient({1001, "demo-key", 1001, 0});
    dialogs.useLogin(*login);
    dialogs.attach(app.hooks());
  }
  // True only when the form appears exactly once among the backend's open dialogs, so a dialog
  // opened twice also fails.
  bool open(const ui::TuCustomForm& f) const {
    return std::count(backend.openDialogs.begin(), backend.openDialogs.end(), &f) == 1;
  }
  // SendLogin only starts the request; runPending lets the loop deliver the scripted reply and run
  // whatever shows a dialog or launches.
  void press() {
    ASSERT_TRUE(login->SendLogin("multi04", "multi123"));
    loop.runPending();
  }

  core::SharedState state;
  platform::ManualEventLoop loop{1000};
  platform::FakeShell shell;
  ui::HeadlessBackend backend;
  ui::TuCustomForm form{"TMainForm"};
  int starts = 0;
  TuClientApp app{state, {loop, shell, backend},
                  AppHooks{.startGame = [this] { ++starts; }, .saveSettings = [] {}}};
  ScriptedHttpClient http;
  base::InlineJobRunner jobs;
  platform::FakeMachineFacts facts;
  platform::FakeDisplay display;
  core::TExecutableStructure record;
  AccountDialogs dialogs{app, {loop, http, jobs, backend, [] { return accounts::CivilDate{2025, 6, 15}; }}};
  std::unique_ptr<Login> login;
};

// A 259 × 171 dialog centred on the 600 × 400 main window at (100, 50) lands at (100 + 170, 50 +
// 114) = (270, 164). The click then has to send exactly one SMS request and disable the send
// button.
TEST_F(AccountDialogsFixture, PhoneRegistrationIsCentredModelessAndAsksForARegistrationCode) {
  app.ShowPhoneRegistration();
  auto& dialog = dialogs.phoneRegistration();
  EXPECT_TRUE(open(dialog));
  EXPECT_EQ(std::pair(dialog.Left, dialog.Top), std::pair(100 + (600 - 259) / 2, 50 + (400 - 171) / 2));

  http.script(kSmsUrl, ScriptedHttpClient::ok(R"({"msg":"短信发送成功"})"));
  ui::HeadlessBackend::type(dialog.edID, "13800000001");
  ui::HeadlessBackend::click(dialog.SendRegPhoneBtn);
  loop.runPending();
  ASSERT_EQ(http.count(kSmsUrl), 1u);
  EXPECT_FALSE(dialog.SendRegPhoneBtn.Enabled());
  // The registration lock is the dialog's own: the main window's code button stays free.
  EXPECT_FALSE(login->flow.loginCodeLock().locked(loop.tickCount()));
}

// An age_status of 0 in the login reply holds the launch behind the identification dialog. The
// identification reply's age_status 2 then starts the game once, marks the login as succeeded,
// clears the pending sub-account flag and closes the dialog.
TEST_F(AccountDialogsFixture, AnAdultIdentifiedAfterTheLoginLaunches) {
  http.script(kLoginUrl, ScriptedHttpClient::ok(kOk + R"(,"age_status":0}})"));
  press();
  auto& dialog = dialogs.identification();
  ASSERT_TRUE(open(dialog));
  EXPECT_EQ(starts, 0);

  http.script(kIdUrl, ScriptedHttpClient::ok(R"({"code":200,"data":{"age_status":2}})"));
  ui::HeadlessBackend::type(dialog.edName, "张三");
  ui::HeadlessBackend::type(dialog.edPID, "11010519491231002X");
  ui::HeadlessBackend::click(dialog.sbOK);
  loop.runPending();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(app.boLoginSucess);
  EXPECT_FALSE(state.SubAccountPending);
  EXPECT_FALSE(open(dialog));
  ASSERT_EQ(http.requests().back().url, kIdUrl);
}

// The chooser is modal, so whileModal acts while it is up. Row 1 is the second entry, which gives
// small id 40002 and one start.
TEST_F(AccountDialogsFixture, TheChooserConfirmedLaunchesOnceClosedStartsNothing) {
  http.script(kLoginUrl, ScriptedHttpClient::ok(
                             kOk + R"(,"age_status":2,"ext":{"small_list":[)"
                                   R"({"small_id":40001,"nickname":"a"},{"small_id":40002,"nickname":"b"}]}}})"));
  backend.whileModal = [](ui::TuCustomForm& f) {
    auto& chooser = static_cast<accounts::TFrmSmallAccount&>(f);
    chooser.ChooseRow(1);
    ui::HeadlessBackend::click(chooser.Button1);
  };
  press();
  EXPECT_EQ(backend.dialogsShown.back(), "TFrmSmallAccount");
  EXPECT_EQ(state.SelectedSmallId, "40002");
  EXPECT_FALSE(state.SubAccountPending);
  EXPECT_EQ(starts, 1);

  // On the second press the chooser closes without a confirmation: nothing starts, the session
  // user id is cleared and the sub-account stays pending.
  starts = 0;
  app.boLoginSucess = false;
  backend.whileModal = nullptr;
  press();
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(state.SessionUserId.empty());
  EXPECT_TRUE(state.SubAccountPending);
}

}  // namespace
}  // namespace application
