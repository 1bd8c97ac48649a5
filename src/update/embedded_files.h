#pragma once
// Releasing the files the companion file carries into the game directory before the game
// starts. Each entry names a folder relative to the game directory (a leading "$" means the
// resource folder of the server information) and a file name of which only the last part is
// used; its data may be a zlib stream, and a released ".zip" is unpacked where it lands.
//
// The names come from whoever made the companion file, so they are checked like the names of
// an archive's members: one that would leave the game directory (a parent folder, an absolute
// or drive path, a reserved device name) is refused and traced, and the walk goes on with the
// next entry. Each file is streamed into a temporary beside its target and renamed into place
// only once it is whole, so a damaged entry never leaves half a file under the target's name
// (an existing target then stays as it was). Nothing of an entry is held in memory whole.
//
// UI thread; blocks while it writes.

#include <cstddef>
#include <string>

#include "core/companion_file.h"
#include "platform/files.h"

namespace update {

struct EmbeddedFilesTarget {
  std::string GameDirectory;  // with trailing delimiter
  std::string ResFolder;      // the server information's resource folder, relative to it
};

// Where one entry goes: the folder (with trailing delimiter) and the file in it, both below
// the game directory, or why the entry is refused.
struct EmbeddedPath {
  bool ok = false;
  std::string directory;
  std::string target;
  std::string error;
};
EmbeddedPath EmbeddedTargetPath(const core::TEmbeddedFileHeader& header,
                                const EmbeddedFilesTarget& target);

// What a release did, entry by entry; every entry counts once.
struct EmbeddedFilesResult {
  std::size_t written = 0;  // put in place (archives among them also counted in unpacked)
  std::size_t kept = 0;     // already there and not to be overwritten
  std::size_t refused = 0;  // a name that would leave the game directory
  std::size_t failed = 0;   // damaged data, or the folder or file could not be written
  std::size_t unpacked = 0;  // released ".zip" archives unpacked without error
  // How the walk over the entries ended (a damaged area stops it after the entries before).
  core::CompanionStatus walk = core::CompanionStatus::ok;
};

// Whether the area after the skipped block holds anything before the record, i.e. whether a
// release has anything to do (and the status line says so).
bool HasEmbeddedFiles(core::CompanionSource& source, const core::TExecutableStructure& record);

// Releases every entry from SkinDataSize + ExtraDataSize on. A target that exists is left
// alone unless the entry's overwrite flag is set. Failures of single entries are traced and
// skipped; nothing is thrown.
EmbeddedFilesResult ReleaseEmbeddedFiles(core::CompanionSource& source,
                                         const core::TExecutableStructure& record,
                                         core::RecordLayout layout,
                                         const EmbeddedFilesTarget& target,
                                         platform::Files& files);

}  // namespace update
