#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/services.h"

namespace platform {

namespace {

// A name beside target that nobody else is likely to use: this process, a counter and the
// time. The exclusive create is what guarantees it; a cryptographic random source would cost a
// slow first use at no gain.
std::string temporaryNameFor(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%lx-%x-%llx.tmp", static_cast<unsigned long>(::getpid()),
                counter++, static_cast<unsigned long long>(now));
  return target + suffix;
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
