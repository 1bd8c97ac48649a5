// The account-service requests: their fields, order and trimming, the compact JSON text, the
// signature (checked against published HMAC-SHA1 vectors and recomputed here from first
// principles), the device description's encoding and the absent client.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "accounts/account_sdk.h"
#include "base/bytes.h"
#include "base/crypto.h"

namespace accounts {
namespace {

using Json = nlohmann::ordered_json;

// --- an independent signer: sort, join, HMAC (RFC 2104 over SHA-1), hex -------------------

std::string hmacSha1HexFromScratch(std::string key, const std::string& message) {
  // Keys longer than the 64-byte SHA-1 block are replaced by their 20-byte digest, then
  // zero-padded to the block. key is taken by value because it is reshaped here.
  constexpr std::size_t kBlock = 64;
  if (key.size() > kBlock) {
    const auto digest = base::sha1(base::asBytes(key));
    key.assign(digest.begin(), digest.end());
  }
  key.resize(kBlock, '\0');
  std::string inner(kBlock, '\0'), outer(kBlock, '\0');
  // These are the standard HMAC pads: the key XORed with 0x36 for the inner hash and with 0x5c for
  // the outer one.
  for (std::size_t i = 0; i < kBlock; ++i) {
    inner[i] = char(key[i] ^ 0x36);
    outer[i] = char(key[i] ^ 0x5c);
  }
  // The inner hash covers the inner pad plus the message, and the outer hash covers the outer pad
  // plus the raw inner digest.
  const auto innerDigest = base::sha1(base::asBytes(inner + message));
  const auto outerDigest =
      base::sha1(base::asBytes(outer + std::string(innerDigest.begin(), innerDigest.end())));
  std::string hex;
  for (const auto byte : outerDigest) {
    char pair[3];
    // Each digest byte becomes two lower-case hex digits; the buffer of 3 holds them and the
    // terminator.
    std::snprintf(pair, sizeof pair, "%02x", unsigned(byte));
    hex += pair;
  }
  return hex;
}

// Strings sign without quotes and other values as their JSON text, so game_id 3 signs as 3 and an
// empty string as nothing.
std::string plain(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The text a body's members (without "sign") are signed as, the names in byte order (the
// protocol's names are lower-case letters and underscores).
std::string signedTextFromScratch(const Json& body) {
  std::vector<std::string> names;
  for (const auto& [name, value] : body.items()) {
    if (name != "sign") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += "&";
    text += name + "=" + plain(body.at(name));
  }
  return text;
}

// ordered_json keeps members in the order they were parsed, so the result shows the order in which
// the request wrote its fields.
std::vector<std::string> namesOf(const Json& body) {
  std::vector<std::string> names;
  for (const auto& [name, value] : body.items()) names.push_back(name);
  return names;
}

// The names in the order the library signs them, from the names the body carries (the values
// are replaced: only the names decide the order, and a value may hold "&" or "=").
std::vector<std::string> signedNameOrder(const Json& body) {
  // Every value is the placeholder "v", so each pair reads "name=v". The next '=' after start
  // therefore ends the name, and the next '&' (or the text's end) ends the pair.
  CompactJsonObject params;
  for (const auto& [name, value] : body.items()) {
    if (name != "sign") params.addString(name, "v");
  }
  std::vector<std::string> names;
  const std::string text = SignText(params);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('&', start), text.size());
    names.push_back(text.substr(start, text.find('=', start) - start));
    start = end + 1;
  }
  return names;
}

// Checks for a 20-byte SHA-1 digest written as 40 lower-case hex digits.
bool isLowerHex40(const std::string& text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// There is no trailing slash here. makeSdk adds one, yet the URLs are expected as kBase plus the
// path, so a slash at the end of the base does not double.
constexpr char kBase[] = "http://127.0.0.1:18080";

// This makes the app id 1001 and game id 3, as the field tests expect. The poster answers "{}"
// without sending anything, since these tests only build requests.
TOrrinGameSdk makeSdk(std::string key = "demo-app-key", std::int32_t promoter = 0) {
  return TOrrinGameSdk(1001, std::move(key), 3, promoter, std::string(kBase) + "/",
                       [](const AccountRequest&) { return std::string("{}"); });
}

// --- signing -----------------------------------------------------------------------------

TEST(AccountSigning, MatchesTheHmacSha1VectorsOfRfc2202) {
  struct Case {
    std::string key;
    std::string data;
    const char* digest;
  };
  std::string key25;
  // The key is the 25 bytes 1, 2, …, 25.
  for (int i = 1; i <= 25; ++i) key25 += char(i);
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key25, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      // Keys longer than the 64-byte block are hashed first.
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SignatureOf(c.key, c.data), c.digest) << c.data.substr(0, 20);
    EXPECT_EQ(hmacSha1HexFromScratch(c.key, c.data), c.digest) << "the test's own signer";
  }
}

