#pragma once
// The client of the account service: password login, phone-code login, SMS code, phone
// registration and real-name identification. Each request is a compact JSON object signed with
// HMAC-SHA1 over its sorted parameters; the client builds it, hands it to a posting function
// and returns the answer text unparsed. Interpreting answers is the callers' business.
//
// Request bodies carry passwords, SMS codes, identity numbers and tokens: nothing here writes
// a request, a body or a header anywhere, and nothing that handles them may log them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/account_json.h"

namespace accounts {

// One request as the HTTP layer must send it: POST of the UTF-8 body to url with these
// headers, redirects not followed, answered with the body whatever the status.
struct AccountRequest {
  std::string url;
  std::string method = "POST";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool followRedirects = false;
  std::chrono::milliseconds resolveTimeout{10'000};
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds sendTimeout{5'000};
  std::chrono::milliseconds receiveTimeout{5'000};

  // The value of a header (names compared without regard to ASCII case), empty when absent.
  std::string header(std::string_view name) const;
};

// Sends a request and returns the answer body; an empty text when no answer came (name
// resolution, connection, time-out, send or receive failure). May throw; the client treats a
// throw as no answer.
using PostJsonFn = std::function<std::string(const AccountRequest&)>;

// "name=value&name=value..." over the members sorted by name without regard to ASCII case (for
// the lower-case names of the protocol: plain byte order, the underscore before the letters),
// each value as plain text, unescaped; empty for an object without members.
std::string SignText(const CompactJsonObject& params);
// HMAC-SHA1 of text under key (both taken as UTF-8 bytes), as 40 lower-case hexadecimal digits.
std::string SignatureOf(std::string_view key, std::string_view text);
// The form of the device description inside a request: A-Z a-z 0-9 @ ! $ ' ( ) * - . _ as
// themselves, the blank as "+", every other byte of the UTF-8 text as %XX (upper-case hex).
std::string EncodeDeviceInfo(std::string_view deviceInfo);

class TOrrinGameSdk {
 public:
  static constexpr std::string_view kLoginPath = "/api/user/login";
  static constexpr std::string_view kSendSmsPath = "/api/user/sendsms";
  static constexpr std::string_view kPhoneRegPath = "/api/user/phoneReg";
  static constexpr std::string_view kPhoneLoginPath = "/api/user/phoneLogin";
  static constexpr std::string_view kIdentificationPath = "/api/user/identification";

  // The absent client: what the launcher holds until mod information has been loaded (or when
  // making the client failed). It posts nothing; every operation answers with an empty text,
  // which callers treat exactly like a request that got no answer.
  TOrrinGameSdk() = default;
  // baseAddress is scheme and host ("http://127.0.0.1:8080"); a trailing "/" is dropped.
  TOrrinGameSdk(std::int32_t nAppid, std::string sAppkey, std::int32_t nGameId,
                std::int32_t nPromoteID, std::string baseAddress, PostJsonFn postJson);

  bool present() const { return static_cast<bool>(m_postJson); }

  // The five operations: build, sign, post, and return the answer text; empty when the client
  // is absent, the request failed or no answer came. Nothing is shown to the player here.
  std::string User_login(std::string_view sUserName, std::string_view sPassWord,
                         std::string_view sDevice_id, std::string_view sdkappid) const;
  std::string User_sendsms(std::string_view sPhone) const;
  std::string User_PhoneReg(std::string_view sPhone, std::int32_t nCode,
                            std::string_view sQuestion, std::string_view sAnsWer) const;
  std::string User_PhoneLogin(std::string_view sPhone, std::int32_t nCode) const;
  std::string User_Identification(std::string_view sName, std::string_view sIdCard,
                                  std::string_view X_Token) const;

  // The requests those operations post (pure; also valid on the absent client, which has zero
  // identifiers, an empty key and an empty base address). sdkappid is the device description
  // text; it is URL-encoded here.
  AccountRequest loginRequest(std::string_view sUserName, std::string_view sPassWord,
                              std::string_view sDevice_id, std::string_view sdkappid) const;
  AccountRequest sendSmsRequest(std::string_view sPhone) const;
  AccountRequest phoneRegRequest(std::string_view sPhone, std::int32_t nCode,
                                 std::string_view sQuestion, std::string_view sAnsWer) const;
  AccountRequest phoneLoginRequest(std::string_view sPhone, std::int32_t nCode) const;
  AccountRequest identificationRequest(std::string_view sName, std::string_view sIdCard,
                                       std::string_view X_Token) const;

  // The signature of params under the application key.
  std::string SignParams(const CompactJsonObject& params) const;

 private:
  AccountRequest signedRequest(std::string_view path, CompactJsonObject params,
                               std::string_view token) const;
  // Builds and posts; any failure on the way is an absent answer.
  std::string send(const std::function<AccountRequest()>& build) const;

  std::int32_t m_nAppId = 0;
  std::string m_sAppKey;
  std::int32_t m_nGameId = 0;
  std::int32_t m_npromoteid = 0;
  std::string m_baseAddress;
  PostJsonFn m_postJson;
};

}  // namespace accounts
