#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "platform/file_io.h"

namespace platform {

// POSIX has no share modes: an open descriptor never blocks other readers, writers or deleters,
// which is exactly the sharing the Windows side asks for explicitly.
struct SharedReadFile::Impl {
  int fd = -1;

  ~Impl() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

SharedReadFile::SharedReadFile() : m_impl(std::make_unique<Impl>()) {}
SharedReadFile::~SharedReadFile() = default;
SharedReadFile::SharedReadFile(SharedReadFile&&) noexcept = default;
SharedReadFile& SharedReadFile::operator=(SharedReadFile&&) noexcept = default;

bool SharedReadFile::open(const std::string& pathUtf8) {
  if (!m_impl) m_impl = std::make_unique<Impl>();
  m_impl->close();
  int fd;
  do {
    fd = ::open(pathUtf8.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // A directory opens fine read-only but cannot be read as a file.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  m_impl->fd = fd;
  return true;
}

bool SharedReadFile::isOpen() const { return m_impl && m_impl->fd >= 0; }

std::int64_t SharedReadFile::size() const {
  if (!isOpen()) return -1;
  struct stat st {};
  if (::fstat(m_impl->fd, &st) != 0) return -1;
  return std::int64_t(st.st_size);
}

bool SharedReadFile::seek(std::int64_t offset) {
  if (!isOpen() || offset < 0) return false;
  return ::lseek(m_impl->fd, off_t(offset), SEEK_SET) == off_t(offset);
}

std::int64_t SharedReadFile::read(std::span<std::uint8_t> out) {
  if (!isOpen()) return -1;
  if (out.empty()) return 0;
  // One read() call is limited to SSIZE_MAX; larger requests simply return a short count.
  const std::size_t want =
      out.size() > std::size_t(std::numeric_limits<ssize_t>::max()) ? std::size_t(std::numeric_limits<ssize_t>::max())
                                                                      : out.size();
  ssize_t n;
  do {
    n = ::read(m_impl->fd, out.data(), want);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : std::int64_t(n);
}

}  // namespace platform
