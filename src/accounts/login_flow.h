#pragma once
// The login: a password login or a phone-code login against the account service, the request
// for an SMS code with the 60-second lock of the code button, the reading of the service's
// answer into the login values, and what comes next (the identification page or dialog, the
// sub-account chooser, the refusal of a minor, the launch) as a value the application carries
// out. Also the addresses of the operator's account web pages.
//
// Requests run on a worker; the answer is read and the login values are written on the UI
// thread, in a closure posted through the loop and guarded by the flow's liveness. The texts
// the player sees come back in the order they are to be shown.
//
// Passwords, SMS codes and tokens are registered as secrets as they enter, and no text built
// here (trace, status line, message) carries them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_sdk.h"
#include "base/liveness.h"
#include "base/worker.h"
#include "core/companion_file.h"
#include "core/shared_state.h"
#include "platform/event_loop.h"
#include "platform/http_client.h"
#include "platform/services.h"

namespace accounts {

// A message box: text, caption, buttons and icon.
struct LoginMessage {
  std::string text;
  std::string title;
  platform::MessageIcon icon = platform::MessageIcon::Error;
  platform::MessageButtons buttons = platform::MessageButtons::Ok;

  bool operator==(const LoginMessage&) const = default;
};

enum class StatusKind { Normal, Error, Warning };

// A text for the status line.
struct StatusText {
  StatusKind kind = StatusKind::Normal;
  std::string text;

  bool operator==(const StatusText&) const = default;
};

// What the application does once the answer has been read.
enum class NextStep {
  None,                  // nothing further (refused, failed, or an age state without action)
  VerifyPage,            // open pageUrl in the default browser
  IdentificationDialog,  // show the identification dialog, centred, without waiting
  SubAccountChooser,     // let the player choose one of subAccounts
  RefuseMinor,           // the minor's message has been given; nothing starts
  Launch,                // the launch is cleared: mark it and start the game again
};

struct SubAccount {
  std::int32_t small_id = 0;
  std::string nickname;

  bool operator==(const SubAccount&) const = default;
};

struct LoginResult {
  // True when the login was not refused: the account may be saved.
  bool accepted = false;
  // Shown first, in this order.
  std::vector<StatusText> status;
  std::vector<LoginMessage> messages;
  NextStep next = NextStep::None;
  std::string pageUrl;                  // VerifyPage
  std::vector<SubAccount> subAccounts;  // SubAccountChooser
};

struct PhoneCodeResult {
  bool sent = false;  // the service confirmed the sending
  std::vector<StatusText> status;
  std::vector<LoginMessage> messages;
};

// How an outcome text of the service reads: "存在" anywhere is a refusal even next to "成功";
// otherwise "成功" anywhere is success; anything else a refusal showing the text itself.
enum class MsgVerdict { Success, Exists, Failure };
MsgVerdict judgeMsg(std::string_view msg);

// The checks a phone number passes before any request: given, 11 characters once trimmed, and
// digits only as typed (a blank inside or around the number fails). The message to show, or
// nothing when the number is fine.
std::optional<LoginMessage> checkPhoneNumber(std::string_view number);

// The SMS code as the service takes it: a decimal integer, 0 when the text is not one.
std::int32_t codeNumber(std::string_view code);

// Reads a login answer (password or phone-code login), writes the login values into state and
// says what follows. verifyUrl is the mod information's verify address (may be empty); record
// gives the identifiers of the verify page's address.
LoginResult applyLoginAnswer(std::string_view answer, std::string_view verifyUrl,
                             const core::TExecutableStructure& record, core::SharedState& state);
// Reads an SMS-code answer.
PhoneCodeResult readPhoneCodeAnswer(std::string_view answer);

// The sub-account chooser's outcome. Confirming is the sub-account login: the service has no
// request for it, so it succeeds here, records the choice and clears the pending mark; the
// application then starts the game. Closing the chooser without a choice forgets the login, so
// the next start press logs in anew.
bool SendSecLogin(core::SharedState& state, std::string_view SecAccountId);
void abandonSubAccountChoice(core::SharedState& state);

// The operator's account web pages, from the mod information's verify address; nothing is
// URL-encoded. Empty when there is no verify address.
std::string verifyPageUrl(std::string_view verifyUrl, const core::TExecutableStructure& record);
std::string registerPageUrl(std::string_view verifyUrl, const core::TExecutableStructure& record,
                            std::string_view adapterAddress);
// Changing and getting back the password share one page.
std::string passwordPageUrl(std::string_view verifyUrl, const core::TExecutableStructure& record);
// The status-line hint of an account-page button when the operator offers no pages.
inline constexpr const char* kNoAccountPagesHint = "运营方未提供账号网页";

// The lock of a code button: 60 seconds from the confirmed request, measured on the wrapping
// 32-bit tick count by signed difference, so it ends on time across the wrap-around.
class PhoneCodeLock {
 public:
  static constexpr std::uint32_t kLockMilliseconds = 60'000;

