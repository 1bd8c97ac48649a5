#pragma once
// The launcher's one ciphertext format for its enciphered inputs (configuration record, skin
// data, protected texts): an 8-byte random nonce, which is also the CBC initialisation vector,
// followed by a Blowfish body exactly as long as the plaintext. Short bodies use 8-bit cipher
// feedback, whole blocks plain CBC, and a ragged tail final-block stealing. There is no padding
// and no authentication: a wrong pass phrase or damaged input yields garbage of the right length,
// never an error. Pass phrases and texts are UTF-8; the format itself works on their UTF-16LE
// bytes. Every call builds and discards its own cipher context, so calls may run concurrently.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace base {

// The Blowfish key of a pass phrase: its UTF-16LE bytes when they are 1 to 56 bytes long,
// otherwise their SHA-1 digest. Throws std::invalid_argument on an empty pass phrase.
Bytes blowfishKeyFromPassPhrase(std::string_view passPhrase);

// Nonce followed by the enciphered body; an empty plaintext gives an empty ciphertext.
// Throws std::invalid_argument on an empty pass phrase, std::runtime_error if libgcrypt fails.
Bytes BlowfishEncryptBytes(ByteView plain, std::string_view passPhrase);
Bytes BlowfishEncryptBytes(ByteView plain, std::string_view passPhrase,
                           const std::array<std::uint8_t, 8>& nonce);

// Appends the plaintext of `cipher` to `plain`. Input of 8 bytes or fewer appends nothing.
void BlowfishDecryptStream(ByteView cipher, Bytes& plain, std::string_view passPhrase);

// Base64 of the ciphertext of the text's UTF-16LE bytes.
std::string BlowfishEncryptText(std::string_view plain, std::string_view passPhrase);
// Inverse of BlowfishEncryptText; an odd final plaintext byte is dropped.
std::string BlowfishDecryptText(std::string_view base64, std::string_view passPhrase);
// BlowfishDecryptText with the built-in master phrase.
std::string DecryptWithMasterPhrase(std::string_view base64);

}  // namespace base
