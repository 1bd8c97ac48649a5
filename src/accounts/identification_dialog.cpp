/*
 * Turns the service's identification answer into messages and a next step, and runs the dialog
 * that sends the request. A press of sbOK checks both edits locally, disables the button, marks
 * the form busy and posts one request. The request's callback clears busy, shows the outcome's
 * messages and then acts on the next step. m_settled is raised only while an answer closes the
 * form, so Closed can tell that close from the player's. Closed ends the session only after the
 * player's close, and only when no answer is pending; every close empties the edits and enables
 * sbOK again.
 */
#include "accounts/identification_dialog.h"

#include <exception>
#include <utility>

#include "accounts/account_json.h"
#include "base/trace.h"
#include "ui/backend.h"

namespace accounts {

namespace {

using namespace dialog_support;

constexpr const char* kTraceSource = "identification";

}  // namespace

IdentificationOutcome readIdentificationAnswer(std::string_view answer) {
  IdentificationOutcome outcome;
  // An empty answer gives no message and Stay, so sbOK stays disabled.
  if (answer.empty()) return outcome;
  const std::optional<Json> doc = parseAnswerObject(answer);
  if (!doc) {
    outcome.messages.push_back(box("连接服务器失败."));
    return outcome;
  }
  try {
    const std::optional<std::int32_t> code = integerMember(*doc, "code");
    // A missing code reads as 0 and fails like any code other than 200: the service's msg is shown
    // and the player may retry.
    if (code.value_or(0) != 200) {
      outcome.messages.push_back(box("实名认证失败:" + textMember(*doc, "msg")));
      outcome.next = IdentificationNext::Retry;
      return outcome;
    }
    const auto data = doc->find("data");
    // A success without data, or with null data, changes nothing: Stay with no message.
    if (data == doc->end() || data->is_null()) return outcome;
    if (!data->is_object()) throw std::runtime_error("\"data\" is not an object");
    // Age state 2 is adult and 3 is minor; any other, a missing one included, closes the form
    // silently with the session kept.
    switch (integerMember(*data, "age_status").value_or(0)) {
      case 2:
        outcome.messages.push_back(
            box("操作成功,当前实名认证为成年用户", platform::MessageIcon::Information));
        outcome.next = IdentificationNext::CloseAdult;
        break;
      case 3:
        outcome.messages.push_back(box("操作成功,当前实名认证为未成年用户"));
        outcome.next = IdentificationNext::CloseMinor;
        break;
      default:
        outcome.next = IdentificationNext::Close;
        break;
    }
  } catch (const std::exception& e) {
    base::TraceFailure(kTraceSource, std::string("the answer is malformed: ") + e.what());
    // assign drops any message gathered before the failure, leaving only the one naming it, and
    // the player may retry.
    outcome.messages.assign({box(std::string("注册失败, 原因:") + e.what())});
    outcome.next = IdentificationNext::Retry;
  }
  return outcome;
}

TFrmIdentification::TFrmIdentification(AccountDialogServices services, Hooks hooks)
    : TuCustomForm("TFrmIdentification"),
      LabelName(label(*this, "LabelName", "姓名", 16, 44, 24, 13)),
      edName(edit(*this, "edName", 86, 40, 244, 21)),
      LabelPID(label(*this, "LabelPID", "身份证号码", 16, 102, 60, 13)),
      edPID(edit(*this, "edPID", 86, 98, 244, 21)),
      sbOK(button(*this, "sbOK", "确定", 146, 159, 75, 25)),
      GroupBox(add(*this, std::make_unique<ui::TControl>("TGroupBox"), "GroupBox", "实名认证", 8, 8,
                   345, 145)),
      m_services(std::move(services)),
      m_hooks(std::move(hooks)) {
  Name = "FrmIdentification";
  SetText("Orrin工作室实名认证系统 ");
  Width = 363;
  Height = 192;
  sbOK.Default = true;
  sbOK.OnClick = [this](ui::TControl&) { sbOKClick(); };
  OnClose = [this](ui::TuCustomForm&) { Closed(); };
}

void TFrmIdentification::show(const LoginMessage& m) {
  m_services.boxes.show(m.text, m.title, m.buttons, m.icon);
}

void TFrmIdentification::refuse(const LoginMessage& message, ui::TControl& focus) {
  m_focusRequested = &focus;
  show(message);
}

void TFrmIdentification::sbOKClick() {
  // A second press while a request is on its way does nothing.
  if (m_busy || !sbOK.Enabled()) return;
  const std::string name = trimControls(edName.Text());
  const std::string number = trimControls(edPID.Text());
  // Both the raw and the trimmed number are registered before any check, since a refusal below can
  // return early and the two texts can differ.
  base::registerSecret(edPID.Text());
  base::registerSecret(number);

  if (name.empty()) return refuse(inputBox("姓名必须输入！"), edName);
  if (number.empty()) return refuse(inputBox("身份证不可为空！"), edPID);
  // This length counts bytes, while CheckIdCardNo counts characters: six three-byte characters
  // pass here as 18 bytes and are refused there as 6 characters.
  if (number.size() != 18) return refuse(inputBox("身份证长度必须为18位！"), edPID);

  // Without a today hook the date is all zeros, earlier than any birth date the number can carry,
  // so every number is refused.
  const CivilDate today = m_hooks.today ? m_hooks.today() : CivilDate{};
  const IdCardCheck check = CheckIdCardNo(number, today);
  if (!check.valid()) {
    show({check.message, m_hooks.title ? m_hooks.title() : std::string(),
          platform::MessageIcon::None, platform::MessageButtons::Ok});
    return;
  }

  // Only a Retry outcome or a close enables the button again.
  sbOK.SetEnabled(false);
  const TOrrinGameSdk* client = m_services.client ? m_services.client() : nullptr;
  std::optional<AccountRequest> request;
  // Without a present client the request stays empty.
  if (client && client->present())
    request = client->identificationRequest(name, number, m_services.state.SessionToken);
  m_busy = true;
  base::Trace(kTraceSource, "identification sent");
  postRequest(m_services, m_liveness, "identification", std::move(request),
              [this](const std::string& answer) {
                m_busy = false;
                const IdentificationOutcome outcome = readIdentificationAnswer(answer);
                for (const auto& m : outcome.messages) show(m);
                switch (outcome.next) {
                  case IdentificationNext::Stay:
                    break;
                  case IdentificationNext::Retry:
                    sbOK.SetEnabled(true);
                    break;
                  case IdentificationNext::CloseAdult:
                    // The game is started before the form closes.
                    if (m_hooks.startGame) m_hooks.startGame();
                    closeSettled();
                    break;
                  case IdentificationNext::CloseMinor:
                    // As after a minor's login: a kept session would leave the start button
                    // doing nothing, and no other account could log in until a restart.
                    endSession();
                    [[fallthrough]];
                  case IdentificationNext::Close:
                    closeSettled();
                    break;
                }
              });
}

void TFrmIdentification::closeSettled() {
  m_settled = true;
  // m_settled stays raised for the whole close, so a Closed run within it keeps the session; it
  // drops afterwards so that a later close by the player counts as one.
  if (ui) ui->closeForm(*this);
  m_settled = false;
}

void TFrmIdentification::Closed() {
  // Closed by the player with no answer on its way: the dialog cannot be shown again, and the
  // kept session would leave the start button doing nothing until a restart. The next press
  // logs in again, and an account still not identified is offered the dialog anew.
  if (!m_settled && !m_busy) endSession();
  FormClose();
}

void TFrmIdentification::endSession() {
  m_services.state.SessionUserId.clear();
  m_services.state.SessionToken.clear();
  m_services.state.SubAccountPending = false;
}

void TFrmIdentification::FormClose() {
  edName.SetText("");
  edPID.SetText("");
  sbOK.SetEnabled(true);
}

}  // namespace accounts
