/*
 * Tests the pass-phrase Blowfish format. Each encipherment outputs an 8-byte nonce followed by
 * ciphertext exactly as long as the input. Inputs under 8 bytes use 8-bit feedback, multiples of 8
 * use CBC, and other lengths use CBC with final-block stealing. The key is the pass phrase's
 * UTF-16LE bytes when they fit in 56 bytes, otherwise their SHA-1 digest. A model built on raw
 * libgcrypt ECB calls recomputes every mode block by block and is compared with the implementation
 * byte for byte; the text functions are checked as Base64 over UTF-16LE.
 */
#include "core/stream_cipher.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/build_settings.h"
#include "core/crypto.h"
#include "core/text.h"

namespace core {
namespace {

using Nonce = std::array<std::uint8_t, 8>;

// A fixed nonce makes the output deterministic, so it can be compared with the model; calls
// without a nonce draw a random one.
constexpr Nonce kNonce = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
// Each phrase is 36 ASCII characters, 72 UTF-16LE bytes, over the 56-byte limit, so both take the
// SHA-1 key path.
constexpr char kPhraseA[] = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr char kPhraseB[] = "A1B2C3D4-E5F6-4789-9ABC-DEF012345678";

// Reads two hex digits per byte; a trailing odd digit is ignored.
Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Deterministic, non-repeating-looking bytes, i * 37 + 11 modulo 256: 11, 48, 85, ... and index 7
// gives 270 - 256 = 14.
Bytes pattern(std::size_t n) {
  Bytes b;
  b.reserve(n);
  for (std::size_t i = 0; i < n; ++i) b.push_back(std::uint8_t(i * 37 + 11));
  return b;
}

// Raw Blowfish block operations under a key given directly, for modelling the format block by
// block, independently of the CBC shortcuts the implementation takes.
class RawBlowfish {
 public:
  // The crypto library is set up before the handle is opened; a weak-key report from setkey is
  // accepted, since the format has to work with such keys too.
  explicit RawBlowfish(const Bytes& key) {
    ensureCryptoReady();
    EXPECT_EQ(gcry_cipher_open(&m_h, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0), 0u);
    const gcry_error_t err = gcry_cipher_setkey(m_h, key.data(), key.size());
    EXPECT_TRUE(err == 0 || gcry_err_code(err) == GPG_ERR_WEAK_KEY);
  }
  ~RawBlowfish() { gcry_cipher_close(m_h); }
  // Enciphers only the first 8 bytes of the argument; callers always pass a whole block.
  Bytes enc(const Bytes& block) {
    Bytes out(8);
    gcry_cipher_encrypt(m_h, out.data(), 8, block.data(), 8);
    return out;
  }

 private:
  gcry_cipher_hd_t m_h = nullptr;
};

Bytes xor8(const Bytes& a, const std::uint8_t* b) {
  Bytes out(8);
  for (int i = 0; i < 8; ++i) out[i] = std::uint8_t(a[i] ^ b[i]);
  return out;
}

// The three modes written out literally, one block cipher call at a time.
Bytes modelEncrypt(const Bytes& key, const Bytes& p, const Nonce& n) {
  // Empty input gives empty output with no nonce, matching what the implementation returns for
  // empty input.
  if (p.empty()) return {};
  RawBlowfish bf(key);
  Bytes out(n.begin(), n.end());
  const std::size_t len = p.size();
  // Feedback mode: each plain byte is XORed with the first byte of the enciphered register, then
  // the register shifts left by one byte and takes in the cipher byte. Five plain bytes cost five
  // block calls and give 13 output bytes.
  if (len < 8) {
    Bytes reg(n.begin(), n.end());
    for (std::uint8_t byte : p) {
      const std::uint8_t c = std::uint8_t(byte ^ bf.enc(reg)[0]);
      out.push_back(c);
      reg.erase(reg.begin());
      reg.push_back(c);
    }
    return out;
  }
  // Example: 12 bytes give m = 1, r = 4, so no plain CBC block runs and prev stays the nonce. x =
  // E(nonce ^ p[0..8]); z = p[8..12] + x[4..8]; y = E(nonce ^ z); the output is nonce, y, then
  // x[0..4], 20 bytes in all.
  const std::size_t m = len / 8, r = len % 8;
  Bytes prev(n.begin(), n.end());
  // With a remainder, the last whole block is held back for stealing instead of going through the
  // plain CBC loop.
  const std::size_t plainCbcBlocks = r == 0 ? m : m - 1;
  for (std::size_t i = 0; i < plainCbcBlocks; ++i) {
    prev = bf.enc(xor8(prev, p.data() + 8 * i));
    out.insert(out.end(), prev.begin(), prev.end());
  }
  if (r == 0) return out;
  const Bytes x = bf.enc(xor8(prev, p.data() + 8 * (m - 1)));
  Bytes z(p.begin() + std::ptrdiff_t(8 * m), p.end());
  z.insert(z.end(), x.begin() + std::ptrdiff_t(r), x.end());
  const Bytes y = bf.enc(xor8(prev, z.data()));
  out.insert(out.end(), y.begin(), y.end());
  out.insert(out.end(), x.begin(), x.begin() + std::ptrdiff_t(r));
  return out;
}

// ASCII characters in UTF-16LE are the character byte followed by a zero byte.
Bytes asciiUtf16Key(std::string_view ascii) {
  Bytes key;
  for (char c : ascii) {
    key.push_back(std::uint8_t(c));
    key.push_back(0);
  }
  return key;
}

// Always 20 bytes, the SHA-1 digest length.
Bytes sha1Key(const Bytes& units) {
  Bytes digest(20);
  gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), units.data(), units.size());
  return digest;
}

