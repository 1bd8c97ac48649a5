/*
 * Runs the phone registration dialog: the send button asks for an SMS code through the injected
 * sender and, once the service confirms, a one-second timer counts down a 60-second lock on that
 * button. The OK button checks the number and code, builds a registration request from the account
 * client and posts it; readPhoneRegAnswer turns the answer into message boxes and state writes on
 * the UI thread. m_busy refuses a second registration until the answer is read, the send callback
 * is guarded by the dialog's liveness, and the registration callback is posted with that same
 * liveness.
 */
#include "accounts/phone_registration_dialog.h"

#include <charconv>
#include <exception>
#include <stdexcept>
#include <utility>

#include "accounts/account_json.h"
#include "base/trace.h"
#include "ui/backend.h"

namespace accounts {

namespace {

using namespace dialog_support;

constexpr const char* kTraceSource = "phone registration";

// Used both for a code that is not an integer and for a malformed answer; the reason is the
// exception text, which never holds what was typed.
LoginMessage failureBox(std::string_view reason) {
  return box("注册失败, 原因:" + std::string(reason));
}

// Accepts ASCII digits only; an empty text passes, but it is only called after the length check.
bool digitsOnly(std::string_view text) {
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The code as the service takes it: a decimal integer (leading zeros go). Text that is not one
// is refused with a reason that never repeats what was typed, for it is the secret code.
std::int32_t codeValue(std::string_view text) {
  const std::string trimmed = trimControls(text);
  const char* first = trimmed.data();
  const char* last = first + trimmed.size();
  // std::from_chars takes no leading plus, so one is skipped here: "+42" gives 42, while a lone
  // "+" leaves first == last and is refused.
  if (first != last && *first == '+') ++first;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // Refused: empty text, a value beyond 32 bits ("99999999999" yields result_out_of_range), or
  // trailing characters ("12a" stops at "a", so end != last).
  if (first == last || error != std::errc() || end != last)
    throw std::invalid_argument("验证码不是有效的整数");
  return value;
}

}  // namespace

PhoneRegOutcome readPhoneRegAnswer(std::string_view answer, const std::string& phone,
                                   core::SharedState& state) {
  PhoneRegOutcome outcome;
  // No answer shows nothing; the dialog stays for another try.
  if (answer.empty()) return outcome;
  // An answer that does not parse as a JSON object is reported as a failed connection.
  const std::optional<Json> doc = parseAnswerObject(answer);
  if (!doc) {
    outcome.messages.push_back(box("连接服务器失败."));
    return outcome;
  }
  try {
    const std::string msg = textMember(*doc, "msg");
    // An Exists verdict gets a registration-failed prefix before the service text; a Failure
    // verdict shows the service text alone.
    switch (judgeMsg(msg)) {
      case MsgVerdict::Exists:
        outcome.messages.push_back(box("注册失败，" + msg));
        return outcome;
      case MsgVerdict::Failure:
        outcome.messages.push_back(box(msg));
        return outcome;
      case MsgVerdict::Success:
        break;
    }
    const auto data = doc->find("data");
    if (data == doc->end() || !data->is_object()) {
      outcome.messages.push_back(box("获取令牌错误！"));
      return outcome;
    }
    // Read whole before anything changes, so a malformed answer leaves the values as they were.
    std::string userName = phone;
    std::optional<std::string> smallId;
    const auto ext = data->find("ext");
    // A null ext counts as absent: the user name stays the typed number and SelectedSmallId is
    // left untouched.
    if (ext != data->end() && !ext->is_null()) {
      if (!ext->is_object()) throw std::runtime_error("\"ext\" is not an object");
      if (std::string name = textMember(*ext, "username"); !name.empty()) userName = std::move(name);
      // Whenever ext is an object, SelectedSmallId is set from small_id once the reading succeeds.
      smallId = textMember(*ext, "small_id");
    }
    state.SessionUserName = userName;
    if (smallId) state.SelectedSmallId = *smallId;
    base::Trace(kTraceSource, "a phone account was registered");
    outcome.messages.push_back(box("注册成功。", platform::MessageIcon::Information));
    outcome.close = true;
  } catch (const std::exception& e) {
    base::TraceFailure(kTraceSource, std::string("the answer is malformed: ") + e.what());
    // assign replaces any box already added, so a malformed answer shows exactly one failure box.
    outcome.messages.assign({failureBox(e.what())});
  }
  return outcome;
}

// Timer1 ticks every second but stays disabled from FormCreate until a code is confirmed;
// FormCreate runs after all controls exist, so the caption it saves is the button's final one.
TFrmPhoneRegAccount::TFrmPhoneRegAccount(AccountDialogServices services,
                                         SendPhoneCodeFn sendPhoneCode)
    : TuCustomForm("TFrmPhoneRegAccount"),
      // The group box lies at (7, 3); the positions of its controls are within it.
      LabelID(label(*this, "LabelID", "手机号", 7 + 16, 3 + 33)),
      edID(edit(*this, "edID", 7 + 66, 3 + 30, 105, 21)),
      LabelPwd(label(*this, "LabelPwd", "验证码", 7 + 16, 3 + 62)),
      edPwd(edit(*this, "edPwd", 7 + 66, 3 + 59, 105, 21)),
      SendRegPhoneBtn(button(*this, "SendRegPhoneBtn", "发送", 7 + 172, 3 + 29, 61, 23)),
      sbOK(button(*this, "sbOK", "确定", 7 + 79, 3 + 120, 75, 25)),
      BtnCancel(button(*this, "BtnCancel", "取消", 7 + 158, 3 + 120, 75, 25)),
      Button1(button(*this, "Button1", "测试", 7 + 0, 3 + 120, 75, 25)),
      GroupBox(add(*this, std::make_unique<ui::TControl>("TGroupBox"), "GroupBox", "注册账号", 7,
                   3, 246, 161)),
      Timer1(services.loop, platform::Milliseconds(1000), [this] { Timer1Timer(); }),
      m_services(std::move(services)),
      m_sendPhoneCode(std::move(sendPhoneCode)) {
  Name = "FrmPhoneRegAccount";
  Width = 259;
  Height = 171;
  sbOK.Default = true;
  BtnCancel.Cancel = true;
  Button1.SetVisible(false);
  SendRegPhoneBtn.OnClick = [this](ui::TControl&) { SendRegPhoneBtnClick(); };
  sbOK.OnClick = [this](ui::TControl&) { sbOKClick(); };
  BtnCancel.OnClick = [this](ui::TControl&) { BtnCancelClick(); };
  FormCreate();
}

// Stops the timer before the members are destroyed, so no tick runs Timer1Timer on a form being
// torn down.
TFrmPhoneRegAccount::~TFrmPhoneRegAccount() { Timer1.setEnabled(false); }

void TFrmPhoneRegAccount::FormCreate() {
  Timer1.setEnabled(false);
  // The hint keeps the ready caption while the button counts down.
  SendRegPhoneBtn.Hint = SendRegPhoneBtn.Text();
  SetText("手机账号注册");
}

void TFrmPhoneRegAccount::SendRegPhoneBtnClick() {
  // Ignored while the countdown holds the button disabled, or when no sender was given.
  if (!SendRegPhoneBtn.Enabled() || !m_sendPhoneCode) return;
  // A refused sending leaves the button as it was; only a confirmation starts the countdown.
  m_sendPhoneCode(edID.Text(), m_liveness.token().guard([this](bool sent) {
    if (!sent) return;
    Timer1.setEnabled(true);
    SendRegPhoneBtn.SetEnabled(false);
    SendRegPhoneBtn.SetText("60");
    // Unsigned addition wraps: a send at tick 4294960000 stores 52704, and one second later
    // Timer1Timer still finds 59000 ms left.
    FPhoneRegTickCount = m_services.loop.tickCount() + PhoneCodeLock::kLockMilliseconds;
  }));
}

void TFrmPhoneRegAccount::Timer1Timer() {
  // The tick count wraps every 49.7 days: what is left is the signed difference, so the lock
  // ends on time across the wrap.
  const auto left =
      static_cast<std::int32_t>(FPhoneRegTickCount - m_services.loop.tickCount());
  if (left > 0) {
    // Seconds are rounded down: 59999 ms left shows 59, and the last second shows 0.
    SendRegPhoneBtn.SetText(std::to_string(left / 1000) + "秒后");
    return;
  }
  SendRegPhoneBtn.SetEnabled(true);
  // Hint holds the ready caption saved in FormCreate.
  SendRegPhoneBtn.SetText(SendRegPhoneBtn.Hint);
  Timer1.setEnabled(false);
}

void TFrmPhoneRegAccount::refuse(const LoginMessage& message, ui::TControl& focus) {
  // The focus target is only recorded here; it is exposed through FocusRequested.
  m_focusRequested = &focus;
  m_services.boxes.show(message.text, message.title, message.buttons, message.icon);
}

void TFrmPhoneRegAccount::sbOKClick() {
  if (m_busy) return;
  const std::string phone = edID.Text();
  const std::string code = edPwd.Text();
  // Both the raw and the trimmed code are registered, so neither form can show up in a later text.
  base::registerSecret(code);
  base::registerSecret(trimControls(code));

  const std::string trimmedPhone = trimControls(phone);
  // The checks stop at the first failure; the length is taken on the trimmed number, while the
  // digits check runs on the number as typed.
  if (trimmedPhone.empty()) return refuse(inputBox("手机号必须输入！"), edID);
  // A mobile number has 11 digits; the message names the length the service expects.
  if (trimmedPhone.size() != 11) return refuse(inputBox("手机号长度必须大于11位！"), edID);
  if (trimControls(code).empty()) return refuse(inputBox("密码不可为空！"), edPwd);
  // The number as typed: a blank before, inside or after it fails here.
  if (!digitsOnly(phone)) return refuse(box("手机号必须是数字."), edID);

  std::int32_t value = 0;
  try {
    value = codeValue(code);
  } catch (const std::exception& e) {
    // A bad code is shown directly rather than through refuse, so no focus is requested.
    const LoginMessage m = failureBox(e.what());
    m_services.boxes.show(m.text, m.title, m.buttons, m.icon);
    return;
  }
  // Without a client function or a present client, no request is built and an empty optional is
  // posted instead.
  const TOrrinGameSdk* client = m_services.client ? m_services.client() : nullptr;
  std::optional<AccountRequest> request;
  // The number goes untrimmed; the checks above have made it exactly eleven ASCII digits.
  if (client && client->present()) request = client->phoneRegRequest(phone, value, "", "");
  m_busy = true;
  base::Trace(kTraceSource, "registration sent");
  postRequest(m_services, m_liveness, "phone registration", std::move(request),
              [this, phone](const std::string& answer) {
                // Cleared before the answer is read, so a new registration can start while the
                // boxes below are shown.
                m_busy = false;
                const PhoneRegOutcome outcome = readPhoneRegAnswer(answer, phone, m_services.state);
                for (const auto& m : outcome.messages)
                  m_services.boxes.show(m.text, m.title, m.buttons, m.icon);
                // Only a successful registration closes the dialog; any other outcome leaves it
                // open with its inputs for another try.
                if (outcome.close) close();
              });
}

void TFrmPhoneRegAccount::BtnCancelClick() { close(); }

void TFrmPhoneRegAccount::close() {
  // With no ui attached, closing does nothing.
  if (ui) ui->closeForm(*this);
}

}  // namespace accounts
