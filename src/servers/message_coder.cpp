#include "servers/message_coder.h"

#include <gcrypt.h>

#include <stdexcept>

#include "base/build_settings.h"
#include "base/crypto.h"
#include "base/stream_cipher.h"
#include "platform/code_page.h"

namespace servers {
namespace {

constexpr char kAlphabet[] = "<>ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz~[]&^|?@{}";
constexpr std::uint8_t kPad = 64;
constexpr std::uint8_t kInvalid = 255;
constexpr char kSixBitBase = 60;
constexpr std::size_t kHeaderBytes = 32;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  table['='] = kPad;
  return table;
}
constexpr auto kDecode = makeDecodeTable();

// Walks the four-character groups of `text`, handing each decoded byte to `emit`, which
// returns false once it wants no more (the header decoder has a fixed 32-byte buffer).
template <typename Emit>
void decodeGroups(std::string_view text, Emit&& emit) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      ++i;
      continue;
    }
    std::uint8_t x[4] = {kPad, kPad, kPad, kPad};
    for (std::size_t j = 0; j < 4 && i + j < text.size(); ++j)
      x[j] = kDecode[static_cast<unsigned char>(text[i + j])];
    i += 4;
    // Each value is taken modulo 256 by the cast: invalid characters (255) may set high bits.
    if (!emit(static_cast<std::uint8_t>((x[0] & 63) << 2 | (x[1] & 48) >> 4))) return;
    if (x[2] == kPad) continue;
    if (!emit(static_cast<std::uint8_t>((x[1] & 15) << 4 | (x[2] & 60) >> 2))) return;
    if (x[3] == kPad) continue;
    if (!emit(static_cast<std::uint8_t>((x[2] & 3) << 6 | (x[3] & 63)))) return;
  }
}

// AES-128 in ECB mode; opened per call, so a coder is a plain value and DecodeMessage is const.
void aesDecryptBlocks(const std::array<std::uint8_t, 16>& key, std::uint8_t* data,
                      std::size_t size) {
  base::ensureCryptoReady();
  gcry_cipher_hd_t h = nullptr;
  if (gcry_cipher_open(&h, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_ECB, 0) != 0)
    throw std::runtime_error("AES-128 cipher unavailable");
  const bool ok = gcry_cipher_setkey(h, key.data(), key.size()) == 0 &&
                  gcry_cipher_decrypt(h, data, size, nullptr, 0) == 0;
  gcry_cipher_close(h);
  if (!ok) throw std::runtime_error("AES-128 decryption failed");
}

}  // namespace

std::array<std::uint8_t, TDefaultMessage::kSize> TDefaultMessage::toBytes() const {
  std::array<std::uint8_t, kSize> b{};
  base::storeLe32(&b[0], static_cast<std::uint32_t>(Recog));
  base::storeLe16(&b[4], Ident);
  base::storeLe16(&b[6], Param);
  base::storeLe16(&b[8], Tag);
  base::storeLe16(&b[10], Series);
  return b;
}

TDefaultMessage TDefaultMessage::fromBytes(std::span<const std::uint8_t, kSize> b) {
  TDefaultMessage m;
  m.Recog = static_cast<std::int32_t>(base::loadLe32(&b[0]));
  m.Ident = base::loadLe16(&b[4]);
  m.Param = base::loadLe16(&b[6]);
  m.Tag = base::loadLe16(&b[8]);
  m.Series = base::loadLe16(&b[10]);
  return m;
}

std::size_t EncodeSixBit(const std::uint8_t* source, std::size_t count, char* dest,
                         std::size_t destLen) {
  std::size_t pos = 0;
  unsigned rest = 0;  // the carried low bits, already in place as a six-bit value
  unsigned k = 0;     // bits carried so far: 0, 2 or 4
  for (std::size_t i = 0; i < count && pos < destLen; ++i) {
    const unsigned b = source[i];
    dest[pos++] = static_cast<char>(kSixBitBase + ((rest | b >> (2 + k)) & 63));
    rest = (b << (6 - k)) >> 2 & 63;
    k += 2;
    if (k == 6) {
      // The carried six bits are a whole character; with no room left they are dropped, which
      // keeps a full buffer full rather than running past it.
      if (pos < destLen) dest[pos++] = static_cast<char>(kSixBitBase + rest);
      rest = 0;
      k = 0;
    }
  }
  // The trailing carry also respects the bound: a truncated coding must not write past the
  // caller's buffer.
  if (k > 0 && pos < destLen) dest[pos++] = static_cast<char>(kSixBitBase + rest);
  dest[pos] = '\0';
  return pos;
}

std::string EncodeDefaultMessage(const TDefaultMessage& msg) {
  const auto bytes = msg.toBytes();
  constexpr std::size_t kChars = (TDefaultMessage::kSize * 4 + 2) / 3;
  char buf[kChars + 1];
  const std::size_t n = EncodeSixBit(bytes.data(), bytes.size(), buf, kChars);
  return std::string(buf, n);
}

std::string EncodeCoderBase64(base::ByteView bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 |
                            bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v =
        std::uint32_t(bytes[i]) << 16 | (rest == 2 ? std::uint32_t(bytes[i + 1]) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

base::Bytes DecodeCoderBase64(std::string_view text) {
  base::Bytes out;
  out.reserve(text.size() / 4 * 3 + 3);
  decodeGroups(text, [&](std::uint8_t b) {
    out.push_back(b);
    return true;
  });
  return out;
}

std::string EncodeCoderText(std::string_view text) {
  return EncodeCoderBase64(base::asBytes(text));
}

std::string DecodeCoderText(std::string_view text) {
  return base::toString(DecodeCoderBase64(text));
}

TMessageCoder::TMessageCoder() : TMessageCoder(base::build::kCoderPassWord) {}

TMessageCoder::TMessageCoder(std::string_view passWord) { SetPassWord(passWord); }

void TMessageCoder::SetPassWord(std::string_view value) {
  if (value == FPassWord) return;
  FPassWord = value;
  m_key.fill(0);
  for (std::size_t i = 0; i < m_key.size() && i < value.size(); ++i)
    m_key[i] = static_cast<std::uint8_t>(value[i]);
}

TDefaultMessage TMessageCoder::DecodeMessage(std::string_view value) const {
  std::array<std::uint8_t, kHeaderBytes> buf{};
  std::size_t n = 0;
  decodeGroups(value, [&](std::uint8_t b) {
    buf[n++] = b;
    return n < buf.size();
  });
  // Two independent blocks: ECB over the whole buffer is exactly that.
  aesDecryptBlocks(m_key, buf.data(), buf.size());
  return TDefaultMessage::fromBytes(std::span<const std::uint8_t, TDefaultMessage::kSize>(
      buf.data(), TDefaultMessage::kSize));
}

TDefaultMessage DecodeDefaultMessage(const TMessageCoder& coder, std::string_view text) {
  return coder.DecodeMessage(text);
}

void SetCoderPassWord(TMessageCoder& coder, std::string_view text) {
  const std::string passWord = base::DecryptWithMasterPhrase(text);
  if (!passWord.empty()) coder.SetPassWord(platform::utf8ToAnsi(passWord));
}

}  // namespace servers
