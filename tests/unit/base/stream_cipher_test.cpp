/*
 * Tests the Blowfish stream format: how a pass phrase becomes a key, the 8-byte nonce that
 * prefixes every cipher text, and three modes picked by length (byte-wise feedback below 8 bytes,
 * CBC for multiples of 8, CBC with final-block stealing otherwise). RawBlowfish, xor8 and
 * modelEncrypt rebuild the format one ECB call at a time, and each encipherment is compared with
 * that model. decrypt wraps BlowfishDecryptStream for round trips. Further cases cover layering,
 * empty and short input, appending, an aliased output buffer, wrong phrases, nonce freshness, the
 * UTF-16/base64 text wrappers and a weak key.
 */
#include "base/stream_cipher.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/build_settings.h"
#include "base/crypto.h"
#include "base/text.h"

namespace base {
namespace {

using Nonce = std::array<std::uint8_t, 8>;

// A fixed nonce makes the output reproducible and comparable with modelEncrypt; calls that omit it
// get a fresh random nonce.
constexpr Nonce kNonce = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
constexpr char kPhraseA[] = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr char kPhraseB[] = "A1B2C3D4-E5F6-4789-9ABC-DEF012345678";

// Reads pairs of hex digits, so "0123" gives {0x01, 0x23}; an odd final digit is dropped by the i
// + 1 < size test.
base::Bytes fromHex(std::string_view hex) {
  base::Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Deterministic filler: i * 37 + 11 truncated to a byte gives 11, 48, 85, 122 and so on.
base::Bytes pattern(std::size_t n) {
  base::Bytes b;
  b.reserve(n);
  for (std::size_t i = 0; i < n; ++i) b.push_back(std::uint8_t(i * 37 + 11));
  return b;
}

// Raw Blowfish block operations under a key given directly, for modelling the format block by
// block, independently of the CBC shortcuts the implementation takes.
class RawBlowfish {
 public:
  // The ECB mode makes each enc call one bare block encipherment. A weak-key result from setkey is
  // accepted, because the weak-key test needs such keys to work.
  explicit RawBlowfish(const base::Bytes& key) {
    base::ensureCryptoReady();
    EXPECT_EQ(gcry_cipher_open(&m_h, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0), 0u);
    const gcry_error_t err = gcry_cipher_setkey(m_h, key.data(), key.size());
    EXPECT_TRUE(err == 0 || gcry_err_code(err) == GPG_ERR_WEAK_KEY);
  }
  ~RawBlowfish() { gcry_cipher_close(m_h); }
  // Enciphers the first 8 bytes of block, so callers must pass at least 8.
  base::Bytes enc(const base::Bytes& block) {
    base::Bytes out(8);
    gcry_cipher_encrypt(m_h, out.data(), 8, block.data(), 8);
    return out;
  }

 private:
  gcry_cipher_hd_t m_h = nullptr;
};

// b must point at 8 readable bytes; only the first 8 bytes of a are used.
base::Bytes xor8(const base::Bytes& a, const std::uint8_t* b) {
  base::Bytes out(8);
  for (int i = 0; i < 8; ++i) out[i] = std::uint8_t(a[i] ^ b[i]);
  return out;
}

// The three modes written out literally, one block cipher call at a time.
base::Bytes modelEncrypt(const base::Bytes& key, const base::Bytes& p, const Nonce& n) {
  // Empty input gives empty output without even the nonce, as BlowfishEncryptBytes does.
  if (p.empty()) return {};
  RawBlowfish bf(key);
  // Output starts with the 8 nonce bytes, so its length is the plaintext length plus 8.
  base::Bytes out(n.begin(), n.end());
  const std::size_t len = p.size();
  // Below 8 bytes, each plain byte is XORed with the first byte of the enciphered register. The
  // resulting cipher byte is then shifted into the register from the right, and the nonce is the
  // starting register.
  if (len < 8) {
    base::Bytes reg(n.begin(), n.end());
    for (std::uint8_t byte : p) {
      const std::uint8_t c = std::uint8_t(byte ^ bf.enc(reg)[0]);
      out.push_back(c);
      reg.erase(reg.begin());
      reg.push_back(c);
    }
    return out;
  }
  // For example, length 12 gives m = 1 and r = 4, while length 16 gives m = 2 and r = 0.
  const std::size_t m = len / 8, r = len % 8;
  base::Bytes prev(n.begin(), n.end());
  // With a remainder, the last whole block is kept back for stealing. For length 12 no plain CBC
  // block runs, so prev stays the nonce.
  const std::size_t plainCbcBlocks = r == 0 ? m : m - 1;
  for (std::size_t i = 0; i < plainCbcBlocks; ++i) {
    prev = bf.enc(xor8(prev, p.data() + 8 * i));
    out.insert(out.end(), prev.begin(), prev.end());
  }
  if (r == 0) return out;
  // x chains the last whole block to prev. Its first r bytes become the short final piece of
  // output, and its last 8 - r bytes fill out the tail.
  const base::Bytes x = bf.enc(xor8(prev, p.data() + 8 * (m - 1)));
  // z holds the r tail bytes followed by the last 8 - r bytes of x, a full block.
  base::Bytes z(p.begin() + std::ptrdiff_t(8 * m), p.end());
  z.insert(z.end(), x.begin() + std::ptrdiff_t(r), x.end());
  // y chains on the same prev as x, and y is written before the shortened x. For length 12 the
  // output is 8 nonce bytes, then 8 bytes of y, then 4 bytes of x, 20 bytes in all.
  const base::Bytes y = bf.enc(xor8(prev, z.data()));
  out.insert(out.end(), y.begin(), y.end());
  out.insert(out.end(), x.begin(), x.begin() + std::ptrdiff_t(r));
  return out;
}

// Each ASCII character is followed by a zero byte, giving UTF-16LE; "k" becomes {0x6B, 0x00}.
base::Bytes asciiUtf16Key(std::string_view ascii) {
  base::Bytes key;
  for (char c : ascii) {
    key.push_back(std::uint8_t(c));
    key.push_back(0);
  }
  return key;
}

// Gives the 20-byte SHA-1 key that is used for phrases too long to serve as the key directly.
base::Bytes sha1Key(const base::Bytes& units) {
  base::Bytes digest(20);
  gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), units.data(), units.size());
  return digest;
}

// BlowfishDecryptStream appends to its output, so an empty vector here ends up holding only the
// plaintext.
base::Bytes decrypt(base::ByteView cipher, std::string_view phrase) {
  base::Bytes plain;
  base::BlowfishDecryptStream(cipher, plain, phrase);
  return plain;
}

// Published Blowfish ECB vectors. A key of eight bytes is four UTF-16LE code units, so the pass
// phrase made of those units reaches libgcrypt as exactly that key; with a zero nonce a single
// CBC block is a bare block encipherment.
TEST(BlowfishCipher, PublishedBlockVectorsThroughTheCbcPath) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
  };
  for (const auto& c : cases) {
    const base::Bytes key = fromHex(c.key);
    // Builds the phrase whose UTF-16LE encoding is exactly the 8 key bytes; the assert checks that
    // derivation neither hashed nor changed it.
    const std::string phrase = base::utf16ToUtf8(base::utf16FromLeBytes(key));
    ASSERT_EQ(base::blowfishKeyFromPassPhrase(phrase), key) << c.key;
    const base::Bytes plain = fromHex(c.plain);
    const base::Bytes cipher = base::BlowfishEncryptBytes(plain, phrase, Nonce{});
    // subspan(8) skips the nonce prefix and leaves the single cipher block.
    EXPECT_EQ(base::hexUpper(base::ByteView(cipher).subspan(8)), c.cipher) << c.key;
    EXPECT_EQ(decrypt(cipher, phrase), plain) << c.key;
  }
}

