/*
 * Views strings as raw bytes and back, and reads and writes 16- and 32-bit integers in
 * little-endian order one byte at a time, so results match on any host. asBytes borrows the
 * string's storage, while toString copies.
 */
#pragma once
// Byte buffers and little-endian access shared by every format in the launcher.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string toString(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Each byte is widened before shifting, so bytes 78 56 34 12 give 0x12345678 without int overflow
// from the top byte.
inline std::uint32_t loadLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
inline void storeLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}
inline std::uint16_t loadLe16(const std::uint8_t* p) {
  return std::uint16_t(p[0] | p[1] << 8);
}
inline void storeLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}

}  // namespace base
