/*
 * Reads ZIP archives from memory or from a file through a ZipSource, builds the member list from
 * the central directory and streams single members out with size and CRC-32 checks. open() clears
 * the reader, stores the source and calls readDirectory(). readDirectory() finds the end record,
 * switching to the ZIP64 record when its locator is present, and corrects every local header
 * offset by any bytes prepended to the archive. It also records in m_dataLimits where each
 * member's data must end. readMember() relies on those entries and limits: it reads the local
 * header, bounds the data, copies stored bytes or inflates them with one reused zlib stream, and
 * hands chunks to the caller's sink. Every failure during open goes through fail(), which drops
 * the entries, limits and source, so readMember works only after a successful open.
 */
#include "update/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <numeric>

#include "platform/code_page.h"
#include "platform/file_io.h"

namespace update {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxComment = 0xFFFF;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kMethodAes = 99;

constexpr std::uint16_t kExtraZip64 = 0x0001;
constexpr std::uint16_t kExtraTimestamp = 0x5455;
constexpr std::uint16_t kExtraUnicodePath = 0x7075;

constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixDirectory = 0040000;
constexpr std::uint32_t kUnixLink = 0120000;
constexpr std::uint32_t kDosDirectory = 0x10;
constexpr std::uint32_t kDosReparsePoint = 0x400;

// Output is produced and handed on in pieces of this size: large enough that system calls and
// sink calls are rare, small enough for a 32-bit process.
constexpr std::size_t kOutputChunk = std::size_t(1) << 20;

// Joins two little-endian 32-bit halves: the low word at p and the high word at p + 4, shifted up
// by 32.
std::uint64_t loadLe64(const std::uint8_t* p) {
  return std::uint64_t(base::loadLe32(p)) | std::uint64_t(base::loadLe32(p + 4)) << 32;
}

// Strict UTF-8 check that refuses stray continuation bytes, lead bytes beyond four-byte forms, cut
// sequences, overlong forms, surrogates and values past U+10FFFF. Example: the bytes C0 80 decode
// to 0, which is below the two-byte minimum of 0x80, so the text is refused.
bool isValidUtf8(base::ByteView s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t codePoint;
    if ((b & 0xE0) == 0xC0) {
      length = 2;
      codePoint = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3;
      codePoint = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4;
      codePoint = b & 0x07;
    } else {
      return false;
    }
    // Fewer bytes are left than the lead byte announces, so the sequence is cut off at the end of
    // s.
    if (s.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      codePoint = codePoint << 6 | (s[i + k] & 0x3F);
    }
    // Indexed by sequence length; entries 0 and 1 are never read because length is always 2 to 4.
    static constexpr std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// True for an empty view; decides whether a name without the UTF-8 flag can be taken as stored.
bool isAscii(base::ByteView s) {
  return std::all_of(s.begin(), s.end(), [](std::uint8_t b) { return b < 0x80; });
}

// Serves fetches straight from the caller's bytes, so a returned view lives as long as those
// bytes, which is longer than the ZipSource contract promises.
class MemorySource final : public ZipSource {
 public:
  explicit MemorySource(base::ByteView bytes) : m_bytes(bytes) {}
  std::uint64_t size() const override { return m_bytes.size(); }
  // Clamps to kMaxFetch like the file source, so callers see the same chunking from memory and
  // from files; an offset at or past the end gives an empty view.
  base::ByteView fetch(std::uint64_t offset, std::size_t want) override {
    if (offset >= m_bytes.size()) return {};
    const std::size_t available = m_bytes.size() - std::size_t(offset);
    return m_bytes.subspan(std::size_t(offset), std::min({want, kMaxFetch, available}));
  }

 private:
  base::ByteView m_bytes;
};

// Reads through one window of kMaxFetch bytes: local headers and small members that follow each
// other are served from memory, large members are read a window at a time.
class FileSource final : public ZipSource {
 public:
  // Fails when the file cannot be opened or reports a negative size; the size is read once and
  // never refreshed.
  bool open(const std::string& path) {
    if (!m_file.open(path)) return false;
    const std::int64_t size = m_file.size();
    if (size < 0) return false;
    m_size = std::uint64_t(size);
    return true;
  }
  std::uint64_t size() const override { return m_size; }
  // Refills only when the requested range is not wholly inside the current window. A refill reads
  // up to kMaxFetch bytes from offset, not just want, so the following small fetches are served
  // from memory. Example: with a 1 MiB window at 0, fetch(1048000, 1000) would end past 1048576,
  // so the window is refilled starting at 1048000.
  base::ByteView fetch(std::uint64_t offset, std::size_t want) override {
    if (offset >= m_size) return {};
    want = std::size_t(std::min<std::uint64_t>({want, kMaxFetch, m_size - offset}));
    if (offset < m_windowStart || offset + want > m_windowStart + m_windowLength) {
      if (m_window.empty()) m_window.resize(kMaxFetch);
      const std::size_t length = std::size_t(std::min<std::uint64_t>(kMaxFetch, m_size - offset));
      // The window is marked empty before any I/O, so a failed seek or read never leaves stale
      // bytes that look valid.
      m_windowLength = 0;
      // The seek is skipped when the file already stands at offset, which is the case when windows
      // follow each other.
      if (offset != m_position && !m_file.seek(std::int64_t(offset))) return {};
      m_position = offset;
      if (!m_file.readExact(std::span(m_window.data(), length))) {
        // After a failed read the file position is unknown; the all-ones value differs from any
        // real offset and forces a seek on the next refill.
        m_position = ~std::uint64_t(0);
        return {};
      }
      m_position = offset + length;
      m_windowStart = offset;
      m_windowLength = length;
    }
    // The view points into m_window and is overwritten by the next refill, which is why callers
    // must not keep it across fetches.
    return base::ByteView(m_window.data() + (offset - m_windowStart), want);
  }

 private:
  platform::SharedReadFile m_file;
  std::uint64_t m_size = 0;
  std::uint64_t m_position = 0;
  base::Bytes m_window;
  std::uint64_t m_windowStart = 0;
  std::size_t m_windowLength = 0;
};

// The end-of-central-directory facts, from the classic record or its ZIP64 successor.
struct Directory {
  // Members announced: 16 bits in the classic record, 64 bits in the ZIP64 record.
  std::uint64_t entryCount = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // as recorded
  std::uint64_t end = 0;     // where the directory really ends (the next record starts)
};

}  // namespace

std::unique_ptr<ZipSource> makeMemoryZipSource(base::ByteView bytes) {
  return std::make_unique<MemorySource>(bytes);
}

// Returns null instead of a source whose open failed, so openFile can name the path in its error.
std::unique_ptr<ZipSource> makeFileZipSource(const std::string& pathUtf8) {
  auto source = std::make_unique<FileSource>();
  if (!source->open(pathUtf8)) return nullptr;
  return source;
}

// A member counts as a directory by a trailing slash or backslash, or by the Unix file type in the
// high 16 bits of the attributes when it was made on Unix. The DOS directory bit alone is believed
// only for an empty member.
bool ZipEntry::isDirectory() const {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
  if ((versionMadeBy >> 8) == kHostUnix && ((externalAttributes >> 16) & kUnixTypeMask) == kUnixDirectory) {
    return true;
  }
  return (externalAttributes & kDosDirectory) != 0 && uncompressedSize == 0;
}

// Both encryption flags and the AES method mark a member that readMember refuses.
bool ZipEntry::isEncrypted() const {
  return (flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0 || method == kMethodAes;
}

// A DOS reparse point counts as a link whichever host made the archive.
bool ZipEntry::isSymbolicLink() const {
  if ((versionMadeBy >> 8) == kHostUnix && ((externalAttributes >> 16) & kUnixTypeMask) == kUnixLink) {
    return true;
  }
  return (externalAttributes & kDosReparsePoint) != 0;
}

// Keeps the permission and special bits (07777) and drops the file type bits.
std::uint32_t ZipEntry::unixMode() const {
  return (versionMadeBy >> 8) == kHostUnix ? (externalAttributes >> 16) & 07777 : 0;
}

// One raw-inflate stream for the reader's whole life, reset per member: initialising zlib for
// each of ten thousand small members would cost more than inflating them.
struct ZipReader::Inflater {
  z_stream stream{};
  bool ready = false;
  // A negative window size selects raw deflate without a zlib header, the form ZIP stores. If the
  // init fails, ready stays false and readMember reports it.
  Inflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

ZipReader::ZipReader() = default;
ZipReader::~ZipReader() = default;

// Always returns false, so callers can write return fail(...). Releasing the source makes a reader
// whose open failed answer "no such member".
bool ZipReader::fail(std::string message) {
  m_error = std::move(message);
  m_entries.clear();
  m_dataLimits.clear();
  m_source.reset();
  return false;
}

bool ZipReader::openFile(const std::string& pathUtf8) {
  auto source = makeFileZipSource(pathUtf8);
  if (!source) return fail("cannot open the archive " + pathUtf8);
  return open(std::move(source));
}

bool ZipReader::openMemory(base::ByteView bytes) { return open(makeMemoryZipSource(bytes)); }

// Clears earlier state before anything can fail, so a reused reader never mixes two archives; a
// null source fails at once.
bool ZipReader::open(std::unique_ptr<ZipSource> source) {
  m_error.clear();
  m_entries.clear();
  m_dataLimits.clear();
  m_source = std::move(source);
  if (!m_source) return fail("no archive");
  return readDirectory();
}

bool ZipReader::readDirectory() {
  ZipSource& source = *m_source;
  const std::uint64_t archiveSize = source.size();
  // An archive shorter than the end record cannot hold one.
  if (archiveSize < kEndSize) return fail("not a ZIP archive (too short)");

  // The end record is within the last 22 + 65535 bytes. A comment may itself contain the
  // signature, so a record whose comment reaches exactly to the end is preferred.
  const std::size_t tailLength = std::size_t(std::min<std::uint64_t>(archiveSize, kEndSize + kMaxComment));
  const std::uint64_t tailStart = archiveSize - tailLength;
  const base::ByteView tail = source.fetch(tailStart, tailLength);
  if (tail.size() != tailLength) return fail("cannot read the archive");
  std::size_t endAt = tail.size();
  // Scans backwards from the last position where a whole 22-byte record fits. A candidate whose
  // comment ends exactly at the archive's end wins at once. Otherwise the candidate nearest the
  // end whose comment stays inside the tail is kept as a fallback. A signature lying inside a
  // comment therefore usually yields only a fallback, and the scan goes on to the real record.
  for (std::size_t i = tailLength - kEndSize + 1; i-- > 0;) {
    if (base::loadLe32(&tail[i]) != kEndSignature) continue;
    const std::size_t commentLength = base::loadLe16(&tail[i + 20]);
    // Example: a record at i = 100 in a 132-byte tail with a 10-byte comment ends at 100 + 22 + 10
    // = 132, exactly the tail's end, so it is taken.
    if (i + kEndSize + commentLength == tailLength) {
      endAt = i;
      break;
    }
    if (endAt == tail.size() && i + kEndSize + commentLength <= tailLength) endAt = i;
  }
  if (endAt == tail.size()) return fail("not a ZIP archive (no end of central directory)");
  // The classic record's fields are read now, while the tail view is still valid.
  const std::uint8_t* end = &tail[endAt];
  const std::uint64_t endPosition = tailStart + endAt;
  const std::uint16_t diskNumber = base::loadLe16(end + 4);
  const std::uint16_t directoryDisk = base::loadLe16(end + 6);
  const std::uint16_t entriesOnDisk = base::loadLe16(end + 8);
  Directory directory;
  directory.entryCount = base::loadLe16(end + 10);
  directory.size = base::loadLe32(end + 12);
  directory.offset = base::loadLe32(end + 16);
  directory.end = endPosition;

  // The tail view is not used past this point: fetches below may replace it.
  bool zip64 = false;
  // When present, the ZIP64 locator sits immediately before the classic end record.
  if (endPosition >= kZip64LocatorSize) {
    const base::ByteView locator = source.fetch(endPosition - kZip64LocatorSize, kZip64LocatorSize);
    if (locator.size() != kZip64LocatorSize) return fail("cannot read the archive");
    if (base::loadLe32(locator.data()) == kZip64LocatorSignature) {
      // The disk holding the ZIP64 record must be 0, and the total disk count at most 1.
      if (base::loadLe32(locator.data() + 4) != 0 || base::loadLe32(locator.data() + 16) > 1) {
        return fail("multi-volume archives are not supported");
      }
      const std::uint64_t locatorPosition = endPosition - kZip64LocatorSize;
      std::uint64_t recordPosition = loadLe64(locator.data() + 8);
      // Bytes prepended to the archive shift every recorded offset; the ZIP64 end record sits
      // right before its locator unless it carries extensible data.
      auto isRecordAt = [&](std::uint64_t position) {
        if (position > locatorPosition || locatorPosition - position < kZip64EndSize) return false;
        const base::ByteView head = source.fetch(position, 4);
        return head.size() == 4 && base::loadLe32(head.data()) == kZip64EndSignature;
      };
      // The recorded position is tried first; when prepended bytes have shifted it, the position
      // just before the locator is tried instead.
      if (!isRecordAt(recordPosition)) {
        if (locatorPosition < kZip64EndSize || !isRecordAt(locatorPosition - kZip64EndSize)) {
          return fail("damaged archive: ZIP64 end of central directory not found");
        }
        recordPosition = locatorPosition - kZip64EndSize;
      }
      const base::ByteView record = source.fetch(recordPosition, kZip64EndSize);
      if (record.size() != kZip64EndSize) return fail("cannot read the archive");
      // Both disk numbers must be zero, and this disk's entry count must equal the total, else the
      // archive spans volumes.
      if (base::loadLe32(record.data() + 16) != 0 || base::loadLe32(record.data() + 20) != 0 ||
          loadLe64(record.data() + 24) != loadLe64(record.data() + 32)) {
        return fail("multi-volume archives are not supported");
      }
      directory.entryCount = loadLe64(record.data() + 32);
      directory.size = loadLe64(record.data() + 40);
      directory.offset = loadLe64(record.data() + 48);
      // With ZIP64 the directory ends where the ZIP64 record starts, not at the classic end
      // record.
      directory.end = recordPosition;
      zip64 = true;
    }
  }
  // The classic volume checks apply only without ZIP64, whose record has already passed its own
  // checks.
  if (!zip64 && (diskNumber != 0 || directoryDisk != 0 || entriesOnDisk != directory.entryCount)) {
    return fail("multi-volume archives are not supported");
  }
  if (directory.size > directory.end) return fail("damaged archive: central directory is larger than the archive");
  // The directory's real start comes from where it ends minus its size, not from the recorded
  // offset.
  const std::uint64_t directoryStart = directory.end - directory.size;
  // Example: a 1000-byte stub put before an archive whose directory is recorded at 5000 places the
  // directory really at 6000. The shift is then 1000 and is added to every member offset. A real
  // start below the recorded one means bytes are missing.
  if (directoryStart < directory.offset) {
    return fail("damaged archive: central directory is not where the archive says (truncated?)");
  }
  // Positive when something (a self-extractor stub) was put in front of the archive.
  const std::uint64_t shift = directoryStart - directory.offset;
  // Each record takes at least 46 bytes, so a larger count cannot be true; this also caps the
  // reserve below. Example: a 460-byte directory holds at most 10 records.
  if (directory.entryCount > directory.size / kCentralHeaderSize) {
    return fail("damaged archive: more members announced than the central directory can hold");
  }

  m_entries.reserve(std::size_t(directory.entryCount));
  std::uint64_t position = directoryStart;
  for (std::uint64_t n = 0; n < directory.entryCount; ++n) {
    // The bytes left before the directory's end bound every record, so no name, extra or comment
    // length can read past it.
    const std::uint64_t left = directory.end - position;
    if (left < kCentralHeaderSize) return fail("damaged archive: truncated central directory");
    // The fixed part is fetched first to learn the three variable lengths, then the whole record
    // is fetched again. The first view is dropped because the second fetch may replace it.
    base::ByteView header = source.fetch(position, kCentralHeaderSize);
    if (header.size() != kCentralHeaderSize) return fail("cannot read the archive");
    if (base::loadLe32(header.data()) != kCentralHeaderSignature) {
      return fail("damaged archive: bad central directory record");
    }
    const std::size_t nameLength = base::loadLe16(header.data() + 28);
    const std::size_t extraLength = base::loadLe16(header.data() + 30);
    const std::size_t commentLength = base::loadLe16(header.data() + 32);
    const std::size_t recordLength = kCentralHeaderSize + nameLength + extraLength + commentLength;
    if (left < recordLength) return fail("damaged archive: truncated central directory");
    header = source.fetch(position, recordLength);
    if (header.size() != recordLength) return fail("cannot read the archive");
    const std::uint8_t* p = header.data();

    ZipEntry entry;
    entry.versionMadeBy = base::loadLe16(p + 4);
    entry.flags = base::loadLe16(p + 8);
    entry.method = base::loadLe16(p + 10);
    entry.dosTime = base::loadLe16(p + 12);
    entry.dosDate = base::loadLe16(p + 14);
    entry.crc32 = base::loadLe32(p + 16);
    // These sizes and the offset are 32 bits here; a value of all ones means the real value is in
    // the ZIP64 extra field.
    entry.compressedSize = base::loadLe32(p + 20);
    entry.uncompressedSize = base::loadLe32(p + 24);
    const std::uint16_t startDisk = base::loadLe16(p + 34);
    entry.externalAttributes = base::loadLe32(p + 38);
    entry.localHeaderOffset = base::loadLe32(p + 42);
    const base::ByteView rawName(p + kCentralHeaderSize, nameLength);
    base::ByteView extra(p + kCentralHeaderSize + nameLength, extraLength);

    // A saturated start disk must be settled by the ZIP64 field; if it never is, the member is
    // refused after the extras.
    bool diskIsZip64 = startDisk == 0xFFFF;
    std::string unicodeName;
    // Walks the extra fields as pairs of a 16-bit id and a 16-bit length; a remainder shorter than
    // four bytes is ignored.
    while (extra.size() >= 4) {
      const std::uint16_t id = base::loadLe16(extra.data());
      const std::size_t length = base::loadLe16(extra.data() + 2);
      if (length > extra.size() - 4) break;  // a torn field ends the list, as other readers do
      base::ByteView field = extra.subspan(4, length);
      if (id == kExtraZip64) {
        // Only the fields whose classic value is saturated are present, in this order.
        auto take64 = [&field](std::uint64_t& value) {
          if (field.size() < 8) return false;
          value = loadLe64(field.data());
          field = field.subspan(8);
          return true;
        };
        // The order is fixed: uncompressed size, compressed size, offset, disk. Each take consumes
        // 8 bytes only when its classic value is saturated. Example: when only the offset is all
        // ones, the field's first 8 bytes are the offset.
        if (entry.uncompressedSize == 0xFFFFFFFF && !take64(entry.uncompressedSize)) {
          return fail("damaged archive: ZIP64 field too short");
        }
        if (entry.compressedSize == 0xFFFFFFFF && !take64(entry.compressedSize)) {
          return fail("damaged archive: ZIP64 field too short");
        }
        if (entry.localHeaderOffset == 0xFFFFFFFF && !take64(entry.localHeaderOffset)) {
          return fail("damaged archive: ZIP64 field too short");
        }
        if (diskIsZip64) {
          if (field.size() < 4) return fail("damaged archive: ZIP64 field too short");
          if (base::loadLe32(field.data()) != 0) return fail("multi-volume archives are not supported");
          diskIsZip64 = false;
        }
      } else if (id == kExtraTimestamp) {
        // Bit 0 of the flags byte announces the modification time, a signed 32-bit value that
        // follows the flags byte.
        if (field.size() >= 5 && (field[0] & 1)) {
          entry.hasUnixTime = true;
          entry.unixTime = std::int32_t(base::loadLe32(field.data() + 1));
        }
      } else if (id == kExtraUnicodePath) {
        // Version 1, CRC-32 of the stored name, then the name in UTF-8: used only while the
        // stored name is the one it was made for.
        if (field.size() >= 5 && field[0] == 1 &&
            base::loadLe32(field.data() + 1) ==
                ::crc32(0, rawName.data(), static_cast<uInt>(rawName.size()))) {
          const base::ByteView text = field.subspan(5);
          // A Unicode name that is not valid UTF-8 is dropped, and the name is then chosen as if
          // the field were absent.
          if (isValidUtf8(text)) unicodeName = base::toString(text);
        }
      }
      extra = extra.subspan(4 + length);
    }
    if (startDisk != 0 && startDisk != 0xFFFF) return fail("multi-volume archives are not supported");
    if (diskIsZip64) return fail("damaged archive: ZIP64 field too short");

    // With the UTF-8 flag the bytes are kept even when invalid, and nameIsValidText tells the
    // caller.
    if (entry.flags & kFlagUtf8) {
      entry.nameIsValidText = isValidUtf8(rawName);
      entry.name = base::toString(rawName);
    } else if (!unicodeName.empty()) {
      entry.name = std::move(unicodeName);
    } else if (isAscii(rawName) || ((entry.versionMadeBy >> 8) == kHostUnix && isValidUtf8(rawName))) {
      // Unix archivers write the names as the file system has them, UTF-8 on any current
      // system, without setting the flag; GBK bytes almost never form valid UTF-8.
      entry.name = base::toString(rawName);
    } else {
      // Any other name is taken as the system ANSI code page and converted.
      entry.name = platform::ansiToUtf8(base::toString(rawName));
    }

    // Compared before the shift is added, since both values are still as recorded.
    if (entry.localHeaderOffset > directory.offset) {
      return fail("damaged archive: member '" + entry.name + "' starts after the central directory");
    }
    entry.localHeaderOffset += shift;
    m_entries.push_back(std::move(entry));
    position += recordLength;
  }

  // Each member's data must end before the next member's header (or the directory) begins:
  // members sharing bytes are how "overlapping" bombs multiply their output, and no writer
  // produces them.
  std::vector<std::size_t> order(m_entries.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  // Sorting by header offset lets each member be bounded by the next one's header, and the
  // directory start bounds the last. Two members with equal offsets leave a gap of zero and fail
  // below.
  std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    return m_entries[a].localHeaderOffset < m_entries[b].localHeaderOffset;
  });
  m_dataLimits.assign(m_entries.size(), directoryStart);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const ZipEntry& entry = m_entries[order[k]];
    const std::uint64_t limit =
        k + 1 < order.size() ? m_entries[order[k + 1]].localHeaderOffset : directoryStart;
    // After sorting, limit is never below the entry's offset, so neither subtraction can wrap.
    // Example: headers at 0 and 100 leave 70 bytes after a 30-byte header, so a compressedSize of
    // 80 fails.
    if (limit - entry.localHeaderOffset < kLocalHeaderSize ||
        limit - entry.localHeaderOffset - kLocalHeaderSize < entry.compressedSize) {
      return fail("damaged archive: member '" + entry.name + "' overlaps the next one");
    }
    m_dataLimits[order[k]] = limit;
  }
  return true;
}

bool ZipReader::readMember(std::size_t index, const ChunkSink& sink, std::string& error) {
  if (!m_source || index >= m_entries.size()) {
    error = "no such member";
    return false;
  }
  const ZipEntry& entry = m_entries[index];
  if (entry.isEncrypted()) {
    error = "encrypted members are not supported";
    return false;
  }
  if (!entry.isSupportedMethod()) {
    error = "compression method " + std::to_string(entry.method) + " is not supported";
    return false;
  }
  // A stored member is copied as it is, so its two sizes must agree before any byte goes out.
  if (entry.method == ZipEntry::kStored && entry.compressedSize != entry.uncompressedSize) {
    error = "damaged archive: stored member with two different sizes";
    return false;
  }

  ZipSource& source = *m_source;
  const base::ByteView local = source.fetch(entry.localHeaderOffset, kLocalHeaderSize);
  if (local.size() != kLocalHeaderSize || base::loadLe32(local.data()) != kLocalHeaderSignature) {
    error = "damaged archive: bad local header";
    return false;
  }
  // Data starts after the local header's own name and extra, whose lengths may differ from the
  // central ones.
  const std::uint64_t dataStart = entry.localHeaderOffset + kLocalHeaderSize +
                                  base::loadLe16(local.data() + 26) + base::loadLe16(local.data() + 28);
  const std::uint64_t limit = m_dataLimits[index];
  // readDirectory allowed only for a bare 30-byte header; this check also counts the local name
  // and extra.
  if (dataStart > limit || limit - dataStart < entry.compressedSize) {
    error = "damaged archive: member data overlaps the next member";
    return false;
  }

  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  std::uint64_t position = dataStart;
  std::uint64_t remaining = entry.compressedSize;

  // Each chunk is checksummed and passed on before the next fetch can replace its view.
  if (entry.method == ZipEntry::kStored) {
    while (remaining > 0) {
      const base::ByteView chunk =
          source.fetch(position, std::size_t(std::min<std::uint64_t>(remaining, ZipSource::kMaxFetch)));
      if (chunk.empty()) {
        error = "cannot read the archive";
        return false;
      }
      crc = ::crc32(crc, chunk.data(), static_cast<uInt>(chunk.size()));
      if (!sink(chunk)) {
        error = "output stopped";
        return false;
      }
      position += chunk.size();
      remaining -= chunk.size();
    }
    produced = entry.compressedSize;
  } else {
    // The inflater is made on first use and kept for later members.
    if (!m_inflater) m_inflater = std::make_unique<Inflater>();
    if (!m_inflater->ready) {
      error = "zlib cannot be initialised";
      return false;
    }
    z_stream& z = m_inflater->stream;
    if (inflateReset(&z) != Z_OK) {
      error = "zlib cannot be reset";
      return false;
    }
    if (m_output.empty()) m_output.resize(kOutputChunk);
    // Input left from an earlier member must not be fed into this one after the reset.
    z.avail_in = 0;
    for (;;) {
      // New input is fetched only once zlib has used up the last chunk. Its view stays valid until
      // then because no other fetch happens in this loop.
      if (z.avail_in == 0 && remaining > 0) {
        const base::ByteView chunk =
            source.fetch(position, std::size_t(std::min<std::uint64_t>(remaining, ZipSource::kMaxFetch)));
        if (chunk.empty()) {
          error = "cannot read the archive";
          return false;
        }
        z.next_in = const_cast<Bytef*>(chunk.data());
        z.avail_in = static_cast<uInt>(chunk.size());
        position += chunk.size();
        remaining -= chunk.size();
      }
      // One byte of room beyond the recorded size, so that a member which would grow past its
      // claim is caught without ever producing more.
      const std::uint64_t room = entry.uncompressedSize - produced + 1;
      z.next_out = m_output.data();
      z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(m_output.size(), room));
      const int rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t made = std::size_t(z.next_out - m_output.data());
      produced += made;
      if (produced > entry.uncompressedSize) {
        error = "damaged archive: member is larger than recorded";
        return false;
      }
      if (made > 0) {
        crc = ::crc32(crc, m_output.data(), static_cast<uInt>(made));
        if (!sink(base::ByteView(m_output.data(), made))) {
          error = "output stopped";
          return false;
        }
      }
      if (rc == Z_STREAM_END) break;
      // Because room is always at least 1, Z_BUF_ERROR here means zlib needs more input. With
      // nothing left to fetch, the member is cut short; otherwise the next pass fetches more.
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && remaining == 0) {
        error = "damaged archive: compressed data ends early";
        return false;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        error = std::string("damaged archive: ") + (z.msg ? z.msg : "invalid compressed data");
        return false;
      }
    }
    // Compressed bytes left after the stream's end mean the recorded compressed size is larger
    // than the data really used.
    if (remaining != 0 || z.avail_in != 0) {
      error = "damaged archive: compressed size differs from the recorded one";
      return false;
    }
  }
  // Applies to both paths; for stored members it repeats the size agreement checked above.
  if (produced != entry.uncompressedSize) {
    error = "damaged archive: member is smaller than recorded";
    return false;
  }
  // The CRC covers the unpacked bytes exactly as the sink received them.
  if (crc != entry.crc32) {
    error = "damaged archive: CRC-32 mismatch";
    return false;
  }
  return true;
}

}  // namespace update
