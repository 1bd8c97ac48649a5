#pragma once
// DES text cipher of the saved-account store: single DES in ECB mode over whole 8-byte blocks
// with a PKCS#5 fill, and the lower-case hexadecimal form the store keeps in the settings file.
//
// Byte strings are std::string holding raw bytes (callers convert texts to the system ANSI code
// page before enciphering and back after deciphering); nothing here interprets them as text.
// The functions are stateless and safe on any thread.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace base {

// Key text of the saved-account store. Stores written by earlier launchers use it too, so it
// can never change.
inline constexpr char kSavedAccountKey[] = "tQbVomXaRk";

// Raised for input the coding refuses; what() carries one of the two fixed texts below, which
// callers and the operator tool show as they are.
class TextCodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kLastCharNullError[] = "Error: the last char is NULL char.";
inline constexpr char kNotHexError[] = "Error: not a Hex String";

// The DES key is the first 8 bytes of `key`, zero padded when shorter; parity bits are ignored
// and weak keys are accepted (an empty key is the all-zero weak key).
//
// Enciphers `plain` filled to whole blocks (n bytes of value n, 8 when already whole). The
// result is a non-empty multiple of 8 bytes. Throws TextCodingError(kLastCharNullError) when
// `plain` ends with a zero byte, which older readers would strip as fill.
std::string DesEncryptText(std::string_view plain, std::string_view key);

// Deciphers the whole blocks of `cipher` (a trailing partial block is ignored) and removes the
// fill. A well-formed fill is removed exactly, so data ending in bytes 1 to 8 survives; any other
// ending (a store filled differently, or a wrong key) loses its trailing bytes of value 0 to 8,
// as older readers did. A wrong key gives garbage, never an error.
std::string DesDecryptText(std::string_view cipher, std::string_view key);

// DesEncryptText as lower-case hexadecimal digit pairs.
std::string DesEncryptHex(std::string_view plain, std::string_view key);

// Reads (length div 2) digit pairs, ignoring an odd final character, then DesDecryptText.
// Throws TextCodingError(kNotHexError) for a pair that is not hexadecimal.
std::string DesDecryptHex(std::string_view hex, std::string_view key);

// Value of a text of hexadecimal digits (either case); empty gives 0. Long texts wrap modulo
// 2^32 rather than overflow. Throws TextCodingError(kNotHexError) on any other character.
std::uint32_t HexValue(std::string_view text);

}  // namespace base