  void lock(std::uint32_t now) {
    m_until = now + kLockMilliseconds;
    m_locked = true;
  }
  bool locked(std::uint32_t now) const {
    return m_locked && static_cast<std::int32_t>(m_until - now) > 0;
  }
  std::uint32_t until() const { return m_until; }

 private:
  std::uint32_t m_until = 0;
  bool m_locked = false;
};

enum class LoginKind { Password, PhoneCode };

struct LoginFlowServices {
  platform::HttpClient& http;
  base::JobRunner& jobs;
  platform::EventLoop& loop;  // its poster carries answers back, its tick count times the lock
  const core::TExecutableStructure& record;
  // The mod information's verify address at the time an answer is read.
  std::function<std::string()> verifyUrl = {};
  // The device id and device description of a password login, made on the UI thread.
  std::function<std::string()> deviceId = {};
  std::function<std::string()> deviceInfo = {};
};

class LoginFlow {
 public:
  LoginFlow(core::SharedState& state, LoginFlowServices services);
  LoginFlow(const LoginFlow&) = delete;
  LoginFlow& operator=(const LoginFlow&) = delete;

  // The account client in use; null (or an absent client) until mod information is loaded,
  // and then every account request answers as if the service had not answered.
  void setClient(std::shared_ptr<const TOrrinGameSdk> client) { m_client = std::move(client); }
  const TOrrinGameSdk* client() const { return m_client.get(); }

  // A request is on its way; new ones are refused until its answer has been read.
  bool busy() const { return m_busy; }

  // Logs in: with sID and sPW as account and password, or with sID as phone number and sPW as
  // SMS code. False when nothing was started (a request is under way); done then never runs.
  // Otherwise done runs on the UI thread once, with the outcome (at once for a number that
  // fails its checks).
  bool SendLogin(LoginKind kind, const std::string& sID, const std::string& sPW,
                 std::function<void(LoginResult)> done);

  // Requests an SMS code for PhoneNumber (nType 5: the phone-code login; 1: registration).
  // False when nothing was started (a request under way, or the login code button is still
  // locked); otherwise done runs once on the UI thread. A confirmed request of type 5 locks the
  // login code button.
  bool SendPhoneCode(int nType, const std::string& PhoneNumber,
                     std::function<void(PhoneCodeResult)> done);

  const PhoneCodeLock& loginCodeLock() const { return m_loginCodeLock; }

 private:
  // Runs request on a worker and answer on the UI thread with the answer text.
  void post(std::string source, std::optional<AccountRequest> request,
            std::function<void(const std::string&)> answer);

  core::SharedState& m_state;
  LoginFlowServices m_services;
  std::shared_ptr<const TOrrinGameSdk> m_client;
  PhoneCodeLock m_loginCodeLock;
  bool m_busy = false;
  base::Liveness m_liveness;  // last: tokens die before the rest goes
};

}  // namespace accounts
