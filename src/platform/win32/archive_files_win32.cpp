/*
 * Windows side of unpacking archive entries: it creates directories and provides a writer that
 * fills a uniquely named temporary file beside the target. Only at commit does the writer stamp
 * that file with the entry's time and attributes and move it over the target. Calls go create,
 * then write any number of times, then commit. A writer dropped before a successful commit closes
 * and deletes its temporary file, leaving the target untouched.
 */
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "platform/archive_files.h"
#include "platform/win32/wide_text_win32.h"

namespace platform {

namespace {

std::string systemError(const char* what) {
  char code[32];
  std::snprintf(code, sizeof code, " (error %lu)", GetLastError());
  return std::string(what) + code;
}

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates parents on demand: for "C:\a\b" with no "C:\a", the first CreateDirectoryW fails with
// ERROR_PATH_NOT_FOUND, the call recurses on "C:\a" and then retries "C:\a\b". An existing
// directory counts as success, trailing delimiters are skipped when finding the parent, and a path
// whose only delimiter is at position 0 fails.
bool createDirectoriesWide(const std::wstring& path) {
  if (path.empty()) return false;
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  if (isDirectory(path)) return true;
  if (error != ERROR_PATH_NOT_FOUND && error != ERROR_FILE_NOT_FOUND) return false;
  const std::wstring::size_type end = path.find_last_not_of(L"\\/");
  if (end == std::wstring::npos) return false;
  const std::wstring::size_type slash = path.find_last_of(L"\\/", end);
  if (slash == std::wstring::npos || slash == 0) return false;
  if (!createDirectoriesWide(path.substr(0, slash))) return false;
  return CreateDirectoryW(path.c_str(), nullptr) || isDirectory(path);
}

LARGE_INTEGER unixToFileTime(std::int64_t seconds) {
  LARGE_INTEGER value;
  // FILETIME counts 100-nanosecond steps from 1601, so seconds are shifted by the 1601-to-1970
  // offset and then scaled; Unix time 0 gives 116444736000000000.
  value.QuadPart = (seconds + 11644473600LL) * 10000000LL;
  return value;
}

}  // namespace

bool createDirectories(const std::string& pathUtf8) {
  return createDirectoriesWide(win32::widen(pathUtf8));
}

struct ArchiveFileWriter::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring temporary;
  std::wstring target;

  ~Impl() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (!temporary.empty()) DeleteFileW(temporary.c_str());
  }
};

ArchiveFileWriter::ArchiveFileWriter() = default;
ArchiveFileWriter::~ArchiveFileWriter() = default;

bool ArchiveFileWriter::create(const std::string& targetUtf8) {
  static std::atomic<unsigned> counter{0};
  m_impl = std::make_unique<Impl>();
  m_impl->target = win32::widen(targetUtf8);
  for (int attempt = 0; attempt < 8; ++attempt) {
    wchar_t suffix[48];
    // Names look like the target plus ".1a4-3.part" (process id and counter in hex). CREATE_NEW
    // with no sharing fails on a name that is already taken, and only that error moves on to the
    // next counter, for up to eight tries.
    _snwprintf(suffix, 48, L".%lx-%x.part", GetCurrentProcessId(), counter++);
    std::wstring temporary = m_impl->target + suffix;
    HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      m_impl->handle = handle;
      m_impl->temporary = std::move(temporary);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  m_error = systemError("cannot create a file beside the target");
  m_impl.reset();
  return false;
}

bool ArchiveFileWriter::write(std::span<const std::uint8_t> bytes) {
  if (!m_impl || m_impl->handle == INVALID_HANDLE_VALUE) return false;
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so large spans go out in pieces of at most 0x10000000 bytes;
    // a write reporting zero bytes counts as a failure rather than looping forever.
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : DWORD(bytes.size());
    DWORD done = 0;
    if (!WriteFile(m_impl->handle, bytes.data(), chunk, &done, nullptr) || done == 0) {
      m_error = systemError("write failed");
      return false;
    }
    bytes = bytes.subspan(done);
  }
  return true;
}

bool ArchiveFileWriter::commit(const ArchiveFileStamp& stamp) {
  if (!m_impl || m_impl->handle == INVALID_HANDLE_VALUE) return false;
  FILE_BASIC_INFO info{};
  if (stamp.hasUnixTime) {
    info.LastWriteTime = unixToFileTime(stamp.unixTime);
  } else if (stamp.dosDate != 0) {
    FILETIME local, utc;
    if (DosDateTimeToFileTime(stamp.dosDate, stamp.dosTime, &local) &&
        LocalFileTimeToFileTime(&local, &utc)) {
      info.LastWriteTime.LowPart = utc.dwLowDateTime;
      info.LastWriteTime.HighPart = LONG(utc.dwHighDateTime);
    }
  }
  const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                     FILE_ATTRIBUTE_ARCHIVE;
  DWORD attributes = stamp.dosAttributes & kept;
  // With no write bit for anyone the file becomes read-only: 0444 does, 0644 does not; permissions
  // of 0 are treated as absent.
  if ((stamp.unixPermissions & 0222) == 0 && stamp.unixPermissions != 0) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  info.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  // Zero times are left as they are; a file system without attributes still gets the bytes.
  SetFileInformationByHandle(m_impl->handle, FileBasicInfo, &info, sizeof info);
  HANDLE handle = m_impl->handle;
  // Cleared before closing, so the Impl destructor never closes the handle a second time, even
  // when CloseHandle fails.
  m_impl->handle = INVALID_HANDLE_VALUE;
  if (!CloseHandle(handle)) {
    m_error = systemError("write failed");
    return false;
  }
  const wchar_t* source = m_impl->temporary.c_str();
  const wchar_t* target = m_impl->target.c_str();
  if (!MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING)) {
    m_error = systemError("cannot put the file in place");
    // A read-only file in the way is replaced too: the archive asks for its new content.
    const DWORD existing = GetFileAttributesW(target);
    if (existing == INVALID_FILE_ATTRIBUTES || !(existing & FILE_ATTRIBUTE_READONLY) ||
        (existing & FILE_ATTRIBUTE_DIRECTORY) ||
        !SetFileAttributesW(target, existing & ~DWORD(FILE_ATTRIBUTE_READONLY)) ||
        !MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING)) {
      return false;
    }
    m_error.clear();
  }
  // The temporary file is now the target, so the destructor must not delete it.
  m_impl->temporary.clear();
  return true;
}

}  // namespace platform
