/*
 * Writes archive entries to disk. create opens a new temporary file beside the target, write
 * appends bytes to it, and commit applies the entry's mode and modification time, closes the file
 * and renames it over the target. Impl holds the descriptor and both names. Its destructor closes
 * the descriptor and unlinks any temporary name still set, so a writer dropped before a successful
 * commit leaves no partial file. createDirectories builds missing ancestor folders recursively.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/archive_files.h"

namespace platform {

namespace {

std::string systemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Local time of the classic date and time fields, as the archiving machine saw it.
std::int64_t dosToUnixTime(std::uint16_t date, std::uint16_t time) {
  struct tm t {};
  // The date packs years since 1980 in bits 9-15, the month (1-12) in bits 5-8 and the day in bits
  // 0-4, while tm counts years from 1900 and months from 0. For example, 0x5821 gives tm_year
  // 44+80=124, tm_mon 0 and tm_mday 1. The time field stores seconds halved.
  t.tm_year = ((date >> 9) & 0x7F) + 80;
  t.tm_mon = ((date >> 5) & 0x0F) - 1;
  t.tm_mday = date & 0x1F;
  t.tm_hour = (time >> 11) & 0x1F;
  t.tm_min = (time >> 5) & 0x3F;
  t.tm_sec = (time & 0x1F) * 2;
  // -1 lets mktime decide from the local rules whether daylight saving applied on that date.
  t.tm_isdst = -1;
  return std::int64_t(::mktime(&t));
}

}  // namespace

bool createDirectories(const std::string& pathUtf8) {
  if (pathUtf8.empty()) return false;
  if (::mkdir(pathUtf8.c_str(), 0777) == 0) return true;
  // Saved because the stat inside isDirectory may overwrite errno.
  const int error = errno;
  if (isDirectory(pathUtf8)) return true;
  // Only a missing parent can be cured by creating ancestors; any other error is final.
  if (error != ENOENT) return false;
  // Trailing slashes are skipped, and the parent is the text before the last slash ahead of them.
  // For example, "a/b/" gives end 2, slash 1 and parent "a". A path with no slash, or only a
  // leading one, has no parent to create.
  const std::string::size_type end = pathUtf8.find_last_not_of('/');
  if (end == std::string::npos) return false;
  const std::string::size_type slash = pathUtf8.rfind('/', end);
  if (slash == std::string::npos || slash == 0) return false;
  if (!createDirectories(pathUtf8.substr(0, slash))) return false;
  // isDirectory also accepts a folder that another creator made in between.
  return ::mkdir(pathUtf8.c_str(), 0777) == 0 || isDirectory(pathUtf8);
}

struct ArchiveFileWriter::Impl {
  int fd = -1;
  std::string temporary;
  std::string target;

  ~Impl() {
    if (fd >= 0) ::close(fd);
    if (!temporary.empty()) ::unlink(temporary.c_str());
  }
};

ArchiveFileWriter::ArchiveFileWriter() = default;
ArchiveFileWriter::~ArchiveFileWriter() = default;

bool ArchiveFileWriter::create(const std::string& targetUtf8) {
  // Shared by all writers, so two writers in one process with the same target get different names,
  // and the pid separates processes.
  static std::atomic<unsigned> counter{0};
  m_impl = std::make_unique<Impl>();
  m_impl->target = targetUtf8;
  for (int attempt = 0; attempt < 8; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%lx-%x.part", static_cast<unsigned long>(::getpid()),
                  counter++);
    std::string temporary = targetUtf8 + suffix;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      m_impl->fd = fd;
      m_impl->temporary = std::move(temporary);
      return true;
    }
    // Only a name clash is retried, with the next counter value and up to 8 attempts.
    if (errno != EEXIST) break;
  }
  m_error = systemError("cannot create a file beside the target");
  // With no Impl, later write and commit calls return false.
  m_impl.reset();
  return false;
}

bool ArchiveFileWriter::write(std::span<const std::uint8_t> bytes) {
  if (!m_impl || m_impl->fd < 0) return false;
  while (!bytes.empty()) {
    const ssize_t done = ::write(m_impl->fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      // A zero-byte write for a non-empty request is taken as a full disk.
      m_error = done < 0 ? systemError("write failed") : "write failed: disk full";
      return false;
    }
    bytes = bytes.subspan(std::size_t(done));
  }
  return true;
}

bool ArchiveFileWriter::commit(const ArchiveFileStamp& stamp) {
  if (!m_impl || m_impl->fd < 0) return false;
  mode_t mode = 0;
  if (stamp.unixPermissions != 0) mode = mode_t(stamp.unixPermissions & 0777);
  // Bit 0x01 is the read-only attribute: all write bits are cleared, starting from 0444 when no
  // Unix mode was given. For example, 0644 becomes 0444.
  if (stamp.dosAttributes & 0x01) mode = (mode ? mode : 0444) & ~mode_t(0222);
  if (mode != 0 && ::fchmod(m_impl->fd, mode) != 0) {
    m_error = systemError("cannot set the file mode");
    return false;
  }
  // A Unix time wins; otherwise a non-zero DOS date is used; otherwise the file keeps the time it
  // was written.
  std::int64_t seconds = -1;
  if (stamp.hasUnixTime) {
    seconds = stamp.unixTime;
  } else if (stamp.dosDate != 0) {
    seconds = dosToUnixTime(stamp.dosDate, stamp.dosTime);
  }
  if (seconds >= 0) {
    struct timespec times[2] {};
    // Leaves the access time unchanged.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    ::futimens(m_impl->fd, times);  // a file system without times still gets the bytes
  }
  const int fd = m_impl->fd;
  // Cleared before close, so the destructor never closes this descriptor a second time, even when
  // close fails.
  m_impl->fd = -1;
  if (::close(fd) != 0) {
    m_error = systemError("write failed");
    return false;
  }
  if (::rename(m_impl->temporary.c_str(), m_impl->target.c_str()) != 0) {
    m_error = systemError("cannot put the file in place");
    return false;
  }
  // Once cleared, the destructor no longer unlinks this name.
  m_impl->temporary.clear();
  return true;
}

}  // namespace platform
