#include <errno.h>
#include <iconv.h>

#include <cstdlib>
#include <string>

#include "platform/code_page.h"

namespace platform {

namespace {

const char* ansiEncoding() {
  const char* env = std::getenv("LAUNCHER_ANSI_CODEPAGE");
  return env && *env ? env : "GBK";
}

// Converts with iconv; a sequence the source or target cannot hold is replaced and skipped
// (one input byte for ANSI input, one UTF-8 sequence for UTF-8 input).
std::string convert(std::string_view in, const char* from, const char* to,
                    std::string_view replacement, bool inputIsUtf8) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.reserve(in.size() * 2);
  char buf[4096];
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  while (srcLeft > 0) {
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, std::size_t(dst - buf));
    if (rc != std::size_t(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (truncated sequence at the end): replace and skip.
    out += replacement;
    std::size_t skip = 1;
    if (inputIsUtf8) {
      const auto b = static_cast<unsigned char>(*src);
      skip = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (skip > srcLeft) skip = srcLeft;
    }
    src += skip;
    srcLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string ansiToUtf8(std::string_view ansi) {
  return convert(ansi, ansiEncoding(), "UTF-8", "\xEF\xBF\xBD", false);
}

std::string utf8ToAnsi(std::string_view utf8) {
  return convert(utf8, "UTF-8", ansiEncoding(), "?", true);
}

}  // namespace platform
