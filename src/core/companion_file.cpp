/*
 * Reads and writes the companion file, whose tail holds a twice-enciphered configuration record.
 * Field tables map each record member to a byte offset, so parse and serialize walk the same
 * table. readRecord takes its bytes from a fixed distance before the end of the file and deciphers
 * them. loadExeInfo tries the current layout and falls back to the older one when the game-id test
 * fails; CompanionFile keeps that layout for ReadExeInfo and walkEmbeddedFiles. writeCompanionFile
 * builds the inverse: the parts in file order, then the enciphered record and a zero trailer.
 */
#include "core/companion_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <limits>
#include <new>

#include "base/stream_cipher.h"
#include "platform/code_page.h"

namespace core {

namespace {

// One text field of the raw record: a length byte at offset followed by capacity bytes, and the
// member it fills.
struct TextField {
  const char* name;
  std::size_t offset;
  std::size_t capacity;
  std::string TExecutableStructure::*member;
};

// A 32-bit little-endian field at offset in the raw record.
struct IntField {
  const char* name;
  std::size_t offset;
  std::int32_t TExecutableStructure::*member;
};

// Byte positions in the raw record; the padding at 970 and 1405 stays zero.
constexpr std::array<TextField, 15> kTextFields = {{
    {"sReserved", 0, 100, &TExecutableStructure::sReserved},
    {"sTitle", 101, 100, &TExecutableStructure::sTitle},
    {"ServerListURL", 202, 255, &TExecutableStructure::ServerListURL},
    {"ServerListURL2", 458, 255, &TExecutableStructure::ServerListURL2},
    {"ServerListURL3", 714, 255, &TExecutableStructure::ServerListURL3},
    {"sAppName", 980, 20, &TExecutableStructure::sAppName},
    {"sHomePage", 1001, 100, &TExecutableStructure::sHomePage},
    {"sConfigAddress", 1102, 100, &TExecutableStructure::sConfigAddress},
    {"sGameAddress", 1203, 100, &TExecutableStructure::sGameAddress},
    {"sAppKey", 1304, 100, &TExecutableStructure::sAppKey},
    {"sGameId", 1416, 20, &TExecutableStructure::sGameId},
    {"sHotUpdateURL", 1437, 255, &TExecutableStructure::sHotUpdateURL},
    {"sSdkAppKey", 1693, 100, &TExecutableStructure::sSdkAppKey},
    {"sSdkAppId", 1794, 60, &TExecutableStructure::sSdkAppId},
    {"sSdkChannel", 1855, 100, &TExecutableStructure::sSdkChannel},
}};

// The integers sit between text fields: SkinDataSize and ExtraDataSize fill 972 to 979 just before
// sAppName, and Promoter and appid fill 1408 to 1415 just before sGameId.
constexpr std::array<IntField, 4> kIntFields = {{
    {"SkinDataSize", 972, &TExecutableStructure::SkinDataSize},
    {"ExtraDataSize", 976, &TExecutableStructure::ExtraDataSize},
    {"Promoter", 1408, &TExecutableStructure::Promoter},
    {"appid", 1412, &TExecutableStructure::appid},
}};

// Both header texts take 200 bytes after their length byte: directory spans 0 to 200 and fileName
// 201 to 401.
constexpr std::size_t kHeaderTextCapacity = 200;

// Length byte, then the text; a length above the capacity is clamped so that a damaged field
// never spills into the next one.
std::string readText(base::ByteView raw, std::size_t offset, std::size_t capacity) {
  if (offset >= raw.size()) return {};
  // Example: a length byte of 250 in a 100-byte field reads 100 bytes. available also stops at the
  // end of raw, so a field at 1855 in the older record's 1696 bytes yields an empty string.
  const std::size_t length = std::min<std::size_t>(raw[offset], capacity);
  const std::size_t available = std::min(length, raw.size() - offset - 1);
  return platform::ansiToUtf8(base::toString(raw.subspan(offset + 1, available)));
}

bool writeText(base::Bytes& out, std::size_t offset, std::size_t capacity, std::string_view utf8,
               const char* name, std::string& error) {
  const std::string ansi = platform::utf8ToAnsi(utf8);
  // The conversion replaces what the code page cannot hold; refuse rather than store a '?'.
  if (platform::ansiToUtf8(ansi) != utf8) {
    error = std::string(name) + ": text cannot be written in the ANSI code page";
    return false;
  }
  if (ansi.size() > capacity) {
    error = std::string(name) + ": text of " + std::to_string(ansi.size()) +
            " bytes does not fit its field of " + std::to_string(capacity) + " bytes";
    return false;
  }
  // Every capacity is at most 255, so a length that passed the check fits the length byte.
  out[offset] = std::uint8_t(ansi.size());
  std::copy(ansi.begin(), ansi.end(), out.begin() + std::ptrdiff_t(offset + 1));
  return true;
}

std::size_t recordTail(RecordLayout layout) {
  return layout == RecordLayout::old ? kOldRecordTail : kRecordTail;
}

// Reads and deciphers the record of the layout over a zeroed record.
CompanionStatus readRecord(CompanionSource& source, RecordLayout layout,
                           TExecutableStructure& record) {
  const std::int64_t size = source.size();
  if (size < 0) return CompanionStatus::unreadable;
  const std::size_t tail = recordTail(layout);
  // The record lies at a fixed distance from the end: 1,980 bytes for the current layout and 1,720
  // for the older one. Both include the 8-byte trailer, which is never read.
  if (size < std::int64_t(tail)) return CompanionStatus::tooShort;
  base::Bytes cipher(layout == RecordLayout::old ? kOldRecordCipherSize : kRecordCipherSize);
  if (!source.readAt(size - std::int64_t(tail), cipher)) return CompanionStatus::unreadable;
  try {
    // record is replaced only when deciphering and parsing succeed; otherwise it keeps the zeroed
    // value the callers set.
    record = TExecutableStructure::parse(decipherRecord(cipher));
  } catch (const std::exception&) {
    // Only a failing cipher library gets here; the launcher treats it like an unreadable file.
    return CompanionStatus::unreadable;
  }
  return CompanionStatus::ok;
}

}  // namespace

std::string CompanionFilePath(const std::string& launcherPathUtf8) {
  std::string out;
  out.reserve(launcherPathUtf8.size());
  for (std::size_t i = 0; i < launcherPathUtf8.size();) {
    // Every lower-case "exe" is replaced, not only the extension: "C:\Games\exe1\run.exe" becomes
    // "C:\Games\dat1\run.dat".
    if (launcherPathUtf8.compare(i, 3, "exe") == 0) {
      out += "dat";
      i += 3;
    } else {
      out += launcherPathUtf8[i++];
    }
  }
  return out;
}

TExecutableStructure TExecutableStructure::parse(base::ByteView raw) {
  TExecutableStructure r;
  for (const auto& f : kTextFields) {
    r.*f.member = readText(raw, f.offset, f.capacity);
  }
  for (const auto& f : kIntFields) {
    // An integer is read only when all four bytes lie inside raw; otherwise it stays 0.
    if (f.offset + 4 <= raw.size()) r.*f.member = std::int32_t(base::loadLe32(raw.data() + f.offset));
  }
  return r;
}

bool TExecutableStructure::serialize(RecordLayout layout, base::Bytes& out, std::string& error) const {
  const std::size_t size = layout == RecordLayout::old ? kOldRecordSize : kRecordSize;
  base::Bytes raw(size, 0);
  for (const auto& f : kTextFields) {
    const std::string& text = this->*f.member;
    // Only the account-service fields fail this test, and only in the older layout. sSdkAppKey
    // needs 1693 + 1 + 100 = 1794 bytes, more than 1696, while sHotUpdateURL ends at exactly 1693.
    if (f.offset + 1 + f.capacity > size) {
      if (!text.empty()) {
        error = std::string(f.name) + ": the older layout has no such field";
        return false;
      }
      continue;
    }
    if (!writeText(raw, f.offset, f.capacity, text, f.name, error)) return false;
  }
  // Every integer offset plus 4 is at most 1416, inside both layouts.
  for (const auto& f : kIntFields) base::storeLe32(raw.data() + f.offset, std::uint32_t(this->*f.member));
  out = std::move(raw);
  return true;
}

std::int32_t gameIdNumber(std::string_view sGameId) {
  std::string_view digits = sGameId;
  // std::from_chars accepts a leading minus but not a plus, so a plus is stripped here, and "+-5"
  // is refused rather than parsed as -5.
  const bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  if (digits.empty() || (plus && digits.front() == '-')) return 0;
  std::int32_t value = 0;
  const char* end = digits.data() + digits.size();
  // Trailing text leaves ptr short of end and a value beyond 32 bits sets an error, so "12a" and
  // "3000000000" both yield 0.
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end) return 0;
  return value;
}

