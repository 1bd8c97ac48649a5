#pragma once
// The one reader of ZIP archives: the main package, ZIP update items, the launcher and
// configuration packages and ZIP files released from the companion file all go through it.
// It reads the central directory (ZIP64 included), streams members out through zlib's raw
// inflate and checks every member's size and CRC-32 against the directory. Nothing read from the
// archive is trusted: every length is bounded by the bytes that are really there.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace update {

// Random-access bytes of an archive.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual std::uint64_t size() const = 0;
  // Bytes from offset on: min(want, kMaxFetch, size() - offset) of them, or an empty view on a
  // read error. The view stays valid until the next fetch.
  virtual base::ByteView fetch(std::uint64_t offset, std::size_t want) = 0;

  static constexpr std::size_t kMaxFetch = std::size_t(1) << 20;
};

// The archive in memory; the bytes must outlive the source.
std::unique_ptr<ZipSource> makeMemoryZipSource(base::ByteView bytes);
// The archive file, read through a window of kMaxFetch bytes; null when it cannot be opened.
std::unique_ptr<ZipSource> makeFileZipSource(const std::string& pathUtf8);

// One member as the central directory describes it.
struct ZipEntry {
  // UTF-8: from the stored bytes when the UTF-8 flag is set, from the Unicode path field when
  // its check matches, as stored when made on Unix and valid UTF-8, else converted from the
  // system ANSI code page. Separators as stored.
  std::string name;
  // False when the UTF-8 flag is set but the stored bytes are not UTF-8.
  bool nameIsValidText = true;
  std::uint16_t versionMadeBy = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t externalAttributes = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;  // corrected for bytes prepended to the archive
  bool hasUnixTime = false;             // the extended timestamp field was present
  std::int64_t unixTime = 0;

  static constexpr std::uint16_t kStored = 0;
  static constexpr std::uint16_t kDeflated = 8;

  bool isDirectory() const;
  bool isEncrypted() const;
  bool isSymbolicLink() const;
  bool isSupportedMethod() const { return method == kStored || method == kDeflated; }
  // Unix permission bits when the archive was made on Unix, else 0.
  std::uint32_t unixMode() const;
};

class ZipReader {
 public:
  ZipReader();
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Reads the central directory. False on a missing, damaged, truncated, multi-volume or
  // self-contradicting archive (members overlapping each other or the directory), with the
  // reason in error().
  bool open(std::unique_ptr<ZipSource> source);
  bool openFile(const std::string& pathUtf8);
  bool openMemory(base::ByteView bytes);

  const std::vector<ZipEntry>& entries() const { return m_entries; }
  const std::string& error() const { return m_error; }

  // Receives a member's unpacked bytes in large chunks; returning false stops the member.
  using ChunkSink = std::function<bool(base::ByteView chunk)>;

  // Streams member `index` to sink. Never produces more than the member's recorded size; false
  // (reason in error) on an encrypted or unsupported member, damaged or truncated data, a size
  // or CRC that differs from the directory, or a sink that stopped.
  bool readMember(std::size_t index, const ChunkSink& sink, std::string& error);

 private:
  struct Inflater;
  bool fail(std::string message);
  bool readDirectory();

  std::unique_ptr<ZipSource> m_source;
  std::vector<ZipEntry> m_entries;
  // Per entry: where the next member (or the central directory) starts, the bound of its data.
  std::vector<std::uint64_t> m_dataLimits;
  std::unique_ptr<Inflater> m_inflater;
  base::Bytes m_output;
  std::string m_error;
};

}  // namespace update
