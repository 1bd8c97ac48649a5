/*
 * Unpacks a ZIP archive in two passes. extractAll first checks every member (its name through
 * checkMemberName, links, encryption, method and the claimed byte total) and builds a plan. It
 * then walks that plan, writing folders and files through an ExtractionTarget. DirectoryTarget is
 * the on-disk target: it turns checked relative names into paths below the destination using the
 * platform delimiter, and it remembers the folders it made. Each file goes through a FileOutput
 * that wraps the platform archive writer and takes effect only when committed with the member's
 * stamp. The path-based entry points just open a reader and build a DirectoryTarget.
 */
#include "update/archive_extraction.h"

#include <array>
#include <unordered_set>
#include <vector>

#include "platform/services.h"

namespace update {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Upper-cases ASCII only; bytes of multi-byte UTF-8 sequences pass unchanged, so the comparisons
// below ignore case for ASCII letters alone.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// upperWord must already be upper case: "nUl" matches "NUL", but nothing matches a lower-case word
// such as "nul".
bool equalsUpper(std::string_view s, std::string_view upperWord) {
  if (s.size() != upperWord.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (upper(s[i]) != upperWord[i]) return false;
  }
  return true;
}

// Windows opens a device instead of a file for these names, whatever the extension and
// whatever spaces follow the name.
bool isReservedDeviceName(std::string_view part) {
  // The stem ends at the first dot, so "con.txt" and "CON.tar.gz" both test as "CON"; with no dot,
  // find gives npos and the whole part is kept. Trailing spaces are then trimmed, so "NUL  .txt"
  // still tests as "NUL".
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$",
                                                             "CONOUT$"};
  for (std::string_view word : kPlain) {
    if (equalsUpper(stem, word)) return true;
  }
  // COM and LPT need exactly one suffix after the three letters. "COM1" and "lpt9" are reserved,
  // while "COM", "COM0" and "COM10" are not.
  if (stem.size() < 4) return false;
  const std::string_view head = stem.substr(0, 3);
  if (!equalsUpper(head, "COM") && !equalsUpper(head, "LPT")) return false;
  const std::string_view number = stem.substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  // Superscript one, two and three count as digits there too.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::string quoted(const ZipEntry& entry) { return "'" + entry.name + "'"; }

// A result with ok left false and only the reason set; all counters stay zero.
ExtractionResult failure(std::string error) {
  ExtractionResult result;
  result.error = std::move(error);
  return result;
}

// Adapts platform::ArchiveFileWriter to MemberOutput. Each call forwards to the writer and, only
// on failure, copies the writer's error text into error. createFile hands the output out only
// after open succeeded, so write and commit always follow a created file.
class FileOutput final : public MemberOutput {
 public:
  bool open(const std::string& path, std::string& error) {
    if (m_writer.create(path)) return true;
    error = m_writer.error();
    return false;
  }
  bool write(base::ByteView bytes, std::string& error) override {
    if (m_writer.write(bytes)) return true;
    error = m_writer.error();
    return false;
  }
  bool commit(const platform::ArchiveFileStamp& stamp, std::string& error) override {
    if (m_writer.commit(stamp)) return true;
    error = m_writer.error();
    return false;
  }

 private:
  platform::ArchiveFileWriter m_writer;
};

class DirectoryTarget final : public ExtractionTarget {
 public:
  explicit DirectoryTarget(std::string directory)
      : m_directory(std::move(directory)), m_delimiter(platform::pathDelimiter()) {
    // The prefix is the destination plus one delimiter, unless it already ends in '/' or '\\'. An
    // empty destination gives an empty prefix, so paths stay relative to the current folder.
    m_prefix = m_directory;
    if (!m_prefix.empty() && !isSeparator(m_prefix.back())) m_prefix += m_delimiter;
  }

  bool prepare(std::string& error) override {
    // An empty destination is accepted without creating anything.
    if (m_directory.empty() || platform::createDirectories(m_directory)) return true;
    error = "cannot create the folder " + m_directory;
    return false;
  }

  bool makeDirectory(const std::string& relative, std::string& error) override {
    // The empty relative path is the destination itself. A folder is recorded only after it was
    // created, so a failed folder is tried again on the next request.
    if (relative.empty() || m_made.count(relative)) return true;
    const std::string path = fullPath(relative);
    if (!platform::createDirectories(path)) {
      error = "cannot create the folder " + path;
      return false;
    }
    m_made.insert(relative);
    return true;
  }

  std::unique_ptr<MemberOutput> createFile(const std::string& relative, std::string& error) override {
    // Checked names use '/', so the part before the last slash is the parent folder:
    // "bin/data/x.dat" makes "bin/data" first. A name without a slash goes straight into the
    // destination.
    const std::string::size_type slash = relative.rfind('/');
    if (slash != std::string::npos && !makeDirectory(relative.substr(0, slash), error)) return nullptr;
    auto output = std::make_unique<FileOutput>();
    if (!output->open(fullPath(relative), error)) return nullptr;
    return output;
  }