TEST(BlowfishCipher, EveryLengthClassMatchesTheBlockModelAndRoundTrips) {
  // < 8: feedback mode; multiples of 8: CBC; the rest: final-block stealing, including the
  // single-whole-block case where the nonce is the chaining value.
  const std::size_t lengths[] = {1, 7, 8, 9, 12, 15, 16, 17, 23, 64, 1956};
  // The model needs the raw key. Phrase A has 36 characters, which is 72 UTF-16 bytes and over the
  // 56-byte limit, so the key is hashed.
  const base::Bytes key = sha1Key(asciiUtf16Key(kPhraseA));
  for (std::size_t len : lengths) {
    const base::Bytes plain = pattern(len);
    const base::Bytes cipher = base::BlowfishEncryptBytes(plain, kPhraseA, kNonce);
    // Every length class grows by exactly the 8-byte nonce.
    EXPECT_EQ(cipher.size(), len + 8) << len;
    EXPECT_EQ(cipher, modelEncrypt(key, plain, kNonce)) << len;
    EXPECT_EQ(decrypt(cipher, kPhraseA), plain) << len;
  }
}

TEST(BlowfishCipher, TwoLayersGrowByEightEachAndPeelInReverse) {
  const base::Bytes record = pattern(1956);
  // No nonce is passed, so a random one is drawn, and only sizes and the round trip can be
  // checked.
  const base::Bytes inner = base::BlowfishEncryptBytes(record, kPhraseA);
  const base::Bytes outer = base::BlowfishEncryptBytes(inner, kPhraseB);
  // 1956 + 8 = 1964, and the outer layer adds 8 more for 1972.
  EXPECT_EQ(inner.size(), 1964u);
  EXPECT_EQ(outer.size(), 1972u);
  // The outer layer with phrase B must be removed before the inner layer with phrase A.
  EXPECT_EQ(decrypt(decrypt(outer, kPhraseB), kPhraseA), record);
}

