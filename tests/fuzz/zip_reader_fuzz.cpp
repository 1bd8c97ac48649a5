// Archives come from download servers and companion files anyone can make: the reader must
// refuse or unpack any bytes without reading out of bounds, must never hand on more bytes than a
// member claims, and a member reported as unpacked must have produced exactly its recorded size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "update/archive_extraction.h"
#include "update/zip_reader.h"

namespace {

// Claims beyond this are refused before unpacking, so a single input cannot run for minutes.
constexpr std::uint64_t kMaxTotal = 64u << 20;

class CountingOutput final : public update::MemberOutput {
 public:
  bool write(base::ByteView bytes, std::string&) override {
    m_bytes += bytes.size();
    return true;
  }
  bool commit(const platform::ArchiveFileStamp&, std::string&) override { return true; }
  std::uint64_t m_bytes = 0;
};

class MemoryTarget final : public update::ExtractionTarget {
 public:
  bool prepare(std::string&) override { return true; }
  bool makeDirectory(const std::string& relative, std::string&) override {
    checkPath(relative);
    return true;
  }
  std::unique_ptr<update::MemberOutput> createFile(const std::string& relative, std::string&) override {
    checkPath(relative);
    return std::make_unique<CountingOutput>();
  }

 private:
  // Whatever the archive says, what reaches the target stays below it.
  static void checkPath(const std::string& relative) {
    if (relative.find(':') != std::string::npos || relative.find('\\') != std::string::npos) {
      std::abort();
    }
    std::size_t start = 0;
    while (start <= relative.size() && !relative.empty()) {
      const std::size_t stop = std::min(relative.find('/', start), relative.size());
      const std::string part = relative.substr(start, stop - start);
      if (part.empty() || part == "." || part == "..") std::abort();
      start = stop + 1;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  update::ZipReader reader;
  if (!reader.openMemory({data, size})) return 0;
  const auto& entries = reader.entries();
  std::uint64_t claimed = 0;
  for (const update::ZipEntry& entry : entries) {
    claimed += entry.uncompressedSize;
    if (claimed < entry.uncompressedSize) return 0;
    (void)update::checkMemberName(entry.name);
  }
  if (claimed > kMaxTotal) return 0;

  // Every member on its own, whatever its name, through the raw reading path.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint64_t produced = 0;
    std::string error;
    const bool ok = reader.readMember(i, [&](base::ByteView chunk) {
      produced += chunk.size();
      return true;
    }, error);
    if (produced > entries[i].uncompressedSize) std::abort();
    if (ok && produced != entries[i].uncompressedSize) std::abort();
  }

  MemoryTarget target;
  update::ExtractionOptions options;
  options.maxTotalBytes = kMaxTotal;
  const update::ExtractionResult result = update::extractAll(reader, target, options);
  if (result.ok && result.bytes > claimed) std::abort();
  return 0;
}
