#include <windows.h>

#include "core/text.h"
#include "platform/services.h"

namespace platform {

namespace {
std::wstring wide(const std::string& utf8) {
  const std::u16string w = core::utf8ToUtf16(utf8);
  return {w.begin(), w.end()};
}
}  // namespace

bool replaceFile(const std::string& sourceUtf8, const std::string& targetUtf8) {
  return MoveFileExW(wide(sourceUtf8).c_str(), wide(targetUtf8).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

char pathDelimiter() { return '\\'; }

}  // namespace platform