TEST(BlowfishCipher, StolenTailDependsOnlyOnTheLastWholeBlock) {
  base::Bytes plain = pattern(12);
  const base::Bytes a = base::BlowfishEncryptBytes(plain, kPhraseA, kNonce);
  // Changes the last of the 4 tail bytes, which only enter z.
  plain.back() ^= 0x01;
  const base::Bytes b = base::BlowfishEncryptBytes(plain, kPhraseA, kNonce);
  ASSERT_EQ(a.size(), 20u);
  // Bytes 8 to 16 are y, which enciphers the tail; bytes 16 to 20 come from x, which never sees
  // the tail.
  EXPECT_NE(base::Bytes(a.begin() + 8, a.begin() + 16), base::Bytes(b.begin() + 8, b.begin() + 16));
  EXPECT_EQ(base::Bytes(a.begin() + 16, a.end()), base::Bytes(b.begin() + 16, b.end()));
}

TEST(BlowfishCipher, KeyIsUtf16UpTo56BytesThenSha1) {
  // 28 ASCII characters are 56 UTF-16LE bytes, the largest key used as it is; 29 characters give
  // 58 bytes and are hashed.
  const std::string phrase28(28, 'k');
  const std::string phrase29(29, 'k');
  // 28 CJK characters are 28 code units, still direct; a supplementary character counts twice.
  std::string cjk28;
  for (int i = 0; i < 28; ++i) cjk28 += "游";
  const std::string astral = std::string(27, 'a') + "\xF0\x9F\x98\x80";  // 29 code units

  struct Case {
    std::string phrase;
    base::Bytes expectedKey;
  } cases[] = {
      {"k", asciiUtf16Key("k")},
      {phrase28, asciiUtf16Key(phrase28)},
      {phrase29, sha1Key(asciiUtf16Key(phrase29))},
      {cjk28, base::utf16LeBytes(base::utf8ToUtf16(cjk28))},
      {astral, sha1Key(base::utf16LeBytes(base::utf8ToUtf16(astral)))},
      {build::kMasterPhrase, sha1Key(asciiUtf16Key(build::kMasterPhrase))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::blowfishKeyFromPassPhrase(c.phrase), c.expectedKey) << c.phrase;
    // Nine bytes take the stealing path, so each derived key is also checked through CBC and
    // stealing.
    const base::Bytes plain = pattern(9);
    EXPECT_EQ(base::BlowfishEncryptBytes(plain, c.phrase, kNonce), modelEncrypt(c.expectedKey, plain, kNonce))
        << c.phrase;
  }
  // A direct key keeps its UTF-16 length, while a hashed key is always SHA-1's 20 bytes.
  EXPECT_EQ(base::blowfishKeyFromPassPhrase(phrase28).size(), 56u);
  EXPECT_EQ(base::blowfishKeyFromPassPhrase(phrase29).size(), 20u);
}

