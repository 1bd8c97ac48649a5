#pragma once
// The file operations of installing, updating and starting the game: existence, sizes, folders,
// copies, moves and the version resource of other programs. Paths are UTF-8 in the system's
// form; every operation answers false (or nothing) instead of throwing.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What a program says about itself in its version resource.
struct FileVersionInfo {
  // The "FileVersion" and "FileDescription" texts of the first translation the resource lists,
  // as written there (the text, not the numbers, is what identifies a program and is compared).
  std::string fileVersion;
  std::string fileDescription;
  // The four numbers of the fixed part (major, minor, release, build), when it has one.
  std::optional<std::array<std::uint16_t, 4>> fixedVersion;
};

class Files {
 public:
  virtual ~Files() = default;

  virtual bool fileExists(const std::string& path) = 0;  // a file, not a folder
  virtual bool directoryExists(const std::string& path) = 0;
  // Size in bytes of a file; nothing for a folder or a missing file.
  virtual std::optional<std::uint64_t> fileSize(const std::string& path) = 0;

  // Creates the folder and every missing parent; true when it exists afterwards.
  virtual bool createDirectories(const std::string& path) = 0;
  // Removes the folder with everything in it; true when it is gone afterwards (also when it
  // was never there). A link inside is removed, not followed.
  virtual bool removeDirectory(const std::string& path) = 0;

  // Copies a file; an existing target is replaced only when overwrite is set.
  virtual bool copyFile(const std::string& source, const std::string& target, bool overwrite) = 0;
  // Moves a file, replacing an existing target; across volumes it is copied and deleted.
  virtual bool moveFile(const std::string& source, const std::string& target) = 0;
  // Deletes a file (read-only ones too); false when it exists afterwards.
  virtual bool deleteFile(const std::string& path) = 0;

  // The version resource of a program or library; nothing when it has none (always on systems
  // whose programs carry none).
  virtual std::optional<FileVersionInfo> fileVersion(const std::string& path) = 0;

  // Names (not paths) of the entries directly inside a folder that are not folders, in the
  // order the system lists them; nothing when the folder does not exist or cannot be read.
  virtual std::optional<std::vector<std::string>> listFiles(const std::string& directory) = 0;
};

}  // namespace platform
