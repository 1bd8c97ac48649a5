/*
 * Wraps libgcrypt for one-shot digests, HMAC-SHA1 and nonces, and adds Base64 and hex coding that
 * need no library. Each libgcrypt entry first calls ensureCryptoReady, whose call_once runs the
 * version check and setup once per process. The digests hash a whole buffer per call and keep no
 * state between calls.
 */
#include "base/crypto.h"

#include <gcrypt.h>

#include <mutex>
#include <stdexcept>

namespace base {

void ensureCryptoReady() {
  static std::once_flag once;
  // If the lambda throws, call_once leaves the flag unset, so the next caller repeats the version
  // check.
  std::call_once(once, [] {
    if (!gcry_check_version(GCRYPT_VERSION)) throw std::runtime_error("libgcrypt version mismatch");
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

std::array<std::uint8_t, 20> sha1(ByteView data) {
  ensureCryptoReady();
  std::array<std::uint8_t, 20> out{};
  gcry_md_hash_buffer(GCRY_MD_SHA1, out.data(), data.data(), data.size());
  return out;
}

std::array<std::uint8_t, 16> md5(ByteView data) {
  ensureCryptoReady();
  std::array<std::uint8_t, 16> out{};
  gcry_md_hash_buffer(GCRY_MD_MD5, out.data(), data.data(), data.size());
  return out;
}

std::array<std::uint8_t, 20> hmacSha1(ByteView key, ByteView data) {
  ensureCryptoReady();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_SHA1, GCRY_MD_FLAG_HMAC) != 0)
    throw std::runtime_error("HMAC-SHA1 unavailable");
  // libgcrypt refuses an empty HMAC key; HMAC pads the key with zeros anyway, so one zero
  // byte is the same key.
  const std::uint8_t zero = 0;
  gcry_md_setkey(h, key.empty() ? &zero : key.data(), key.empty() ? 1 : key.size());
  gcry_md_write(h, data.data(), data.size());
  std::array<std::uint8_t, 20> out{};
  const unsigned char* digest = gcry_md_read(h, GCRY_MD_SHA1);
  // gcry_md_read returns a pointer into the handle, so the 20 digest bytes are copied out before
  // gcry_md_close frees it.
  std::copy(digest, digest + out.size(), out.begin());
  gcry_md_close(h);
  return out;
}

void randomNonce(std::span<std::uint8_t> out) {
  ensureCryptoReady();
  gcry_create_nonce(out.data(), out.size());
}

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64Encode(ByteView data) {
  std::string out;
  // Three input bytes, or a final one or two, become four characters: 5 bytes reserve (5+2)/3*4 =
  // 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[v >> 12 & 63];
    out += kBase64[v >> 6 & 63];
    out += kBase64[v & 63];
  }
  // A one-byte tail such as 0x4D gives "TQ==", with two '=' signs. A two-byte tail gives three
  // characters and one '='.
  if (const std::size_t rest = data.size() - i; rest > 0) {
    const std::uint32_t v = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
    out += kBase64[v >> 18];
    out += kBase64[v >> 12 & 63];
    out += rest == 2 ? kBase64[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

Bytes base64Decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') break;
    else continue;
    // acc keeps the last 24 bits, which is room for the at most 13 pending bits. A byte is emitted
    // once 8 are pending, so bits left over after the last character are dropped.
    acc = (acc << 6 | std::uint32_t(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(std::uint8_t(acc >> bits));
    }
  }
  return out;
}

namespace {
// Each byte becomes its high-nibble digit, then its low-nibble digit: 0x3A gives "3a" or "3A".
std::string hex(ByteView data, const char* digits) {
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}
}  // namespace

std::string hexUpper(ByteView data) { return hex(data, "0123456789ABCDEF"); }
std::string hexLower(ByteView data) { return hex(data, "0123456789abcdef"); }

}  // namespace base
