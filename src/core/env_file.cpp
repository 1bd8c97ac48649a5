/*
 * Turns a JSON environment text into the marker-prefixed enciphered file and back, and escapes
 * control characters inside JSON strings. EncipherEnvironment packs the text's bytes into
 * little-endian words, appends a length word, runs xxteaEncrypt under the key built from kKeyBytes
 * and writes the words after kEnvironmentMarker. DecipherEnvironment undoes those steps in reverse
 * and refuses a body whose length word or padding does not fit. WriteEnciphered hands the
 * enciphered bytes to the platform's atomic write.
 */
#include "core/env_file.h"

#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/crypto.h"
#include "platform/services.h"

namespace core {

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;

// "Qm7Tz2Wb9K" followed by six zero bytes, read as four little-endian words.
constexpr std::array<std::uint8_t, 16> kKeyBytes = {'Q', 'm', '7', 'T', 'z', '2', 'W', 'b',
                                                    '9', 'K', 0,   0,   0,   0,   0,   0};

std::array<std::uint32_t, 4> environmentKey() {
  std::array<std::uint32_t, 4> key{};
  // Word i is key bytes 4i to 4i+3 read little-endian, so the key words are the same on every
  // platform.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = base::loadLe32(kKeyBytes.data() + 4 * i);
  return key;
}

// The value added to (or subtracted from) one word: it mixes both neighbours y and z, the running
// sum, and a key word chosen by the position p and bits 2 and 3 of sum.
inline std::uint32_t mx(std::uint32_t y, std::uint32_t z, std::uint32_t sum, std::size_t p,
                        std::uint32_t e, const std::array<std::uint32_t, 4>& key) {
  return ((z >> 5 ^ y << 2) + (y >> 3 ^ z << 4)) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

}  // namespace

void xxteaEncrypt(std::span<std::uint32_t> v, const std::array<std::uint32_t, 4>& key) {
  const std::size_t n = v.size();
  if (n < 2) return;
  // Fewer words get more cycles: 2 words run 6 + 26 = 32 cycles, while 14 words run 6 + 3 = 9.
  std::uint32_t rounds = std::uint32_t(6 + 52 / n);
  std::uint32_t sum = 0;
  std::uint32_t z = v[n - 1];
  do {
    sum += kDelta;
    const std::uint32_t e = sum >> 2 & 3;
    std::size_t p = 0;
    for (; p < n - 1; ++p) {
      const std::uint32_t y = v[p + 1];
      z = v[p] += mx(y, z, sum, p, e, key);
    }
    const std::uint32_t y = v[0];
    z = v[n - 1] += mx(y, z, sum, p, e, key);
  } while (--rounds);
}

void xxteaDecrypt(std::span<std::uint32_t> v, const std::array<std::uint32_t, 4>& key) {
  const std::size_t n = v.size();
  if (n < 2) return;
  std::uint32_t rounds = std::uint32_t(6 + 52 / n);
  // Starts from the sum the last enciphering cycle ended with, wrapping modulo 2^32, so the cycles
  // are undone from the last one back.
  std::uint32_t sum = rounds * kDelta;
  std::uint32_t y = v[0];
  do {
    const std::uint32_t e = sum >> 2 & 3;
    std::size_t p = n - 1;
    for (; p > 0; --p) {
      const std::uint32_t z = v[p - 1];
      y = v[p] -= mx(y, z, sum, p, e, key);
    }
    const std::uint32_t z = v[n - 1];
    y = v[0] -= mx(y, z, sum, p, e, key);
    sum -= kDelta;
  } while (--rounds);
}

base::Bytes EncipherEnvironment(std::string_view utf8Json) {
  base::Bytes out(kEnvironmentMarker.begin(), kEnvironmentMarker.end());
  const std::size_t len = utf8Json.size();
  if (len == 0) return out;
  // The length word is 32 bits wide; a larger text could not be told apart from a shorter one.
  if (len > std::numeric_limits<std::uint32_t>::max() - 8) throw std::length_error("environment text too long");
  const base::ByteView data = base::asBytes(utf8Json);
  const std::size_t dataWords = (len + 3) / 4;
  std::vector<std::uint32_t> words(dataWords + 1, 0);
  for (std::size_t i = 0; i < len; ++i) words[i / 4] |= std::uint32_t(data[i]) << (8 * (i % 4));
  // The length word also guarantees at least two words, so xxteaEncrypt never skips a short text.
  // For "abc", word 0 holds 'a' | 'b' << 8 | 'c' << 16 and word 1 holds 3.
  words[dataWords] = std::uint32_t(len);
  xxteaEncrypt(words, environmentKey());
  const std::size_t base = out.size();
  out.resize(base + 4 * words.size());
  for (std::size_t i = 0; i < words.size(); ++i) base::storeLe32(out.data() + base + 4 * i, words[i]);
  return out;
}

std::optional<std::string> DecipherEnvironment(base::ByteView fileBytes) {
  const std::size_t markerSize = kEnvironmentMarker.size();
  if (fileBytes.size() < markerSize || base::toString(fileBytes.first(markerSize)) != kEnvironmentMarker)
    return std::nullopt;
  const base::ByteView body = fileBytes.subspan(markerSize);
  if (body.size() % 4 != 0) return std::nullopt;
  const std::size_t n = body.size() / 4;
  if (n == 0) return std::string();
  if (n < 2) return std::nullopt;  // a non-empty text always has a data word and the length word
  std::vector<std::uint32_t> words(n);
  for (std::size_t i = 0; i < n; ++i) words[i] = base::loadLe32(body.data() + 4 * i);
  xxteaDecrypt(words, environmentKey());
  // The length must need exactly the data words present: never trusted beyond them.
  const std::uint64_t len = words[n - 1];
  const std::uint64_t capacity = 4 * std::uint64_t(n - 1);
  // A 5-byte text fills 2 data words, so n = 3 and capacity = 8. Only a length from 5 to 8 is
  // accepted, because any other length would need a different word count.
  if (len == 0 || len > capacity || len <= capacity - 4) return std::nullopt;
  std::string text(std::size_t(len), '\0');
  for (std::size_t i = 0; i < capacity; ++i) {
    const auto byte = char(words[i / 4] >> (8 * (i % 4)) & 0xFF);
    if (i < len)
      text[i] = byte;
    else if (byte != 0)
      return std::nullopt;
  }
  return text;
}

bool WriteEnciphered(const std::string& pathUtf8, std::string_view text) {
  return platform::writeFileAtomically(pathUtf8, EncipherEnvironment(text));
}

std::string EscapeControlsInStrings(std::string_view json) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  bool escaped = false;
  for (const char c : json) {
    const auto code = static_cast<unsigned char>(c);
    if (inString && code < 0x20) {
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xF];
      escaped = false;
      continue;
    }
    out += c;
    // Outside a string only a quote changes state. Inside a string, a backslash marks the next
    // character as escaped, so an escaped quote does not end the string.
    if (!inString) {
      inString = c == '"';
    } else if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      inString = false;
    }
  }
  return out;
}

}  // namespace core
