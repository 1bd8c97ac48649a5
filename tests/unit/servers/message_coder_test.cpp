/*
 * Checks the coding that message headers go through. A TDefaultMessage record becomes twelve
 * little-endian bytes, the six-bit and Base64-variant codings turn bytes into text and back, and
 * TMessageCoder deciphers a Base64 header with AES-128 ECB under a key made from its pass word.
 * serverHeader builds headers with libgcrypt directly, so decoding is checked against an
 * encipherment that is independent of the coder. The pass word can be replaced by SetPassWord, or
 * by SetCoderPassWord, which takes it Blowfish-enciphered; each decode uses whichever pass word
 * was set last.
 */
#include "servers/message_coder.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/build_settings.h"
#include "base/crypto.h"
#include "base/stream_cipher.h"

namespace servers {
namespace {

// Copies the text's bytes into owned Bytes so they can be compared with decoder output.
base::Bytes bytesOf(std::string_view s) {
  const auto v = base::asBytes(s);
  return {v.begin(), v.end()};
}

// Reads pairs of hex digits into bytes; a trailing odd digit is dropped, because the loop needs
// two characters.
base::Bytes fromHex(std::string_view hex) {
  base::Bytes out;
  for (std::size_t i = 0; i + 2 <= hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Copies the record's encoding into Bytes so it compares directly with fromHex results.
base::Bytes recordBytes(const TDefaultMessage& msg) {
  const auto b = msg.toBytes();
  return {b.begin(), b.end()};
}

// Enciphers a 32-byte header body the way a game server does, with AES-128 ECB under the
// zero-padded first 16 bytes of the pass word, and writes it in the Base64 variant.
std::string serverHeader(std::string_view passWord, const TDefaultMessage& msg,
                         std::uint8_t filler = 0xA5) {
  // Prepares the crypto library before the first libgcrypt call here.
  base::ensureCryptoReady();
  std::uint8_t key[16] = {};
  // Pass words longer than 16 bytes are cut; shorter ones leave the rest of the key zero.
  std::memcpy(key, passWord.data(), std::min<std::size_t>(passWord.size(), 16));
  // Two AES blocks: the 12-byte record fills the start and the filler takes the remaining 20
  // bytes.
  base::Bytes body(32, filler);
  const auto record = msg.toBytes();
  std::copy(record.begin(), record.end(), body.begin());
  gcry_cipher_hd_t h = nullptr;
  EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_ECB, 0), 0u);
  EXPECT_EQ(gcry_cipher_setkey(h, key, sizeof key), 0u);
  // Passing a null input with length zero makes libgcrypt encipher the buffer in place.
  EXPECT_EQ(gcry_cipher_encrypt(h, body.data(), body.size(), nullptr, 0), 0u);
  gcry_cipher_close(h);
  return EncodeCoderBase64(body);
}

// Sample with a negative 32-bit field and 16-bit fields whose top bit is set, so sign and byte
// order both matter.
const TDefaultMessage kSample{-123456, 505, 0xBEEF, 42, 0xFFFF};

TEST(DefaultMessage, LittleEndianFieldsBackToBack) {
  const TDefaultMessage routing{0, 0, 0, 1, 7000};
  // A 4-byte field is followed by four 2-byte fields, each low byte first. 7000 is 0x1B58, so the
  // record ends with 58 1b.
  EXPECT_EQ(recordBytes(routing), fromHex("00000000000000000100581b"));
  const TDefaultMessage negative{-2, 0x0102, 0x0304, 0x0506, 0x0708};
  // -2 is written as its two's complement, fe ff ff ff.
  EXPECT_EQ(recordBytes(negative), fromHex("feffffff0201040306050807"));
  EXPECT_EQ(TDefaultMessage::fromBytes(negative.toBytes()), negative);
  EXPECT_EQ(TDefaultMessage::fromBytes(kSample.toBytes()), kSample);
}

TEST(SixBitCoding, KnownTextsAndLengths) {
  struct Case {
    base::Bytes source;
    std::string text;
  } cases[] = {
      {{}, ""},
      {bytesOf("abc"), "TRE_"},
      {bytesOf("a"), "TL"},
      {bytesOf("ab"), "TRD"},
      {base::Bytes(3, 0xFF), "{{{{"},
      {fromHex("00000000000000000100581b"), "<<<<<<<<<<<=<A\\W"},
  };
  for (const auto& c : cases) {
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    // Three bytes give four characters, and a partial group gives one more character than it has
    // bytes: "a" gives 2, "ab" gives 3, and the 12-byte record gives 16. Passing 63 leaves room
    // for the terminator in the 64-byte buffer.
    const std::size_t n = EncodeSixBit(c.source.data(), c.source.size(), buf, 63);
    EXPECT_EQ(std::string(buf, n), c.text);
    // The buffer was filled with 'x' first, so this shows that the coder writes the terminator
    // itself.
    EXPECT_EQ(buf[n], '\0');
  }
  // EncodeDefaultMessage gives the same text as six-bit coding the record's bytes directly.
  EXPECT_EQ(EncodeDefaultMessage({0, 0, 0, 1, 7000}), "<<<<<<<<<<<=<A\\W");
  EXPECT_EQ(EncodeDefaultMessage(kSample).size(), 16u);
}

TEST(SixBitCoding, NeverWritesPastItsBound) {
  // A truncated coding once appended its carried bits after a full buffer, writing one
  // character and the terminator past the caller's space. Every bound must give a prefix of
  // the full text and leave the bytes after destLen + 1 alone.
  const auto source = kSample.toBytes();
  const std::string full = EncodeDefaultMessage(kSample);
  // destLen counts characters without the terminator, so the coder may write at buf[destLen] but
  // at no index after it.
  for (std::size_t destLen = 0; destLen <= 20; ++destLen) {
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    const std::size_t n = EncodeSixBit(source.data(), source.size(), buf, destLen);
    EXPECT_EQ(std::string(buf, n), full.substr(0, destLen)) << destLen;
    EXPECT_EQ(buf[n], '\0') << destLen;
    for (std::size_t i = destLen + 1; i < sizeof buf; ++i)
      ASSERT_EQ(buf[i], '#') << "destLen " << destLen << " wrote at " << i;
  }
  // Two source bytes leave a carry after a full two-character buffer.
  char small[4] = {'#', '#', '#', '#'};
  // Two bytes need three characters; with room for two, the coder writes the first two and a
  // terminator at index 2, and leaves index 3 alone.
  EXPECT_EQ(EncodeSixBit(bytesOf("ab").data(), 2, small, 2), 2u);
  EXPECT_EQ(std::string(small, 4), std::string("TR\0#", 4));
}

TEST(CoderBase64, EncodesWithItsOwnAlphabet) {
  struct Case {
    std::string plain;
    std::string text;
  } cases[] = {{"", ""}, {"a", "WO=="}, {"ab", "WUG="}, {"abc", "WUHh"}, {"abcd", "WUHhX<=="}};
  // Each pair must hold in both directions; '=' pads a short final group up to four characters.
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeCoderBase64(base::asBytes(c.plain)), c.text) << c.plain;
    EXPECT_EQ(DecodeCoderBase64(c.text), bytesOf(c.plain)) << c.text;
  }
  // base::Bytes whose six-bit groups count 0 to 63 show the whole alphabet in order.
  base::Bytes ramp;
  // Each pass packs the four consecutive six-bit values v to v+3 into 24 bits and appends them as
  // three bytes. Sixteen passes give 48 bytes and 64 characters, one for each alphabet index in
  // order.
  for (unsigned v = 0; v < 64; v += 4) {
    const unsigned bits = v << 18 | (v + 1) << 12 | (v + 2) << 6 | (v + 3);
    ramp.insert(ramp.end(), {std::uint8_t(bits >> 16), std::uint8_t(bits >> 8), std::uint8_t(bits)});
  }
  EXPECT_EQ(EncodeCoderBase64(ramp),
            "<>ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz~[]&^|?@{}");
}

