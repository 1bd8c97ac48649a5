#include "base/text_coding.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "base/bytes.h"
#include "base/crypto.h"

namespace accounts {
namespace {

std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 2 <= hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string hexOf(std::string_view bytes) { return base::hexLower(base::asBytes(bytes)); }

// One DES block straight from libgcrypt, to check the fill without going through it.
std::string rawDesBlock(std::string_view key, std::string block) {
  base::ensureCryptoReady();
  gcry_cipher_hd_t h = nullptr;
  EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, 0), 0u);
  EXPECT_EQ(gcry_cipher_setkey(h, key.data(), 8), 0u);
  EXPECT_EQ(gcry_cipher_encrypt(h, block.data(), block.size(), nullptr, 0), 0u);
  gcry_cipher_close(h);
  return block;
}

template <typename F>
std::string thrownMessage(F&& f) {
  try {
    f();
  } catch (const base::TextCodingError& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

const std::string kClassicKey = fromHex("0123456789abcdef");

// Published DES answers: the classic FIPS 81 ECB example, and the NBS variable-plaintext test
// under the all-zero key, which libgcrypt calls weak and must still accept.
TEST(DesTextCipher, MatchesPublishedVectors) {
  const std::string cipher = base::DesEncryptText("Now is the time for all ", kClassicKey);
  ASSERT_EQ(cipher.size(), 32u);
  EXPECT_EQ(hexOf(cipher.substr(0, 24)), "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53");

  // 0x80 followed by seven zero bytes; the zeros go as fill that is not ours.
  const std::string weak = fromHex("95f8a5e5dd31d900");
  EXPECT_EQ(base::DesDecryptText(weak, std::string(8, '\x01')), "\x80");
  EXPECT_EQ(base::DesDecryptText(weak, ""), "\x80") << "empty key is the zero key";
}

TEST(DesTextCipher, FillsToWholeBlocksAndRoundTrips) {
  struct Case {
    std::size_t plainLength;
    std::size_t cipherLength;
  } cases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 16}, {9, 16}, {15, 16}, {16, 24}, {100, 104}};
  for (const auto& c : cases) {
    std::string plain;
    for (std::size_t i = 0; i < c.plainLength; ++i) plain.push_back(char('A' + i % 26));
    const std::string cipher = base::DesEncryptText(plain, base::kSavedAccountKey);
    EXPECT_EQ(cipher.size(), c.cipherLength) << c.plainLength;
    EXPECT_EQ(base::DesDecryptText(cipher, base::kSavedAccountKey), plain) << c.plainLength;
  }
}

TEST(DesTextCipher, FillBlockIsEightBytesOfEight) {
  // The empty text and a whole-block text both end in a block of eight bytes of value 8.
  const std::string fill = rawDesBlock(kClassicKey, std::string(8, '\x08'));
  EXPECT_EQ(base::DesEncryptText("", kClassicKey), fill);
  const std::string eight = base::DesEncryptText("Now is t", kClassicKey);
  EXPECT_EQ(hexOf(eight.substr(0, 8)), "3fa40e8a984d4815");
  EXPECT_EQ(eight.substr(8), fill);
  // A short text's single block carries its fill inside.
  EXPECT_EQ(base::DesEncryptText("abcde", kClassicKey), rawDesBlock(kClassicKey, "abcde\x03\x03\x03"));
  EXPECT_EQ(base::DesDecryptText(fill, kClassicKey), "");
}

TEST(DesTextCipher, KeyIsFirstEightBytesZeroPaddedParityIgnored) {
  const std::string plain = "account";
  EXPECT_EQ(base::DesEncryptText(plain, "abc"), base::DesEncryptText(plain, std::string("abc\0\0\0\0\0", 8)));
  EXPECT_EQ(base::DesEncryptText(plain, "tQbVomXa"), base::DesEncryptText(plain, base::kSavedAccountKey));
  EXPECT_EQ(base::DesEncryptText(plain, "tQbVomXaZZZZ"), base::DesEncryptText(plain, base::kSavedAccountKey));
  EXPECT_NE(base::DesEncryptText(plain, "tQbVomXb"), base::DesEncryptText(plain, base::kSavedAccountKey));
  // Only the low bit of each key byte differs: DES never reads it.
  EXPECT_EQ(base::DesEncryptText(plain, fromHex("0022446688aaccee")), base::DesEncryptText(plain, kClassicKey));
}

