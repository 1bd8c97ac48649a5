// A skin that compresses well (a bomb, at worst) must not take much more memory while it is
// inflated than the component stream it inflates to: the cap on that stream is only a memory
// limit if the decoder's peak stays near it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ui/skin_data.h"

namespace ui {
namespace {

#ifndef _WIN32
// Kilobytes from a line of /proc/self/status, or -1.
long statusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}
#endif

TEST(SkinDataMemory, PeakStaysNearTheStreamSize) {
#ifdef _WIN32
  GTEST_SKIP() << "peak resident memory is read from Linux's /proc";
#else
  constexpr std::size_t kStream = std::size_t(96) << 20;
  const base::Bytes outer = encodeSkinData(base::Bytes(kStream, 0x41));
  ASSERT_LT(outer.size(), kStream / 100);
  // Writing 5 resets the peak resident size to the current one.
  if (!(std::ofstream("/proc/self/clear_refs") << "5") || statusKb("VmHWM") < 0)
    GTEST_SKIP() << "the peak resident size cannot be reset here";
  const long before = statusKb("VmRSS");
  SkinDataResult decoded = decodeSkinData(outer, std::size_t(128) << 20);
  const long peak = statusKb("VmHWM");
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  ASSERT_EQ(decoded.stream.size(), kStream);
  const double ratio = double(peak - before) * 1024 / double(kStream);
  EXPECT_LT(ratio, 1.15) << "peak " << (peak - before) / 1024 << " MiB for a "
                         << (kStream >> 20) << " MiB stream";
#endif
}

}  // namespace
}  // namespace ui
