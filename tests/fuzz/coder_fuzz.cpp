// Arbitrary bytes into the game-protocol codings and the saved-account cipher: none may read or
// write out of bounds, and the round trips that hold for every input must hold.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text_coding.h"
#include "servers/message_coder.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Received frames: any text decodes, to at most one byte per character.
  check(servers::DecodeCoderBase64(text).size() <= size);
  static const servers::TMessageCoder coder;
  coder.DecodeMessage(text);

  const std::string encoded = servers::EncodeCoderBase64({data, size});
  check(servers::DecodeCoderBase64(encoded) == base::Bytes(data, data + size));

  // The first byte bounds the six-bit output, so truncation is exercised too.
  if (size > 0) {
    const std::size_t destLen = data[0];
    std::string dest(destLen + 1, '#');
    const std::size_t n = servers::EncodeSixBit(data + 1, size - 1, dest.data(), destLen);
    check(n <= destLen && dest[n] == '\0');
  }

  // A saved-account store read back from the settings file.
  try {
    base::DesDecryptHex(text, base::kSavedAccountKey);
  } catch (const base::TextCodingError&) {
  }
  const std::string plain = base::DesDecryptText(text, text.substr(0, 8));
  check(plain.size() <= size);
  if (!text.empty() && text.back() != '\0')
    check(base::DesDecryptText(base::DesEncryptText(text, "key"), "key") == text);
  return 0;
}
