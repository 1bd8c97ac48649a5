/*
 * Reads the account service's login and SMS-code answers and applies a login to the shared state;
 * LoginFlow sends the requests. applyLoginAnswer reads the whole login payload before it writes
 * SessionUserId, SessionToken, SubAccountPending and SessionUserName, then picks the next step
 * from the age state. LoginFlow lets one request run at a time: post marks it busy, runs the HTTP
 * exchange as a job and posts the text back through the loop. There the busy flag is cleared
 * before the caller's callback sees the result. The page address helpers build query strings from
 * the executable record.
 */
#include "accounts/login_flow.h"

#include <charconv>
#include <exception>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "accounts/account_answer.h"
#include "accounts/account_json.h"
#include "accounts/account_transport.h"
#include "base/trace.h"

namespace accounts {

namespace {

using Json = nlohmann::json;

constexpr const char* kTraceSource = "login";

// Every error text passes through base::redactSecrets before it reaches the player.
LoginMessage errorBox(std::string text, std::string title = "提示") {
  return {base::redactSecrets(text), std::move(title), platform::MessageIcon::Error,
          platform::MessageButtons::Ok};
}

// A successful login answer, read whole before any login value changes, so a malformed answer
// leaves the launcher as it was.
struct LoginData {
  std::string uid;
  std::string token;
  std::int32_t ageStatus = 0;
  bool hasExt = false;
  std::string extUserName;
  bool hasSmallList = false;
  std::vector<SubAccount> smallList;
};

// Throws for a data, ext or sub-account entry that is not an object; a small_list that is absent
// or not an array leaves hasSmallList false and the list empty.
LoginData readLoginData(const Json& data) {
  if (!data.is_object()) throw std::runtime_error("\"data\" is not an object");
  LoginData out;
  out.uid = textMember(data, "uid");
  out.token = textMember(data, "token");
  out.ageStatus = integerMember(data, "age_status").value_or(0);
  if (const Json* ext = answerMember(data, "ext")) {
    if (!ext->is_object()) throw std::runtime_error("\"ext\" is not an object");
    out.hasExt = true;
    out.extUserName = textMember(*ext, "username");
    const Json* list = answerMember(*ext, "small_list");
    if (list && list->is_array()) {
      out.hasSmallList = true;
      for (const Json& item : *list) {
        if (!item.is_object()) throw std::runtime_error("a sub-account is not an object");
        out.smallList.push_back(
            {integerMember(item, "small_id").value_or(0), textMember(item, "nickname")});
      }
    }
  }
  return out;
}

std::string msgOf(const Json& answer) { return textMember(answer, "msg"); }

}  // namespace

// The first fragment is tested first, so a msg containing both is Exists; one containing neither,
// an empty msg included, is Failure.
MsgVerdict judgeMsg(std::string_view msg) {
  if (msg.find("存在") != std::string_view::npos) return MsgVerdict::Exists;
  if (msg.find("成功") != std::string_view::npos) return MsgVerdict::Success;
  return MsgVerdict::Failure;
}

std::optional<LoginMessage> checkPhoneNumber(std::string_view number) {
  const std::string trimmed = trimControls(number);
  if (trimmed.empty())
    return LoginMessage{"手机号必须输入！", "提示信息", platform::MessageIcon::None};
  // The length is taken from the trimmed text, in bytes.
  if (trimmed.size() != 11)
    return LoginMessage{"手机号长度必须大于11位！", "提示信息", platform::MessageIcon::None};
  for (const char c : number)
    if (c < '0' || c > '9')
      return LoginMessage{"手机号必须是数字.", "提示", platform::MessageIcon::Error};
  return std::nullopt;
}

// "+42" gives 42 and "-7" gives -7; an empty code, "+", "12a" or a value beyond the 32-bit range
// gives 0.
std::int32_t codeNumber(std::string_view code) {
  std::int32_t value = 0;
  const char* first = code.data();
  const char* last = code.data() + code.size();
  if (first != last && *first == '+') ++first;  // a sign the conversion of the code accepts
  const auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last) return 0;
  return value;
}

