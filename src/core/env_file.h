#pragma once
// The client environment file handed to the game client: the marker "xqLy1AgN" followed by the
// XXTEA (Corrected Block TEA) ciphertext of a UTF-8 JSON text under the fixed environment key.
// The plaintext is packed into little-endian words, zero-padded, with one more word holding its
// byte length; an empty text has an empty ciphertext.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace core {

inline constexpr std::string_view kEnvironmentMarker = "xqLy1AgN";

// XXTEA over n >= 2 words in place (fewer words are left as they are, as in the published
// algorithm): delta 0x9E3779B9, 6 + 52/n cycles.
void xxteaEncrypt(std::span<std::uint32_t> words, const std::array<std::uint32_t, 4>& key);
void xxteaDecrypt(std::span<std::uint32_t> words, const std::array<std::uint32_t, 4>& key);

// Marker followed by the ciphertext of the text's bytes.
base::Bytes EncipherEnvironment(std::string_view utf8Json);

// Inverse of EncipherEnvironment for inspecting a written file: nullopt unless the marker, the
// word count, the length word and the zero padding all check out.
std::optional<std::string> DecipherEnvironment(base::ByteView fileBytes);

// The environment's JSON text with the control characters inside its strings escaped as \u00XX,
// so a standard JSON reader takes it: the launcher writes them as they are (line breaks in a
// notice text), which the game client reads but JSON forbids. Outside strings nothing changes,
// so a damaged text still fails to parse.
std::string EscapeControlsInStrings(std::string_view json);

// Replaces the file's content by EncipherEnvironment(text). Writes a temporary file beside the
// target and renames it into place, so the client never reads a half-written environment.
// False if the file could not be written; the old content is then left untouched.
bool WriteEnciphered(const std::string& pathUtf8, std::string_view text);

}  // namespace core