 private:
  // Only the relative part is switched to the platform delimiter; the prefix stays as given. For
  // example, prefix "C:\\Games\\" plus "bin/x.dll" gives "C:\\Games\\bin\\x.dll".
  std::string fullPath(const std::string& relative) const {
    std::string path = m_prefix + relative;
    if (m_delimiter != '/') {
      for (std::size_t i = m_prefix.size(); i < path.size(); ++i) {
        if (path[i] == '/') path[i] = m_delimiter;
      }
    }
    return path;
  }

  std::string m_directory;
  std::string m_prefix;
  char m_delimiter;
  // Folders made (or found) so far, so ten thousand members in a few folders cost a few calls.
  std::unordered_set<std::string> m_made;
};

// One member that passed the checks: its index in reader.entries(), its normalised relative path
// and whether it is a folder.
struct PlannedMember {
  std::size_t index;
  std::string relative;
  bool directory;
};

platform::ArchiveFileStamp stampOf(const ZipEntry& entry) {
  platform::ArchiveFileStamp stamp;
  stamp.hasUnixTime = entry.hasUnixTime;
  stamp.unixTime = entry.unixTime;
  stamp.dosDate = entry.dosDate;
  stamp.dosTime = entry.dosTime;
  // Only the bits of the external attributes selected by 0x27 are passed on as DOS attributes.
  stamp.dosAttributes = std::uint8_t(entry.externalAttributes & 0x27);
  // Keeps read, write and execute for owner, group and others; the setuid, setgid and sticky bits
  // are dropped.
  stamp.unixPermissions = entry.unixMode() & 0777;
  return stamp;
}

}  // namespace

MemberPath checkMemberName(std::string_view name) {
  MemberPath path;
  if (name.empty()) {
    path.error = "blank name";
    return path;
  }
  // A leading separator means an absolute path; two leading separators, as in "\\\\server\\share",
  // are reported as a network name.
  if (isSeparator(name[0])) {
    path.error = name.size() > 1 && isSeparator(name[1]) ? "network (UNC) name" : "absolute path";
    return path;
  }
  // "C:\\x" is an absolute drive path and "C:x" a drive-relative one. Both are refused here,
  // before the character scan would report the colon.
  if (name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == ':') {
    path.error = name.size() > 2 && isSeparator(name[2]) ? "absolute path with a drive letter"
                                                         : "drive-relative name";
    return path;
  }
  // Checked byte by byte; bytes 0x80 and above, as in UTF-8 sequences, pass.
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      path.error = "control character in the name";
      return path;
    }
    if (c == ':') {
      path.error = "alternate data stream (':') in the name";
      return path;
    }
    if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
      path.error = std::string("character '") + c + "' is not allowed in file names";
      return path;
    }
  }
  std::size_t start = 0;
  // start may equal name.size(), so the part after the last separator is read even when it is
  // empty. Empty parts (from "a//b" or a trailing slash) and "." parts are skipped, and parts are
  // rejoined with '/', so "./a\\b/" becomes "a/b".
  while (start <= name.size()) {
    std::size_t stop = start;
    while (stop < name.size() && !isSeparator(name[stop])) ++stop;
    const std::string_view part = name.substr(start, stop - start);
    start = stop + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      path.error = "parent folder ('..') in the name";
      return path;
    }
    if (part.back() == '.' || part.back() == ' ') {
      path.error = "name part ends in a dot or a space";
      return path;
    }
    if (isReservedDeviceName(part)) {
      path.error = "reserved device name '" + std::string(part) + "'";
      return path;
    }
    if (!path.relative.empty()) path.relative += '/';
    path.relative += part;
  }
  path.ok = true;
  return path;
}

std::unique_ptr<ExtractionTarget> makeDirectoryTarget(const std::string& directoryUtf8) {
  return std::make_unique<DirectoryTarget>(directoryUtf8);
}