TEST(BlowfishCipher, EmptyPassPhraseIsRefused) {
  const base::Bytes some = pattern(16);
  base::Bytes sink;
  // Each entry point rejects an empty phrase, and so does derivation called on its own.
  EXPECT_THROW(base::blowfishKeyFromPassPhrase(""), std::invalid_argument);
  EXPECT_THROW(base::BlowfishEncryptBytes(some, ""), std::invalid_argument);
  EXPECT_THROW(base::BlowfishDecryptStream(some, sink, ""), std::invalid_argument);
  EXPECT_THROW(base::BlowfishDecryptText("AAAAAAAAAAAAAAAA", ""), std::invalid_argument);
}

TEST(BlowfishCipher, EmptyAndShortInputsDecipherToNothing) {
  EXPECT_TRUE(base::BlowfishEncryptBytes({}, kPhraseA).empty());
  const base::Bytes prefix = {'p', 'r', 'e'};
  // Up to 8 bytes hold at most a nonce and no cipher bytes, so nothing is appended and the prefix
  // stays as it was.
  for (std::size_t n = 0; n <= 8; ++n) {
    base::Bytes plain = prefix;
    base::BlowfishDecryptStream(pattern(n), plain, kPhraseA);
    EXPECT_EQ(plain, prefix) << n;
  }
  EXPECT_EQ(base::BlowfishDecryptText("", kPhraseA), "");
  // Text that is not base64 must not throw.
  EXPECT_NO_THROW(base::BlowfishDecryptText("not base64 at all!", kPhraseA));
}

TEST(BlowfishCipher, DecipheringAppendsAfterExistingContent) {
  const base::Bytes plain = pattern(21);
  base::Bytes out = {'h', 'e', 'a', 'd'};
  // The random nonce does no harm here, because it travels inside the cipher text.
  base::BlowfishDecryptStream(base::BlowfishEncryptBytes(plain, kPhraseA), out, kPhraseA);
  base::Bytes expected = {'h', 'e', 'a', 'd'};
  expected.insert(expected.end(), plain.begin(), plain.end());
  EXPECT_EQ(out, expected);
}

TEST(BlowfishCipher, DecipheringFromTheOutputBufferItselfIsSafe) {
  // The input view points into the vector that grows; without a private copy the reads would
  // hit freed storage (ASan) or overwritten bytes.
  const base::Bytes plain = pattern(1001);
  base::Bytes buffer = base::BlowfishEncryptBytes(plain, kPhraseA);
  // The copy is taken before buffer, which is also the output, gets changed.
  const base::Bytes cipher = buffer;
  // Input and output alias the same vector; the original cipher bytes must stay in front, with the
  // plaintext appended after them.
  base::BlowfishDecryptStream(buffer, buffer, kPhraseA);
  ASSERT_EQ(buffer.size(), cipher.size() + plain.size());
  EXPECT_EQ(base::Bytes(buffer.begin(), buffer.begin() + std::ptrdiff_t(cipher.size())), cipher);
  EXPECT_EQ(base::Bytes(buffer.begin() + std::ptrdiff_t(cipher.size()), buffer.end()), plain);
}

