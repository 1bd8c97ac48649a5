// Machine facts on Linux: CPUID on the lowest processor this thread may use (x86 only), the
// hardware address of the non-loopback interface with the lowest index, and the kernel's
// version from uname in place of the Windows version.

#include <sched.h>
#include <sys/utsname.h>
#include <time.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine_facts.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

std::string readFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// "aa:bb:cc:dd:ee:ff"; an all-zero address (a tunnel, a dummy device) counts as none.
std::optional<HardwareAddress> parseAddress(const std::string& text) {
  HardwareAddress address{};
  unsigned values[6];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &values[0], &values[1], &values[2],
                  &values[3], &values[4], &values[5], &tail) != 6) {
    return std::nullopt;
  }
  bool allZero = true;
  for (int i = 0; i < 6; ++i) {
    address[std::size_t(i)] = std::uint8_t(values[i]);
    allZero = allZero && values[i] == 0;
  }
  if (allZero) return std::nullopt;
  return address;
}

constexpr unsigned long kLoopbackFlag = 0x8;  // IFF_LOOPBACK

class PosixMachineFacts final : public MachineFacts {
 public:
  ProcessorSignature processorSignature() override {
    ProcessorSignature result;
#if defined(__i386__) || defined(__x86_64__)
    // Pin this thread (pid 0 means the caller) to its lowest allowed processor for the one
    // instruction, then give it its previous mask back.
    cpu_set_t previous;
    CPU_ZERO(&previous);
    const bool havePrevious = sched_getaffinity(0, sizeof previous, &previous) == 0;
    if (havePrevious) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &previous)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        break;
      }
    }
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx)) result = {eax, ebx, ecx, edx};
    if (havePrevious) sched_setaffinity(0, sizeof previous, &previous);
#endif
    return result;
  }

  std::optional<HardwareAddress> firstAdapterAddress() override {
    std::error_code ec;
    std::optional<HardwareAddress> best;
    long bestIndex = 0;
    for (const auto& entry : fs::directory_iterator("/sys/class/net", ec)) {
      const fs::path dir = entry.path();
      const unsigned long flags = std::strtoul(readFirstLine(dir / "flags").c_str(), nullptr, 0);
      if (flags & kLoopbackFlag) continue;
      const auto address = parseAddress(readFirstLine(dir / "address"));
      if (!address) continue;
      const long index = std::strtol(readFirstLine(dir / "ifindex").c_str(), nullptr, 10);
      if (!best || index < bestIndex) {
        best = address;
        bestIndex = index;
      }
    }
    return best;
  }

  OsVersion osVersion() override {
    OsVersion result;
    utsname names{};
    if (uname(&names) != 0) return result;
    unsigned major = 0, minor = 0, build = 0;
    std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build);
    result.major = major;
    result.minor = minor;
    result.build = build;
    result.servicePack = std::string(names.sysname) + " " + names.release;
    return result;
  }

  std::int64_t localWallClockSeconds() override {
    const time_t now = time(nullptr);
    tm local{};
    if (!localtime_r(&now, &local)) return std::int64_t(now);
    return std::int64_t(now) + local.tm_gmtoff;
  }
};

}  // namespace

std::unique_ptr<MachineFacts> makeMachineFacts() { return std::make_unique<PosixMachineFacts>(); }

}  // namespace platform