TEmbeddedFileHeader TEmbeddedFileHeader::parse(base::ByteView raw) {
  TEmbeddedFileHeader h;
  if (raw.size() < kEmbeddedHeaderSize) return h;
  h.directory = readText(raw, 0, kHeaderTextCapacity);
  h.fileName = readText(raw, 201, kHeaderTextCapacity);
  h.compressed = raw[402] != 0;
  h.overwrite = raw[403] != 0;
  h.dataSize = base::loadLe32(raw.data() + 404);
  return h;
}

bool TEmbeddedFileHeader::serialize(base::Bytes& out, std::string& error) const {
  base::Bytes raw(kEmbeddedHeaderSize, 0);
  if (!writeText(raw, 0, kHeaderTextCapacity, directory, "directory", error) ||
      !writeText(raw, 201, kHeaderTextCapacity, fileName, "file name", error))
    return false;
  raw[402] = compressed ? 1 : 0;
  raw[403] = overwrite ? 1 : 0;
  base::storeLe32(raw.data() + 404, dataSize);
  out = std::move(raw);
  return true;
}

bool MemoryCompanionSource::readAt(std::int64_t offset, std::span<std::uint8_t> out) {
  // offset is compared with the size first, so the subtraction in the second test cannot wrap.
  if (offset < 0 || std::uint64_t(offset) > m_bytes.size() ||
      out.size() > m_bytes.size() - std::size_t(offset))
    return false;
  std::copy_n(m_bytes.begin() + std::ptrdiff_t(offset), out.size(), out.begin());
  return true;
}

