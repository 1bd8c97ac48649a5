#include "base/stream_cipher.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/build_settings.h"
#include "base/crypto.h"
#include "base/text.h"

namespace base {

namespace {

constexpr std::size_t kBlock = 8;
constexpr std::size_t kMaxDirectKey = 56;

[[noreturn]] void fail(const char* what, gcry_error_t err) {
  throw std::runtime_error(std::string("Blowfish: ") + what + ": " + gcry_strerror(err));
}

// One Blowfish context in CBC mode. Every operation the format needs is CBC with a chosen IV:
// bulk blocks chain from the nonce, the stolen final block chains from the previous ciphertext
// block, and a single raw block cipher call (for the feedback mode) is CBC with a zero IV. So one
// key schedule per call serves all cases.
class BlowfishCbc {
 public:
  explicit BlowfishCbc(ByteView key) {
    ensureCryptoReady();
    if (gcry_error_t err = gcry_cipher_open(&m_handle, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CBC, 0))
      fail("open", err);
    // libgcrypt refuses keys whose S-boxes hold a repeated entry unless told to accept them;
    // such a key is as valid for this format as any other (about one pass phrase in 2^15), and
    // refusing it would make some packaged files unreadable.
    gcry_cipher_ctl(m_handle, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    const gcry_error_t err = gcry_cipher_setkey(m_handle, key.data(), key.size());
    if (err && gcry_err_code(err) != GPG_ERR_WEAK_KEY) {
      gcry_cipher_close(m_handle);
      fail("setkey", err);
    }
  }
  ~BlowfishCbc() { gcry_cipher_close(m_handle); }
  BlowfishCbc(const BlowfishCbc&) = delete;
  BlowfishCbc& operator=(const BlowfishCbc&) = delete;

  // `len` is a multiple of 8; in and out may be the same buffer.
  void encrypt(std::uint8_t* out, const std::uint8_t* in, std::size_t len, const std::uint8_t* iv) {
    if (len == 0) return;
    setIv(iv);
    if (gcry_error_t err = gcry_cipher_encrypt(m_handle, out, len, in, len)) fail("encrypt", err);
  }
  void decrypt(std::uint8_t* out, const std::uint8_t* in, std::size_t len, const std::uint8_t* iv) {
    if (len == 0) return;
    setIv(iv);
    if (gcry_error_t err = gcry_cipher_decrypt(m_handle, out, len, in, len)) fail("decrypt", err);
  }
  void encryptBlock(std::uint8_t* out, const std::uint8_t* in) {
    static constexpr std::uint8_t kZero[kBlock] = {};
    encrypt(out, in, kBlock, kZero);
  }

 private:
  void setIv(const std::uint8_t* iv) {
    if (gcry_error_t err = gcry_cipher_setiv(m_handle, iv, kBlock)) fail("setiv", err);
  }

  gcry_cipher_hd_t m_handle = nullptr;
};

// 8-bit cipher feedback over a shift register seeded with the nonce; `feedback` returns the
// ciphertext byte that enters the register, so one loop serves both directions.
template <typename Feedback>
void cfb8(BlowfishCbc& cipher, const std::uint8_t* nonce, const std::uint8_t* in, std::uint8_t* out,
          std::size_t len, Feedback feedback) {
  std::uint8_t reg[kBlock];
  std::uint8_t keystream[kBlock];
  std::memcpy(reg, nonce, kBlock);
  for (std::size_t i = 0; i < len; ++i) {
    cipher.encryptBlock(keystream, reg);
    const std::uint8_t inByte = in[i];
    out[i] = std::uint8_t(inByte ^ keystream[0]);
    std::memmove(reg, reg + 1, kBlock - 1);
    reg[kBlock - 1] = feedback(inByte, out[i]);
  }
}

// Deciphers everything after the nonce into `out`, which has room for it; `cipherText` holds
// more than the nonce.
void decipherBody(BlowfishCbc& cipher, ByteView cipherText, std::uint8_t* out) {
  const std::uint8_t* nonce = cipherText.data();
  const std::uint8_t* body = nonce + kBlock;
  const std::size_t len = cipherText.size() - kBlock;

  if (len < kBlock) {
    cfb8(cipher, nonce, body, out, len, [](std::uint8_t inByte, std::uint8_t) { return inByte; });
    return;
  }
  const std::size_t r = len % kBlock;
  if (r == 0) {
    cipher.decrypt(out, body, len, nonce);
    return;
  }
  // Blocks before the stolen pair decipher as plain CBC straight into the output.
  const std::size_t head = len - r - kBlock;
  cipher.decrypt(out, body, head, nonce);
  const std::uint8_t* v = head == 0 ? nonce : body + head - kBlock;
  const std::uint8_t* y = body + head;
  const std::uint8_t* xTail = y + kBlock;

  std::uint8_t z[kBlock];
  cipher.decrypt(z, y, kBlock, v);
  std::uint8_t x[kBlock];
  std::memcpy(x, xTail, r);
  std::memcpy(x + r, z + r, kBlock - r);
  cipher.decrypt(out + head, x, kBlock, v);
  std::memcpy(out + head + kBlock, z, r);
}

}  // namespace

Bytes blowfishKeyFromPassPhrase(std::string_view passPhrase) {
  if (passPhrase.empty()) throw std::invalid_argument("Blowfish: empty pass phrase");
  Bytes units = utf16LeBytes(utf8ToUtf16(passPhrase));
  if (units.size() <= kMaxDirectKey) return units;
  const auto digest = sha1(units);
  return Bytes(digest.begin(), digest.end());
}

Bytes BlowfishEncryptBytes(ByteView plain, std::string_view passPhrase) {
  std::array<std::uint8_t, 8> nonce{};
  randomNonce(nonce);
  return BlowfishEncryptBytes(plain, passPhrase, nonce);
}

Bytes BlowfishEncryptBytes(ByteView plain, std::string_view passPhrase,
                           const std::array<std::uint8_t, 8>& nonce) {
  const Bytes key = blowfishKeyFromPassPhrase(passPhrase);
  if (plain.empty()) return {};
  BlowfishCbc cipher(key);
  const std::size_t len = plain.size();
  Bytes out(kBlock + len);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  std::uint8_t* body = out.data() + kBlock;

  if (len < kBlock) {
    cfb8(cipher, nonce.data(), plain.data(), body, len,
         [](std::uint8_t, std::uint8_t outByte) { return outByte; });
    return out;
  }
  const std::size_t r = len % kBlock;
  const std::size_t whole = len - r;
  // Chaining through the last whole block yields X = E(Pm ^ V) in its place.
  cipher.encrypt(body, plain.data(), whole, nonce.data());
  if (r == 0) return out;

  std::uint8_t* xSlot = body + whole - kBlock;
  const std::uint8_t* v = whole == kBlock ? nonce.data() : xSlot - kBlock;
  std::uint8_t x[kBlock];
  std::memcpy(x, xSlot, kBlock);
  std::uint8_t z[kBlock];
  std::memcpy(z, plain.data() + whole, r);
  std::memcpy(z + r, x + r, kBlock - r);
  // The stolen block chains from V again, not from X.
  cipher.encrypt(xSlot, z, kBlock, v);
  std::memcpy(body + whole, x, r);
  return out;
}

void BlowfishDecryptStream(ByteView cipherText, Bytes& plain, std::string_view passPhrase) {
  const Bytes key = blowfishKeyFromPassPhrase(passPhrase);
  if (cipherText.size() <= kBlock) return;

  // Growing `plain` may move its storage; a caller deciphering its own buffer in place must not
  // read freed memory.
  Bytes ownCopy;
  const auto cBegin = reinterpret_cast<std::uintptr_t>(cipherText.data());
  const auto pBegin = reinterpret_cast<std::uintptr_t>(plain.data());
  if (plain.capacity() > 0 && cBegin < pBegin + plain.capacity() && pBegin < cBegin + cipherText.size()) {
    ownCopy.assign(cipherText.begin(), cipherText.end());
    cipherText = ownCopy;
  }

  BlowfishCbc cipher(key);
  const std::size_t start = plain.size();
  plain.resize(start + cipherText.size() - kBlock);
  try {
    decipherBody(cipher, cipherText, plain.data() + start);
  } catch (...) {
    // A library failure leaves the caller's buffer as it was, not padded with zeros.
    plain.resize(start);
    throw;
  }
}

std::string BlowfishEncryptText(std::string_view plain, std::string_view passPhrase) {
  const Bytes bytes = utf16LeBytes(utf8ToUtf16(plain));
  return base64Encode(BlowfishEncryptBytes(bytes, passPhrase));
}

std::string BlowfishDecryptText(std::string_view base64, std::string_view passPhrase) {
  Bytes plain;
  BlowfishDecryptStream(base64Decode(base64), plain, passPhrase);
  return utf16ToUtf8(utf16FromLeBytes(plain));
}

std::string DecryptWithMasterPhrase(std::string_view base64) {
  return BlowfishDecryptText(base64, build::kMasterPhrase);
}

}  // namespace base
