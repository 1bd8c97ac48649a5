#pragma once
// Settings files in the Windows profile (INI) format, read and written the way the Windows
// profile functions read them, so that files written by either side read back alike:
//   - "[name]" starts a section (the name runs to the last ']' of the line), "key=value" is an
//     entry, ';' starts a comment; other lines are kept but mean nothing;
//   - section and key names match with ASCII letters compared case-insensitively and surrounding
//     blanks ignored; the first matching section and the first matching key win;
//   - values lose surrounding blanks, and one pair of matching surrounding quotes on reading;
//   - integers read like GetPrivateProfileInt.
// Files are in the system ANSI code page unless they start with a UTF-8 or UTF-16LE byte-order
// mark; a rewrite keeps the file's encoding, writes CRLF line ends and keeps the lines it did
// not change byte for byte. Texts passed in and out are UTF-8.
//
// An IniFile is a plain value: not thread-safe, no file handle held between calls.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace core {

class IniFile {
 public:
  // A settings file is a few hundred bytes; anything near this size is damage or an attack (a
  // file of nothing but short entries costs about thirty times its size in memory). save()
  // never writes a larger file, and a larger file is read in part (see load()).
  static constexpr std::size_t kMaxFileSize = 4u * 1024 * 1024;
  // How much of a file over kMaxFileSize load() looks at.
  static constexpr std::size_t kMaxScanSize = 16u * 1024 * 1024;

  enum class LoadResult { Loaded, Missing, Unreadable };
  enum class Encoding { Ansi, Utf8Bom, Utf16LeBom };

  IniFile() = default;

  // Parses file bytes; never fails (damage becomes lines that mean nothing).
  static IniFile parse(base::ByteView bytes);

  // Replaces the contents with the file at `path`. Missing and Unreadable (a read error) leave
  // an empty file; a caller that is going to save should not overwrite an Unreadable file it
  // could not see. A file over kMaxFileSize is not refused for good, which would lock the
  // launcher out of its settings: its first kMaxScanSize bytes are read keeping only what a
  // reader can see (the first of each section and of each key in it, no comments or other
  // lines) up to kMaxFileSize / 2, and it counts as Loaded; saving it writes that much.
  LoadResult load(const std::string& path);

  // The file bytes in the file's encoding with CRLF line ends.
  base::Bytes serialize() const;

  // Writes to a temporary file beside `path` and renames it over `path`, so that a crash or a
  // failed write never leaves a half-written settings file. What is written is never more
  // than kMaxFileSize: a larger file (CR LF line ends can make a file read with LF grow)
  // drops what no reader can see (comments, other lines, shadowed sections and keys), and
  // if that is not enough nothing is written. False when anything failed; the previous file
  // is then untouched.
  bool save(const std::string& path) const;

  Encoding encoding() const { return m_encoding; }

  bool hasSection(std::string_view section) const;
  bool hasKey(std::string_view section, std::string_view key) const;

  // The value, or `def` when the key is missing or its line has no '='. A present empty value
  // reads as empty.
  std::string readString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // GetPrivateProfileInt's rules: missing or empty gives `def`; otherwise optional sign, an
  // optional "0x"/"0o"/"0b" prefix and the digits that follow, wrapping modulo 2^32; a value
  // with no digits gives 0 ("12abc" is 12, "abc" is 0).
  std::int32_t readInteger(std::string_view section, std::string_view key,
                           std::int32_t def) const;
  // Non-zero integer is true.
  bool readBool(std::string_view section, std::string_view key, bool def) const;

  // Sets a value: in place when the key exists, else appended after the section's last entry,
  // creating the section at the end of the file. Surrounding blanks of the value are dropped
  // (the format cannot keep them). Refused (false, nothing changed) for empty names, for line
  // breaks or NUL in any argument, and for key names the format would read as something else
  // ('=' inside, or a leading ';' or '[').
  bool writeString(std::string_view section, std::string_view key, std::string_view value);
  bool writeInteger(std::string_view section, std::string_view key, std::int32_t value);
  // Written as 1 or 0.
  bool writeBool(std::string_view section, std::string_view key, bool value);

  // Removes every entry of that key in the first matching section; true when one was removed.
  bool eraseKey(std::string_view section, std::string_view key);

 private:
  enum class LineKind { Other, Section, Entry };
  struct Line {
    LineKind kind = LineKind::Other;
    // base::Bytes as read, in the file's encoding, without the final line break. A run of lines that
    // mean nothing is kept as one Line joined with CRLFs, so that a file of empty lines costs
    // no more than its size.
    std::string raw;
    bool dirty = true; // written from the fields below instead of `raw`
    bool blank = true; // an empty or all-blank line
    std::string name;  // section or key name, trimmed
    std::string value; // entry value, trimmed
  };

  // What parsing keeps: everything, or only what readers can see, up to a size.
  struct Compaction {
    std::size_t budget = 0;     // bytes of kept lines, line ends included
    std::size_t kept = 0;
    bool full = false;           // the budget ran out; later lines are dropped
    bool sectionShadowed = true; // the entries that follow cannot be seen
    std::string section;         // the current section's name, upper case
    std::set<std::string> seen;  // "SECTION" and "SECTION\nKEY" of the kept lines, upper case
  };

  static IniFile parseBytes(base::ByteView bytes, Compaction* compaction);
  // Appends a line read from a file: its bytes and its text in UTF-8, both without line break.
  void addLine(std::string_view raw, std::string_view text, Compaction* compaction = nullptr);
  std::size_t findSection(std::string_view section) const;
  std::size_t sectionEnd(std::size_t header) const;
  std::size_t findEntry(std::size_t header, std::string_view key) const;
  std::string encodeText(std::string_view utf8) const;
  std::string_view lineEnd() const;

  std::vector<Line> m_lines;
  Encoding m_encoding = Encoding::Ansi;
};

}  // namespace core
