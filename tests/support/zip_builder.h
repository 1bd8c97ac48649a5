/*
 * Builds a ZIP archive as one byte string. Each member, in the given order, gets a local header
 * followed by its name and raw bytes, while a matching central-directory entry builds up
 * separately. The central directory and the end record are appended last. No compression is
 * applied, so each member's stored and original sizes are equal.
 */
#pragma once
// A ZIP archive of stored (uncompressed) members, built in memory for tests of what reads,
// downloads, publishes or unpacks archives.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Writes the low 16 bits little-endian and drops any higher bits; for example, 0x1234 appends
// 0x34, then 0x12.
inline void putLe16(std::string& s, std::uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
inline void putLe32(std::string& s, std::uint32_t v) {
  putLe16(s, v & 0xFFFF);
  putLe16(s, v >> 16);
}

inline std::string storedZip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out, central;
  for (const auto& [name, data] : members) {
    // zlib's crc32 seeded with 0 gives the CRC-32 of the whole member, which both headers repeat.
    const std::uint32_t crc =
        std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    const std::uint32_t offset = std::uint32_t(out.size());
    const auto size = std::uint32_t(data.size());
    const auto nameSize = std::uint32_t(name.size());
    putLe32(out, 0x04034b50);
    // These are version 20, no flags, method 0 (stored), then the time and date fields.
    for (std::uint32_t v : {20u, 0u, 0u, 0u, 0x21u}) putLe16(out, v);
    putLe32(out, crc);
    putLe32(out, size);
    putLe32(out, size);
    putLe16(out, nameSize);
    putLe16(out, 0);
    out += name + data;
    putLe32(central, 0x02014b50);
    for (std::uint32_t v : {20u, 20u, 0u, 0u, 0u, 0x21u}) putLe16(central, v);
    putLe32(central, crc);
    putLe32(central, size);
    putLe32(central, size);
    // These are the name length, then zero extra length, comment length, start disk and internal
    // attributes; the 32-bit zero after them holds the external attributes.
    for (std::uint32_t v : {nameSize, 0u, 0u, 0u, 0u}) putLe16(central, v);
    putLe32(central, 0);
    // This is the local header's position, taken before that header was written.
    putLe32(central, offset);
    central += name;
  }
  // The central directory begins where the last member's data ends, and the end record points
  // here.
  const std::uint32_t at = std::uint32_t(out.size());
  out += central;
  putLe32(out, 0x06054b50);
  putLe16(out, 0);
  putLe16(out, 0);
  // The member count goes in twice: once for this disk and once for the whole archive.
  putLe16(out, std::uint32_t(members.size()));
  putLe16(out, std::uint32_t(members.size()));
  putLe32(out, std::uint32_t(central.size()));
  putLe32(out, at);
  putLe16(out, 0);
  return out;
}

}  // namespace testing_support
