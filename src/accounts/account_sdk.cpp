/*
 * Builds, signs and posts the account service's requests. Each request method adds its fields to a
 * CompactJsonObject in a fixed order. signedRequest signs them with SignParams (SignText sorted by
 * name, then HMAC-SHA1 under the application key), adds the signature as "sign" and makes a JSON
 * POST with an optional X-Token header. The User_ operations wrap those builders in send, which
 * posts only on a present client and turns any throw into an empty answer.
 */
#include "accounts/account_sdk.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/crypto.h"
#include "base/text.h"

namespace accounts {

namespace {

bool isUnreservedForDeviceInfo(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '@': case '!': case '$': case '\'': case '(': case ')': case '*': case '-': case '.':
    case '_':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string AccountRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // On repeated names the first match wins; an absent header gives an empty text, not an error.
    if (base::equalsIgnoringAsciiCase(key, name)) return value;
  }
  return {};
}

std::string SignText(const CompactJsonObject& params) {
  std::vector<const CompactJsonObject::Member*> sorted;
  for (const auto& member : params.members()) sorted.push_back(&member);
  // stable_sort keeps the added order of names that differ only in ASCII case. For phone "138",
  // game_id 7 and appid 1, the text is "appid=1&game_id=7&phone=138".
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return base::toLowerAscii(a->name) < base::toLowerAscii(b->name);
  });
  std::string text;
  for (const auto* member : sorted) {
    if (!text.empty()) text += '&';
    text += member->name;
    text += '=';
    // Values are plain text: a string without quotes and a number as its digits, so the number 7
    // and the string "7" sign alike.
    text += CompactJsonObject::plainText(member->value);
  }
  return text;
}

std::string SignatureOf(std::string_view key, std::string_view text) {
  // The digest bytes become lower-case hex, two digits per byte, for example 0x0A as "0a".
  const auto digest = base::hmacSha1(base::asBytes(key), base::asBytes(text));
  return base::hexLower(digest);
}

