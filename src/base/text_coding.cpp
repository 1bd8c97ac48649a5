#include "base/text_coding.h"

#include <gcrypt.h>

#include <array>
#include <cstddef>

#include "base/bytes.h"
#include "base/crypto.h"

namespace base {
namespace {

constexpr std::size_t kBlock = 8;

// One DES-ECB context per call: the functions stay stateless and thread-safe, and the cost is
// nothing next to the settings-file access around every call.
class DesEcb {
 public:
  explicit DesEcb(std::string_view keyText) {
    base::ensureCryptoReady();
    if (gcry_cipher_open(&m_handle, GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, 0) != 0)
      throw std::runtime_error("DES cipher unavailable");
    // Short key texts (and the empty one) give keys such as all zeros that DES calls weak;
    // stores were written with them, so they must work. With weak keys allowed, libgcrypt
    // installs the key and still reports it as weak.
    if (gcry_cipher_ctl(m_handle, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1) != 0) {
      gcry_cipher_close(m_handle);
      throw std::runtime_error("DES weak keys cannot be allowed");
    }
    std::array<std::uint8_t, kBlock> key{};
    for (std::size_t i = 0; i < key.size() && i < keyText.size(); ++i)
      key[i] = static_cast<std::uint8_t>(keyText[i]);
    const gcry_error_t err = gcry_cipher_setkey(m_handle, key.data(), key.size());
    if (err != 0 && gcry_err_code(err) != GPG_ERR_WEAK_KEY) {
      gcry_cipher_close(m_handle);
      throw std::runtime_error("DES key refused");
    }
  }
  ~DesEcb() { gcry_cipher_close(m_handle); }
  DesEcb(const DesEcb&) = delete;
  DesEcb& operator=(const DesEcb&) = delete;

  // `size` is a multiple of the block size.
  void encrypt(std::uint8_t* data, std::size_t size) {
    if (size > 0 && gcry_cipher_encrypt(m_handle, data, size, nullptr, 0) != 0)
      throw std::runtime_error("DES encryption failed");
  }
  void decrypt(std::uint8_t* data, std::size_t size) {
    if (size > 0 && gcry_cipher_decrypt(m_handle, data, size, nullptr, 0) != 0)
      throw std::runtime_error("DES decryption failed");
  }

 private:
  gcry_cipher_hd_t m_handle = nullptr;
};

std::uint8_t* bytesOf(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Length of a well-formed fill at the end of `plain` (n bytes of value n, 1 <= n <= 8), or 0.
std::size_t wellFormedFill(std::string_view plain) {
  if (plain.empty()) return 0;
  const auto n = static_cast<std::uint8_t>(plain.back());
  if (n < 1 || n > kBlock || n > plain.size()) return 0;
  for (std::size_t i = plain.size() - n; i < plain.size(); ++i)
    if (static_cast<std::uint8_t>(plain[i]) != n) return 0;
  return n;
}

}  // namespace

std::string DesEncryptText(std::string_view plain, std::string_view key) {
  if (!plain.empty() && plain.back() == '\0') throw TextCodingError(kLastCharNullError);
  const std::size_t fill = kBlock - plain.size() % kBlock;
  std::string out(plain);
  out.append(fill, static_cast<char>(fill));
  DesEcb(key).encrypt(bytesOf(out), out.size());
  return out;
}

std::string DesDecryptText(std::string_view cipher, std::string_view key) {
  std::string out(cipher.substr(0, cipher.size() / kBlock * kBlock));
  DesEcb(key).decrypt(bytesOf(out), out.size());
  std::size_t keep = out.size() - wellFormedFill(out);
  if (keep == out.size()) {
    // Not our fill: strip the way earlier readers did, so every store they could read still
    // reads the same.
    while (keep > 0 && static_cast<std::uint8_t>(out[keep - 1]) <= kBlock) --keep;
  }
  out.erase(keep);
  return out;
}

std::string DesEncryptHex(std::string_view plain, std::string_view key) {
  return base::hexLower(base::asBytes(DesEncryptText(plain, key)));
}

std::string DesDecryptHex(std::string_view hex, std::string_view key) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 2 <= hex.size(); i += 2)
    bytes.push_back(static_cast<char>(HexValue(hex.substr(i, 2))));
  return DesDecryptText(bytes, key);
}

std::uint32_t HexValue(std::string_view text) {
  std::uint32_t value = 0;
  for (char c : text) {
    const int digit = hexDigit(c);
    if (digit < 0) throw TextCodingError(kNotHexError);
    value = value * 16u + static_cast<std::uint32_t>(digit);
  }
  return value;
}

}  // namespace base
