// The three account dialogs against a scripted account service on a manual loop: what each
// shows for every input error and answer, what it writes into the login values, when it closes,
// the send button's lock across the tick-count wrap, and the chooser's confirm and close.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_transport.h"
#include "accounts/identification_dialog.h"
#include "accounts/phone_registration_dialog.h"
#include "accounts/sub_account_dialog.h"
#include "base/trace.h"
#include "platform/fake_event_loop.h"
#include "platform/fake_http.h"
#include "ui/headless/headless_backend.h"

namespace accounts {
namespace {

using platform::MessageIcon;
using platform::ScriptedHttpClient;
using namespace std::chrono_literals;

// http.script queues answers under these URLs. They are the fixture client's base address plus the
// registration and identification paths.
const std::string kRegUrl = "http://127.0.0.1:8080/api/user/phoneReg";
const std::string kIdUrl = "http://127.0.0.1:8080/api/user/identification";

// Holds one recorded message box, reduced to text, caption and icon so a whole list compares with
// ==. PrintTo lets gtest print failing boxes readably.
struct Box {
  std::string text, caption;
  MessageIcon icon;
  bool operator==(const Box&) const = default;
  friend void PrintTo(const Box& b, std::ostream* os) {
    *os << '"' << b.text << "\" / \"" << b.caption << "\" icon " << int(b.icon);
  }
};

// Collects the trace while it lives.
struct TraceCapture : base::TraceSink {
  // The lock keeps concurrent writes from interleaving in lines; the method must not throw, as its
  // signature promises.
  void write(const base::TraceRecord& record) noexcept override {
    std::lock_guard<std::mutex> lock(m_lock);
    lines.push_back(record.text);
  }
  std::mutex m_lock;
  std::vector<std::string> lines;
};

// Installs a fresh capture as the trace sink for its lifetime and restores the previous sink on
// destruction. capture must stay declared before previous, because members initialise in
// declaration order and previous's initialiser passes capture to setTraceSink.
struct TraceScope {
  TraceScope() : previous(base::setTraceSink(capture)) {}
  ~TraceScope() { base::setTraceSink(previous); }
  std::shared_ptr<TraceCapture> capture = std::make_shared<TraceCapture>();
  std::shared_ptr<base::TraceSink> previous;
};

struct DialogFixture : ::testing::Test {
  // Bundles the fixture's fakes for a dialog. The last element hands out the fixture's own client,
  // so the dialogs' requests go through makePostJson(http) into the scripted client.
  AccountDialogServices services() {
    return {http, jobs, loop, backend, state, [this] { return &client; }};
  }
  // Turns the backend's recorded messages into Boxes, in the order they were shown.
  std::vector<Box> boxes() const {
    std::vector<Box> out;
    for (const auto& m : backend.messages) out.push_back({m.text, m.caption, m.icon});
    return out;
  }
  // Compares by address, so it reports whether this exact form is among the backend's open
  // dialogs.
  bool open(const ui::TuCustomForm& form) const {
    return std::find(backend.openDialogs.begin(), backend.openDialogs.end(), &form) !=
           backend.openDialogs.end();
  }

  core::SharedState state;
  // This is the loop's starting tick, the same value the countdown test's plain case uses.
  platform::ManualEventLoop loop{1000};
  ui::HeadlessBackend backend;
  ScriptedHttpClient http;
  base::InlineJobRunner jobs;
  // Declared after http, so it is built once the scripted client exists. Its base address is the
  // prefix of kRegUrl and kIdUrl.
  TOrrinGameSdk client{1001, "demo-key", 1001, 0, "http://127.0.0.1:8080",
                       makePostJson(http)};
};

// --- phone registration ----------------------------------------------------------------------

struct PhoneRegFixture : DialogFixture {
  // Every test starts with the dialog attached to the headless backend and shown.
  PhoneRegFixture() {
    dialog.ui = &backend;
    backend.showModeless(dialog);
  }
  // runPending lets work queued on the loop finish before the caller asserts; a submit with a
  // scripted answer has its result handled by then.
  void submit(const std::string& phone, const std::string& code) {
    ui::HeadlessBackend::type(dialog.edID, phone);
    ui::HeadlessBackend::type(dialog.edPwd, code);
    ui::HeadlessBackend::click(dialog.sbOK);
    loop.runPending();
  }

