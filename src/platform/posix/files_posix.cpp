#include <stdio.h>

#include "platform/services.h"

namespace platform {

bool replaceFile(const std::string& sourceUtf8, const std::string& targetUtf8) {
  return ::rename(sourceUtf8.c_str(), targetUtf8.c_str()) == 0;
}

char pathDelimiter() { return '/'; }

}  // namespace platform
