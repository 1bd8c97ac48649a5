#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>

#include "core/crypto.h"
#include "platform/services.h"

namespace platform {

namespace {

// A name beside target that nobody is likely to use; the exclusive create still checks.
std::string temporaryNameFor(const std::string& target) {
  std::array<std::uint8_t, 8> nonce{};
  core::randomNonce(nonce);
  return target + "." + core::hexLower(nonce) + ".tmp";
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(done));
  }
  return true;
}

}  // namespace

bool replaceFile(const std::string& sourceUtf8, const std::string& targetUtf8) {
  return ::rename(sourceUtf8.c_str(), targetUtf8.c_str()) == 0;
}

bool writeFileAtomically(const std::string& targetUtf8, std::span<const std::uint8_t> bytes) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string temporary = temporaryNameFor(targetUtf8);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = writeAll(fd, bytes);
    const bool closed = ::close(fd) == 0;
    if (written && closed && replaceFile(temporary, targetUtf8)) return true;
    ::unlink(temporary.c_str());
    return false;
  }
  return false;
}

char pathDelimiter() { return '/'; }

}  // namespace platform
