/*
 * Releases the entries carried in the companion file into the game directory. ReleaseEmbeddedFiles
 * hands a visitor to core::walkEmbeddedFiles; for each entry the visitor resolves the target
 * through EmbeddedTargetPath, creates the folder, leaves an existing file alone unless the entry's
 * overwrite flag is set, streams the data through copyEntry into an ArchiveFileWriter and commits
 * it, then unpacks a ".zip" target into its folder. Folder and file names go through
 * checkMemberName, the same check used for archive members, and each return path of the visitor
 * adds to one of written, kept, refused or failed.
 */
#include "update/embedded_files.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/trace.h"
#include "platform/archive_files.h"
#include "platform/services.h"
#include "update/archive_extraction.h"

namespace update {

namespace {

constexpr std::string_view kTraceSource = "embedded files";
// Read and inflate buffer size; entries are streamed in pieces of this many bytes, so no entry is
// held in memory whole.
constexpr std::size_t kChunk = 64 * 1024;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Returns the text after the last '/' or '\\', or the whole name when it has none; "a\\b/c.dat"
// gives "c.dat", and "dir/" gives an empty string, which EmbeddedTargetPath refuses as a blank
// name.
std::string lastPart(std::string_view name) {
  const auto cut = std::find_if(name.rbegin(), name.rend(), isSeparator);
  return std::string(name.substr(std::size_t(name.rend() - cut)));
}

// The checked parts of a folder text joined by the platform's delimiter, without a trailing
// one. Leading delimiters are dropped: the text is always put after the game directory, so
// "\data" never meant the root of a drive.
bool relativeFolder(std::string_view text, std::string& out, std::string& error) {
  while (!text.empty() && isSeparator(text.front())) text.remove_prefix(1);
  out.clear();
  // An empty text, or one made only of delimiters, means the game directory itself.
  if (text.empty()) return true;
  const MemberPath path = checkMemberName(text);
  if (!path.ok) {
    error = path.error;
    return false;
  }
  out = path.relative;
  // The checked path uses '/'; it is turned into the platform's delimiter so it can be appended to
  // the game directory.
  std::replace(out.begin(), out.end(), '/', platform::pathDelimiter());
  return true;
}

// Streams the entry's bytes (inflated when compressed) into the writer; false with the reason
// when the data is damaged or cannot be read or written.
bool copyEntry(core::CompanionSource& source, const core::EmbeddedEntry& entry,
               platform::ArchiveFileWriter& writer, std::string& error) {
  std::vector<std::uint8_t> in(kChunk);
  std::int64_t offset = entry.dataOffset;
  std::uint64_t left = entry.header.dataSize;
  // Reads the next piece: at most kChunk bytes and never past the entry's dataSize. It advances
  // offset, shrinks left and sets error when the read fails.
  const auto readNext = [&](std::size_t& got) {
    got = std::size_t(std::min<std::uint64_t>(left, in.size()));
    if (!source.readAt(offset, std::span<std::uint8_t>(in.data(), got))) {
      error = "cannot read the entry's data";
      return false;
    }
    offset += std::int64_t(got);
    left -= got;
    return true;
  };

  // Stored entries are copied piece by piece; an entry of size 0 writes nothing, which leaves an
  // empty file.
  if (!entry.header.compressed) {
    while (left > 0) {
      std::size_t got = 0;
      if (!readNext(got)) return false;
      if (!writer.write(std::span<const std::uint8_t>(in.data(), got))) {
        error = writer.error();
        return false;
      }
    }
    return true;
  }

  // Zero-initialising leaves zalloc, zfree and opaque null, so zlib uses its default allocators;
  // avail_in starts at 0, so the first pass of the loop reads input.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    error = "cannot start inflating";
    return false;
  }
  // Calls inflateEnd on every return after a successful inflateInit, so the inflate state is freed
  // on the error paths too.
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  std::vector<std::uint8_t> out(kChunk);
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (z.avail_in == 0) {
      if (left == 0) {
        error = "compressed data ends before its stream does";
        return false;
      }
      std::size_t got = 0;
      if (!readNext(got)) return false;
      z.next_in = in.data();
      z.avail_in = uInt(got);
    }
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    status = inflate(&z, Z_NO_FLUSH);
    // Any other status (a data, memory or buffer error) marks the entry as damaged; zlib's message
    // is added when it sets one.
    if (status != Z_OK && status != Z_STREAM_END) {
      error = std::string("damaged compressed data") + (z.msg ? std::string(": ") + z.msg : "");
      return false;
    }
    const std::size_t produced = out.size() - z.avail_out;
    if (produced > 0 && !writer.write(std::span<const std::uint8_t>(out.data(), produced))) {
      error = writer.error();
      return false;
    }
  }
  // Bytes after the end of the stream belong to nobody; the file is whole without them.
  return true;
}

