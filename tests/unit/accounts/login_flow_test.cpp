// The login against a scripted account service: every shape of answer with the texts, login
// values and next step it gives, the phone-number checks, the SMS code and the lock of the code
// button across the tick count's wrap-around, the account pages, and that no secret reaches a
// trace record or a text the player sees.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_transport.h"
#include "accounts/login_flow.h"
#include "platform/fake_event_loop.h"
#include "platform/fake_http.h"
#include "support/trace_recorder.h"

namespace accounts {
namespace {

using platform::ScriptedHttpClient;
using namespace std::chrono_literals;

// The client built in makeFlow is given this base, so each request it makes lands on one of the
// three addresses below; a scripted answer only reaches the flow when it is filed under exactly
// the address the client posts to.
constexpr const char* kBase = "http://127.0.0.1:8080";
const std::string kLoginUrl = std::string(kBase) + "/api/user/login";
const std::string kPhoneLoginUrl = std::string(kBase) + "/api/user/phoneLogin";
const std::string kSmsUrl = std::string(kBase) + "/api/user/sendsms";

// Builds a fresh flow for each test on a manual event loop, an inline job runner and a scripted
// service, with the record filled in as game 1001 and app 1001. The default start tick is 1000;
// WrappingFixture passes a start near the top of the 32-bit range.
struct LoginFixture : ::testing::Test {
  explicit LoginFixture(std::uint32_t startTick = 1000) : loop(startTick) {
    record.sGameId = "1001";
    record.appid = 1001;
    record.sSdkAppId = "sdk7";
    record.sSdkChannel = "ch9";
    flow = makeFlow();
  }

  // A fresh service answering url with answer only (scripted answers queue up per address).
  void rescript(const std::string& url, ScriptedHttpClient::Answer answer) {
    // The old flow is destroyed first so nothing keeps using the outgoing service. That service is
    // then parked in retired rather than freed, because the member http below is still bound to
    // the first one.
    flow.reset();
    retired.push_back(std::move(httpHolder));
    httpHolder = std::make_unique<ScriptedHttpClient>();
    httpHolder->script(url, std::move(answer));
    flow = makeFlow();
  }

  // The same scripted client serves as the flow's transport and, through makePostJson, as the
  // poster of the SDK client. The verify-address lambda captures this and reads verifyUrl on each
  // call, so a test may set verifyUrl after the flow exists. The device info is fixed JSON, which
  // the request test expects to see percent-encoded.
  std::unique_ptr<LoginFlow> makeFlow() {
    ScriptedHttpClient& http = *httpHolder;
    auto made = std::make_unique<LoginFlow>(
        state, LoginFlowServices{http, jobs, loop, record, [this] { return verifyUrl; },
                                 [] { return std::string("DEVICEID"); },
                                 [] { return std::string(R"({"appid":"sdk7"})"); }});
    made->setClient(std::make_shared<TOrrinGameSdk>(1001, "demo-key", 1001, 0, kBase,
                                                    makePostJson(http)));
    return made;
  }

  // The answer arrives only while runPending drains the loop, so out is still empty if the flow
  // never calls back. A SendLogin that refuses to start fails the test here.
  std::optional<LoginResult> login(LoginKind kind, const std::string& id, const std::string& pw) {
    std::optional<LoginResult> out;
    EXPECT_TRUE(flow->SendLogin(kind, id, pw, [&](LoginResult r) { out = std::move(r); }));
    loop.runPending();
    return out;
  }

  // Unlike login, a refused start (busy flow or locked code button) returns nullopt instead of
  // failing the test, which the wrap test relies on.
  std::optional<PhoneCodeResult> phoneCode(int type, const std::string& phone) {
    std::optional<PhoneCodeResult> out;
    if (!flow->SendPhoneCode(type, phone, [&](PhoneCodeResult r) { out = std::move(r); }))
      return std::nullopt;
    loop.runPending();
    return out;
  }

