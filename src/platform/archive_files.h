#pragma once
// File operations of archive unpacking: folders made on demand and members streamed into a
// temporary beside their target, put in place only once they proved whole. Paths are UTF-8.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

// Creates the folder and its missing parents; true when it exists as a folder afterwards.
bool createDirectories(const std::string& pathUtf8);

// What an archive stores about a member besides its bytes, applied when the member is put in
// place.
struct ArchiveFileStamp {
  // Modification time in seconds since 1970 (UTC), when the archive records one exactly.
  bool hasUnixTime = false;
  std::int64_t unixTime = 0;
  // Otherwise the classic local date and time fields (2-second resolution); 0 means none.
  std::uint16_t dosDate = 0;
  std::uint16_t dosTime = 0;
  // MS-DOS attribute bits (read-only 0x01, hidden 0x02, system 0x04, archive 0x20): applied
  // on Windows; read-only also clears the write bits elsewhere.
  std::uint8_t dosAttributes = 0;
  // Unix permission bits (0777 only) from archives made on Unix; 0 when the archive has none.
  std::uint32_t unixPermissions = 0;
};

// One member being written: a file created exclusively beside its target, which replaces the
// target in one step at commit(). Dropping the object without commit() removes the temporary,
// so a failed member never leaves a partial file at the target's name.
class ArchiveFileWriter {
 public:
  ArchiveFileWriter();
  ~ArchiveFileWriter();
  ArchiveFileWriter(const ArchiveFileWriter&) = delete;
  ArchiveFileWriter& operator=(const ArchiveFileWriter&) = delete;

  // Creates the temporary for targetUtf8 (its folder must exist); false on failure, with the
  // system's reason in error().
  bool create(const std::string& targetUtf8);
  bool write(std::span<const std::uint8_t> bytes);
  // Applies the stamp, closes the temporary and renames it over the target (a read-only file
  // already there is replaced too).
  bool commit(const ArchiveFileStamp& stamp);
  const std::string& error() const { return m_error; }

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  std::string m_error;
};

}  // namespace platform
