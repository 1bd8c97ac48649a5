// The application's side of the login against a scripted account service: message boxes before
// the dialog or page that follows, the launch, the sub-account chooser's two endings, the
// get-code button with its code mode, and the account-page buttons.

#include "application/login.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake_event_loop.h"
#include "platform/fake_http.h"
#include "platform/fake_machine_facts.h"
#include "platform/fakes.h"
#include "ui/headless/headless_backend.h"

namespace application {
namespace {

using platform::ScriptedHttpClient;
using namespace std::chrono_literals;

const std::string kLoginUrl = "http://127.0.0.1:8080/api/user/login";
const std::string kPhoneLoginUrl = "http://127.0.0.1:8080/api/user/phoneLogin";
const std::string kSmsUrl = "http://127.0.0.1:8080/api/user/sendsms";
// The JSON is left open on purpose. Each test appends its own `age_status` field, any `ext` block
// and the closing braces, so one prefix serves every answer shape. For example, `kOk +
// ,"age_status":2}}` closes `data` and then the outer object.
const std::string kOk = R"({"msg":"登录成功","data":{"uid":"10004","token":"tok-123456")";

struct LoginAppFixture : ::testing::Test {
  // This body runs after every member below is built, so the Login made here can take references
  // to `loop`, `http`, `backend`, `record` and the rest. The three skin controls are inserted
  // first so that `PhoneBtn` and `EditID` can be found by class.
  LoginAppFixture() {
    form.ui = &backend;
    for (const char* cls : {"TuInfLable", "TuPhoneBtn", "TuIDEdit"})
      form.insertComponent(ui::createSkinControl(cls));
    app.FMainForm = &form;
    form.application = &app;
    app.PhoneBtn = static_cast<ui::TuPhoneBtn*>(form.controlsOfClass("TuPhoneBtn")[0]);
    // The button text starts equal to its hint. The code-mode test expects the text back at this
    // value once the countdown has run out.
    app.PhoneBtn->SetText("获取验证码");
    app.PhoneBtn->Hint = "获取验证码";
    app.EditID = static_cast<ui::TuEdit*>(form.controlsOfClass("TuIDEdit")[0]);
    record.sGameId = "1001";
    record.appid = 1001;
    // The identification stub logs how many message boxes were already shown when it ran, which
    // lets a test prove the box came first. The chooser stub returns `chosen`, whose nullopt
    // stands for closing the chooser.
    login = std::make_unique<Login>(
        app,
        LoginServices{loop, http, jobs, backend, facts, display, record,
                      [this] { return verifyUrl; }, "http://127.0.0.1:8080"},
        LoginDialogs{[this] {
                       events.push_back("identification after " +
                                        std::to_string(backend.messages.size()) + " boxes");
                     },
                     [this](const std::vector<accounts::SubAccount>& list) {
                       events.push_back("chooser with " + std::to_string(list.size()));
                       return chosen;
                     }});
    login->useAccountClient({1001, "demo-key", 1001, 0});
    // `attach` fills `hooks`, which the tests then call directly through `controlHandlers` and
    // `openAccountPage`.
    login->attach(hooks);
  }