LoginResult applyLoginAnswer(std::string_view answer, std::string_view verifyUrl,
                             const core::TExecutableStructure& record, core::SharedState& state) {
  LoginResult result;
  if (answer.empty()) {
    // No answer at all: the press did nothing the player could see, so say why, and save
    // nothing, for no login took place.
    result.status.push_back({StatusKind::Error, "登录失败，账号服务器没有应答"});
    return result;
  }
  // An answer that does not parse as an object is traced by its size only, never by its content.
  const std::optional<Json> doc = parseAnswerObject(answer);
  if (!doc) {
    base::TraceFailure(kTraceSource, "the login answer is not a JSON object (" +
                                         std::to_string(answer.size()) + " bytes)");
    result.messages.push_back(errorBox("连接服务器失败."));
    return result;
  }
  try {
    const std::string msg = msgOf(*doc);
    // Exists and Failure are decided from msg alone, before data is looked at, and leave the state
    // untouched.
    switch (judgeMsg(msg)) {
      case MsgVerdict::Exists:
        result.messages.push_back(errorBox("登录失败，" + msg));
        return result;
      case MsgVerdict::Failure:
        result.messages.push_back(errorBox(msg));
        return result;
      case MsgVerdict::Success:
        break;
    }
    const Json* data = answerMember(*doc, "data");
    if (!data) {
      result.messages.push_back(errorBox("获取令牌错误！"));
      return result;
    }
    // Throws on a malformed payload; since no state is written before this point and the uid
    // check, the catch below leaves the login as it was.
    const LoginData login = readLoginData(*data);
    // A login without a user id would make the launch begin another login with the same
    // answer, over and over: it is refused like one without data.
    if (login.uid.empty()) {
      result.messages.push_back(errorBox("获取令牌错误！"));
      return result;
    }
    // The token is registered before it is stored or anything is traced.
    base::registerSecret(login.token);

    result.accepted = true;
    // An accepted login keeps SubAccountPending true unless a branch below clears it, as the
    // launch path and a refused minor do.
    state.SubAccountPending = true;
    state.SessionUserId = login.uid;
    state.SessionToken = login.token;
    base::Trace(kTraceSource, "logged in as user " + login.uid + ", age state " +
                                  std::to_string(login.ageStatus));

    switch (login.ageStatus) {
      case 0:
        result.messages.push_back(
            errorBox("实名认证，您的账号尚未实名认证,请点击确认后,进行实名认证", "实名认证"));
        // With no verification page configured, the in-launcher dialog takes over, using the
        // session token just stored.
        if (!verifyUrl.empty()) {
          result.next = NextStep::VerifyPage;
          result.pageUrl = verifyPageUrl(verifyUrl, record);
        } else {
          result.next = NextStep::IdentificationDialog;
        }
        break;
      case 2:
        // The ext username replaces the name stored when the request was sent; an empty one keeps
        // that name.
        if (login.hasExt && !login.extUserName.empty())
          state.SessionUserName = login.extUserName;
        if (login.hasExt && !login.smallList.empty()) {
          result.next = NextStep::SubAccountChooser;
          result.subAccounts = login.smallList;
        } else {
          // Nothing to choose: the account itself plays.
          state.SubAccountPending = false;
          result.next = NextStep::Launch;
        }
        break;
      case 3:
        result.messages.push_back(errorBox("您的账号为未成年人,不能登陆游戏", "实名认证"));
        result.next = NextStep::RefuseMinor;
        // A refused account keeps no session: with its user id the start button would only
        // ever try to launch it, and another account could not log in until a restart.
        state.SessionUserId.clear();
        state.SessionToken.clear();
        state.SubAccountPending = false;
        break;
      // Any other age state keeps the session with a sub-account still pending, adds no message
      // and leaves next at its default.
      default:
        break;
    }
    return result;
  } catch (const std::exception& e) {
    base::TraceFailure(kTraceSource, std::string("the login answer is malformed: ") + e.what());
    // A fresh result, so acceptance and any step chosen before the throw are dropped.
    LoginResult failed;
    failed.messages.push_back(errorBox(std::string("登陆失败, 原因:") + e.what()));
    return failed;
  }
}

PhoneCodeResult readPhoneCodeAnswer(std::string_view answer) {
  PhoneCodeResult result;
  if (answer.empty()) {
    result.status.push_back({StatusKind::Error, "获取短信失败，账号服务器没有应答"});
    return result;
  }
  const std::optional<Json> doc = parseAnswerObject(answer);
  if (!doc) {
    result.messages.push_back(errorBox("连接服务器失败."));
    return result;
  }
  try {
    const std::string msg = msgOf(*doc);
    switch (judgeMsg(msg)) {
      case MsgVerdict::Exists:
        result.messages.push_back(errorBox("获取短信失败，" + msg));
        break;
      case MsgVerdict::Failure:
        result.messages.push_back(errorBox(msg, "提示1"));
        break;
      case MsgVerdict::Success:
        // Only a Success verdict marks the code sent; the other verdicts and any exception leave
        // sent false.
        result.sent = true;
        break;
    }
  } catch (const std::exception& e) {
    result.messages.push_back(errorBox(std::string("登录失败, 原因:") + e.what()));
  }
  return result;
}

// Records the chosen sub-account and ends the choice; it cannot fail.
bool SendSecLogin(core::SharedState& state, std::string_view SecAccountId) {
  state.SelectedSmallId = std::string(SecAccountId);
  state.SubAccountPending = false;
  return true;
}

// Leaves the token stored but clears the user id, so the session has no user id while a
// sub-account is pending again.
void abandonSubAccountChoice(core::SharedState& state) {
  state.SubAccountPending = true;
  state.SessionUserId.clear();
}

// With verifyUrl "v", game id "g" and appid 7 this gives "v?gameid=g&appid=7"; the values are
// appended as they are.
std::string verifyPageUrl(std::string_view verifyUrl, const core::TExecutableStructure& record) {
  if (verifyUrl.empty()) return {};
  return std::string(verifyUrl) + "?gameid=" + record.sGameId +
         "&appid=" + std::to_string(record.appid);
}