struct NamedRequest {
  const char* what;
  AccountRequest request;
};

// There is one request per operation, with awkward input: padding and a tab around the user name,
// & and = and non-ASCII text in the password, spaces around the phone and the name. Later tests
// index these by position: 0 login, 1 sms, 2 registration, 4 identification.
std::vector<NamedRequest> requestsOf(const TOrrinGameSdk& sdk) {
  return {
      {"login", sdk.loginRequest("  player1\t", "pa&ss=word 密码", "REVWSUNF", "{\"a\":\"b c\"}")},
      {"sms", sdk.sendSmsRequest(" 13800138000 ")},
      {"phone registration", sdk.phoneRegRequest("13800138000", 123456, "", "")},
      {"phone login", sdk.phoneLoginRequest("13800138000", 42)},
      {"identification", sdk.identificationRequest(" 张三 ", "11010519491231002X", "tok-1")},
  };
}

TEST(AccountSigning, EverySignatureIsTheHmacOfTheSortedParametersTheBodyCarries) {
  // The keys are an ordinary one, an empty one, a non-ASCII one, and one of 100 bytes, past the
  // 64-byte block.
  const std::string keys[] = {"demo-app-key", "", "键值", std::string(100, 'k')};
  for (const auto& key : keys) {
    for (const auto& [what, request] : requestsOf(makeSdk(key, 77))) {
      const Json body = Json::parse(request.body);
      const std::string sign = body.at("sign").get<std::string>();
      // Each signature is recomputed independently from the body as sent, with the "sign" member
      // left out.
      EXPECT_TRUE(isLowerHex40(sign)) << what << ": " << sign;
      EXPECT_EQ(sign, hmacSha1HexFromScratch(key, signedTextFromScratch(body)))
          << what << " with a key of " << key.size() << " bytes";
    }
  }
}

TEST(AccountSigning, TheApplicationKeyChangesTheSignatureAndIsNeverSent) {
  const std::string key = "very-secret-app-key";
  const auto withKey = requestsOf(makeSdk(key));
  const auto otherKey = requestsOf(makeSdk("another-key"));
  // Both lists come from requestsOf, so index i is the same operation under the two keys.
  for (std::size_t i = 0; i < withKey.size(); ++i) {
    const AccountRequest& request = withKey[i].request;
    EXPECT_NE(Json::parse(request.body).at("sign"), Json::parse(otherKey[i].request.body).at("sign"))
        << withKey[i].what;
    EXPECT_EQ(request.body.find(key), std::string::npos) << withKey[i].what;
    EXPECT_EQ(request.url.find(key), std::string::npos);
    for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find(key), std::string::npos);
  }
}

TEST(AccountSigning, SignedTextKeepsValuesUnescapedAndEmptyPairsWithTheirEqualsSign) {
  const TOrrinGameSdk sdk = makeSdk();
  // The trimmed name, promoter 0 as "0", the password with & and = as typed.
  const Json login = Json::parse(sdk.loginRequest(" alice ", "a&b=c", "DEV", "x y").body);
  // The device description "x y" is already encoded as x+y before it is signed.
  EXPECT_EQ(signedTextFromScratch(login),
            "_device_info=x+y&appid=1001&device_id=DEV&game_id=3&password=a&b=c&promote_id=0&"
            "username=alice");
  // An empty question or answer still contributes its name and "=".
  const Json reg = Json::parse(sdk.phoneRegRequest("13800138000", 7, "", "").body);
  EXPECT_EQ(signedTextFromScratch(reg),
            "answer=&appid=1001&code=7&game_id=3&phone=13800138000&question=");

  CompactJsonObject none;
  EXPECT_EQ(SignText(none), "");
  CompactJsonObject mixed;
  // The signed text carries values raw: the quote and backslash that JSON escapes appear
  // unescaped.
  mixed.addString("b", "x\"y\\z");
  mixed.addNumber("A", -5);
  mixed.addString("_c", "");
  EXPECT_EQ(SignText(mixed), "_c=&A=-5&b=x\"y\\z") << "case-insensitive, underscore first";
}

// --- fields, order, trimming --------------------------------------------------------------

