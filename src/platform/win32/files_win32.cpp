/*
 * Provides the platform's file services on Win32 by widening UTF-8 paths, checking attributes
 * first, and then calling the wide Windows functions. Win32Files answers questions about
 * existence, size, version resources and folder listings, and it clears read-only bits before it
 * replaces or deletes a file. removeDirectory hands real folders to removeTree, which walks depth
 * first. writeFileAtomically fills an exclusively created temporary beside the target, flushes and
 * closes it, and then renames it over the target through replaceFile. makeFiles hands out the
 * Win32Files behind the Files interface.
 */
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "base/text.h"
#include "platform/factory.h"
#include "platform/services.h"
#include "platform/win32/scoped_handles_win32.h"
#include "platform/win32/wide_text_win32.h"

namespace platform {

namespace {

using win32::UniqueFile;
using win32::UniqueFind;
using win32::widen;

// A name beside target that nobody else is likely to use: this process, a counter and the
// time. The exclusive create is what guarantees it; a cryptographic random source would cost a
// slow first use (tens of milliseconds gathering entropy) at no gain.
std::string temporaryNameFor(const std::string& target) {
  // Shared by every thread of the process, so two calls within the same tick still get different
  // suffixes.
  static std::atomic<unsigned> counter{0};
  char suffix[64];
  // Process 0x1a4, counter 3 and tick 0x2f give ".1a4-3-2f.tmp". Even the widest values fit well
  // inside the 64 characters.
  std::snprintf(suffix, sizeof suffix, ".%lx-%x-%llx.tmp", GetCurrentProcessId(), counter++,
                static_cast<unsigned long long>(GetTickCount64()));
  return target + suffix;
}

bool writeAll(HANDLE file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // Each chunk is at most 0x10000000 bytes so its size fits a DWORD. A 600 MiB span goes out as
    // 256, 256 and 88 MiB.
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : DWORD(bytes.size());
    DWORD done = 0;
    // A write that reports zero bytes counts as failure, because otherwise the loop would never
    // end.
    if (!WriteFile(file, bytes.data(), chunk, &done, nullptr) || done == 0) return false;
    // After a short write, only the unwritten rest is sent again.
    bytes = bytes.subspan(done);
  }
  return true;
}

DWORD attributesOf(const std::wstring& path) {
  // An empty path is not passed to Windows. Callers check for emptiness before they read
  // GetLastError.
  return path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
}

bool isFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Read-only files are the installer's, not a lock: the launcher may replace and delete them.
void clearReadOnly(const std::wstring& path, DWORD attributes) {
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  }
}

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Removes what is inside a folder and then the folder. Links and junctions are removed as
// entries, never followed into.
bool removeTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry{};
  {
    // The inner scope closes the search handle before the folder itself is removed.
    UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (find) {
      do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        clearReadOnly(path, entry.dwFileAttributes);
        // A linked folder is removed with RemoveDirectoryW as the link itself, so the tree it
        // points to is left alone.
        const bool link = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          // The first failure stops the walk and returns false. Entries already deleted stay
          // deleted.
          if (link ? !RemoveDirectoryW(path.c_str()) : !removeTree(path)) return false;
        } else if (!DeleteFileW(path.c_str())) {
          return false;
        }
      } while (FindNextFileW(find.get(), &entry));
    }
  }
  // The folder's own read-only bit is cleared only after its contents are gone.
  clearReadOnly(folder, GetFileAttributesW(folder.c_str()));
  return RemoveDirectoryW(folder.c_str()) != 0;
}

std::wstring withoutTrailingDelimiters(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// The version resource read as the start-up check reads it: the texts of the first translation.
class VersionResource {
 public:
  // If either call fails, m_data stays empty and present() reports false. No other member then
  // reads the block.
  explicit VersionResource(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return;
    m_data.resize(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, m_data.data())) m_data.clear();
  }

  bool present() const { return !m_data.empty(); }

  // Empty when the resource lists no translation or lacks the text.
  std::string text(const wchar_t* name) const {
    struct Translation {
      WORD language;
      WORD codePage;
    };
    Translation* translations = nullptr;
    UINT size = 0;
    // Only the first translation is used, even when several are listed.
    if (!VerQueryValueW(m_data.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translations), &size) ||
        !translations || size < sizeof(Translation)) {
      return {};
    }
    wchar_t path[64];
    // Language 0x0409 and code page 0x04B0 give "\StringFileInfo\040904B0\FileVersion".
    std::swprintf(path, 64, L"\\StringFileInfo\\%04X%04X\\%ls", translations[0].language,
                  translations[0].codePage, name);
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(m_data.data(), path, reinterpret_cast<void**>(&value), &length) ||
        !value || length == 0) {
      return {};
    }
    // The length counts the terminator, when the resource has one.
    std::wstring_view text(value, length);
    // When there is no terminator, find returns npos and substr keeps the whole text.
    const std::size_t end = text.find(L'\0');
    return win32::narrow(text.substr(0, end));
  }

  std::optional<std::array<std::uint16_t, 4>> fixedVersion() const {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(m_data.data(), L"\\", reinterpret_cast<void**>(&fixed), &size) || !fixed ||
        size < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
      return std::nullopt;
    }
    // dwFileVersionMS 0x00010002 with LS 0x00030004 yields {1, 2, 3, 4}.
    return std::array<std::uint16_t, 4>{
        HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
        HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
  }

 private:
  std::vector<char> m_data;
};