  // Each number the dialog asked a code for, in order.
  std::vector<std::string> codeRequests;
  bool codeSent = true;
  // The sender stub records the number and reports codeSent through done at once, so a test picks
  // whether the code counts as sent.
  TFrmPhoneRegAccount dialog{services(), [this](const std::string& number,
                                                std::function<void(bool)> done) {
                               codeRequests.push_back(number);
                               done(codeSent);
                               return true;
                             }};
};

TEST_F(PhoneRegFixture, IsLaidOutAndCaptioned) {
  EXPECT_EQ(dialog.Text(), "手机账号注册");
  EXPECT_EQ(std::pair(dialog.Width, dialog.Height), std::pair(259, 171));
  EXPECT_EQ(dialog.GroupBox.Text(), "注册账号");
  EXPECT_EQ(dialog.SendRegPhoneBtn.Hint, "发送");
  EXPECT_FALSE(dialog.Button1.Visible());
  EXPECT_TRUE(dialog.sbOK.Default);
  EXPECT_TRUE(dialog.BtnCancel.Cancel);
  EXPECT_EQ((std::vector<int>{dialog.edID.Left, dialog.edID.Top, dialog.sbOK.Left, dialog.sbOK.Top}),
            (std::vector<int>{73, 33, 86, 123}));
  EXPECT_FALSE(dialog.Timer1.enabled());
}

// Each case passes the earlier checks and trips exactly one, so the cases also fix the order in
// which the checks run.
TEST_F(PhoneRegFixture, InputErrorsInTheirOrderWithTheirTextsAndFocus) {
  struct Case {
    const char* phone;
    const char* code;
    Box box;
    bool focusPhone;
  };
  // Lengths of 10 and 12 digits both fail, so only 11 passes. The last case has a valid phone and
  // a non-numeric code, which fails when converted.
  const Case cases[] = {
      {"   ", "1234", {"手机号必须输入！", "提示信息", MessageIcon::None}, true},
      {"1380000000", "1234", {"手机号长度必须大于11位！", "提示信息", MessageIcon::None}, true},
      {"138000000012", "1234", {"手机号长度必须大于11位！", "提示信息", MessageIcon::None}, true},
      {"13800000001", " ", {"密码不可为空！", "提示信息", MessageIcon::None}, false},
      // The length check trims; the digit check takes the number as typed.
      {"13800000001 ", "1234", {"手机号必须是数字.", "提示", MessageIcon::Error}, true},
      {"1380000a001", "1234", {"手机号必须是数字.", "提示", MessageIcon::Error}, true},
      // The reason never repeats the code the player typed.
      {"13800000001", "abcd", {"注册失败, 原因:验证码不是有效的整数", "提示", MessageIcon::Error}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.phone) + "/" + c.code);
    backend.messages.clear();
    submit(c.phone, c.code);
    EXPECT_EQ(boxes(), std::vector<Box>{c.box});
    // Only the "提示信息" boxes come from the input checks that move focus, so the caption decides
    // whether focus is checked.
    if (c.box.caption == "提示信息") {
      EXPECT_EQ(dialog.FocusRequested(), c.focusPhone ? static_cast<ui::TControl*>(&dialog.edID)
                                                      : &dialog.edPwd);
    }
    // An input error never closes the dialog.
    EXPECT_TRUE(open(dialog));
  }
  // No case got as far as posting a request.
  EXPECT_TRUE(http.requests().empty());
}

TEST_F(PhoneRegFixture, AnswersGiveTheirMessagesAndOnlySuccessCloses) {
  struct Case {
    const char* name;
    std::optional<std::string> body;  // nothing: no answer at all
    std::vector<Box> boxes;
    bool closes;
    std::string userName, smallId;
  };
  const std::vector<Case> cases = {
      {"no answer", std::nullopt, {}, false, "", "old"},
      {"not json", "<html>", {{"连接服务器失败.", "提示", MessageIcon::Error}}, false, "", "old"},
      {"exists", R"({"msg":"手机号已存在"})",
       {{"注册失败，手机号已存在", "提示", MessageIcon::Error}}, false, "", "old"},
      {"refused", R"({"msg":"验证码错误"})", {{"验证码错误", "提示", MessageIcon::Error}}, false, "",
       "old"},
      {"no data", R"({"msg":"注册成功"})", {{"获取令牌错误！", "提示", MessageIcon::Error}}, false,
       "", "old"},
      {"without ext", R"({"msg":"注册成功","data":{"uid":1}})",
       {{"注册成功。", "提示", MessageIcon::Information}}, true, "13800000001", "old"},
      {"with ext", R"({"msg":"注册成功","data":{"ext":{"username":"p01","small_id":7,"uid":3}}})",
       {{"注册成功。", "提示", MessageIcon::Information}}, true, "p01", "7"},
      {"empty ext name", R"({"msg":"注册成功","data":{"ext":{"username":"","small_id":0}}})",
       {{"注册成功。", "提示", MessageIcon::Information}}, true, "13800000001", "0"},
      {"malformed ext", R"({"msg":"注册成功","data":{"ext":{"username":[1]}}})",
       {{"注册失败, 原因:\"username\" is not a text", "提示", MessageIcon::Error}}, false, "",
       "old"},
  };
  // One answer per case, in turn.
  for (const Case& c : cases)
    http.script(kRegUrl, c.body ? ScriptedHttpClient::ok(*c.body)
                                : ScriptedHttpClient::fails(platform::HttpError::ConnectFailed));
  // Answers were queued per URL in case order, so each submit consumes the next one. The "no
  // answer" case gets a connection failure and shows no box.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.messages.clear();
    // Resets the login values, so each case shows only what its own answer writes; "old" marks a
    // small id that was left alone.
    state.SessionUserName.clear();
    state.SelectedSmallId = "old";
    // A successful registration closes the dialog, so it is reopened for the next case.
    if (!open(dialog)) backend.showModeless(dialog);
    submit("13800000001", "0042");
    // Without ext, the user name falls back to the typed phone and the small id stays "old". An
    // empty ext name also falls back to the phone, but small_id 0 is still written as "0".
    EXPECT_EQ(boxes(), c.boxes);
    EXPECT_EQ(open(dialog), !c.closes);
    EXPECT_EQ(state.SessionUserName, c.userName);
    EXPECT_EQ(state.SelectedSmallId, c.smallId);
    // A registration never logs in.
    EXPECT_TRUE(state.SessionUserId.empty());
    EXPECT_TRUE(state.SessionToken.empty());
  }
  // The code goes as a number: its leading zeros drop.
  const auto sent = http.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent.back().body.find(R"("code":42)"), std::string::npos) << sent.back().body;
}