  // `press` asserts that `SendLogin` took the request, then drains the loop so the completion has
  // run. It returns nullopt if the callback never fired, otherwise the accepted flag.
  std::optional<bool> press(const std::string& id = "multi04", const std::string& pw = "multi123") {
    std::optional<bool> accepted;
    EXPECT_TRUE(login->SendLogin(id, pw, [&](bool a) { accepted = a; }));
    loop.runPending();
    return accepted;
  }
  // The status line is the first `TuInfLable` control on the form.
  std::string status() const { return form.controlsOfClass("TuInfLable")[0]->Text(); }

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
  std::string verifyUrl;
  std::vector<std::string> events;
  std::optional<std::string> chosen;
  AppHooks hooks;
  std::unique_ptr<Login> login;
};

TEST_F(LoginAppFixture, AnAdultLaunchesOnceAndIsAccepted) {
  // With `age_status` 2 the login is accepted with no box shown and exactly one launch.
  http.script(kLoginUrl, ScriptedHttpClient::ok(kOk + R"(,"age_status":2}})"));
  EXPECT_EQ(press(), true);
  EXPECT_TRUE(app.boLoginSucess);
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(backend.messages.empty());
}

TEST_F(LoginAppFixture, TheNotCertifiedBoxComesBeforeTheDialogOrThePage) {
  // With `age_status` 0 there is one error box, then the identification dialog with that box
  // already counted, and the login is not cleared.
  http.script(kLoginUrl, ScriptedHttpClient::ok(kOk + R"(,"age_status":0}})"));
  EXPECT_EQ(press(), true);
  EXPECT_EQ(events, std::vector<std::string>{"identification after 1 boxes"});
  ASSERT_EQ(backend.messages.size(), 1u);
  EXPECT_EQ(backend.messages[0].caption, "实名认证");
  EXPECT_EQ(backend.messages[0].icon, platform::MessageIcon::Error);
  EXPECT_FALSE(app.boLoginSucess);

  // With a verify address set and the session id cleared, the next press logs in again. This time
  // the verify page opens with `gameid` and `appid` from `record` instead of the dialog, so
  // `events` stays at one entry and nothing launches.
  verifyUrl = "http://127.0.0.1:8080/verify";
  state.SessionUserId.clear();
  EXPECT_EQ(press(), true);
  EXPECT_EQ(shell.openedUrls(), std::vector<std::string>{"http://127.0.0.1:8080/verify?gameid=1001&appid=1001"});
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(starts, 0);
}

TEST_F(LoginAppFixture, ConfirmingASubAccountStartsTheGameWithoutASecondLogin) {
  // A `small_list` of two makes the chooser appear with both entries. Picking "40002" stores it,
  // drops the pending flag and launches from this first answer, so the login address is asked only
  // once.
  http.script(kLoginUrl, ScriptedHttpClient::ok(
                             kOk + R"(,"age_status":2,"ext":{"username":"multi04","small_list":[)"
                                   R"({"small_id":40001,"nickname":"a"},{"small_id":40002,"nickname":"b"}]}}})"));
  chosen = "40002";
  EXPECT_EQ(press(), true);
  EXPECT_EQ(events, std::vector<std::string>{"chooser with 2"});
  EXPECT_EQ(state.SelectedSmallId, "40002");
  EXPECT_FALSE(state.SubAccountPending);
  EXPECT_EQ(state.SessionUserId, "10004");
  EXPECT_TRUE(app.boLoginSucess);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(http.count(kLoginUrl), 1u);
}

TEST_F(LoginAppFixture, ClosingTheChooserStartsNothingAndTheNextPressLogsInAnew) {
  // `chosen` stays nullopt, so the chooser is closed. Nothing launches, the session id stays empty
  // and `SubAccountPending` stays set after the single request.
  http.script(kLoginUrl, ScriptedHttpClient::ok(
                             kOk + R"(,"age_status":2,"ext":{"small_list":[{"small_id":1,"nickname":"a"}]}}})"));
  EXPECT_EQ(press(), true);
  EXPECT_EQ(starts, 0);
  EXPECT_FALSE(app.boLoginSucess);
  EXPECT_TRUE(state.SessionUserId.empty());
  EXPECT_TRUE(state.SubAccountPending);
  EXPECT_EQ(http.count(kLoginUrl), 1u);
}

TEST_F(LoginAppFixture, NoAnswerSaysSoOnTheStatusLineAndIsNotAccepted) {
  // A connection failure resolves the press with false and reports on the status line, with no
  // message box.
  http.script(kLoginUrl, ScriptedHttpClient::fails(platform::HttpError::ConnectFailed));
  EXPECT_EQ(press(), false);
  EXPECT_EQ(status(), "登录失败，账号服务器没有应答");
  EXPECT_TRUE(backend.messages.empty());
}

TEST_F(LoginAppFixture, TheCodeButtonLocksEntersCodeModeAndTheNextPressUsesTheCode) {
  // The sms address answers the button, and `phoneLogin` answers the press that follows.
  http.script(kSmsUrl, ScriptedHttpClient::ok(R"({"msg":"短信发送成功"})"));
  http.script(kPhoneLoginUrl, ScriptedHttpClient::ok(kOk + R"(,"age_status":2}})"));
  app.EditID->SetText("13800000001");
  // The handler sends the code request for the 11-digit number. After the loop drains, code mode
  // is on, the button is disabled and shows "60", and one 1000 ms tick changes it to the suffixed
  // "59秒后".
  hooks.controlHandlers.at("PhoneLbMouseDown")(*app.PhoneBtn);
  loop.runPending();
  EXPECT_TRUE(app.FboPhoneLogin);
  EXPECT_FALSE(app.PhoneBtn->Enabled());
  EXPECT_EQ(app.PhoneBtn->Text(), "60");
  loop.advance(1000ms);
  EXPECT_EQ(app.PhoneBtn->Text(), "59秒后");

  // In code mode the press goes to `phoneLogin` rather than `login`, and code mode ends.
  EXPECT_EQ(press("13800000001", "123456"), true);
  EXPECT_FALSE(app.FboPhoneLogin);
  EXPECT_EQ(http.count(kPhoneLoginUrl), 1u);
  EXPECT_EQ(http.count(kLoginUrl), 0u);

  // After a further 60 s the countdown is over and the button is enabled again with its starting
  // text.
  loop.advance(60'000ms);
  EXPECT_TRUE(app.PhoneBtn->Enabled());
  EXPECT_EQ(app.PhoneBtn->Text(), "获取验证码");
}

TEST_F(LoginAppFixture, ABadNumberInCodeModeKeepsTheMode) {
  // A 10-digit number in code mode is refused before any request with one box, and code mode stays
  // on.
  app.FboPhoneLogin = true;
  EXPECT_EQ(press("1380000000", "123456"), false);
  EXPECT_TRUE(app.FboPhoneLogin);
  ASSERT_EQ(backend.messages.size(), 1u);
  EXPECT_EQ(backend.messages[0].text, "手机号长度必须大于11位！");
  EXPECT_TRUE(http.requests().empty());
}

TEST_F(LoginAppFixture, AccountPageButtons) {
  // With `verifyUrl` empty, an account-page button only puts `kNoAccountPagesHint` on the status
  // line.
  hooks.openAccountPage("register");
  EXPECT_EQ(status(), accounts::kNoAccountPagesHint);
  EXPECT_TRUE(shell.openedUrls().empty());

  // With an address set, "register" opens the long form carrying `sdkappid`, `type`, `ID` and
  // `channel`, while "password" carries only `gameid` and `appid`.
  verifyUrl = "http://127.0.0.1:8080/account";
  hooks.openAccountPage("register");
  hooks.openAccountPage("password");
  EXPECT_EQ(shell.openedUrls(),
            (std::vector<std::string>{
                "http://127.0.0.1:8080/account?gameid=1001&appid=1001&sdkappid=&type=Pc"
                "&ID=00-1A-2B-3C-4D-5E&channel=",
                "http://127.0.0.1:8080/account?gameid=1001&appid=1001"}));
}

}  // namespace
}  // namespace application
