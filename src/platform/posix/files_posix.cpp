#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/factory.h"
#include "platform/posix/file_descriptor_posix.h"
#include "platform/services.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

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

int syncRetrying(int fd) {
  int result;
  while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  return result;
}

// The rename lives in the folder's entry list: without this a power loss may bring the old
// name back. Best effort, as some file systems refuse to sync a folder.
void syncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  posix::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) syncRetrying(fd.get());
}

std::optional<struct stat> statOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

class PosixFiles final : public Files {
 public:
  bool fileExists(const std::string& path) override {
    const auto info = statOf(path);
    return info && S_ISREG(info->st_mode);
  }

  bool directoryExists(const std::string& path) override {
    const auto info = statOf(path);
    return info && S_ISDIR(info->st_mode);
  }

  std::optional<std::uint64_t> fileSize(const std::string& path) override {
    const auto info = statOf(path);
    if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info->st_size);
  }

  bool createDirectories(const std::string& path) override {
    if (path.empty()) return false;
    std::error_code ec;
    fs::create_directories(path, ec);
    return directoryExists(path);
  }

  bool removeDirectory(const std::string& path) override {
    if (path.empty()) return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return false;  // a file or a link is not this call's to remove
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec && ::lstat(path.c_str(), &info) != 0;
  }

  bool copyFile(const std::string& source, const std::string& target, bool overwrite) override {
    if (!fileExists(source)) return false;
    std::error_code ec;
    const bool copied = fs::copy_file(
        source, target,
        overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none, ec);
    return copied && !ec;
  }

  bool moveFile(const std::string& source, const std::string& target) override {
    if (!fileExists(source) || directoryExists(target)) return false;
    if (::rename(source.c_str(), target.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    return copyFile(source, target, true) && deleteFile(source);
  }

  bool deleteFile(const std::string& path) override {
    if (path.empty() || directoryExists(path)) return false;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  }

  // Native programs carry no version resource.
  std::optional<FileVersionInfo> fileVersion(const std::string&) override { return std::nullopt; }

  std::optional<std::vector<std::string>> listFiles(const std::string& directory) override {
    if (!directoryExists(directory)) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code typeError;
      if (!it->is_directory(typeError)) names.push_back(it->path().filename().string());
    }
    if (ec) return std::nullopt;
    return names;
  }
};

}  // namespace

bool replaceFile(const std::string& sourceUtf8, const std::string& targetUtf8) {
  return ::rename(sourceUtf8.c_str(), targetUtf8.c_str()) == 0;
}

bool writeFileAtomically(const std::string& targetUtf8, std::span<const std::uint8_t> bytes) {
  // The only retry: another writer took the same temporary name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string temporary = temporaryNameFor(targetUtf8);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // On the disk before the rename, or a crash could leave the new name on empty contents.
    const bool written = writeAll(fd, bytes) && syncRetrying(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (written && closed && replaceFile(temporary, targetUtf8)) {
      syncFolderOf(targetUtf8);
      return true;
    }
    ::unlink(temporary.c_str());
    return false;
  }
  return false;
}

char pathDelimiter() { return '/'; }

std::unique_ptr<Files> makeFiles() { return std::make_unique<PosixFiles>(); }

}  // namespace platform
