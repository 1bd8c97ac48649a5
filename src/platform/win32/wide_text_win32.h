#pragma once
// UTF-8 texts of the launcher as the UTF-16 strings the W functions of Windows take, and back.

#include <string>
#include <string_view>

#include "base/text.h"

namespace platform::win32 {

inline std::wstring widen(std::string_view utf8) {
  const std::u16string text = base::utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

inline std::string narrow(std::wstring_view utf16) {
  return base::utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

}  // namespace platform::win32
