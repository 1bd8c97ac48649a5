#pragma once
// A file system in memory for the engines' tests. Paths match as Windows matches them: either
// delimiter, any ASCII case, trailing delimiters ignored. A file can be written only into a
// folder that exists, and a locked file (a running program, one another program holds open)
// cannot be deleted, replaced or moved, as on Windows.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {

class MemoryFiles final : public Files {
 public:
  bool fileExists(const std::string& path) override;
  bool directoryExists(const std::string& path) override;
  std::optional<std::uint64_t> fileSize(const std::string& path) override;
  bool createDirectories(const std::string& path) override;
  bool removeDirectory(const std::string& path) override;
  bool copyFile(const std::string& source, const std::string& target, bool overwrite) override;
  bool moveFile(const std::string& source, const std::string& target) override;
  bool deleteFile(const std::string& path) override;
  std::optional<FileVersionInfo> fileVersion(const std::string& path) override;
  // Names as the fake keeps them: lower case, in name order.
  std::optional<std::vector<std::string>> listFiles(const std::string& directory) override;

  // Puts a file in place, creating its folders.
  void addFile(const std::string& path, std::string contents,
               std::optional<FileVersionInfo> version = std::nullopt);
  std::optional<std::string> contents(const std::string& path) const;
  void setLocked(const std::string& path, bool locked);

 private:
  struct Entry {
    std::string contents;
    std::optional<FileVersionInfo> version;
  };
  static std::string normalised(const std::string& path);
  static std::string parentOf(const std::string& normalisedPath);
  bool folderExists(const std::string& normalisedPath) const;
  // True when a file may be written at the path: its folder exists and no folder or locked
  // file is in the way.
  bool writable(const std::string& normalisedPath) const;

  std::map<std::string, Entry> m_files;
  std::set<std::string> m_folders;
  std::set<std::string> m_locked;
};

}  // namespace platform
