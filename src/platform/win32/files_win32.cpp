#include <windows.h>

#include <atomic>
#include <cstdio>

#include "base/text.h"
#include "platform/services.h"
#include "platform/win32/wide_text_win32.h"

namespace platform {

namespace {

// A name beside target that nobody else is likely to use: this process, a counter and the
// time. The exclusive create is what guarantees it; a cryptographic random source would cost a
// slow first use (tens of milliseconds gathering entropy) at no gain.
std::string temporaryNameFor(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%lx-%x-%llx.tmp", GetCurrentProcessId(), counter++,
                static_cast<unsigned long long>(GetTickCount64()));
  return target + suffix;
}

bool writeAll(HANDLE file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : DWORD(bytes.size());
    DWORD done = 0;
    if (!WriteFile(file, bytes.data(), chunk, &done, nullptr) || done == 0) return false;
    bytes = bytes.subspan(done);
  }
  return true;
}

}  // namespace

bool replaceFile(const std::string& sourceUtf8, const std::string& targetUtf8) {
  return MoveFileExW(win32::widen(sourceUtf8).c_str(), win32::widen(targetUtf8).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool writeFileAtomically(const std::string& targetUtf8, std::span<const std::uint8_t> bytes) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string temporary = temporaryNameFor(targetUtf8);
    const std::wstring wide = win32::widen(temporary);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    const bool written = writeAll(file, bytes);
    const bool closed = CloseHandle(file) != 0;
    if (written && closed && replaceFile(temporary, targetUtf8)) return true;
    DeleteFileW(wide.c_str());
    return false;
  }
  return false;
}

char pathDelimiter() { return '\\'; }

}  // namespace platform