  // Members are destroyed in reverse order, so flow, declared last, goes before the loop, service,
  // state and record it refers to.
  platform::ManualEventLoop loop;
  std::vector<std::unique_ptr<ScriptedHttpClient>> retired;
  std::unique_ptr<ScriptedHttpClient> httpHolder = std::make_unique<ScriptedHttpClient>();
  // After a rescript this still names the first service, which stays alive in retired.
  ScriptedHttpClient& http = *httpHolder;  // the service of the first flow
  base::InlineJobRunner jobs;
  core::SharedState state;
  core::TExecutableStructure record;
  std::string verifyUrl;
  std::unique_ptr<LoginFlow> flow;
};

// Joins title and text with "|" so a whole message compares as one string; icons are checked apart
// from this.
std::vector<std::string> texts(const std::vector<LoginMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.title + "|" + m.text);
  return out;
}

// --- the answer table ----------------------------------------------------------------------

struct AnswerCase {
  // Also used as the generated test name, so it must be a valid gtest identifier.
  const char* name;
  ScriptedHttpClient::Answer answer;
  // Empty means the flow gets no verify address from the fixture.
  std::string verifyUrl;
  bool accepted;
  std::vector<std::string> messages;  // "title|text"
  // Texts of the status entries; the test expects every entry to be of the error kind.
  std::vector<std::string> status;
  NextStep next;
  std::string uid, token, userName;
  // Expected SubAccountPending after the answer, alongside the expected session uid, token and
  // name.
  bool pending;
  std::string pageUrl = {};
  std::vector<SubAccount> subAccounts = {};
};

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
// Deliberately left open inside the data object: each case appends `,"age_status":N}}`, or `}}`
// alone, to close it. For example, kOk + "}}" gives a success with no age state.
const std::string kOk = R"({"code":200,"msg":"登录成功","data":{"uid":"10001","token":")" + kToken + "\"";
const char* kNotCertified = "实名认证|实名认证，您的账号尚未实名认证,请点击确认后,进行实名认证";

