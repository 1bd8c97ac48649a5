#include <windows.h>

#include "core/text.h"
#include "platform/win32/wide_text_win32.h"
#include "platform/services.h"

namespace platform {

bool replaceFile(const std::string& sourceUtf8, const std::string& targetUtf8) {
  return MoveFileExW(win32::widen(sourceUtf8).c_str(), win32::widen(targetUtf8).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

char pathDelimiter() { return '\\'; }

}  // namespace platform
