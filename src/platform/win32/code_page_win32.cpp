#include <windows.h>

#include "base/text.h"
#include "platform/code_page.h"

namespace platform {

namespace {

// The whole text when it is valid in the code page, else nothing.
bool convertStrict(std::string_view ansi, std::wstring& wide) {
  const int n =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), int(ansi.size()), nullptr, 0);
  if (n <= 0) return false;
  wide.resize(std::size_t(n));
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), int(ansi.size()),
                             wide.data(), n) == n;
}

}  // namespace

std::string ansiToUtf8(std::string_view ansi) {
  if (ansi.empty()) return {};
  std::wstring wide;
  if (!convertStrict(ansi, wide)) {
    // Not a valid text of the code page: convert character by character (a lead byte and its
    // trail byte together) and let every sequence the code page does not know read as U+FFFD,
    // rather than whatever the system substitutes ('?' on some, a katakana dot on others).
    wide.clear();
    std::wstring one;
    for (std::size_t i = 0; i < ansi.size();) {
      const bool lead = IsDBCSLeadByteEx(CP_ACP, BYTE(ansi[i])) != 0;
      const std::size_t length = lead && i + 1 < ansi.size() ? 2 : 1;
      if ((!lead || length == 2) && convertStrict(ansi.substr(i, length), one)) {
        wide += one;
        i += length;
      } else {
        // The byte after a bad lead byte gets its own chance as a character.
        wide += L'\xFFFD';
        i += 1;
      }
    }
  }
  return base::utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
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