// The code field and the HTTP status do not decide success. A code of 200 with no msg fails, a 500
// with a success body is accepted, and a msg saying the account exists fails even though it also
// says the login succeeded. A transport failure or an empty body gives only a status line. A body
// that is not a JSON object shows the connection message. The typed name lands in state in every
// case, but uid and token stay empty on each failure and on a refused minor.
std::vector<AnswerCase> answerCases() {
  using A = ScriptedHttpClient;
  return {
      {"FailureText", A::ok(R"({"code":1001,"msg":"账号或密码错误"})", 400), "", false,
       {"提示|账号或密码错误"}, {}, NextStep::None, "", "", "adult01", false},
      {"ExistsBeatsSuccess", A::ok(R"({"msg":"账号已存在,登录成功"})"), "", false,
       {"提示|登录失败，账号已存在,登录成功"}, {}, NextStep::None, "", "", "adult01", false},
      {"NoMsgIsAnEmptyFailure", A::ok(R"({"code":200})"), "", false, {"提示|"}, {},
       NextStep::None, "", "", "adult01", false},
      {"SuccessWithoutData", A::ok(R"({"msg":"登录成功"})"), "", false, {"提示|获取令牌错误！"},
       {}, NextStep::None, "", "", "adult01", false},
      {"SuccessWithoutUserId", A::ok(R"({"msg":"登录成功","data":{"token":"abc","age_status":2}})"),
       "", false, {"提示|获取令牌错误！"}, {}, NextStep::None, "", "", "adult01", false},
      {"AdultLaunches", A::ok(kOk + R"(,"age_status":2}})"), "", true, {}, {}, NextStep::Launch,
       "10001", kToken, "adult01", false},
      {"NumericUserId", A::ok(R"({"msg":"登录成功","data":{"uid":10001,"token":"t0k","age_status":2}})"),
       "", true, {}, {}, NextStep::Launch, "10001", "t0k", "adult01", false},
      {"NotCertifiedWithVerifyPage", A::ok(kOk + R"(,"age_status":0}})"),
       "http://127.0.0.1:8080/verify", true, {kNotCertified}, {}, NextStep::VerifyPage, "10001",
       kToken, "adult01", true, "http://127.0.0.1:8080/verify?gameid=1001&appid=1001"},
      {"NotCertifiedWithoutVerifyPage", A::ok(kOk + R"(,"age_status":0}})"), "", true,
       {kNotCertified}, {}, NextStep::IdentificationDialog, "10001", kToken, "adult01", true},
      {"MissingAgeStateIsNotCertified", A::ok(kOk + "}}"), "", true, {kNotCertified}, {},
       NextStep::IdentificationDialog, "10001", kToken, "adult01", true},
      {"MinorIsRefused", A::ok(kOk + R"(,"age_status":3}})"), "", true,
       {"实名认证|您的账号为未成年人,不能登陆游戏"}, {}, NextStep::RefuseMinor, "", "", "adult01",
       false},
      {"OtherAgeStateDoesNothing", A::ok(kOk + R"(,"age_status":7}})"), "", true, {}, {},
       NextStep::None, "10001", kToken, "adult01", true},
      {"ExtUserNameReplacesTheName",
       A::ok(kOk + R"(,"age_status":2,"ext":{"username":"player9","uid":"10001"}}})"), "", true,
       {}, {}, NextStep::Launch, "10001", kToken, "player9", false},
      {"EmptyExtUserNameKeepsTheTypedName", A::ok(kOk + R"(,"age_status":2,"ext":{"username":""}}})"),
       "", true, {}, {}, NextStep::Launch, "10001", kToken, "adult01", false},
      {"EmptySmallListLaunches",
       A::ok(kOk + R"(,"age_status":2,"ext":{"username":"multi04","small_list":[]}}})"), "", true,
       {}, {}, NextStep::Launch, "10001", kToken, "multi04", false},
      {"SmallListOpensTheChooser",
       A::ok(kOk + R"(,"age_status":2,"ext":{"username":"multi04","small_list":[)"
                   R"({"small_id":40001,"nickname":"青锋剑客"},{"small_id":0,"nickname":"Archer"}]}}})"),
       "", true, {}, {}, NextStep::SubAccountChooser, "10001", kToken, "multi04", true, "",
       {{40001, "青锋剑客"}, {0, "Archer"}}},
      {"TransportFailure", A::fails(platform::HttpError::ConnectFailed), "", false, {},
       {"登录失败，账号服务器没有应答"}, NextStep::None, "", "", "adult01", false},
      {"EmptyBody", A::ok(""), "", false, {}, {"登录失败，账号服务器没有应答"}, NextStep::None, "",
       "", "adult01", false},
      {"NotJson", A::ok("<html>502 Bad Gateway</html>", 502), "", false, {"提示|连接服务器失败."},
       {}, NextStep::None, "", "", "adult01", false},
      {"JsonButNotAnObject", A::ok(R"(["登录成功"])"), "", false, {"提示|连接服务器失败."}, {},
       NextStep::None, "", "", "adult01", false},
      {"Status500WithJsonFailure", A::ok(R"({"code":500,"msg":"服务器内部错误"})", 500), "", false,
       {"提示|服务器内部错误"}, {}, NextStep::None, "", "", "adult01", false},
      {"Status500WithJsonSuccess", A::ok(kOk + R"(,"age_status":2}})", 500), "", true, {}, {},
       NextStep::Launch, "10001", kToken, "adult01", false},
      {"DataNotAnObject", A::ok(R"({"msg":"登录成功","data":"x"})"), "", false,
       {"提示|登陆失败, 原因:\"data\" is not an object"}, {}, NextStep::None, "", "", "adult01",
       false},
      {"AgeStateNotANumberChangesNothing",
       A::ok(R"({"msg":"登录成功","data":{"uid":"1","token":"t0k","age_status":"adult"}})"), "",
       false, {"提示|登陆失败, 原因:\"age_status\" is not an integer"}, {}, NextStep::None, "", "",
       "adult01", false},
  };
}

class LoginAnswerTable : public LoginFixture, public ::testing::WithParamInterface<AnswerCase> {};