bool FileCompanionSource::open(const std::string& pathUtf8) {
  // m_size is reset first, so after a failed open readAt refuses every read.
  m_size = -1;
  if (!m_file.open(pathUtf8)) return false;
  m_size = m_file.size();
  return m_size >= 0;
}

bool FileCompanionSource::readAt(std::int64_t offset, std::span<std::uint8_t> out) {
  if (offset < 0 || m_size < 0) return false;
  return m_file.seek(offset) && m_file.readExact(out);
}

const char* describe(CompanionStatus status) {
  switch (status) {
    case CompanionStatus::ok: return "ok";
    case CompanionStatus::unreadable: return "missing or unreadable";
    case CompanionStatus::tooShort: return "too short for its configuration record";
    case CompanionStatus::badSkinSize: return "skin data size outside the file";
    case CompanionStatus::badEmbeddedArea: return "embedded files run into the configuration record";
  }
  return "unknown status";
}

base::Bytes encipherRecord(base::ByteView rawRecord) {
  const base::Bytes inner = base::BlowfishEncryptBytes(rawRecord, kSecondPassPhrase);
  return base::BlowfishEncryptBytes(inner, kFirstPassPhrase);
}

base::Bytes decipherRecord(base::ByteView cipher) {
  base::Bytes inner;
  base::BlowfishDecryptStream(cipher, inner, kFirstPassPhrase);
  base::Bytes plain;
  base::BlowfishDecryptStream(inner, plain, kSecondPassPhrase);
  return plain;
}

