/*
 * Checks the base64, HMAC-SHA1, SHA-1 and MD5 helpers against published known-answer vectors and
 * binary round trips. It also covers how the base64 decoder treats line breaks, characters outside
 * the alphabet, and padding in the middle of the input.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Base64, StandardVectors) {
  // RFC 4648, section 10.
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base::base64Encode(base::asBytes(c.plain)), c.encoded);
    EXPECT_EQ(base::toString(base::base64Decode(c.encoded)), c.plain);
  }
  const base::Bytes all = {0x00, 0xFB, 0xFF, 0x3E, 0x7F};
  // Arbitrary binary bytes, including 0x00 and 0xFF, must survive an encode then decode round
  // trip, not just ASCII text.
  EXPECT_EQ(base::base64Decode(base::base64Encode(all)), all);
}

TEST(Base64, DecodingSkipsForeignCharactersAndStopsAtPadding) {
  EXPECT_EQ(base::toString(base::base64Decode("Zm9v\r\nYmFy")), "foobar");
  // Decoding ends at the first '=', so the group after it is never read.
  EXPECT_EQ(base::toString(base::base64Decode("Zg==Zm9v")), "f");
  // Every character lies outside the alphabet and is skipped, which leaves nothing to decode and
  // so no bytes.
  EXPECT_TRUE(base::base64Decode("!!!").empty());
}

TEST(HmacSha1, Rfc2202Vectors) {
  const struct {
    base::Bytes key;
    std::string data;
    const char* digest;
  } cases[] = {
      {base::Bytes(20, 0x0B), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {base::Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {base::Bytes(80, 0xAA), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::hexLower(base::hmacSha1(c.key, base::asBytes(c.data))), c.digest);
  // An empty key is the all-zero key.
  EXPECT_EQ(base::hmacSha1({}, base::asBytes("x")), base::hmacSha1(base::Bytes{0}, base::asBytes("x")));
}

TEST(Digests, KnownAnswers) {
  EXPECT_EQ(base::hexLower(base::sha1(base::asBytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // MD5 is compared in upper-case hex so that hexUpper is covered as well.
  EXPECT_EQ(base::hexUpper(base::md5(base::asBytes("abc"))), "900150983CD24FB0D6963F7D28E17F72");
}

}  // namespace
}  // namespace base