// Each case runs on its own fixture with one scripted login answer. Beyond the case's fields,
// every message must carry the error icon and the flow must no longer be busy once it has
// answered.
TEST_P(LoginAnswerTable, TextsLoginValuesAndNextStep) {
  const AnswerCase& c = GetParam();
  http.script(kLoginUrl, c.answer);
  // This works after the flow is built only because makeFlow's lambda reads verifyUrl when it is
  // called.
  verifyUrl = c.verifyUrl;
  const auto result = login(LoginKind::Password, "adult01", "adult123");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->accepted, c.accepted);
  EXPECT_EQ(texts(result->messages), c.messages);
  std::vector<std::string> status;
  for (const auto& s : result->status) {
    EXPECT_EQ(s.kind, StatusKind::Error);
    status.push_back(s.text);
  }
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(result->next, c.next);
  EXPECT_EQ(result->pageUrl, c.pageUrl);
  EXPECT_EQ(result->subAccounts, c.subAccounts);
  EXPECT_EQ(state.SessionUserId, c.uid);
  EXPECT_EQ(state.SessionToken, c.token);
  EXPECT_EQ(state.SessionUserName, c.userName);
  EXPECT_EQ(state.SubAccountPending, c.pending);
  for (const auto& m : result->messages) EXPECT_EQ(m.icon, platform::MessageIcon::Error);
  EXPECT_FALSE(flow->busy());
}

// Names each instance after the case, so a failure reads as
// Answers/LoginAnswerTable.TextsLoginValuesAndNextStep/<name>.
INSTANTIATE_TEST_SUITE_P(Answers, LoginAnswerTable, ::testing::ValuesIn(answerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- requests ------------------------------------------------------------------------------

TEST_F(LoginFixture, PasswordLoginPostsTheSignedRequestWithoutTokenOrRedirects) {
  http.script(kLoginUrl, ScriptedHttpClient::ok(kOk + R"(,"age_status":2}})"));
  // The padded name goes out trimmed in the body, as the check on "username" below shows.
  login(LoginKind::Password, " adult01 ", "adult123");
  const auto sent = http.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, platform::HttpMethod::Post);
  // No redirects may be followed and no X-Token header sent on a password login.
  EXPECT_EQ(sent[0].maxRedirects, 0);
  EXPECT_EQ(platform::findHeader(sent[0].headers, "Content-Type"), "application/json");
  EXPECT_FALSE(platform::findHeader(sent[0].headers, "X-Token"));
  EXPECT_NE(sent[0].body.find(R"("username":"adult01")"), std::string::npos);
  EXPECT_NE(sent[0].body.find(R"("device_id":"DEVICEID")"), std::string::npos);
  // The device-info JSON is percent-encoded before it goes into the JSON body: `{"appid":"sdk7"}`
  // becomes `%7B%22appid%22%3A%22sdk7%22%7D`.
  EXPECT_NE(sent[0].body.find(R"("_device_info":"%7B%22appid%22%3A%22sdk7%22%7D")"),
            std::string::npos);
  // The name the game client receives is the one typed, before the service trims it.
  EXPECT_EQ(state.SessionUserName, " adult01 ");
}

// The code typed by the player becomes a JSON number: "012345" loses its leading zero (12345),
// "abcdef" becomes 0, and " 654321 " is trimmed to 654321.
TEST_F(LoginFixture, PhoneCodeLoginSendsTheCodeAsANumber) {
  http.script(kPhoneLoginUrl, ScriptedHttpClient::ok(kOk + R"(,"age_status":2}})"));
  struct Case {
    const char* code;
    const char* sent;
  };
  for (const Case c : {Case{"012345", R"("code":12345,)"}, Case{"abcdef", R"("code":0,)"},
                       Case{" 654321 ", R"("code":654321,)"}}) {
    // Counting before each login lets every round check exactly one new request and read its body.
    const auto before = http.requests().size();
    const auto result = login(LoginKind::PhoneCode, "13800000001", c.code);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->accepted);
    ASSERT_EQ(http.requests().size(), before + 1);
    EXPECT_NE(http.requests().back().body.find(c.sent), std::string::npos) << c.code;
  }
  // All three rounds go to the phone-login address, none to the password one.
  EXPECT_EQ(http.count(kLoginUrl), 0u);
}