bool writeCompanionFile(const TExecutableStructure& record, RecordLayout layout, base::ByteView skin,
                        base::ByteView extra, const std::vector<EmbeddedFileData>& files, base::Bytes& out,
                        std::string& error) {
  constexpr auto kInt32Max = std::uint64_t(std::numeric_limits<std::int32_t>::max());
  // The sizes go into signed 32-bit record fields, so each part must stay at or below
  // 2,147,483,647 bytes.
  if (std::uint64_t(skin.size()) > kInt32Max || std::uint64_t(extra.size()) > kInt32Max) {
    error = "skin data or extra block larger than 2 GiB";
    return false;
  }
  // The launcher's only layout test would take such a current record for an older one.
  if (layout == RecordLayout::current && !extra.empty() && gameIdNumber(record.sGameId) == 0) {
    error = "sGameId: must be a non-zero number when an extra block is present, or the launcher "
            "reads the record as the older layout";
    return false;
  }
  TExecutableStructure r = record;
  // The size fields always come from the parts, whatever the caller's record held.
  r.SkinDataSize = std::int32_t(skin.size());
  r.ExtraDataSize = std::int32_t(extra.size());
  base::Bytes raw;
  if (!r.serialize(layout, raw, error)) return false;

  std::vector<base::Bytes> headers;
  std::uint64_t total = std::uint64_t(skin.size()) + extra.size();
  for (const auto& f : files) {
    if (std::uint64_t(f.data.size()) > std::numeric_limits<std::uint32_t>::max()) {
      error = f.header.fileName + ": embedded file larger than 4 GiB";
      return false;
    }
    TEmbeddedFileHeader h = f.header;
    h.dataSize = std::uint32_t(f.data.size());
    base::Bytes rawHeader;
    if (!h.serialize(rawHeader, error)) {
      // The header error is prefixed with the file name, because every header fails with the same
      // field names.
      error = f.header.fileName + ": " + error;
      return false;
    }
    headers.push_back(std::move(rawHeader));
    total += kEmbeddedHeaderSize + f.data.size();
  }
  const base::Bytes cipher = encipherRecord(raw);
  total += cipher.size() + kTrailerSize;
  // Example: an older-layout record with no skin, extra block or files gives 1,712 + 8 = 1,720
  // bytes. That is less than the 1,980 the launcher reads first, so the file is refused.
  if (total < kRecordTail) {
    error = "companion file of " + std::to_string(total) + " bytes is shorter than the " +
            std::to_string(kRecordTail) + " bytes the launcher reads from its end";
    return false;
  }
  if (total > std::uint64_t(std::numeric_limits<std::size_t>::max())) {
    error = "companion file too large";
    return false;
  }
  // out is cleared only after every check has passed, so a failure leaves it as it was.
  out.clear();
  out.reserve(std::size_t(total));
  out.insert(out.end(), skin.begin(), skin.end());
  out.insert(out.end(), extra.begin(), extra.end());
  for (std::size_t i = 0; i < files.size(); ++i) {
    out.insert(out.end(), headers[i].begin(), headers[i].end());
    out.insert(out.end(), files[i].data.begin(), files[i].data.end());
  }
  out.insert(out.end(), cipher.begin(), cipher.end());
  out.insert(out.end(), kTrailerSize, 0);
  return true;
}

CompanionStatus loadExeInfo(CompanionSource& source, TExecutableStructure& record,
                            RecordLayout& layout) {
  record = {};
  const CompanionStatus status = readRecord(source, RecordLayout::current, record);
  if (status != CompanionStatus::ok) return status;
  // The only plausibility test there is: an older record read through the current tail
  // deciphers to garbage, whose game id is rarely a number while its size field rarely is 0.
  if (gameIdNumber(record.sGameId) == 0 && record.ExtraDataSize != 0) {
    record = {};
    // The fallback starts from a zeroed record and returns the older read's status. layout is set
    // to old even when that read fails.
    layout = RecordLayout::old;
    return readRecord(source, RecordLayout::old, record);
  }
  layout = RecordLayout::current;
  return CompanionStatus::ok;
}

CompanionStatus readExeInfo(CompanionSource& source, TExecutableStructure& record,
                            RecordLayout layout) {
  record = {};
  return readRecord(source, layout, record);
}

CompanionStatus readSkinData(CompanionSource& source, const TExecutableStructure& record,
                             base::Bytes& skin) {
  skin.clear();
  const std::int64_t size = source.size();
  if (size < 0) return CompanionStatus::unreadable;
  // The size is checked against the file size before allocating, so a damaged field cannot ask for
  // more than the file holds.
  if (record.SkinDataSize < 0 || record.SkinDataSize > size) return CompanionStatus::badSkinSize;
  try {
    skin.resize(std::size_t(record.SkinDataSize));
  } catch (const std::bad_alloc&) {
    // A 32-bit process may not find room for a skin near 2 GiB; that is no reason to crash.
    return CompanionStatus::badSkinSize;
  }
  if (!source.readAt(0, skin)) {
    skin.clear();
    return CompanionStatus::unreadable;
  }
  return CompanionStatus::ok;
}