TEST(CoderBase64, EveryByteValueRoundTrips) {
  base::Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // The lengths cover every remainder mod 3 and take the final bytes of the 0 to 255 run, so the
  // highest byte values are always included.
  for (std::size_t len : {1u, 2u, 3u, 4u, 5u, 255u, 256u}) {
    const base::Bytes part(all.end() - len, all.end());
    EXPECT_EQ(DecodeCoderBase64(EncodeCoderBase64(part)), part) << len;
  }
}

TEST(CoderBase64, DecodingQuirks) {
  const base::Bytes abc = bytesOf("abc");
  struct Case {
    const char* name;
    std::string text;
    base::Bytes bytes;
  } cases[] = {
      {"CR LF between groups", "WUHh\r\nWUG=", bytesOf("abcab")},
      {"breaks before the first group", "\n\r\nWUHh", abc},
      {"short final group counts as padded", "WUG", bytesOf("ab")},
      {"a lone final character still gives a byte", "WUHhW", bytesOf("abc`")},
      {"padding ends only its own group", "WO==WUHh", bytesOf("aabc")},
      {"invalid characters decode by the arithmetic", "!!!!", {0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeCoderBase64(c.text), c.bytes) << c.name;

  // A line break inside a group spoils that group only; the next group starts in step again.
  const base::Bytes broken = DecodeCoderBase64("WUHhWU\r\nWUHh");
  // The spoiled group still yields three bytes, so the count stays 9 and the last group decodes
  // correctly.
  ASSERT_EQ(broken.size(), 9u);
  EXPECT_EQ(base::Bytes(broken.begin(), broken.begin() + 3), abc);
  EXPECT_NE(base::Bytes(broken.begin() + 3, broken.begin() + 6), abc);
  EXPECT_EQ(base::Bytes(broken.begin() + 6, broken.end()), abc);
}

TEST(CoderText, EncodesUtf8Bytes) {
  EXPECT_EQ(EncodeCoderText(""), "");
  EXPECT_EQ(DecodeCoderText(""), "");
  EXPECT_EQ(EncodeCoderText("abc"), "WUHh");
  const std::string chinese = "\xE6\xB8\xB8\xE6\x88\x8F";  // two CJK characters in UTF-8
  EXPECT_EQ(EncodeCoderText(chinese), EncodeCoderBase64(base::asBytes(chinese)));
  EXPECT_EQ(DecodeCoderText(EncodeCoderText(chinese)), chinese);
}

TEST(MessageCoder, DeciphersFips197Block) {
  // FIPS-197 C.1: key 000102..0f, plaintext 00112233..ff, ciphertext 69c4e0d8..c55a. The
  // second block is independent of the first, so any second block leaves the record alone.
  std::string key;
  for (int i = 0; i < 16; ++i) key.push_back(static_cast<char>(i));
  TMessageCoder coder(key);
  for (const char* second : {"69c4e0d86a7b0430d8cdb78070b4c55a", "00000000000000000000000000000000"}) {
    // 32 bytes make 44 characters: ten full groups and a padded eleventh.
    const std::string header = EncodeCoderBase64(fromHex(std::string("69c4e0d86a7b0430d8cdb78070b4c55a") + second));
    ASSERT_EQ(header.size(), 44u);
    // The record is the first 12 plaintext bytes read little-endian, so 00 11 22 33 gives
    // 0x33221100.
    const TDefaultMessage expected{0x33221100, 0x5544, 0x7766, 0x9988, 0xBBAA};
    EXPECT_EQ(coder.DecodeMessage(header), expected) << second;
  }
}

TEST(MessageCoder, DecodesServerHeaders) {
  const TMessageCoder coder;  // the built-in default pass word
  EXPECT_EQ(coder.PassWord(), base::build::kCoderPassWord);
  // serverHeader enciphers under the same built-in pass word, so the default coder must recover
  // the record.
  const std::string header = serverHeader(base::build::kCoderPassWord, kSample);
  EXPECT_EQ(DecodeDefaultMessage(coder, header), kSample);
  // The rest of a frame after the header is cut off.
  EXPECT_EQ(coder.DecodeMessage(header + "body of the message"), kSample);
  // The record sits in the first block: a header carrying only that block decodes alike.
  EXPECT_EQ(coder.DecodeMessage(header.substr(0, 22)), kSample);
  // A wrong key is not an error, just a different record.
  EXPECT_NE(TMessageCoder("someone@else.org").DecodeMessage(header), kSample);
}

TEST(MessageCoder, KeyIsFirstSixteenBytesZeroPadded) {
  const std::string header = serverHeader("0123456789abcdef", kSample);
  EXPECT_EQ(TMessageCoder("0123456789abcdef").DecodeMessage(header), kSample);
  // Characters past the sixteenth do not change the key.
  EXPECT_EQ(TMessageCoder("0123456789abcdefLONGER@tail").DecodeMessage(header), kSample);
  EXPECT_NE(TMessageCoder("0123456789abcdeX").DecodeMessage(header), kSample);
  // A 15-character pass word leaves the sixteenth key byte zero, which differs from the key the
  // header was enciphered with.
  EXPECT_NE(TMessageCoder("0123456789abcde").DecodeMessage(header), kSample);

  // Zero padding makes "abc" and "abc" followed by two zero bytes the same key.
  EXPECT_EQ(TMessageCoder("abc").DecodeMessage(serverHeader(std::string("abc\0\0", 5), kSample)),
            kSample);
  EXPECT_EQ(TMessageCoder("").DecodeMessage(serverHeader("", kSample)), kSample);
}

TEST(MessageCoder, ChangingThePassWordChangesTheKey) {
  TMessageCoder coder("first@example.com");
  const std::string first = serverHeader("first@example.com", kSample);
  const std::string second = serverHeader("second@example.com", kSample);
  // Each SetPassWord replaces the key, so decoding follows the latest pass word in either order.
  coder.SetPassWord("second@example.com");
  EXPECT_EQ(coder.DecodeMessage(second), kSample);
  coder.SetPassWord("first@example.com");
  EXPECT_EQ(coder.DecodeMessage(first), kSample);
  EXPECT_EQ(coder.PassWord(), "first@example.com");
}

TEST(MessageCoder, SetCoderPassWordTakesTheDecipheredKey) {
  TMessageCoder coder;
  // An empty enciphered text leaves the pass word unchanged.
  SetCoderPassWord(coder, "");
  EXPECT_EQ(coder.PassWord(), base::build::kCoderPassWord) << "empty key keeps the pass word";

  // Enciphering with the build's master phrase produces the form that SetCoderPassWord deciphers.
  const std::string enciphered = base::BlowfishEncryptText("proxy.key@example.net", base::build::kMasterPhrase);
  SetCoderPassWord(coder, enciphered);
  EXPECT_EQ(coder.PassWord(), "proxy.key@example.net");
  EXPECT_EQ(coder.DecodeMessage(serverHeader("proxy.key@example.net", kSample)), kSample);

  // Empty input keeps the pass word set last, not the built-in one.
  SetCoderPassWord(coder, "");
  EXPECT_EQ(coder.PassWord(), "proxy.key@example.net");
}

TEST(MessageCoder, GarbageNeverCrashes) {
  const TMessageCoder coder;
  TMessageCoder target;
  std::string noise;
  // The values wrap at char width, giving 300 varied bytes that include control and high bytes.
  for (int i = 0; i < 300; ++i) noise.push_back(static_cast<char>(i * 37 + 11));
  // Long runs, including lengths that are not a multiple of four, stress the group handling.
  const std::string inputs[] = {"", "=", "====", "\r", "\r\n\r\n", "x", std::string(3, '\0'),
                                noise, std::string(100000, '\n') + "WUHh", std::string(100001, '~')};
  for (const auto& text : inputs) {
    EXPECT_NO_THROW(coder.DecodeMessage(text));
    // Decoding never yields more bytes than the text has characters.
    EXPECT_LE(DecodeCoderBase64(text).size(), text.size());
    EXPECT_NO_THROW(DecodeCoderText(text));
    EXPECT_NO_THROW(SetCoderPassWord(target, text));
  }
}

}  // namespace
}  // namespace servers