// An empty verifyUrl gives an empty address; promote_id is added only for a positive Promoter, and
// the remaining parameters always follow.
std::string registerPageUrl(std::string_view verifyUrl, const core::TExecutableStructure& record,
                            std::string_view adapterAddress) {
  if (verifyUrl.empty()) return {};
  std::string url = verifyPageUrl(verifyUrl, record);
  if (record.Promoter > 0) url += "&promote_id=" + std::to_string(record.Promoter);
  url += "&sdkappid=" + record.sSdkAppId + "&type=Pc&ID=" + std::string(adapterAddress) +
         "&channel=" + record.sSdkChannel;
  return url;
}

std::string passwordPageUrl(std::string_view verifyUrl,
                            const core::TExecutableStructure& record) {
  return verifyPageUrl(verifyUrl, record);
}

LoginFlow::LoginFlow(core::SharedState& state, LoginFlowServices services)
    : m_state(state), m_services(std::move(services)) {}

// finish is made through m_liveness's token guard and clears m_busy before the caller's callback
// runs. The job captures the HTTP client by reference and the poster by value. postAccountRequest
// gets the job's stop token and does not throw, so the job reaches its post with a text, which is
// empty on any failure.
void LoginFlow::post(std::string source, std::optional<AccountRequest> request,
                     std::function<void(const std::string&)> answer) {
  m_busy = true;
  auto finish = m_liveness.token().guard([this, answer = std::move(answer)](const std::string& text) {
    m_busy = false;
    answer(text);
  });
  platform::Poster poster = m_services.loop.poster();
  platform::HttpClient& http = m_services.http;
  m_services.jobs.start(
      std::move(source), [&http, poster, request = std::move(request),
                          finish = std::move(finish)](std::stop_token stop) mutable {
        // Without a client every request answers empty, as if the service had not answered.
        std::string text = request ? postAccountRequest(http, *request, stop) : std::string();
        poster.post([finish = std::move(finish), text = std::move(text)]() mutable {
          finish(text);
        });
      });
}

bool LoginFlow::SendLogin(LoginKind kind, const std::string& sID, const std::string& sPW,
                          std::function<void(LoginResult)> done) {
  // While a request is pending the call returns false without calling done; a refused phone number
  // calls done at once and returns true.
  if (m_busy) return false;
  base::registerSecret(sPW);
  // Both the raw and the trimmed password are registered, since a phone code is sent trimmed and a
  // password as typed.
  base::registerSecret(trimControls(sPW));

  std::optional<AccountRequest> request;
  if (kind == LoginKind::PhoneCode) {
    if (auto refusal = checkPhoneNumber(sID)) {
      LoginResult refused;
      refused.messages.push_back(std::move(*refusal));
      done(std::move(refused));
      return true;
    }
    // The name is stored as typed before any answer, even when no request can be sent.
    m_state.SessionUserName = sID;
    if (m_client && m_client->present())
      request = m_client->phoneLoginRequest(sID, codeNumber(trimControls(sPW)));
  } else {
    const std::string deviceInfo = m_services.deviceInfo ? m_services.deviceInfo() : std::string();
    m_state.SessionUserName = sID;
    const std::string deviceId = m_services.deviceId ? m_services.deviceId() : std::string();
    if (m_client && m_client->present())
      request = m_client->loginRequest(sID, sPW, deviceId, deviceInfo);
  }
  base::Trace(kTraceSource, kind == LoginKind::PhoneCode ? "phone-code login sent"
                                                         : "password login sent");
  // The verification address is read when the answer arrives, not when the request leaves.
  post("login", std::move(request), [this, done = std::move(done)](const std::string& answer) {
    const std::string verifyUrl = m_services.verifyUrl ? m_services.verifyUrl() : std::string();
    done(applyLoginAnswer(answer, verifyUrl, m_services.record, m_state));
  });
  return true;
}

bool LoginFlow::SendPhoneCode(int nType, const std::string& PhoneNumber,
                              std::function<void(PhoneCodeResult)> done) {
  if (m_busy) return false;
  // Only type 5 is rate-limited: the lock is checked against the loop's tick count here and set
  // after a successful type-5 send.
  if (nType == 5 && m_loginCodeLock.locked(m_services.loop.tickCount())) return false;
  if (auto refusal = checkPhoneNumber(PhoneNumber)) {
    PhoneCodeResult refused;
    refused.messages.push_back(std::move(*refusal));
    done(std::move(refused));
    return true;
  }
  std::optional<AccountRequest> request;
  if (m_client && m_client->present()) request = m_client->sendSmsRequest(PhoneNumber);
  post("sms code", std::move(request),
       [this, nType, done = std::move(done)](const std::string& answer) {
         PhoneCodeResult result = readPhoneCodeAnswer(answer);
         if (result.sent && nType == 5) m_loginCodeLock.lock(m_services.loop.tickCount());
         done(std::move(result));
       });
  return true;
}

}  // namespace accounts