// The first refused entry ends the call before any target method runs, not even prepare.
ExtractionResult extractAll(ZipReader& reader, ExtractionTarget& target, const ExtractionOptions& options) {
  const std::vector<ZipEntry>& entries = reader.entries();

  // Every member is judged before the first byte is written.
  std::vector<PlannedMember> plan;
  plan.reserve(entries.size());
  std::uint64_t totalBytes = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    if (!entry.nameIsValidText) return failure("member " + quoted(entry) + " refused: name is not valid UTF-8");
    MemberPath path = checkMemberName(entry.name);
    if (!path.ok) return failure("member " + quoted(entry) + " refused: " + path.error);
    if (entry.isSymbolicLink()) return failure("member " + quoted(entry) + " refused: symbolic link");
    const bool directory = entry.isDirectory();
    if (!directory) {
      if (entry.isEncrypted()) return failure("member " + quoted(entry) + " refused: encrypted");
      if (!entry.isSupportedMethod()) {
        return failure("member " + quoted(entry) + " refused: compression method " +
                       std::to_string(entry.method) + " is not supported");
      }
      // A file whose name reduces to nothing, such as "./", would be the destination itself. A
      // folder with such a name is kept, and makeDirectory treats it as already present.
      if (path.relative.empty()) return failure("member " + quoted(entry) + " refused: blank name");
      totalBytes += entry.uncompressedSize;  // each at most 2^64-1; the sum is checked below
      // Unsigned wrap-around shows as the sum falling below the addend: a running 2^64-10 plus 20
      // wraps to 10, which is less than 20.
      if (totalBytes < entry.uncompressedSize ||
          (options.maxTotalBytes != 0 && totalBytes > options.maxTotalBytes)) {
        return failure("archive refused: its members claim more than " +
                       std::to_string(options.maxTotalBytes) + " bytes");
      }
    }
    plan.push_back({i, std::move(path.relative), directory});
  }

  ExtractionResult result;
  // An archive with no members succeeds without calling prepare, so the destination folder is not
  // created.
  if (plan.empty()) {
    result.ok = true;
    return result;
  }
  if (!target.prepare(result.error)) return result;
  if (options.progress) options.progress->onUnpackStart(plan.size(), totalBytes);

  // Counts only members already committed; each report adds the current member's produced bytes on
  // top.
  std::uint64_t bytesDone = 0;
  for (const PlannedMember& member : plan) {
    const ZipEntry& entry = entries[member.index];
    std::string error;
    if (member.directory) {
      if (!target.makeDirectory(member.relative, error)) {
        result.error = "member " + quoted(entry) + ": " + error;
        return result;
      }
      ++result.directories;
      continue;
    }
    std::unique_ptr<MemberOutput> output = target.createFile(member.relative, error);
    if (!output) {
      result.error = "member " + quoted(entry) + ": " + error;
      return result;
    }
    ExtractionProgress* progress = options.progress;
    if (progress) progress->onMemberProgress(entry, 0, bytesDone, totalBytes);
    std::uint64_t produced = 0;
    int percent = 0;
    std::string writeError;
    // When the callback returns false, reading stops and writeError holds the output's reason;
    // otherwise the reader's own error is reported.
    const bool read = reader.readMember(
        member.index,
        [&](base::ByteView chunk) {
          if (!output->write(chunk, writeError)) return false;
          produced += chunk.size();
          if (progress) {
            // Reports only when the whole percentage changes and stays below 100. A 1000-byte
            // member in 300-byte chunks reports 30, 60 and 90, and 100 is sent once, after commit.
            const int now = int(produced * 100 / entry.uncompressedSize);  // produced <= size
            if (now != percent && now < 100) {
              percent = now;
              progress->onMemberProgress(entry, percent, bytesDone + produced, totalBytes);
            }
          }
          return true;
        },
        error);
    if (!read) {
      result.error = "member " + quoted(entry) + ": " + (writeError.empty() ? error : writeError);
      return result;
    }
    // The stamp is applied only here, after the whole member was read and written.
    if (!output->commit(stampOf(entry), error)) {
      result.error = "member " + quoted(entry) + ": " + error;
      return result;
    }
    bytesDone += produced;
    ++result.files;
    result.bytes += produced;
    if (progress) progress->onMemberProgress(entry, 100, bytesDone, totalBytes);
  }
  result.ok = true;
  return result;
}

// The target lives on the stack for the duration of this call.
ExtractionResult extractAll(ZipReader& reader, const std::string& directoryUtf8,
                            const ExtractionOptions& options) {
  DirectoryTarget target(directoryUtf8);
  return extractAll(reader, target, options);
}

ExtractionResult extractArchive(const std::string& archiveUtf8, const std::string& directoryUtf8,
                                const ExtractionOptions& options) {
  ZipReader reader;
  if (!reader.openFile(archiveUtf8)) return failure(reader.error());
  return extractAll(reader, directoryUtf8, options);
}

// No byte cap is set (maxTotalBytes stays 0). The error text is moved to Error in every case, so
// with DirectoryTarget it is empty on success.
bool ExtractZipTo(const std::string& ZipFile, const std::string& Dir, ExtractionProgress* Progress,
                  std::string* Error) {
  ExtractionOptions options;
  options.progress = Progress;
  ExtractionResult result = extractArchive(ZipFile, Dir, options);
  if (Error) *Error = std::move(result.error);
  return result.ok;
}

}  // namespace update