TEST(AccountRequests, FieldsInTheirOrderAndNamesInTheSignedOrder) {
  struct Case {
    const char* what;
    // Each case lists the body members in body order and the signed names in signing order.
    std::vector<std::string> fields;  // the body's members, "sign" last
    std::vector<std::string> signedOrder;
  };
  const Case cases[] = {
      {"login",
       {"username", "password", "game_id", "appid", "device_id", "promote_id", "_device_info",
        "sign"},
       {"_device_info", "appid", "device_id", "game_id", "password", "promote_id", "username"}},
      {"sms", {"phone", "game_id", "appid", "sign"}, {"appid", "game_id", "phone"}},
      {"phone registration",
       {"phone", "code", "game_id", "appid", "question", "answer", "sign"},
       {"answer", "appid", "code", "game_id", "phone", "question"}},
      {"phone login",
       {"phone", "code", "game_id", "appid", "sign"},
       {"appid", "code", "game_id", "phone"}},
      {"identification",
       {"name", "idcard", "game_id", "appid", "sign"},
       {"appid", "game_id", "idcard", "name"}},
  };
  const auto requests = requestsOf(makeSdk());
  // Matching the count and each case's name makes sure cases and requests line up by index.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    ASSERT_STREQ(requests[i].what, cases[i].what);
    const Json body = Json::parse(requests[i].request.body);
    EXPECT_EQ(namesOf(body), cases[i].fields) << cases[i].what;
    EXPECT_EQ(signedNameOrder(body), cases[i].signedOrder) << cases[i].what;
  }
}

TEST(AccountRequests, ValuesAreTrimmedAndTypedAsTheServiceExpects) {
  const auto requests = requestsOf(makeSdk("k", 0));
  const Json login = Json::parse(requests[0].request.body);
  EXPECT_EQ(login.at("username"), "player1");
  EXPECT_EQ(login.at("password"), "pa&ss=word 密码");
  EXPECT_EQ(login.at("device_id"), "REVWSUNF");
  // Promoter 0 is still sent, as the text "0", while game_id and appid go out as numbers.
  EXPECT_EQ(login.at("promote_id"), "0") << "a missing promoter still goes out, as text";
  EXPECT_EQ(login.at("game_id"), 3);
  EXPECT_EQ(login.at("appid"), 1001);
  EXPECT_EQ(Json::parse(requests[1].request.body).at("phone"), "13800138000");
  const Json reg = Json::parse(requests[2].request.body);
  EXPECT_EQ(reg.at("code"), 123456) << "the code is a number";
  EXPECT_EQ(reg.at("question"), "");
  EXPECT_EQ(reg.at("answer"), "");
  const Json id = Json::parse(requests[4].request.body);
  EXPECT_EQ(id.at("name"), "张三");
  EXPECT_EQ(id.at("idcard"), "11010519491231002X");
  // The token is not one of the body's members.
  EXPECT_FALSE(id.contains("X-Token")) << "the token travels in a header only";

  // Every code of 32 and below is trimmed; inner ones stay.
  const Json sms = Json::parse(makeSdk().sendSmsRequest("\x01\r\n 138 00\x1f ").body);
  EXPECT_EQ(sms.at("phone"), "138 00");
}

