#pragma once
// Unpacking a whole ZIP archive into a folder, with the same settings for every archive the
// launcher receives: every member, folders re-created below the destination, existing files
// replaced without asking, stored attributes applied. Before anything is written every member
// is checked: a name that would leave the destination or cannot be represented safely, a link,
// an encrypted member or an unsupported method fails the whole archive. Other Unix file types
// (a pipe Info-ZIP read from) are written as plain files. Each file is
// written beside its target and put in place only after its size and CRC-32 matched.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "platform/archive_files.h"
#include "update/zip_reader.h"

namespace update {

// Where an unpacking stands, reported on the thread that unpacks.
class ExtractionProgress {
 public:
  virtual ~ExtractionProgress() = default;
  // Every member passed the checks; unpacking begins.
  virtual void onUnpackStart(std::size_t memberCount, std::uint64_t totalBytes) {
    (void)memberCount;
    (void)totalBytes;
  }
  // percent (0..100) of the current member; bytesDone and totalBytes over the whole archive.
  // Called at least at 0 and 100 for every member.
  virtual void onMemberProgress(const ZipEntry& member, int percent, std::uint64_t bytesDone,
                                std::uint64_t totalBytes) {
    (void)member;
    (void)percent;
    (void)bytesDone;
    (void)totalBytes;
  }
};

// A member's place below the destination: its checked parts joined by '/' (empty for the
// destination itself), or the reason the name is refused.
struct MemberPath {
  bool ok = false;
  std::string relative;
  std::string error;
};
// Checks a member name: refuses absolute, UNC and drive names, "..", alternate data streams,
// reserved device names, control and wildcard characters, and parts that end in a dot or a
// space (which Windows would silently change). "." and empty parts are dropped.
MemberPath checkMemberName(std::string_view name);

// One member being written. Dropping it without commit() leaves no trace at the target.
class MemberOutput {
 public:
  virtual ~MemberOutput() = default;
  virtual bool write(base::ByteView bytes, std::string& error) = 0;
  virtual bool commit(const platform::ArchiveFileStamp& stamp, std::string& error) = 0;
};

// Receives what an archive unpacks to; paths are checked MemberPath::relative values.
class ExtractionTarget {
 public:
  virtual ~ExtractionTarget() = default;
  // The destination itself, created (with its parents) before the first member.
  virtual bool prepare(std::string& error) = 0;
  virtual bool makeDirectory(const std::string& relative, std::string& error) = 0;
  virtual std::unique_ptr<MemberOutput> createFile(const std::string& relative, std::string& error) = 0;
};

// Files below a folder on disk; folders are created on demand and remembered.
std::unique_ptr<ExtractionTarget> makeDirectoryTarget(const std::string& directoryUtf8);

struct ExtractionOptions {
  // Refuses archives whose members together claim more than this many bytes (0: no cap).
  // The reader never writes more than a member claims, so this bounds what reaches the disk.
  std::uint64_t maxTotalBytes = 0;
  ExtractionProgress* progress = nullptr;
};

struct ExtractionResult {
  bool ok = false;
  // Names the member at fault.
  std::string error;
  std::size_t files = 0;
  std::size_t directories = 0;
  std::uint64_t bytes = 0;
};

// Unpacks every member of an opened archive. On failure the members already put in place stay,
// the failing one leaves nothing behind; a refused name or member is found before anything is
// written.
ExtractionResult extractAll(ZipReader& reader, ExtractionTarget& target,
                            const ExtractionOptions& options = {});
ExtractionResult extractAll(ZipReader& reader, const std::string& directoryUtf8,
                            const ExtractionOptions& options = {});
// Opens the archive file and unpacks it into the folder.
ExtractionResult extractArchive(const std::string& archiveUtf8, const std::string& directoryUtf8,
                                const ExtractionOptions& options = {});

// Unpacks the archive ZipFile into Dir; true on success. With Progress this is the variant of
// the download entry: it hears when unpacking starts and each member's percentage. The reason
// of a failure goes to Error when given.
bool ExtractZipTo(const std::string& ZipFile, const std::string& Dir,
                  ExtractionProgress* Progress = nullptr, std::string* Error = nullptr);

}  // namespace update