TEST(BlowfishCipher, WrongPassPhraseGivesGarbageOfTheSameLength) {
  // 5 takes the feedback path, 16 the CBC path and 21 the stealing path.
  for (std::size_t len : {5u, 16u, 21u}) {
    const base::Bytes plain = pattern(len);
    const base::Bytes wrong = decrypt(base::BlowfishEncryptBytes(plain, kPhraseA), kPhraseB);
    // No integrity check exists, so a wrong phrase goes undetected and only the content differs.
    EXPECT_EQ(wrong.size(), len);
    EXPECT_NE(wrong, plain);
  }
}

TEST(BlowfishCipher, FreshRandomNoncePerEncipherment) {
  const base::Bytes plain = pattern(16);
  const base::Bytes a = base::BlowfishEncryptBytes(plain, kPhraseA);
  const base::Bytes b = base::BlowfishEncryptBytes(plain, kPhraseA);
  EXPECT_NE(base::Bytes(a.begin(), a.begin() + 8), base::Bytes(b.begin(), b.begin() + 8));
  // A drawn nonce must not come out as zero bytes.
  EXPECT_NE(base::Bytes(a.begin(), a.begin() + 8), base::Bytes(8, 0));
}

TEST(BlowfishCipher, TextsRoundTripThroughBase64OfUtf16) {
  const std::string texts[] = {"a", "abc", "127.0.0.1:7000", "游戏登陆器测试服务器", "\xF0\x9F\x98\x80!"};
  for (const auto& t : texts) {
    const std::string b64 = base::BlowfishEncryptText(t, kPhraseA);
    // Base64 of UTF-16LE bytes plus the nonce.
    EXPECT_EQ(base::base64Decode(b64).size(), 8 + 2 * base::utf16Length(t)) << t;
    // Only the standard base64 alphabet and padding may appear.
    EXPECT_EQ(b64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(base::BlowfishDecryptText(b64, kPhraseA), t);
    // DecryptWithMasterPhrase must undo encryption under build::kMasterPhrase.
    EXPECT_EQ(base::DecryptWithMasterPhrase(base::BlowfishEncryptText(t, build::kMasterPhrase)), t);
  }
  // Empty text gives empty base64 with no nonce.
  EXPECT_EQ(base::BlowfishEncryptText("", kPhraseA), "");
}

TEST(BlowfishCipher, TextDecipheringDropsAnOddFinalByte) {
  for (const char* text : {"AB", "四"}) {
    base::Bytes units = base::utf16LeBytes(base::utf8ToUtf16(text));
    // The extra byte leaves an incomplete UTF-16 code unit, which text decryption has to discard.
    units.push_back('C');
    const std::string b64 = base::base64Encode(base::BlowfishEncryptBytes(units, kPhraseA));
    EXPECT_EQ(base::BlowfishDecryptText(b64, kPhraseA), text);
  }
  base::Bytes nine = base::utf16LeBytes(u"abcd");  // nine bytes: the stealing mode
  nine.push_back(0x7F);
  EXPECT_EQ(base::BlowfishDecryptText(base::base64Encode(base::BlowfishEncryptBytes(nine, kPhraseA)), kPhraseA), "abcd");
}

}  // namespace
}  // namespace base

namespace base {
namespace {

// libgcrypt calls the key of this pass phrase weak (a repeated S-box entry); the format must
// work with it like with any other.
TEST(StreamCipherWeakKey, PassPhraseWithAWeakBlowfishKeyStillWorks) {
  // Twenty bytes, two whole blocks plus 4, put the weak key through CBC and stealing.
  const base::Bytes plain(20, 0x41);
  const base::Bytes cipher = base::BlowfishEncryptBytes(plain, "khhdaaaa");
  base::Bytes back;
  base::BlowfishDecryptStream(cipher, back, "khhdaaaa");
  EXPECT_EQ(back, plain);
}

}  // namespace
}  // namespace base