// A null client and a default-constructed one both refuse every request before it reaches the
// service. A null client leaves one status line on the login result, and with either client the
// phone code is not sent.
TEST_F(LoginFixture, WithoutAClientEveryRequestAnswersEmpty) {
  flow->setClient(nullptr);
  const auto result = login(LoginKind::Password, "adult01", "adult123");
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->accepted);
  EXPECT_EQ(result->status.size(), 1u);
  flow->setClient(std::make_shared<TOrrinGameSdk>());  // the absent client
  EXPECT_FALSE(login(LoginKind::Password, "adult01", "adult123")->accepted);
  EXPECT_FALSE(phoneCode(5, "13800000001")->sent);
  EXPECT_TRUE(http.requests().empty());
}

// While one login is under way, both a second login and a code request are refused.
TEST_F(LoginFixture, ALoginUnderWayRefusesAnotherAndAGoneFlowHearsNothing) {
  http.script(kLoginUrl, ScriptedHttpClient::ok(kOk + R"(,"age_status":2}})"));
  int answers = 0;
  ASSERT_TRUE(flow->SendLogin(LoginKind::Password, "adult01", "adult123", [&](LoginResult) { ++answers; }));
  EXPECT_TRUE(flow->busy());
  EXPECT_FALSE(flow->SendLogin(LoginKind::Password, "adult01", "adult123", [&](LoginResult) { ++answers; }));
  EXPECT_FALSE(flow->SendPhoneCode(5, "13800000001", [&](PhoneCodeResult) { ++answers; }));
  // Destroying the flow before the loop runs means the answer comes back for a flow that no longer
  // exists: no callback fires and no session value is written, though exactly one request reached
  // the service.
  flow.reset();
  loop.runPending();
  EXPECT_EQ(answers, 0);
  EXPECT_TRUE(state.SessionUserId.empty());
  EXPECT_EQ(http.requests().size(), 1u);
}

// --- phone numbers and SMS codes -----------------------------------------------------------

TEST(PhoneNumberCheck, ElevenDigitsAndNothingElse) {
  struct Case {
    const char* number;
    // nullopt means the number is accepted.
    std::optional<std::string> message;  // "title|text"
  };
  // The title differs by rule: the length and empty-input refusals use "提示信息", the digit refusal
  // uses "提示". The cases show the length counted in bytes with the ends trimmed, while the digit
  // check sees the raw text. A trailing space therefore passes the length test and fails as a
  // non-digit, and an inner space makes 12 bytes and fails on length.
  const Case cases[] = {
      {"13800000001", std::nullopt},
      {"", "提示信息|手机号必须输入！"},
      {"   ", "提示信息|手机号必须输入！"},
      {"1380000000", "提示信息|手机号长度必须大于11位！"},
      {"138000000012", "提示信息|手机号长度必须大于11位！"},
      {"1380000000a", "提示|手机号必须是数字."},
      {"13800000001 ", "提示|手机号必须是数字."},
      {"1380000 0001", "提示信息|手机号长度必须大于11位！"},
      {"１3800000001", "提示信息|手机号长度必须大于11位！"},  // a full-width digit is 3 bytes
  };
  for (const Case& c : cases) {
    const auto refusal = checkPhoneNumber(c.number);
    if (!c.message) {
      EXPECT_FALSE(refusal) << c.number;
      continue;
    }
    ASSERT_TRUE(refusal) << c.number;
    EXPECT_EQ(refusal->title + "|" + refusal->text, *c.message) << c.number;
  }
}

// The phone-number check runs before any request, for a code login and for a code request alike,
// and its refusal text is passed through unchanged.
TEST_F(LoginFixture, ABadPhoneNumberSendsNothing) {
  const auto login1 = login(LoginKind::PhoneCode, "1380000000x", "123456");
  ASSERT_TRUE(login1);
  EXPECT_FALSE(login1->accepted);
  EXPECT_EQ(texts(login1->messages), std::vector<std::string>{"提示|手机号必须是数字."});
  const auto code = phoneCode(5, "12345");
  ASSERT_TRUE(code);
  EXPECT_FALSE(code->sent);
  EXPECT_EQ(texts(code->messages), std::vector<std::string>{"提示信息|手机号长度必须大于11位！"});
  EXPECT_TRUE(http.requests().empty());
}