CompanionStatus walkEmbeddedFiles(CompanionSource& source, const TExecutableStructure& record,
                                  RecordLayout layout, const EmbeddedVisitor& visit) {
  const std::int64_t size = source.size();
  if (size < 0) return CompanionStatus::unreadable;
  const std::size_t tail = recordTail(layout);
  if (size < std::int64_t(tail)) return CompanionStatus::tooShort;
  if (record.SkinDataSize < 0 || record.ExtraDataSize < 0) return CompanionStatus::badEmbeddedArea;
  // The walk runs while the position is below the current layout's record start; the data
  // itself may reach up to the record actually present (the older one starts later).
  const std::int64_t walkEnd = size - std::int64_t(kRecordTail);
  // With the older layout, walkEnd is size - 1,980 and dataEnd is size - 1,720. A header may start
  // below walkEnd, and its data may reach 260 bytes further, up to the older record. For the
  // current layout the two are equal.
  const std::int64_t dataEnd = size - std::int64_t(tail);
  std::int64_t pos = std::int64_t(record.SkinDataSize) + std::int64_t(record.ExtraDataSize);
  std::array<std::uint8_t, kEmbeddedHeaderSize> raw{};
  while (pos < walkEnd) {
    // Each header must fit whole before the record. A header with dataSize 0 is passed over
    // without a visit, and the walk goes on.
    if (pos + std::int64_t(kEmbeddedHeaderSize) > dataEnd) return CompanionStatus::badEmbeddedArea;
    if (!source.readAt(pos, raw)) return CompanionStatus::unreadable;
    EmbeddedEntry entry;
    entry.header = TEmbeddedFileHeader::parse(raw);
    entry.headerOffset = pos;
    pos += std::int64_t(kEmbeddedHeaderSize);
    if (entry.header.dataSize == 0) continue;
    // Comparing with dataEnd - pos rather than adding to pos keeps the sum from overflowing.
    if (std::int64_t(entry.header.dataSize) > dataEnd - pos) return CompanionStatus::badEmbeddedArea;
    entry.dataOffset = pos;
    pos += std::int64_t(entry.header.dataSize);
    // A visitor returning false stops the walk, which still reports ok.
    if (!visit(entry, source)) break;
  }
  return CompanionStatus::ok;
}

CompanionStatus CompanionFile::LoadExeInfo(TExecutableStructure& record) {
  FileCompanionSource source;
  if (!source.open(m_path)) {
    record = {};
    return CompanionStatus::unreadable;
  }
  RecordLayout layout = RecordLayout::current;
  const CompanionStatus status = loadExeInfo(source, record, layout);
  // m_layout changes only on success, so a failed start-up read keeps the layout it had.
  if (status == CompanionStatus::ok) m_layout = layout;
  return status;
}

CompanionStatus CompanionFile::ReadExeInfo(TExecutableStructure& record) const {
  FileCompanionSource source;
  if (!source.open(m_path)) {
    record = {};
    return CompanionStatus::unreadable;
  }
  // Uses the layout from the last successful LoadExeInfo, or current when there was none.
  return readExeInfo(source, record, m_layout);
}

CompanionStatus CompanionFile::readSkinData(const TExecutableStructure& record, base::Bytes& skin) const {
  FileCompanionSource source;
  if (!source.open(m_path)) {
    skin.clear();
    return CompanionStatus::unreadable;
  }
  return core::readSkinData(source, record, skin);
}

CompanionStatus CompanionFile::walkEmbeddedFiles(const TExecutableStructure& record,
                                                 const EmbeddedVisitor& visit) const {
  FileCompanionSource source;
  if (!source.open(m_path)) return CompanionStatus::unreadable;
  return core::walkEmbeddedFiles(source, record, m_layout, visit);
}

}  // namespace core