class Win32Files final : public Files {
 public:
  bool fileExists(const std::string& path) override {
    const DWORD attributes = attributesOf(widen(path));
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  bool directoryExists(const std::string& path) override {
    return isFolder(attributesOf(widen(path)));
  }

  std::optional<std::uint64_t> fileSize(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const std::wstring wide = widen(path);
    if (wide.empty() || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return std::nullopt;
    }
    // The high and low halves combine into one 64-bit size, so files of 4 GiB and more are
    // reported correctly.
    return (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }

  bool createDirectories(const std::string& path) override {
    const std::wstring wide = withoutTrailingDelimiters(widen(path));
    if (wide.empty()) return false;
    // A folder that already exists counts as success, so repeated calls are harmless.
    if (isFolder(attributesOf(wide))) return true;
    // Parents first; a root or drive has no parent to make.
    const std::size_t delimiter = wide.find_last_of(L"\\/");
    if (delimiter != std::wstring::npos && delimiter > 0) {
      const std::wstring parent = wide.substr(0, delimiter);
      // For "C:\a\b" the recursion makes "C:\a" first. That step's parent "C:" is a drive and is
      // skipped, as is a bare "\".
      if (!(parent.size() == 2 && parent[1] == L':') && parent != L"\\" &&
          !createDirectories(win32::narrow(parent))) {
        return false;
      }
    }
    // Another program may make it at the same moment: existing afterwards is what counts.
    return CreateDirectoryW(wide.c_str(), nullptr) || isFolder(attributesOf(wide));
  }

  bool removeDirectory(const std::string& path) override {
    const std::wstring wide = withoutTrailingDelimiters(widen(path));
    const DWORD attributes = attributesOf(wide);
    // A path that does not exist counts as already removed. An empty path is refused.
    if (attributes == INVALID_FILE_ATTRIBUTES) return !wide.empty() && isMissing(GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // A linked folder loses only its link and is never emptied.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveDirectoryW(wide.c_str()) != 0;
    return removeTree(wide);
  }

  bool copyFile(const std::string& source, const std::string& target, bool overwrite) override {
    const std::wstring to = widen(target);
    // The read-only bit is cleared first so that the copy can replace the target.
    if (overwrite) clearReadOnly(to, attributesOf(to));
    // The last argument is fail-if-exists, so it is TRUE exactly when overwrite is false.
    return CopyFileW(widen(source).c_str(), to.c_str(), overwrite ? FALSE : TRUE) != 0;
  }

  bool moveFile(const std::string& source, const std::string& target) override {
    const std::wstring from = widen(source);
    const std::wstring to = widen(target);
    // Folders are refused as both source and target. MOVEFILE_COPY_ALLOWED lets a move between
    // volumes become a copy followed by a delete.
    if (isFolder(attributesOf(from))) return false;
    const DWORD targetAttributes = attributesOf(to);
    if (isFolder(targetAttributes)) return false;
    clearReadOnly(to, targetAttributes);
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED |
                           MOVEFILE_WRITE_THROUGH) != 0;
  }

  bool deleteFile(const std::string& path) override {
    const std::wstring wide = widen(path);
    const DWORD attributes = attributesOf(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) return !wide.empty() && isMissing(GetLastError());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    clearReadOnly(wide, attributes);
    // A file that vanished between the attribute check and the delete still counts as deleted.
    return DeleteFileW(wide.c_str()) != 0 || isMissing(GetLastError());
  }

  std::optional<FileVersionInfo> fileVersion(const std::string& path) override {
    const VersionResource resource(widen(path));
    if (!resource.present()) return std::nullopt;
    FileVersionInfo info;
    info.fileVersion = resource.text(L"FileVersion");
    info.fileDescription = resource.text(L"FileDescription");
    info.fixedVersion = resource.fixedVersion();
    return info;
  }

  std::optional<std::vector<std::string>> listFiles(const std::string& directory) override {
    const std::wstring folder = withoutTrailingDelimiters(widen(directory));
    if (!isFolder(attributesOf(folder))) return std::nullopt;
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    // A folder whose search finds nothing yields an empty list rather than nullopt.
    if (!find) return GetLastError() == ERROR_FILE_NOT_FOUND ? std::optional(names) : std::nullopt;
    do {
      // Only non-folder entries are listed, which also drops "." and "..".
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        names.push_back(win32::narrow(entry.cFileName));
    } while (FindNextFileW(find.get(), &entry));
    return names;
  }
};

}  // namespace

bool replaceFile(const std::string& sourceUtf8, const std::string& targetUtf8) {
  // Without MOVEFILE_COPY_ALLOWED the source and target must share a volume. writeFileAtomically
  // keeps this true by putting its temporary beside the target.
  return MoveFileExW(widen(sourceUtf8).c_str(), widen(targetUtf8).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool writeFileAtomically(const std::string& targetUtf8, std::span<const std::uint8_t> bytes) {
  // The only retry: another writer took the same temporary name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string temporary = temporaryNameFor(targetUtf8);
    const std::wstring wide = widen(temporary);
    // CREATE_NEW with no sharing fails with ERROR_FILE_EXISTS when the name is taken. That is the
    // only case that moves on to the next attempt.
    UniqueFile file(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    // On the disk before the rename, or a crash could leave the new name on empty contents.
    const bool written = writeAll(file.get(), bytes) && FlushFileBuffers(file.get());
    // The handle is closed before the rename, and a failed close also abandons the write.
    const bool closed = CloseHandle(file.release()) != 0;
    if (written && closed && replaceFile(temporary, targetUtf8)) return true;
    // Any failure after the create removes the temporary, so no partial file is left beside the
    // target.
    DeleteFileW(wide.c_str());
    return false;
  }
  // Reached only when all eight names were already taken.
  return false;
}

char pathDelimiter() { return '\\'; }

std::unique_ptr<Files> makeFiles() { return std::make_unique<Win32Files>(); }

}  // namespace platform
