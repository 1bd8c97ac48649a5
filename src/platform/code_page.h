#pragma once
// The system ANSI code page: the encoding of companion-file texts, settings files, saved
// accounts and archive names without the UTF-8 flag. Windows uses CP_ACP; elsewhere the code
// page is the one a Chinese Windows would use (GBK) unless LAUNCHER_ANSI_CODEPAGE names another
// iconv encoding. Conversions never fail: unmappable characters become '?' (to ANSI) or U+FFFD
// (from ANSI).

#include <string>
#include <string_view>

namespace platform {

std::string ansiToUtf8(std::string_view ansi);
std::string utf8ToAnsi(std::string_view utf8);

}  // namespace platform