// Starts from an empty vector, because the stream function appends rather than replaces.
Bytes decrypt(ByteView cipher, std::string_view phrase) {
  Bytes plain;
  BlowfishDecryptStream(cipher, plain, phrase);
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
    const Bytes key = fromHex(c.key);
    // The key bytes are read as UTF-16LE code units and turned into a UTF-8 phrase; the assertion
    // proves that deriving the key from this phrase gives back the same 8 bytes.
    const std::string phrase = utf16ToUtf8(utf16FromLeBytes(key));
    ASSERT_EQ(blowfishKeyFromPassPhrase(phrase), key) << c.key;
    const Bytes plain = fromHex(c.plain);
    // A zero nonce and one 8-byte block take the CBC path with no remainder, so the block is E(0 ^
    // p) = E(p); subspan(8) skips the nonce.
    const Bytes cipher = BlowfishEncryptBytes(plain, phrase, Nonce{});
    EXPECT_EQ(hexUpper(ByteView(cipher).subspan(8)), c.cipher) << c.key;
    EXPECT_EQ(decrypt(cipher, phrase), plain) << c.key;
  }
}

TEST(BlowfishCipher, EveryLengthClassMatchesTheBlockModelAndRoundTrips) {
  // < 8: feedback mode; multiples of 8: CBC; the rest: final-block stealing, including the
  // single-whole-block case where the nonce is the chaining value.
  const std::size_t lengths[] = {1, 7, 8, 9, 12, 15, 16, 17, 23, 64, 1956};
  const Bytes key = sha1Key(asciiUtf16Key(kPhraseA));
  for (std::size_t len : lengths) {
    const Bytes plain = pattern(len);
    const Bytes cipher = BlowfishEncryptBytes(plain, kPhraseA, kNonce);
    EXPECT_EQ(cipher.size(), len + 8) << len;
    EXPECT_EQ(cipher, modelEncrypt(key, plain, kNonce)) << len;
    EXPECT_EQ(decrypt(cipher, kPhraseA), plain) << len;
  }
}

TEST(BlowfishCipher, TwoLayersGrowByEightEachAndPeelInReverse) {
  // 1956 + 8 = 1964 and 1964 + 8 = 1972: each layer adds only its nonce, and the outer layer must
  // come off first.
  const Bytes record = pattern(1956);
  const Bytes inner = BlowfishEncryptBytes(record, kPhraseA);
  const Bytes outer = BlowfishEncryptBytes(inner, kPhraseB);
  EXPECT_EQ(inner.size(), 1964u);
  EXPECT_EQ(outer.size(), 1972u);
  EXPECT_EQ(decrypt(decrypt(outer, kPhraseB), kPhraseA), record);
}