TEST(AccountRequests, PostToThePathWithJsonContentTypeAndTheTokenOnlyForIdentification) {
  const auto requests = requestsOf(makeSdk());
  const char* paths[] = {"/api/user/login", "/api/user/sendsms", "/api/user/phoneReg",
                         "/api/user/phoneLogin", "/api/user/identification"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const AccountRequest& request = requests[i].request;
    EXPECT_EQ(request.url, std::string(kBase) + paths[i]);
    EXPECT_EQ(request.method, "POST");
    // header looks a name up in any letter case, as the lower-case "content-type" shows.
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_FALSE(request.followRedirects);
    EXPECT_EQ(request.resolveTimeout.count(), 10'000);
    EXPECT_EQ(request.connectTimeout.count(), 10'000);
    EXPECT_EQ(request.sendTimeout.count(), 5'000);
    EXPECT_EQ(request.receiveTimeout.count(), 5'000);
    const bool identification = i == 4;
    // Identification carries the content type plus X-Token; every other request carries the
    // content type only.
    EXPECT_EQ(request.headers.size(), identification ? 2u : 1u) << requests[i].what;
    EXPECT_EQ(request.header("X-Token"), identification ? "tok-1" : "");
  }
  const AccountRequest noToken = makeSdk().identificationRequest("n", "1", "");
  EXPECT_EQ(noToken.headers.size(), 1u) << "an empty token sends no header";
}

// --- compact JSON and the device description ------------------------------------------------

TEST(AccountJson, CompactTextEscapesOnlyQuoteBackslashAndControlCharacters) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {std::string("nul\0end", 7), "\"nul\\u0000end\""},
      {"slash/ 中文 ©", "\"slash/ 中文 ©\""},
      {"{\"k\":1,}", "\"{\\\"k\\\":1,}\""},
      // JSON has no raw control characters; they go out as \u00XX.
      {"tab\tline\n", "\"tab\\u0009line\\u000a\""},
  };
  for (const auto& c : cases) {
    CompactJsonObject object;
    object.addString("k", c.value);
    EXPECT_EQ(object.text(), "{\"k\":" + c.written + "}");
    EXPECT_EQ(Json::parse(object.text()).at("k"), c.value) << "a standard reader agrees";
  }
  // A nested object is written inline without spaces, numbers go unquoted, and members keep the
  // order in which they were added.
  CompactJsonObject nested;
  nested.addNumber("n", -12);
  CompactJsonObject outer;
  outer.addString("a", "1");
  outer.addObject("o", nested);
  EXPECT_EQ(outer.text(), "{\"a\":\"1\",\"o\":{\"n\":-12}}");
}

TEST(AccountJson, DeviceDescriptionIsPercentEncodedAndSignedAsSent) {
  struct Case {
    std::string description;
    std::string encoded;
  };
  const Case cases[] = {
      {"{\"channel\":\"a,b\"}", "%7B%22channel%22%3A%22a%2Cb%22%7D"},
      {"AZaz09@!$'()*-._", "AZaz09@!$'()*-._"},
      {"a b~+/&=%", "a+b%7E%2B%2F%26%3D%25"},
      {"中", "%E4%B8%AD"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDeviceInfo(c.description), c.encoded);
  }

  // A whole description with a brace, a quote, a colon and a comma inside a value.
  const std::string description = "{\"appid\":\"x{\\\"y\\\":1,2}\",\"device\":{\"type\":\"pc\"}}";
  const Json body = Json::parse(makeSdk().loginRequest("u", "p", "d", description).body);
  const std::string sent = body.at("_device_info").get<std::string>();
  for (const char forbidden : {' ', '{', '}', '"', ':', ','}) {
    EXPECT_EQ(sent.find(forbidden), std::string::npos) << forbidden;
  }
  EXPECT_EQ(sent, EncodeDeviceInfo(description));
  // _device_info sorts first among the login's names, so in the signed text the encoded value is
  // followed by "&".
  EXPECT_NE(signedTextFromScratch(body).find("_device_info=" + sent + "&"), std::string::npos);
}

// --- posting and the absent client ----------------------------------------------------------

TEST(AccountClient, OperationsPostTheRequestAndReturnTheAnswerTextUnparsed) {
  std::vector<AccountRequest> posted;
  // The poster records every request and returns an HTML page, which each operation must hand back
  // as text, unparsed.
  const TOrrinGameSdk sdk(5, "key", 6, 9, kBase, [&](const AccountRequest& request) {
    posted.push_back(request);
    return std::string("<html>500</html>");
  });
  ASSERT_TRUE(sdk.present());
  EXPECT_EQ(sdk.User_login("u", "p", "d", "{}"), "<html>500</html>");
  EXPECT_EQ(sdk.User_sendsms("1"), "<html>500</html>");
  EXPECT_EQ(sdk.User_PhoneReg("1", 2, "", ""), "<html>500</html>");
  EXPECT_EQ(sdk.User_PhoneLogin("1", 2), "<html>500</html>");
  EXPECT_EQ(sdk.User_Identification("n", "i", "t"), "<html>500</html>");
  ASSERT_EQ(posted.size(), 5u);
  // The posted body equals a freshly built one, so building the same request twice gives the same
  // signed body.
  EXPECT_EQ(posted[0].body, sdk.loginRequest("u", "p", "d", "{}").body);
  EXPECT_EQ(posted[4].header("X-Token"), "t");
}

TEST(AccountClient, FailedPostsAndTheAbsentClientAnswerWithEmptyText) {
  // A poster that throws makes the operation answer with empty text rather than let the exception
  // out.
  const TOrrinGameSdk throwing(5, "key", 6, 9, kBase, [](const AccountRequest&) -> std::string {
    throw std::runtime_error("connection refused");
  });
  EXPECT_EQ(throwing.User_login("u", "p", "d", "{}"), "");
  EXPECT_EQ(throwing.User_Identification("n", "i", "t"), "");

  // A default-built client is not present, and every one of its operations answers with empty
  // text.
  const TOrrinGameSdk absent;
  EXPECT_FALSE(absent.present());
  EXPECT_EQ(absent.User_login("u", "p", "d", "{}"), "");
  EXPECT_EQ(absent.User_sendsms("1"), "");
  EXPECT_EQ(absent.User_PhoneReg("1", 2, "", ""), "");
  EXPECT_EQ(absent.User_PhoneLogin("1", 2), "");
  EXPECT_EQ(absent.User_Identification("n", "i", "t"), "");
}

}  // namespace
}  // namespace accounts
