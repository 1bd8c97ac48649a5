#include <windows.h>

#include "base/text.h"
#include "platform/code_page.h"

namespace platform {

std::string ansiToUtf8(std::string_view ansi) {
  if (ansi.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), nullptr, 0);
  std::wstring wide(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), wide.data(), n);
  return base::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::string utf8ToAnsi(std::string_view utf8) {
  if (utf8.empty()) return {};
  const std::u16string wide = base::utf8ToUtf16(utf8);
  const auto* w = reinterpret_cast<const wchar_t*>(wide.data());
  const int n = WideCharToMultiByte(CP_ACP, 0, w, int(wide.size()), nullptr, 0, "?", nullptr);
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w, int(wide.size()), out.data(), n, "?", nullptr);
  return out;
}

}  // namespace platform
