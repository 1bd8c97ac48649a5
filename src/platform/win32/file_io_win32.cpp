#include <windows.h>

#include <algorithm>

#include "base/text.h"
#include "platform/file_io.h"

namespace platform {

struct SharedReadFile::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;

  ~Impl() { close(); }
  void close() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
};

SharedReadFile::SharedReadFile() : m_impl(std::make_unique<Impl>()) {}
SharedReadFile::~SharedReadFile() = default;
SharedReadFile::SharedReadFile(SharedReadFile&&) noexcept = default;
SharedReadFile& SharedReadFile::operator=(SharedReadFile&&) noexcept = default;

bool SharedReadFile::open(const std::string& pathUtf8) {
  if (!m_impl) m_impl = std::make_unique<Impl>();
  m_impl->close();
  const std::u16string wide = base::utf8ToUtf16(pathUtf8);
  // The game or an updater may hold the file open for writing, or be about to replace it: every
  // share flag is granted so that neither side fails because of the other.
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Directories need FILE_FLAG_BACKUP_SEMANTICS to open, but reject them anyway in case the
  // file system hands one back.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return false;
  }
  m_impl->handle = h;
  return true;
}

bool SharedReadFile::isOpen() const { return m_impl && m_impl->handle != INVALID_HANDLE_VALUE; }

std::int64_t SharedReadFile::size() const {
  if (!isOpen()) return -1;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(m_impl->handle, &size)) return -1;
  return std::int64_t(size.QuadPart);
}

bool SharedReadFile::seek(std::int64_t offset) {
  if (!isOpen() || offset < 0) return false;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  return SetFilePointerEx(m_impl->handle, distance, nullptr, FILE_BEGIN) != 0;
}

std::int64_t SharedReadFile::read(std::span<std::uint8_t> out) {
  if (!isOpen()) return -1;
  if (out.empty()) return 0;
  // ReadFile counts in DWORD; a larger request returns a short count like any partial read.
  const DWORD want = DWORD(std::min<std::uint64_t>(out.size(), 0x7FFFFFFFu));
  DWORD got = 0;
  if (!ReadFile(m_impl->handle, out.data(), want, &got, nullptr)) {
    // A pipe whose writer has gone reports this instead of a zero-byte read.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return std::int64_t(got);
}

}  // namespace platform
