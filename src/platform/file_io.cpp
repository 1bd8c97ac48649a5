/*
 * Fills the whole buffer by calling read until every byte arrives; end of file or a read error
 * fails.
 */
#include "platform/file_io.h"

namespace platform {

bool SharedReadFile::readExact(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::int64_t n = read(out.subspan(done));
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

}  // namespace platform
