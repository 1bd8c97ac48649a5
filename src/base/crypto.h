#pragma once
// Entry to libgcrypt shared by every cipher module: initialisation once per process, and the
// small digests and helpers several formats need.

#include <array>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace base {

// Initialises libgcrypt once (thread-safe). Every function that calls libgcrypt calls this
// first, so callers never need to.
void ensureCryptoReady();

std::array<std::uint8_t, 20> sha1(ByteView data);
std::array<std::uint8_t, 20> hmacSha1(ByteView key, ByteView data);
std::array<std::uint8_t, 16> md5(ByteView data);

// Fills the buffer from libgcrypt's nonce generator.
void randomNonce(std::span<std::uint8_t> out);

// Standard Base64 ("A-Za-z0-9+/", "=" padding, no line breaks).
std::string base64Encode(ByteView data);
// Lenient decoding: characters outside the alphabet are skipped, decoding stops at "=".
Bytes base64Decode(std::string_view text);

std::string hexUpper(ByteView data);
std::string hexLower(ByteView data);

}  // namespace base
