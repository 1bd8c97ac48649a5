#pragma once
// Codings of the game-protocol connection, which carries single-byte text only: the six-bit
// coding of the 12-byte record the launcher sends, a Base64 variant with its own alphabet for
// texts, and the AES-128 enciphered record headers the server sends.
//
// Texts called "single-byte" here are std::string holding one byte per character. No input is
// refused: every text decodes to something, garbage in giving garbage out. Only a failure of
// the cipher library itself throws (std::runtime_error).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace servers {

// The fixed message record, 12 bytes little-endian on the wire. The byte form is written field
// by field, so it does not depend on the compiler's struct layout or the host's byte order.
struct TDefaultMessage {
  static constexpr std::size_t kSize = 12;

  std::int32_t Recog = 0;
  std::uint16_t Ident = 0;  // message identifier
  std::uint16_t Param = 0;
  std::uint16_t Tag = 0;
  std::uint16_t Series = 0;

  std::array<std::uint8_t, kSize> toBytes() const;
  static TDefaultMessage fromBytes(std::span<const std::uint8_t, kSize> bytes);

  bool operator==(const TDefaultMessage&) const = default;
};

// Six-bit coding of `count` bytes of `source` into `dest`: each value 0..63 becomes the
// character 60 + value, three bytes giving four characters (a final byte two, a final pair
// three, no pad). At most `destLen` characters are written, then a zero byte, so `dest` must
// hold destLen + 1 bytes. Returns the number of characters written.
std::size_t EncodeSixBit(const std::uint8_t* source, std::size_t count, char* dest,
                         std::size_t destLen);

// The record's six-bit text: always 16 characters.
std::string EncodeDefaultMessage(const TDefaultMessage& msg);

// Base64 variant: standard grouping and "=" padding over the alphabet
// "<>ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz~[]&^|?@{}", no line breaks.
std::string EncodeCoderBase64(base::ByteView bytes);
// Decodes groups of four characters; a CR or LF where a group would start is skipped, a short
// final group counts as padded with "=", and characters outside the alphabet are not refused
// (they decode to whatever the bit arithmetic gives).
base::Bytes DecodeCoderBase64(std::string_view text);

// EncodeCoderBase64 of the text's UTF-8 bytes.
std::string EncodeCoderText(std::string_view text);
// DecodeCoderBase64, the bytes returned as they are (read by callers as UTF-8).
std::string DecodeCoderText(std::string_view text);

// Deciphers the record headers a game server or its proxy sends. The application owns one
// coder and uses it from the user-interface thread only.
class TMessageCoder {
 public:
  // Starts with the built-in default pass word.
  TMessageCoder();
  explicit TMessageCoder(std::string_view passWord);

  const std::string& PassWord() const { return FPassWord; }
  // `value` is single-byte text; only its first 16 bytes, zero padded, form the AES-128 key.
  void SetPassWord(std::string_view value);

  // Decodes the Base64-variant header into a 32-byte zero buffer (longer input is cut),
  // deciphers its two AES-128 blocks independently and reads the record from the first 12
  // bytes. A server header is 44 characters; a wrong key simply gives a meaningless record.
  TDefaultMessage DecodeMessage(std::string_view value) const;

 private:
  std::string FPassWord;
  std::array<std::uint8_t, 16> m_key{};
};

// coder.DecodeMessage(text): the header decoder of received frames.
TDefaultMessage DecodeDefaultMessage(const TMessageCoder& coder, std::string_view text);

// Deciphers a server entry's enciphered key with the built-in master phrase and, when that
// gives a non-empty text, makes it (in the system ANSI code page) the coder's pass word. Entries
// without a key thus leave the current pass word in force.
void SetCoderPassWord(TMessageCoder& coder, std::string_view text);

}  // namespace servers