TEST(BlowfishCipher, StolenTailDependsOnlyOnTheLastWholeBlock) {
  Bytes plain = pattern(12);
  const Bytes a = BlowfishEncryptBytes(plain, kPhraseA, kNonce);
  // Only the last byte of the 4-byte tail changes. It enters z alone, so block y (bytes 8 to 16)
  // changes, while x[0..4] (bytes 16 to 20) comes from the whole block alone and stays equal.
  plain.back() ^= 0x01;
  const Bytes b = BlowfishEncryptBytes(plain, kPhraseA, kNonce);
  ASSERT_EQ(a.size(), 20u);
  EXPECT_NE(Bytes(a.begin() + 8, a.begin() + 16), Bytes(b.begin() + 8, b.begin() + 16));
  EXPECT_EQ(Bytes(a.begin() + 16, a.end()), Bytes(b.begin() + 16, b.end()));
}

TEST(BlowfishCipher, KeyIsUtf16UpTo56BytesThenSha1) {
  // 28 characters are 56 bytes, the last length used directly; 29 are 58 bytes and go through
  // SHA-1, giving 20 bytes.
  const std::string phrase28(28, 'k');
  const std::string phrase29(29, 'k');
  // 28 CJK characters are 28 code units, still direct; a supplementary character counts twice.
  std::string cjk28;
  for (int i = 0; i < 28; ++i) cjk28 += "游";
  const std::string astral = std::string(27, 'a') + "\xF0\x9F\x98\x80";  // 29 code units

  struct Case {
    std::string phrase;
    Bytes expectedKey;
  } cases[] = {
      {"k", asciiUtf16Key("k")},
      {phrase28, asciiUtf16Key(phrase28)},
      {phrase29, sha1Key(asciiUtf16Key(phrase29))},
      {cjk28, utf16LeBytes(utf8ToUtf16(cjk28))},
      {astral, sha1Key(utf16LeBytes(utf8ToUtf16(astral)))},
      {build::kMasterPhrase, sha1Key(asciiUtf16Key(build::kMasterPhrase))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blowfishKeyFromPassPhrase(c.phrase), c.expectedKey) << c.phrase;
    // Nine bytes take the stealing path, so the derived key is checked through an actual
    // encipherment as well.
    const Bytes plain = pattern(9);
    EXPECT_EQ(BlowfishEncryptBytes(plain, c.phrase, kNonce), modelEncrypt(c.expectedKey, plain, kNonce))
        << c.phrase;
  }
  EXPECT_EQ(blowfishKeyFromPassPhrase(phrase28).size(), 56u);
  EXPECT_EQ(blowfishKeyFromPassPhrase(phrase29).size(), 20u);
}

// Every entry point refuses an empty phrase, whatever the input, including input that would
// otherwise decipher to nothing.
TEST(BlowfishCipher, EmptyPassPhraseIsRefused) {
  const Bytes some = pattern(16);
  Bytes sink;
  EXPECT_THROW(blowfishKeyFromPassPhrase(""), std::invalid_argument);
  EXPECT_THROW(BlowfishEncryptBytes(some, ""), std::invalid_argument);
  EXPECT_THROW(BlowfishDecryptStream(some, sink, ""), std::invalid_argument);
  EXPECT_THROW(BlowfishDecryptText("AAAAAAAAAAAAAAAA", ""), std::invalid_argument);
}

// Inputs of at most 8 bytes hold no ciphertext after the nonce and append nothing; text that is
// not Base64 must not throw, and its result is not checked.
TEST(BlowfishCipher, EmptyAndShortInputsDecipherToNothing) {
  EXPECT_TRUE(BlowfishEncryptBytes({}, kPhraseA).empty());
  const Bytes prefix = {'p', 'r', 'e'};
  for (std::size_t n = 0; n <= 8; ++n) {
    Bytes plain = prefix;
    BlowfishDecryptStream(pattern(n), plain, kPhraseA);
    EXPECT_EQ(plain, prefix) << n;
  }
  EXPECT_EQ(BlowfishDecryptText("", kPhraseA), "");
  EXPECT_NO_THROW(BlowfishDecryptText("not base64 at all!", kPhraseA));
}

TEST(BlowfishCipher, DecipheringAppendsAfterExistingContent) {
  const Bytes plain = pattern(21);
  Bytes out = {'h', 'e', 'a', 'd'};
  BlowfishDecryptStream(BlowfishEncryptBytes(plain, kPhraseA), out, kPhraseA);
  Bytes expected = {'h', 'e', 'a', 'd'};
  expected.insert(expected.end(), plain.begin(), plain.end());
  EXPECT_EQ(out, expected);
}

