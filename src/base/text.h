#pragma once
// Text conversions. Texts are UTF-8 std::string everywhere inside the launcher; UTF-16 is
// produced only where a format or an operating-system call needs it. Malformed input never
// fails: invalid UTF-8 sequences and unpaired surrogates become U+FFFD.

#include <string>
#include <string_view>

#include "base/bytes.h"

namespace base {

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);
// Appends one code point (at most U+10FFFF) as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// UTF-16LE bytes, two per code unit, no byte-order mark.
Bytes utf16LeBytes(std::u16string_view text);
// Reads bytes as UTF-16LE; an odd final byte is dropped.
std::u16string utf16FromLeBytes(ByteView bytes);

// Length in UTF-16 code units, the unit in which the launcher counts "characters".
std::size_t utf16Length(std::string_view utf8);

std::string toUpperAscii(std::string_view s);
std::string toLowerAscii(std::string_view s);
// Equal but for the case of ASCII letters, the way names are matched in skins, INI files and
// the registry.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace base