// Case-sensitive and needs at least one character before the extension: "a.zip" matches, while
// "A.ZIP" and ".zip" do not.
bool hasZipExtension(const std::string& path) {
  constexpr std::string_view kZip = ".zip";
  return path.size() > kZip.size() &&
         path.compare(path.size() - kZip.size(), kZip.size(), kZip) == 0;
}

}  // namespace

EmbeddedPath EmbeddedTargetPath(const core::TEmbeddedFileHeader& header,
                                const EmbeddedFilesTarget& target) {
  EmbeddedPath path;
  std::string folderText = header.directory;
  // A leading '$' is replaced by the resource folder, with '\\' put between them when that folder
  // does not end in a delimiter. ResFolder "res" with "$maps" gives "res\\maps", which
  // relativeFolder then checks; an empty ResFolder leaves just "maps".
  if (!folderText.empty() && folderText.front() == '$') {
    // The resource folder ends with its delimiter; the rest follows it directly.
    folderText =
        target.ResFolder +
        (target.ResFolder.empty() || isSeparator(target.ResFolder.back()) ? std::string()
                                                                          : std::string(1, '\\')) +
        folderText.substr(1);
  }
  std::string folder;
  std::string error;
  if (!relativeFolder(folderText, folder, error)) {
    path.error = "folder \"" + folderText + "\" refused: " + error;
    return path;
  }
  // Only the last part of the file name is used, so folder parts inside fileName cannot move the
  // file elsewhere.
  const std::string name = lastPart(header.fileName);
  const MemberPath checked = checkMemberName(name);
  if (!checked.ok || checked.relative.empty()) {
    path.error = "file name \"" + header.fileName +
                 "\" refused: " + (checked.ok ? std::string("blank name") : checked.error);
    return path;
  }
  // For "C:\\Game" and folder "data", the directory becomes "C:\\Game\\data\\" and the target that
  // directory plus the file name.
  path.directory = target.GameDirectory;
  if (!path.directory.empty() && !isSeparator(path.directory.back()))
    path.directory += platform::pathDelimiter();
  if (!folder.empty()) path.directory += folder + platform::pathDelimiter();
  path.target = path.directory + checked.relative;
  path.ok = true;
  return path;
}

// Entries start after SkinDataSize + ExtraDataSize bytes. There is something to release only when
// that start lies before the last kRecordTail bytes of the source; a negative size on either side
// gives false.
bool HasEmbeddedFiles(core::CompanionSource& source, const core::TExecutableStructure& record) {
  const std::int64_t start = std::int64_t(record.SkinDataSize) + std::int64_t(record.ExtraDataSize);
  return record.SkinDataSize >= 0 && record.ExtraDataSize >= 0 && source.size() >= 0 &&
         start < source.size() - std::int64_t(core::kRecordTail);
}

EmbeddedFilesResult ReleaseEmbeddedFiles(core::CompanionSource& source,
                                         const core::TExecutableStructure& record,
                                         core::RecordLayout layout,
                                         const EmbeddedFilesTarget& target,
                                         platform::Files& files) {
  EmbeddedFilesResult result;
  // Always returns true, so the walk goes on to the next entry whatever happened to this one.
  const auto visit = [&](const core::EmbeddedEntry& entry, core::CompanionSource& from) {
    base::runGuarded(kTraceSource, [&] {
      const EmbeddedPath path = EmbeddedTargetPath(entry.header, target);
      if (!path.ok) {
        ++result.refused;
        base::TraceFailure(kTraceSource, "entry at offset " + std::to_string(entry.headerOffset) +
                                             ": " + path.error);
        return;
      }
      if (!files.createDirectories(path.directory)) {
        ++result.failed;
        base::TraceFailure(kTraceSource, "cannot create the folder " + path.directory);
        return;
      }
      if (files.fileExists(path.target) && !entry.header.overwrite) {
        ++result.kept;
        return;
      }
      platform::ArchiveFileWriter writer;
      std::string error;
      if (!writer.create(path.target)) {
        error = writer.error();
      } else if (copyEntry(from, entry, writer, error) && !writer.commit({})) {
        error = writer.error();
      }
      if (!error.empty()) {
        ++result.failed;
        base::TraceFailure(kTraceSource, path.target + " not released: " + error);
        return;
      }
      ++result.written;
      base::Trace(kTraceSource, "released " + path.target);
      // A failed unpack is traced, but the archive itself still counts as written.
      if (hasZipExtension(path.target)) {
        std::string why;
        if (ExtractZipTo(path.target, path.directory, nullptr, &why)) {
          ++result.unpacked;
        } else {
          base::TraceFailure(kTraceSource, path.target + " not unpacked: " + why);
        }
      }
    });
    return true;
  };
  // The counts cover the entries visited before the walk ended; a status other than ok is traced.
  result.walk = core::walkEmbeddedFiles(source, record, layout, visit);
  if (result.walk != core::CompanionStatus::ok)
    base::TraceFailure(kTraceSource, std::string("walk ended: ") + core::describe(result.walk));
  return result;
}

}  // namespace update
