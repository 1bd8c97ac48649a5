#include <windows.h>

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "platform/file_io.h"
#include "platform/win32/scoped_handles_win32.h"

namespace platform {

struct SharedReadFile::Impl {
  win32::UniqueFile file;
};

SharedReadFile::SharedReadFile() : m_impl(std::make_unique<Impl>()) {}
SharedReadFile::~SharedReadFile() = default;
SharedReadFile::SharedReadFile(SharedReadFile&&) noexcept = default;
SharedReadFile& SharedReadFile::operator=(SharedReadFile&&) noexcept = default;

bool SharedReadFile::open(const std::string& pathUtf8) {
  if (!m_impl) m_impl = std::make_unique<Impl>();
  m_impl->file.reset();
  const std::u16string wide = base::utf8ToUtf16(pathUtf8);
  // The game or an updater may hold the file open for writing, or be about to replace it: every
  // share flag is granted so that neither side fails because of the other.
  win32::UniqueFile file(CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return false;
  // Directories need FILE_FLAG_BACKUP_SEMANTICS to open, but reject them anyway in case the
  // file system hands one back.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file.get(), &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  m_impl->file = std::move(file);
  return true;
}

bool SharedReadFile::isOpen() const { return m_impl && m_impl->file.valid(); }

std::int64_t SharedReadFile::size() const {
  if (!isOpen()) return -1;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(m_impl->file.get(), &size)) return -1;
  return std::int64_t(size.QuadPart);
}

bool SharedReadFile::seek(std::int64_t offset) {
  if (!isOpen() || offset < 0) return false;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  return SetFilePointerEx(m_impl->file.get(), distance, nullptr, FILE_BEGIN) != 0;
}

std::int64_t SharedReadFile::read(std::span<std::uint8_t> out) {
  if (!isOpen()) return -1;
  if (out.empty()) return 0;
  // ReadFile counts in DWORD; a larger request returns a short count like any partial read.
  const DWORD want = DWORD(std::min<std::uint64_t>(out.size(), 0x7FFFFFFFu));
  DWORD got = 0;
  if (!ReadFile(m_impl->file.get(), out.data(), want, &got, nullptr)) {
    // A pipe whose writer has gone reports this instead of a zero-byte read.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return std::int64_t(got);
}

}  // namespace platform
