#pragma once
// UTF-8 texts of the launcher as the UTF-16 strings the W functions of Windows take.

#include <string>
#include <string_view>

#include "base/text.h"

namespace platform::win32 {

inline std::wstring widen(std::string_view utf8) {
  const std::u16string text = base::utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

}  // namespace platform::win32