TEST(BlowfishCipher, DecipheringFromTheOutputBufferItselfIsSafe) {
  // The input view points into the vector that grows; without a private copy the reads would
  // hit freed storage (ASan) or overwritten bytes.
  const Bytes plain = pattern(1001);
  Bytes buffer = BlowfishEncryptBytes(plain, kPhraseA);
  // Copy taken before the call, since the buffer grows and its original bytes are then compared
  // against it.
  const Bytes cipher = buffer;
  BlowfishDecryptStream(buffer, buffer, kPhraseA);
  ASSERT_EQ(buffer.size(), cipher.size() + plain.size());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + std::ptrdiff_t(cipher.size())), cipher);
  EXPECT_EQ(Bytes(buffer.begin() + std::ptrdiff_t(cipher.size()), buffer.end()), plain);
}

// The format carries no check of the phrase, so deciphering with another key still succeeds and
// gives the same length; the lengths cover feedback, CBC and stealing.
TEST(BlowfishCipher, WrongPassPhraseGivesGarbageOfTheSameLength) {
  for (std::size_t len : {5u, 16u, 21u}) {
    const Bytes plain = pattern(len);
    const Bytes wrong = decrypt(BlowfishEncryptBytes(plain, kPhraseA), kPhraseB);
    EXPECT_EQ(wrong.size(), len);
    EXPECT_NE(wrong, plain);
  }
}

// Two encipherments of the same input must draw different nonces, neither of them all zero.
TEST(BlowfishCipher, FreshRandomNoncePerEncipherment) {
  const Bytes plain = pattern(16);
  const Bytes a = BlowfishEncryptBytes(plain, kPhraseA);
  const Bytes b = BlowfishEncryptBytes(plain, kPhraseA);
  EXPECT_NE(Bytes(a.begin(), a.begin() + 8), Bytes(b.begin(), b.begin() + 8));
  EXPECT_NE(Bytes(a.begin(), a.begin() + 8), Bytes(8, 0));
}

TEST(BlowfishCipher, TextsRoundTripThroughBase64OfUtf16) {
  const std::string texts[] = {"a", "abc", "127.0.0.1:7000", "游戏登陆器测试服务器", "\xF0\x9F\x98\x80!"};
  for (const auto& t : texts) {
    const std::string b64 = BlowfishEncryptText(t, kPhraseA);
    // Base64 of UTF-16LE bytes plus the nonce.
    EXPECT_EQ(base64Decode(b64).size(), 8 + 2 * utf16Length(t)) << t;
    EXPECT_EQ(b64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(BlowfishDecryptText(b64, kPhraseA), t);
    // Round trip through the master phrase and its dedicated decrypt function.
    EXPECT_EQ(DecryptWithMasterPhrase(BlowfishEncryptText(t, build::kMasterPhrase)), t);
  }
  EXPECT_EQ(BlowfishEncryptText("", kPhraseA), "");
}

TEST(BlowfishCipher, TextDecipheringDropsAnOddFinalByte) {
  // "AB" plus one byte is 5 bytes (feedback mode) and the one-character text plus one byte is 3;
  // either way the stray odd byte is dropped when the result is turned back into UTF-16 text.
  for (const char* text : {"AB", "四"}) {
    Bytes units = utf16LeBytes(utf8ToUtf16(text));
    units.push_back('C');
    const std::string b64 = base64Encode(BlowfishEncryptBytes(units, kPhraseA));
    EXPECT_EQ(BlowfishDecryptText(b64, kPhraseA), text);
  }
  Bytes nine = utf16LeBytes(u"abcd");  // nine bytes: the stealing mode
  nine.push_back(0x7F);
  EXPECT_EQ(BlowfishDecryptText(base64Encode(BlowfishEncryptBytes(nine, kPhraseA)), kPhraseA), "abcd");
}

}  // namespace
}  // namespace core

namespace core {
namespace {

// libgcrypt calls the key of this pass phrase weak (a repeated S-box entry); the format must
// work with it like with any other.
TEST(StreamCipherWeakKey, PassPhraseWithAWeakBlowfishKeyStillWorks) {
  // Twenty bytes are 2 whole blocks plus 4, so the weak key is used on the stealing path.
  const Bytes plain(20, 0x41);
  const Bytes cipher = BlowfishEncryptBytes(plain, "khhdaaaa");
  Bytes back;
  BlowfishDecryptStream(cipher, back, "khhdaaaa");
  EXPECT_EQ(back, plain);
}

}  // namespace
}  // namespace core