// Cancel only hides the dialog: the typed number, the locked button and the running countdown all
// survive until it is shown again.
TEST_F(PhoneRegFixture, ClosingKeepsTheTextsAndTheCountdown) {
  ui::HeadlessBackend::type(dialog.edID, "13800000001");
  ui::HeadlessBackend::click(dialog.SendRegPhoneBtn);
  ui::HeadlessBackend::click(dialog.BtnCancel);
  EXPECT_FALSE(open(dialog));
  backend.showModeless(dialog);
  EXPECT_EQ(dialog.edID.Text(), "13800000001");
  EXPECT_FALSE(dialog.SendRegPhoneBtn.Enabled());
  loop.advance(1000ms);
  EXPECT_EQ(dialog.SendRegPhoneBtn.Text(), "59秒后");
}

// start is the tick the event loop begins at.
struct CountdownCase {
  const char* name;
  std::uint32_t start;
};

struct PhoneRegCountdown : ::testing::TestWithParam<CountdownCase> {};

// Builds its own fakes, because the loop's start tick changes per case. The client provider is
// left empty, since sending a code posts nothing here.
TEST_P(PhoneRegCountdown, LocksForSixtySecondsAcrossTheWrap) {
  core::SharedState state;
  platform::ManualEventLoop loop{GetParam().start};
  ui::HeadlessBackend backend;
  ScriptedHttpClient http;
  base::InlineJobRunner jobs;
  std::vector<std::string> requested;
  TFrmPhoneRegAccount dialog({http, jobs, loop, backend, state, {}},
                             [&](const std::string& number, std::function<void(bool)> done) {
                               requested.push_back(number);
                               done(true);
                               return true;
                             });
  ui::HeadlessBackend::type(dialog.edID, "13800000001");
  ui::HeadlessBackend::click(dialog.SendRegPhoneBtn);
  EXPECT_EQ(requested, std::vector<std::string>{"13800000001"});
  EXPECT_FALSE(dialog.SendRegPhoneBtn.Enabled());
  // Right after sending, the button shows the bare "60". From then on it shows the seconds left:
  // after 1000 ms it reads 59, after 58 more seconds it reads 1, and one more second unlocks it.
  EXPECT_EQ(dialog.SendRegPhoneBtn.Text(), "60");
  EXPECT_TRUE(dialog.Timer1.enabled());

  // A locked button sends nothing.
  ui::HeadlessBackend::click(dialog.SendRegPhoneBtn);
  EXPECT_EQ(requested.size(), 1u);

  loop.advance(1000ms);
  EXPECT_EQ(dialog.SendRegPhoneBtn.Text(), "59秒后");
  loop.advance(58'000ms);
  EXPECT_EQ(dialog.SendRegPhoneBtn.Text(), "1秒后");
  EXPECT_FALSE(dialog.SendRegPhoneBtn.Enabled());
  loop.advance(1000ms);
  EXPECT_TRUE(dialog.SendRegPhoneBtn.Enabled());
  EXPECT_EQ(dialog.SendRegPhoneBtn.Text(), "发送");
  EXPECT_FALSE(dialog.Timer1.enabled());
}

// The wrapping case starts 30,000 ticks before the 32-bit counter wraps, so the wrap falls inside
// the 60-second lock. Both cases expect the same texts at the same moments, so the countdown
// cannot depend on the absolute tick value. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Ticks, PhoneRegCountdown,
                         ::testing::Values(CountdownCase{"plain", 1000},
                                           CountdownCase{"wrapping", 0xFFFFFFFFu - 30'000}),
                         [](const auto& info) { return std::string(info.param.name); });

// edID is still empty here, so the empty number is passed on unchanged rather than blocked.
// Because done reported false, no countdown starts.
TEST_F(PhoneRegFixture, AnUnconfirmedCodeLeavesTheButtonReady) {
  codeSent = false;
  ui::HeadlessBackend::click(dialog.SendRegPhoneBtn);
  EXPECT_EQ(codeRequests, std::vector<std::string>{""});
  EXPECT_TRUE(dialog.SendRegPhoneBtn.Enabled());
  EXPECT_FALSE(dialog.Timer1.enabled());
}

// A success whose data object is empty still produces trace lines. The assertion on a non-empty
// trace keeps the search below from passing vacuously.
TEST_F(PhoneRegFixture, TheCodeNeverReachesTheTrace) {
  TraceScope scope;
  http.script(kRegUrl, ScriptedHttpClient::ok(R"({"msg":"注册成功","data":{}})"));
  submit("13800000001", "987654");
  const auto trace = scope.capture->lines;
  ASSERT_FALSE(trace.empty());
  for (const auto& line : trace) EXPECT_EQ(line.find("987654"), std::string::npos) << line;
}

// --- sub-account chooser ---------------------------------------------------------------------

struct ChooserFixture : DialogFixture {
  // "old" shows whether a chooser wrote any selection.
  ChooserFixture() { state.SelectedSmallId = "old"; }
  // Each login attempt is recorded. It succeeds only when accept is set and SendSecLogin on the
  // shared state also succeeds.
  std::unique_ptr<TFrmSmallAccount> make(bool accept = true) {
    auto chooser = std::make_unique<TFrmSmallAccount>(state, [this, accept](const std::string& id) {
      secLogins.push_back(id);
      return accept && SendSecLogin(state, id);
    });
    chooser->ui = &backend;
    return chooser;
  }
  std::vector<std::string> secLogins;
  // The second row's id of 0 is the one every confirm test ends up selecting.
  const std::vector<SubAccount> two{{40001, "甲"}, {0, "乙"}};
};

// Loading the list selects row 0 at once and writes its id before anything is clicked.
TEST_F(ChooserFixture, IsLaidOutWithTheFirstRowSelected) {
  auto chooser = make();
  EXPECT_EQ(chooser->Text(), "可用账号选择");
  EXPECT_EQ(std::pair(chooser->Width, chooser->Height), std::pair(176, 200));
  EXPECT_EQ(chooser->Button1.Text(), "确认登录游戏");
  EXPECT_EQ((std::vector<int>{chooser->Button1.Left, chooser->Button1.Top, chooser->Button1.Width,
                              chooser->Button1.Height}),
            (std::vector<int>{0, 167, 176, 33}));
  EXPECT_TRUE(chooser->FOnHide);
  chooser->SelectSmaillAccount(two);
  EXPECT_EQ(chooser->ListBox1.Items, (std::vector<std::string>{"甲", "乙"}));
  EXPECT_EQ(state.SelectedSmallId, "40001");
  chooser->ChooseRow(1);
  EXPECT_EQ(state.SelectedSmallId, "0");  // an id of 0 is the text "0"
}

// Each way runs a fresh chooser modally. whileModal fires while showModal is running: it selects
// row 1, presses key 40, which must not confirm, and then confirms. Every way has to log in
// exactly once with "0" and close the form once.
TEST_F(ChooserFixture, EveryWayOfConfirmingLogsInWithTheSelectedRowAndCloses) {
  const std::vector<std::pair<const char*, std::function<void(TFrmSmallAccount&)>>> ways = {
      {"button", [](TFrmSmallAccount& c) { ui::HeadlessBackend::click(c.Button1); }},
      {"double click", [](TFrmSmallAccount& c) { c.ListBox1.OnDblClick(c.ListBox1); }},
      {"enter", [](TFrmSmallAccount& c) { c.ListBox1KeyDown(TFrmSmallAccount::kEnterKey); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.first);
    const auto& confirm = way.second;
    secLogins.clear();
    auto chooser = make();
    chooser->SelectSmaillAccount(two);
    // closedForms accumulates across iterations, so each way is measured from its own baseline.
    const int closedBefore = backend.closedForms;
    backend.whileModal = [&](ui::TuCustomForm&) {
      chooser->ChooseRow(1);
      chooser->ListBox1KeyDown(40);  // other keys keep their list meaning
      confirm(*chooser);
    };
    backend.showModal(*chooser);
    EXPECT_EQ(secLogins, std::vector<std::string>{"0"});
    EXPECT_EQ(chooser->Confirmed(), std::optional<std::string>("0"));
    EXPECT_EQ(backend.closedForms, closedBefore + 1);
    // Destroying the chooser comes before checking the pending flag, so the flag is shown to
    // outlive the dialog.
    chooser.reset();
    // Once the chooser is gone the choice is outstanding until the login carries it out.
    EXPECT_TRUE(state.SubAccountPending);
  }
}

// secLogins is not cleared between the three blocks. The refused attempt in the first block leaves
// it at 1, and the second block's unchanged 1 proves that an empty list sends no login from Enter
// or the button.
TEST_F(ChooserFixture, NothingConfirmedWhenRefusedEmptyOrClosed) {
  {
    auto chooser = make(/*accept=*/false);
    chooser->SelectSmaillAccount(two);
    ui::HeadlessBackend::click(chooser->Button1);
    EXPECT_EQ(secLogins.size(), 1u);
    EXPECT_FALSE(chooser->Confirmed());
  }
  {
    state.SelectedSmallId = "old";
    auto chooser = make();
    chooser->SelectSmaillAccount({});
    EXPECT_EQ(state.SelectedSmallId, "old");
    chooser->ListBox1KeyDown(TFrmSmallAccount::kEnterKey);
    ui::HeadlessBackend::click(chooser->Button1);
    EXPECT_EQ(secLogins.size(), 1u);
    EXPECT_FALSE(chooser->Confirmed());
  }
  {
    auto chooser = make();
    chooser->SelectSmaillAccount(two);
    backend.whileModal = nullptr;
    backend.showModal(*chooser);  // closed by its close box
    // With no whileModal, nothing confirms inside the modal run, and the choice stays empty.
    EXPECT_FALSE(chooser->Confirmed());
  }
}

// --- identification --------------------------------------------------------------------------

struct IdentificationFixture : DialogFixture {
  // Requests must carry this token in the X-Token header, as the answers test checks.
  IdentificationFixture() {
    state.SessionToken = "tok-abcdef";
    dialog.ui = &backend;
    backend.showModeless(dialog);
  }
  void submit(const std::string& name, const std::string& number) {
    ui::HeadlessBackend::type(dialog.edName, name);
    ui::HeadlessBackend::type(dialog.edPID, number);
    ui::HeadlessBackend::click(dialog.sbOK);
    loop.runPending();
  }
  int starts = 0;
  // The first hook's text becomes the caption of boxes from the number checks, the date hook pins
  // the date the dialog sees, and the third hook counts starts.
  TFrmIdentification dialog{services(),
                            {[] { return std::string("Halvard"); },
                             [] { return CivilDate{2025, 6, 15}; }, [this] { ++starts; }}};
};

TEST_F(IdentificationFixture, IsLaidOutAndCaptioned) {
  EXPECT_EQ(dialog.Text(), "Orrin工作室实名认证系统 ");
  EXPECT_EQ(std::pair(dialog.Width, dialog.Height), std::pair(363, 192));
  EXPECT_EQ(dialog.GroupBox.Text(), "实名认证");
  EXPECT_EQ(dialog.LabelPID.Text(), "身份证号码");
  EXPECT_EQ((std::vector<int>{dialog.edPID.Left, dialog.edPID.Top, dialog.edPID.Width,
                              dialog.sbOK.Left, dialog.sbOK.Top}),
            (std::vector<int>{86, 98, 244, 146, 159}));
}

// Empty fields and a wrong length give "提示信息" boxes. The number checks use the hook's caption
// instead: a letter in the first 17 characters, a lower-case final x and a wrong final digit. The
// last two share one text.
TEST_F(IdentificationFixture, InputAndNumberErrorsWithTheirTexts) {
  struct Case {
    const char* name;
    const char* number;
    Box box;
  };
  const Case cases[] = {
      {" ", "11010519491231002X", {"姓名必须输入！", "提示信息", MessageIcon::None}},
      {"张三", "  ", {"身份证不可为空！", "提示信息", MessageIcon::None}},
      {"张三", "11010519491231002", {"身份证长度必须为18位！", "提示信息", MessageIcon::None}},
      {"张三", "1101051949123100AX", {"身份证号前17位应为数字！", "Halvard", MessageIcon::None}},
      {"张三", "11010519491231002x", {"身份证号码有误！", "Halvard", MessageIcon::None}},
      {"张三", "110105194912310021", {"身份证号码有误！", "Halvard", MessageIcon::None}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    backend.messages.clear();
    submit(c.name, c.number);
    EXPECT_EQ(boxes(), std::vector<Box>{c.box});
    // After an input error the OK button stays usable.
    EXPECT_TRUE(dialog.sbOK.Enabled());
  }
  EXPECT_TRUE(http.requests().empty());
  EXPECT_EQ(starts, 0);
}

TEST_F(IdentificationFixture, AnswersGiveTheirMessagesButtonAndClosing) {
  struct Case {
    const char* name;
    std::optional<std::string> body;
    std::vector<Box> boxes;
    bool enabled, closes;
    int starts;
  };
  const std::vector<Case> cases = {
      {"no answer", std::nullopt, {}, false, false, 0},
      {"not json", "oops", {{"连接服务器失败.", "提示", MessageIcon::Error}}, false, false, 0},
      {"refused", R"({"code":500,"msg":"身份信息不符"})",
       {{"实名认证失败:身份信息不符", "提示", MessageIcon::Error}}, true, false, 0},
      {"no data", R"({"code":200,"msg":"ok"})", {}, false, false, 0},
      {"adult", R"({"code":200,"data":{"age_status":2}})",
       {{"操作成功,当前实名认证为成年用户", "提示", MessageIcon::Information}}, true, true, 1},
      {"minor", R"({"code":200,"data":{"age_status":3}})",
       {{"操作成功,当前实名认证为未成年用户", "提示", MessageIcon::Error}}, true, true, 0},
      {"other", R"({"code":200,"data":{"age_status":1}})", {}, true, true, 0},
      {"malformed", R"({"code":"x"})",
       {{"注册失败, 原因:\"code\" is not an integer", "提示", MessageIcon::Error}}, true, false,
       0},
  };
  for (const Case& c : cases)
    http.script(kIdUrl, c.body ? ScriptedHttpClient::ok(*c.body)
                               : ScriptedHttpClient::fails(platform::HttpError::ConnectFailed));
  // Each submit consumes the next queued answer. A failed connection, a non-JSON answer or an
  // answer with no data leaves the button disabled; a refusal or a parse failure does not close
  // the dialog; only the adult answer counts a start.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.messages.clear();
    starts = 0;
    state.SessionToken = "tok-abcdef";  // each answer is to a login of its own
    if (!open(dialog)) backend.showModeless(dialog);
    // FormClose runs the close handling, so every case begins from the emptied dialog a close
    // leaves.
    dialog.FormClose();
    submit("张三", "11010519491231002X");
    EXPECT_EQ(boxes(), c.boxes);
    EXPECT_EQ(open(dialog), !c.closes);
    // A closed dialog was emptied, and its button is ready for the next time.
    EXPECT_EQ(dialog.sbOK.Enabled(), c.enabled);
    EXPECT_EQ(dialog.edPID.Text().empty(), c.closes);
    EXPECT_EQ(starts, c.starts);
  }
  // The loop keeps the last X-Token value seen, so the last request must carry exactly the token
  // set for its case.
  const auto sent = http.requests();
  ASSERT_FALSE(sent.empty());
  bool token = false;
  for (const auto& [name, value] : sent.back().headers)
    if (name == "X-Token") token = value == "tok-abcdef";
  EXPECT_TRUE(token);
}

// The login's session is what a start press launches. A minor's has nothing left to launch; kept,
// it would make every start press do nothing until a restart, so no other account could log in.
TEST_F(IdentificationFixture, OnlyAMinorsAnswerEndsTheLoginSession) {
  struct Case {
    const char* name;
    const char* body;
    bool sessionKept;
  };
  const Case cases[] = {
      {"minor", R"({"code":200,"data":{"age_status":3}})", false},
      {"adult", R"({"code":200,"data":{"age_status":2}})", true},
      {"refused", R"({"code":500,"msg":"身份信息不符"})", true},
      {"other", R"({"code":200,"data":{"age_status":1}})", true},
  };
  for (const Case& c : cases) http.script(kIdUrl, ScriptedHttpClient::ok(c.body));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets up a full login session before each case, so only the answer can remove it.
    state.SessionUserId = "10002";
    state.SessionToken = "tok-abcdef";
    state.SubAccountPending = true;
    if (!open(dialog)) backend.showModeless(dialog);
    // FormClose gives every case the same empty dialog to start from.
    dialog.FormClose();
    submit("张三", "11010519491231002X");
    EXPECT_EQ(state.SessionUserId.empty(), !c.sessionKept);
    EXPECT_EQ(state.SessionToken.empty(), !c.sessionKept);
    EXPECT_EQ(state.SubAccountPending, c.sessionKept);
  }
}

// Closed by the player, the dialog cannot be shown again, and the kept session would leave the
// start button doing nothing: the next press logs in again and offers the dialog anew. While a
// request is on its way, its answer decides.
TEST_F(IdentificationFixture, ClosedByThePlayerTheLoginStartsOverUnlessAnAnswerIsDue) {
  state.SessionUserId = "10002";
  state.SubAccountPending = true;
  backend.closeForm(dialog);
  EXPECT_TRUE(state.SessionUserId.empty());
  EXPECT_TRUE(state.SessionToken.empty());
  EXPECT_FALSE(state.SubAccountPending);

  // The first half cleared the token, so the session is restored before the second half.
  state.SessionUserId = "10002";
  state.SessionToken = "tok-abcdef";
  http.script(kIdUrl, ScriptedHttpClient::ok(R"({"code":200,"data":{"age_status":2}})"));
  backend.showModeless(dialog);
  ui::HeadlessBackend::type(dialog.edName, "张三");
  ui::HeadlessBackend::type(dialog.edPID, "11010519491231002X");
  ui::HeadlessBackend::click(dialog.sbOK);
  // This close comes after the click but before the answer is handled, so the session survives it.
  backend.closeForm(dialog);
  EXPECT_EQ(state.SessionUserId, "10002");
  // The adult answer arrives after the close and still counts one start.
  loop.runPending();
  EXPECT_EQ(starts, 1);
}

// The scripted answer puts the number in the "code" field. Whatever the dialog makes of that
// answer, the number must appear in no trace line and no box.
TEST_F(IdentificationFixture, TheNumberNeverReachesTheTraceOrAMessage) {
  TraceScope scope;
  http.script(kIdUrl, ScriptedHttpClient::ok(R"({"code":"11010519491231002X"})"));
  submit("张三", "11010519491231002X");
  const auto trace = scope.capture->lines;
  ASSERT_FALSE(trace.empty());
  for (const auto& line : trace) EXPECT_EQ(line.find("11010519491231002X"), std::string::npos);
  for (const auto& box : backend.messages)
    EXPECT_EQ(box.text.find("11010519491231002X"), std::string::npos) << box.text;
}

}  // namespace
}  // namespace accounts
