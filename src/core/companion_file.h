#pragma once
// The companion file: the launcher's branding next to its executable. It holds, in this order,
// the enciphered skin data, a block the launcher skips, the embedded files released into the
// game directory, the twice-enciphered configuration record and an 8-byte trailer.
//
// Every read here takes its bounds from the file size, never from a length or size field, so a
// damaged or hostile file yields an error status, not a read past its end or a huge allocation.
// Used from the user-interface thread only; nothing here keeps global state.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "platform/file_io.h"

namespace core {

// The two pass phrases of the record: it is enciphered with the second, then with the first.
inline constexpr std::string_view kFirstPassPhrase = "D2A9E6F1-7B3C-4E85-A1D7-6F2C9E04B3A8";
inline constexpr std::string_view kSecondPassPhrase = "B6F03E9A-2D58-47C1-9E3B-A5D81C7F2E90";

inline constexpr std::size_t kRecordSize = 1956;     // current layout
inline constexpr std::size_t kOldRecordSize = 1696;  // older layout, without account-service fields
// Each cipher layer adds its 8-byte nonce.
inline constexpr std::size_t kRecordCipherSize = kRecordSize + 16;
inline constexpr std::size_t kOldRecordCipherSize = kOldRecordSize + 16;
inline constexpr std::size_t kTrailerSize = 8;
// Distance of the enciphered record from the end of the file.
inline constexpr std::size_t kRecordTail = kRecordCipherSize + kTrailerSize;        // 1,980
inline constexpr std::size_t kOldRecordTail = kOldRecordCipherSize + kTrailerSize;  // 1,720
inline constexpr std::size_t kEmbeddedHeaderSize = 408;

enum class RecordLayout { current, old };

// The launcher's path with every lower-case "exe" replaced by "dat", wherever it occurs; an
// upper-case "EXE" is left alone (such a launcher then reads itself and finds no valid record).
std::string CompanionFilePath(const std::string& launcherPathUtf8);

// The configuration record. Texts are UTF-8 here and in the system ANSI code page in the file,
// each field a length byte followed by a fixed-capacity area.
struct TExecutableStructure {
  std::string sReserved;       // text[100]
  std::string sTitle;          // text[100]
  std::string ServerListURL;   // text[255]
  std::string ServerListURL2;  // text[255]
  std::string ServerListURL3;  // text[255]
  std::int32_t SkinDataSize = 0;
  std::int32_t ExtraDataSize = 0;
  std::string sAppName;        // text[20]
  std::string sHomePage;       // text[100]
  std::string sConfigAddress;  // text[100]
  std::string sGameAddress;    // text[100]
  std::string sAppKey;         // text[100]
  std::int32_t Promoter = 0;
  std::int32_t appid = 0;
  std::string sGameId;        // text[20], decimal
  std::string sHotUpdateURL;  // text[255]
  // Account-service fields: absent from the older layout, so always empty there.
  std::string sSdkAppKey;   // text[100]
  std::string sSdkAppId;    // text[60]
  std::string sSdkChannel;  // text[100]

  // Reads a raw record of kRecordSize bytes; a shorter input (the older layout's kOldRecordSize)
  // leaves the fields it does not reach empty or zero. A length byte above its field's capacity
  // is not valid data; it is clamped to the capacity rather than reading into the next field.
  static TExecutableStructure parse(base::ByteView raw);

  // Writes the raw record of the layout (kRecordSize or kOldRecordSize bytes, unused bytes zero).
  // Fails, naming the field, when a text does not fit its field in ANSI bytes or cannot be written
  // in the ANSI code page at all; nothing is ever truncated or replaced silently. The older layout
  // also refuses non-empty account-service fields, which it cannot carry.
  bool serialize(RecordLayout layout, base::Bytes& out, std::string& error) const;

  bool operator==(const TExecutableStructure&) const = default;
};

// The game id as the layout check reads it: an optionally signed decimal integer that fits
// 32 bits, anything else 0.
std::int32_t gameIdNumber(std::string_view sGameId);

// One entry of the embedded-file area.
struct TEmbeddedFileHeader {
  std::string directory;  // text[200]; relative to the game directory, "$" = resource folder
  std::string fileName;   // text[200]; only its last path component is meant to be used
  bool compressed = false;
  bool overwrite = false;
  std::uint32_t dataSize = 0;

  // Reads a 408-byte header (clamping length bytes above 200, like the record).
  static TEmbeddedFileHeader parse(base::ByteView raw);
  // kEmbeddedHeaderSize bytes; fails when a text does not fit its field.
  bool serialize(base::Bytes& out, std::string& error) const;