TEST(DesTextCipher, TrailingLowBytesOfThePlainTextSurvive) {
  // Earlier readers stripped every trailing byte of value 0 to 8, so a value ending in such a
  // byte came back shorter than it was saved. Our own fill is recognised exactly instead.
  const std::string cases[] = {"pass\t", "pass\x08", "pass\x01", "x\x02\x02", "1234567\x07",
                               "12345678\x08\x08\x08\x08\x08\x08\x08\x08"};
  for (const auto& plain : cases)
    EXPECT_EQ(base::DesDecryptText(base::DesEncryptText(plain, base::kSavedAccountKey), base::kSavedAccountKey), plain)
        << hexOf(plain);
}

TEST(DesTextCipher, ForeignFillIsStrippedLikeEarlierReaders) {
  // A block ending in zero bytes (filled with zeros by some other writer) is not our fill:
  // every trailing byte of value 0 to 8 goes, as it always did.
  const std::string cipher = base::DesEncryptText(std::string("abc\x05\0\0\0\0Z", 9), base::kSavedAccountKey);
  EXPECT_EQ(base::DesDecryptText(cipher.substr(0, 8), base::kSavedAccountKey), "abc");
}

TEST(DesTextCipher, PartialTrailingBlockIsIgnored) {
  const std::string cipher = base::DesEncryptText("1234567", base::kSavedAccountKey);
  ASSERT_EQ(cipher.size(), 8u);
  EXPECT_EQ(base::DesDecryptText(cipher + "\x11\x22\x33\x44", base::kSavedAccountKey), "1234567");
  EXPECT_EQ(base::DesDecryptText(cipher.substr(0, 7), base::kSavedAccountKey), "");
}

TEST(DesTextCipher, WrongKeyGivesGarbageNotError) {
  const std::string cipher = base::DesEncryptText("{\"Username\":[]}", base::kSavedAccountKey);
  std::string plain;
  EXPECT_NO_THROW(plain = base::DesDecryptText(cipher, "another"));
  EXPECT_NE(plain, "{\"Username\":[]}");
}

TEST(DesTextCipher, RefusesPlainTextEndingInNul) {
  EXPECT_EQ(thrownMessage([] { base::DesEncryptText(std::string("ab\0", 3), base::kSavedAccountKey); }),
            "Error: the last char is NULL char.");
  EXPECT_EQ(thrownMessage([] { base::DesEncryptHex(std::string(1, '\0'), base::kSavedAccountKey); }),
            "Error: the last char is NULL char.");
  EXPECT_NO_THROW(base::DesEncryptText(std::string("a\0b", 3), base::kSavedAccountKey));
}

TEST(DesHexCipher, LowerCaseDigitPairsAndEitherCaseBack) {
  const std::string hex = base::DesEncryptHex("Now is t", kClassicKey);
  ASSERT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex.substr(0, 16), "3fa40e8a984d4815");
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);

  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(base::DesDecryptHex(hex, kClassicKey), "Now is t");
  EXPECT_EQ(base::DesDecryptHex(upper, kClassicKey), "Now is t");
  EXPECT_EQ(base::DesDecryptHex(hex + "7", kClassicKey), "Now is t") << "odd final digit is ignored";
}

TEST(DesHexCipher, RefusesNonHexPairs) {
  const std::string good = base::DesEncryptHex("secret", base::kSavedAccountKey);
  const std::string bad[] = {"zz" + good.substr(2), good.substr(0, 15) + "g",
                             good.substr(0, 4) + " " + good.substr(5), "0x" + good.substr(2)};
  for (const auto& text : bad)
    EXPECT_EQ(thrownMessage([&] { base::DesDecryptHex(text, base::kSavedAccountKey); }),
              "Error: not a Hex String")
        << text;
}

TEST(HexValueTest, DigitsOfEitherCase) {
  struct Case {
    const char* text;
    std::uint32_t value;
  } cases[] = {{"", 0},         {"0", 0},         {"9", 9},          {"a", 10},
               {"F", 15},       {"ff", 255},      {"FF", 255},       {"1A2b", 0x1A2B},
               {"7fffffff", 0x7FFFFFFFu},         {"FFFFFFFF", 0xFFFFFFFFu},
               // Longer texts keep the low 32 bits instead of overflowing.
               {"100000000", 0}, {"123456789abcdef0123", 0xCDEF0123u}};
  for (const auto& c : cases) EXPECT_EQ(base::HexValue(c.text), c.value) << c.text;
  EXPECT_EQ(base::HexValue(std::string(10000, 'f')), 0xFFFFFFFFu);
}

TEST(HexValueTest, RefusesOtherCharacters) {
  for (const char* text : {"g", "-1", "+1", " 1", "1 ", "0x1", "1.0", "\xEF\xBC\x91"})
    EXPECT_EQ(thrownMessage([&] { base::HexValue(text); }), "Error: not a Hex String") << text;
}

}  // namespace
}  // namespace accounts