// Each case gets a fresh service through rescript so that each request gets exactly that answer. A
// 400 answer has "获取短信失败，" put before its msg, a 429 answer is shown under the title "提示1", text
// that is not JSON shows the connection message, and a timeout gives one status line and no
// message.
TEST_F(LoginFixture, SmsAnswers) {
  struct Case {
    ScriptedHttpClient::Answer answer;
    bool sent;
    std::vector<std::string> messages;
    std::size_t status;
  };
  using A = ScriptedHttpClient;
  const Case cases[] = {
      {A::ok(R"({"code":200,"msg":"短信发送成功"})"), true, {}, 0},
      {A::ok(R"({"code":1004,"msg":"该手机号已存在"})", 400), false, {"提示|获取短信失败，该手机号已存在"}, 0},
      {A::ok(R"({"code":1005,"msg":"发送过于频繁"})", 429), false, {"提示1|发送过于频繁"}, 0},
      {A::ok("not json"), false, {"提示|连接服务器失败."}, 0},
      {A::fails(platform::HttpError::TimedOut), false, {}, 1},
  };
  for (const Case& c : cases) {
    rescript(kSmsUrl, c.answer);
    const auto result = phoneCode(1, "13800000001");  // registration: no lock
    ASSERT_TRUE(result);
    EXPECT_EQ(result->sent, c.sent);
    EXPECT_EQ(texts(result->messages), c.messages);
    EXPECT_EQ(result->status.size(), c.status);
    // Type 1 never locks the login code button, whatever the answer.
    EXPECT_FALSE(flow->loginCodeLock().locked(loop.tickCount()));
  }
}