  bool operator==(const TEmbeddedFileHeader&) const = default;
};

// Where the bytes of a companion file come from: the file itself, or memory (tests, fuzzing and
// the operator tool).
class CompanionSource {
 public:
  virtual ~CompanionSource() = default;
  virtual std::int64_t size() const = 0;
  // Reads exactly out.size() bytes at offset; false when they are not all there.
  virtual bool readAt(std::int64_t offset, std::span<std::uint8_t> out) = 0;
};

class MemoryCompanionSource final : public CompanionSource {
 public:
  explicit MemoryCompanionSource(base::ByteView bytes) : m_bytes(bytes) {}
  std::int64_t size() const override { return std::int64_t(m_bytes.size()); }
  bool readAt(std::int64_t offset, std::span<std::uint8_t> out) override;

 private:
  base::ByteView m_bytes;
};

class FileCompanionSource final : public CompanionSource {
 public:
  // Opens read-only, sharing allowed for other readers and writers.
  bool open(const std::string& pathUtf8);
  std::int64_t size() const override { return m_size; }
  bool readAt(std::int64_t offset, std::span<std::uint8_t> out) override;

 private:
  platform::SharedReadFile m_file;
  std::int64_t m_size = -1;
};

enum class CompanionStatus {
  ok,
  unreadable,        // missing, or cannot be opened or read
  tooShort,          // shorter than the record it must end with
  badSkinSize,       // SkinDataSize negative, beyond the end of the file, or too large to hold
  badEmbeddedArea,   // the embedded files do not fit between the skipped block and the record
};
const char* describe(CompanionStatus status);

// An embedded file found by the walk; its data lies at dataOffset, header.dataSize bytes long,
// entirely before the record.
struct EmbeddedEntry {
  TEmbeddedFileHeader header;
  std::int64_t headerOffset = 0;
  std::int64_t dataOffset = 0;
};
// Called with each entry and the source it lies in (to read or stream its data); return false to
// stop the walk early (the walk then reports ok).
using EmbeddedVisitor = std::function<bool(const EmbeddedEntry&, CompanionSource&)>;

// The two cipher layers of the record: the raw record enciphered with the second pass phrase,
// then with the first (16 bytes longer), and the inverse.
base::Bytes encipherRecord(base::ByteView rawRecord);
base::Bytes decipherRecord(base::ByteView cipher);

// One embedded file to write: header.dataSize is taken from data.
struct EmbeddedFileData {
  TEmbeddedFileHeader header;
  base::Bytes data;
};

// Lays out a whole companion file: skin, skipped block, embedded files, the enciphered record of
// the layout (SkinDataSize and ExtraDataSize filled in from the parts) and an 8-byte zero
// trailer. Fails with a message on a text that does not fit, a part too large for its size
// field, a current record the launcher would take for the older layout (sGameId not a non-zero
// number while an extra block is present), or a file too short for the launcher to read back.
bool writeCompanionFile(const TExecutableStructure& record, RecordLayout layout, base::ByteView skin,
                        base::ByteView extra, const std::vector<EmbeddedFileData>& files, base::Bytes& out,
                        std::string& error);

// The reading operations on any source. The layout is an explicit value: loadExeInfo decides it
// and the caller keeps it for later re-reads.
CompanionStatus loadExeInfo(CompanionSource& source, TExecutableStructure& record,
                            RecordLayout& layout);
CompanionStatus readExeInfo(CompanionSource& source, TExecutableStructure& record,
                            RecordLayout layout);
// Replaces `skin` by the first SkinDataSize bytes.
CompanionStatus readSkinData(CompanionSource& source, const TExecutableStructure& record,
                             base::Bytes& skin);
// Visits the embedded files from SkinDataSize + ExtraDataSize while the position is below the
// current layout's record start. Headers with data size 0 consume only their 408 bytes and are
// not visited. A header or data that would run into the record ends the walk with
// badEmbeddedArea, after the entries before it were visited.
CompanionStatus walkEmbeddedFiles(CompanionSource& source, const TExecutableStructure& record,
                                  RecordLayout layout, const EmbeddedVisitor& visit);

// The launcher's companion file: its path and the layout decided by the start-up read. Each
// operation opens the file afresh, as the file may be replaced by an update between reads.
class CompanionFile {
 public:
  explicit CompanionFile(std::string pathUtf8) : m_path(std::move(pathUtf8)) {}

  const std::string& path() const { return m_path; }
  // Set by LoadExeInfo when it falls back to the older layout.
  bool oldLayout() const { return m_layout == RecordLayout::old; }
  RecordLayout layout() const { return m_layout; }

  // Start-up read with the layout check. Anything but ok means the application must end
  // without a message; the record is then not to be relied on.
  CompanionStatus LoadExeInfo(TExecutableStructure& record);
  // Re-read with the layout decided at start-up.
  CompanionStatus ReadExeInfo(TExecutableStructure& record) const;
  CompanionStatus readSkinData(const TExecutableStructure& record, base::Bytes& skin) const;
  CompanionStatus walkEmbeddedFiles(const TExecutableStructure& record,
                                    const EmbeddedVisitor& visit) const;

 private:
  std::string m_path;
  RecordLayout m_layout = RecordLayout::current;
};

}  // namespace core