std::string EncodeDeviceInfo(std::string_view deviceInfo) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reserving three bytes per input byte covers the worst case, where every byte becomes %XX.
  out.reserve(deviceInfo.size() * 3);
  for (const char ch : deviceInfo) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreservedForDeviceInfo(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      // For example "A b/é" becomes "A+b%2F%C3%A9": the blank becomes "+", and '/' and both UTF-8
      // bytes of é are percent-encoded.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

TOrrinGameSdk::TOrrinGameSdk(std::int32_t nAppid, std::string sAppkey, std::int32_t nGameId,
                             std::int32_t nPromoteID, std::string baseAddress,
                             PostJsonFn postJson)
    : m_nAppId(nAppid),
      m_sAppKey(std::move(sAppkey)),
      m_nGameId(nGameId),
      m_npromoteid(nPromoteID),
      m_baseAddress(std::move(baseAddress)),
      m_postJson(std::move(postJson)) {
  while (!m_baseAddress.empty() && m_baseAddress.back() == '/') m_baseAddress.pop_back();
}

std::string TOrrinGameSdk::SignParams(const CompactJsonObject& params) const {
  return SignatureOf(m_sAppKey, SignText(params));
}

AccountRequest TOrrinGameSdk::signedRequest(std::string_view path, CompactJsonObject params,
                                            std::string_view token) const {
  // The signature is taken before "sign" is added, so it never covers itself; params is a by-value
  // copy, so the caller's object is unchanged.
  const std::string sign = SignParams(params);
  params.addString("sign", sign);
  AccountRequest request;
  request.url = m_baseAddress + std::string(path);
  request.headers.emplace_back("Content-Type", "application/json");
  // The token header is added only when a token is given, so requests without one carry only
  // Content-Type.
  if (!token.empty()) request.headers.emplace_back("X-Token", std::string(token));
  // The body uses the default escaped controls, so every control character reaches the service as
  // valid JSON.
  request.body = params.text();
  return request;
}

AccountRequest TOrrinGameSdk::loginRequest(std::string_view sUserName, std::string_view sPassWord,
                                           std::string_view sDevice_id,
                                           std::string_view sdkappid) const {
  CompactJsonObject params;
  params.addString("username", trimControls(sUserName));
  params.addString("password", trimControls(sPassWord));
  params.addNumber("game_id", m_nGameId);
  params.addNumber("appid", m_nAppId);
  // The device id goes in as given, without trimming, unlike the typed fields above.
  params.addString("device_id", std::string(sDevice_id));
  // promote_id is sent as a string while game_id and appid are numbers; the signature text sees
  // the same digits either way.
  params.addString("promote_id", std::to_string(m_npromoteid));
  params.addString("_device_info", EncodeDeviceInfo(sdkappid));
  return signedRequest(kLoginPath, std::move(params), {});
}

AccountRequest TOrrinGameSdk::sendSmsRequest(std::string_view sPhone) const {
  CompactJsonObject params;
  params.addString("phone", trimControls(sPhone));
  params.addNumber("game_id", m_nGameId);
  params.addNumber("appid", m_nAppId);
  return signedRequest(kSendSmsPath, std::move(params), {});
}

AccountRequest TOrrinGameSdk::phoneRegRequest(std::string_view sPhone, std::int32_t nCode,
                                              std::string_view sQuestion,
                                              std::string_view sAnsWer) const {
  CompactJsonObject params;
  params.addString("phone", trimControls(sPhone));
  // The code is a JSON number, so a code typed with leading zeros loses them on the way.
  params.addNumber("code", nCode);
  params.addNumber("game_id", m_nGameId);
  params.addNumber("appid", m_nAppId);
  params.addString("question", trimControls(sQuestion));
  params.addString("answer", trimControls(sAnsWer));
  return signedRequest(kPhoneRegPath, std::move(params), {});
}

AccountRequest TOrrinGameSdk::phoneLoginRequest(std::string_view sPhone,
                                                std::int32_t nCode) const {
  CompactJsonObject params;
  params.addString("phone", trimControls(sPhone));
  params.addNumber("code", nCode);
  params.addNumber("game_id", m_nGameId);
  params.addNumber("appid", m_nAppId);
  return signedRequest(kPhoneLoginPath, std::move(params), {});
}

AccountRequest TOrrinGameSdk::identificationRequest(std::string_view sName,
                                                    std::string_view sIdCard,
                                                    std::string_view X_Token) const {
  CompactJsonObject params;
  params.addString("name", trimControls(sName));
  params.addString("idcard", trimControls(sIdCard));
  params.addNumber("game_id", m_nGameId);
  params.addNumber("appid", m_nAppId);
  return signedRequest(kIdentificationPath, std::move(params), X_Token);
}

std::string TOrrinGameSdk::send(const std::function<AccountRequest()>& build) const {
  // An absent client returns before building, so nothing is signed or posted.
  if (!present()) return {};
  try {
    // build runs inside the try, so a throw while building is also an empty answer.
    return m_postJson(build());
  } catch (...) {
    // A failed request is an absent answer to every caller; the error itself may quote the
    // request, so it goes nowhere.
    return {};
  }
}

std::string TOrrinGameSdk::User_login(std::string_view sUserName, std::string_view sPassWord,
                                      std::string_view sDevice_id,
                                      std::string_view sdkappid) const {
  // The lambda captures the views by reference, which holds because send calls it before
  // returning.
  return send([&] { return loginRequest(sUserName, sPassWord, sDevice_id, sdkappid); });
}

std::string TOrrinGameSdk::User_sendsms(std::string_view sPhone) const {
  return send([&] { return sendSmsRequest(sPhone); });
}

std::string TOrrinGameSdk::User_PhoneReg(std::string_view sPhone, std::int32_t nCode,
                                         std::string_view sQuestion,
                                         std::string_view sAnsWer) const {
  return send([&] { return phoneRegRequest(sPhone, nCode, sQuestion, sAnsWer); });
}

std::string TOrrinGameSdk::User_PhoneLogin(std::string_view sPhone, std::int32_t nCode) const {
  return send([&] { return phoneLoginRequest(sPhone, nCode); });
}

std::string TOrrinGameSdk::User_Identification(std::string_view sName, std::string_view sIdCard,
                                               std::string_view X_Token) const {
  return send([&] { return identificationRequest(sName, sIdCard, X_Token); });
}

}  // namespace accounts