struct WrappingFixture : LoginFixture {
  // 20,000 ms below the 32-bit maximum, so a 59-second advance wraps the tick count.
  WrappingFixture() : LoginFixture(0xFFFFFFFFu - 20'000) {}
};

// If the code goes out at the start tick 4294947295, 59,000 ms later the count has wrapped to
// 38999, yet the button must still be locked. After 1,000 ms more (tick 39999, a full 60 s) it
// unlocks and a second request goes out.
TEST_F(WrappingFixture, TheCodeButtonStaysLockedSixtySecondsAcrossTheWrap) {
  http.script(kSmsUrl, ScriptedHttpClient::ok(R"({"msg":"短信发送成功"})"));
  ASSERT_TRUE(phoneCode(5, "13800000001")->sent);
  EXPECT_TRUE(flow->loginCodeLock().locked(loop.tickCount()));
  loop.advance(59'000ms);  // the tick count has wrapped by now
  ASSERT_LT(loop.tickCount(), 60'000u);
  // A locked button refuses to start, so phoneCode returns nullopt and the request count stays at
  // 1.
  EXPECT_FALSE(phoneCode(5, "13800000001")) << "a locked button sends nothing";
  EXPECT_EQ(http.count(kSmsUrl), 1u);
  loop.advance(1'000ms);
  EXPECT_FALSE(flow->loginCodeLock().locked(loop.tickCount()));
  ASSERT_TRUE(phoneCode(5, "13800000001"));
  EXPECT_EQ(http.count(kSmsUrl), 2u);
}

// A type 5 answer without the success text ("发送过于频繁") leaves the button unlocked. A successful
// type 1 code does not lock it either, so only a type 5 code that was actually sent locks it.
TEST_F(LoginFixture, ARefusedOrRegistrationCodeDoesNotLockTheLoginButton) {
  http.script(kSmsUrl, ScriptedHttpClient::ok(R"({"msg":"发送过于频繁"})"));
  EXPECT_FALSE(phoneCode(5, "13800000001")->sent);
  EXPECT_FALSE(flow->loginCodeLock().locked(loop.tickCount()));
  rescript(kSmsUrl, ScriptedHttpClient::ok(R"({"msg":"短信发送成功"})"));
  EXPECT_TRUE(phoneCode(1, "13800000001")->sent);
  EXPECT_FALSE(flow->loginCodeLock().locked(loop.tickCount()));
}

// --- secrets -------------------------------------------------------------------------------

TEST_F(LoginFixture, AFailingLoginLeavesNoSecretInTraceOrTexts) {
  // The recorder must exist before the logins so that it captures their trace records.
  testing_support::TraceRecorder trace;
  const std::string password = "Pw-7f3a9c!";
  // Three failures follow: a non-JSON 400 body that repeats the password, a JSON msg that repeats
  // it (so a service message cannot be shown as it is), and a phone login that times out with a
  // code that must not appear in any status line.
  http.script(kLoginUrl, ScriptedHttpClient::ok("<pre>bad request: password=" + password + "</pre>", 400));
  auto result = login(LoginKind::Password, "adult01", password);
  ASSERT_TRUE(result);
  rescript(kLoginUrl, ScriptedHttpClient::ok(R"({"msg":"密码 )" + password + R"( 错误"})"));
  auto echoed = login(LoginKind::Password, "adult01", password);
  ASSERT_TRUE(echoed);
  rescript(kPhoneLoginUrl, ScriptedHttpClient::fails(platform::HttpError::TimedOut));
  auto phone = login(LoginKind::PhoneCode, "13800000001", "864209");
  ASSERT_TRUE(phone);

  // At least one record must exist, or the loop below would check nothing.
  EXPECT_FALSE(trace.records().empty());
  for (const auto& r : trace.records()) {
    EXPECT_EQ(r.text.find(password), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("864209"), std::string::npos) << r.text;
  }
  for (const auto* shown : {&*result, &*echoed, &*phone}) {
    for (const auto& m : shown->messages) EXPECT_EQ(m.text.find(password), std::string::npos) << m.text;
    for (const auto& s : shown->status) EXPECT_EQ(s.text.find("864209"), std::string::npos);
  }
}

// The token is traced directly after the login, so the trace itself must mask the token learned at
// login, not just the login code.
TEST_F(LoginFixture, TheTokenOfALoginNeverReachesATrace) {
  testing_support::TraceRecorder trace;
  http.script(kLoginUrl, ScriptedHttpClient::ok(kOk + R"(,"age_status":2}})"));
  login(LoginKind::Password, "adult01", "adult123");
  base::Trace("test", "echo " + kToken);
  for (const auto& r : trace.records()) EXPECT_EQ(r.text.find(kToken), std::string::npos) << r.text;
}

// --- sub-accounts and pages ----------------------------------------------------------------

TEST(SubAccountChoice, ConfirmingRecordsTheChoiceAndClosingForgetsTheLogin) {
  core::SharedState state;
  state.SessionUserId = "10004";
  state.SubAccountPending = true;
  // Choosing a sub-account stores its id and clears the pending mark but keeps the main account's
  // uid.
  EXPECT_TRUE(SendSecLogin(state, "40002"));
  EXPECT_EQ(state.SelectedSmallId, "40002");
  EXPECT_FALSE(state.SubAccountPending);
  EXPECT_EQ(state.SessionUserId, "10004");

  // Pending is cleared first to show that abandoning sets it again itself, as well as clearing the
  // uid.
  state.SubAccountPending = false;
  abandonSubAccountChoice(state);
  EXPECT_TRUE(state.SubAccountPending);
  EXPECT_TRUE(state.SessionUserId.empty());
}

// Query values are placed as they are, with spaces and "&" unencoded. promote_id appears after
// appid once Promoter is set, and an empty base address gives an empty page address.
TEST(AccountPages, AddressesFromTheVerifyAddress) {
  core::TExecutableStructure record;
  record.sGameId = "1001";
  record.appid = 77;
  record.sSdkAppId = "sdk app";
  record.sSdkChannel = "ch&9";
  const std::string mac = "00-1A-2B-3C-4D-5E";
  EXPECT_EQ(registerPageUrl("http://h/reg", record, mac),
            "http://h/reg?gameid=1001&appid=77&sdkappid=sdk app&type=Pc&ID=00-1A-2B-3C-4D-5E&channel=ch&9");
  record.Promoter = 12;
  EXPECT_EQ(registerPageUrl("http://h/reg", record, mac),
            "http://h/reg?gameid=1001&appid=77&promote_id=12&sdkappid=sdk app&type=Pc"
            "&ID=00-1A-2B-3C-4D-5E&channel=ch&9");
  EXPECT_EQ(passwordPageUrl("http://h/pw", record), "http://h/pw?gameid=1001&appid=77");
  EXPECT_EQ(registerPageUrl("", record, mac), "");
  EXPECT_EQ(passwordPageUrl("", record), "");
}

}  // namespace
}  // namespace accounts

// --- against the demo backend (natively, when python3 is there) -----------------------------

#ifndef _WIN32
namespace accounts {
namespace {

// The demo backend on a free loopback port, stopped by its process id when the test ends.
class DemoBackend {
 public:
  DemoBackend() {
    const std::string command =
        "command -v python3 >/dev/null || exit 0; python3 '" + std::string(LAUNCHER_DEMO_DIR) +
        "/backend/server.py' --port 0 --probe-base 0 2>&1 & echo pid $!; wait";
    m_pipe = popen(command.c_str(), "r");
    if (!m_pipe) return;
    char line[512];
    while (std::fgets(line, sizeof line, m_pipe)) {
      const std::string text = line;
      if (text.rfind("pid ", 0) == 0) m_pid = std::stol(text.substr(4));
      const auto ready = text.find(" ready http://");
      if (ready != std::string::npos) {
        const auto start = ready + 7;
        m_base = text.substr(start, text.find(' ', start) - start);
        break;
      }
    }
  }
  // The kill comes before pclose: pclose waits for the shell, and the shell's wait only returns
  // once the server has stopped.
  ~DemoBackend() {
    if (m_pid > 0) std::system(("kill " + std::to_string(m_pid)).c_str());
    if (m_pipe) pclose(m_pipe);
  }
  const std::string& base() const { return m_base; }

 private:
  FILE* m_pipe = nullptr;
  long m_pid = 0;
  std::string m_base;
};

// This runs the same flow over a real HTTP client against the started backend, with no verify
// address supplied. The base is required to be on loopback.
TEST(LoginAgainstDemoBackend, AdultLogsInAndAWrongPasswordShowsTheServicesMessage) {
  DemoBackend backend;
  if (backend.base().empty()) GTEST_SKIP() << "the demo backend could not be started";
  ASSERT_EQ(backend.base().rfind("http://127.", 0), 0u) << backend.base();

  platform::ManualEventLoop loop;
  auto http = platform::makeHttpClient();
  base::InlineJobRunner jobs;
  core::SharedState state;
  core::TExecutableStructure record;
  record.sGameId = "1001";
  record.appid = 1001;
  record.sSdkAppId = "demo";
  LoginFlow flow(state, LoginFlowServices{*http, jobs, loop, record, {},
                                          [] { return std::string("DEVICEID"); },
                                          [] { return std::string(R"({"appid":"demo"})"); }});
  flow.setClient(std::make_shared<TOrrinGameSdk>(1001, "demo-app-key-1001", 1001, 0,
                                                 backend.base(), makePostJson(*http)));
  const auto login = [&](const std::string& id, const std::string& pw) {
    std::optional<LoginResult> out;
    EXPECT_TRUE(flow.SendLogin(LoginKind::Password, id, pw, [&](LoginResult r) { out = std::move(r); }));
    loop.runPending();
    return out;
  };

  const auto adult = login("adult01", "adult123");
  ASSERT_TRUE(adult);
  EXPECT_TRUE(adult->accepted);
  EXPECT_EQ(adult->next, NextStep::Launch);
  EXPECT_FALSE(state.SessionUserId.empty());
  EXPECT_FALSE(state.SessionToken.empty());

  // Clearing the state makes the check below prove that the failed login wrote no uid, rather than
  // seeing one left by the first login.
  state = {};
  const auto wrong = login("adult01", "wrong-password");
  ASSERT_TRUE(wrong);
  EXPECT_FALSE(wrong->accepted);
  EXPECT_EQ(texts(wrong->messages), std::vector<std::string>{"提示|账号或密码错误"});
  EXPECT_TRUE(state.SessionUserId.empty());
}

}  // namespace
}  // namespace accounts
#endif
