#pragma once
// Identifying facts of the local computer that a login sends to the account service and hands
// to the game client: the processor signature, the hardware address of the first network
// adapter and the operating-system version. Raw facts only; their text forms belong to the
// account code. Each call asks the system afresh; nothing is cached.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The EAX, EBX, ECX and EDX results of the processor identification instruction with function 1
// (version and feature information), sub-function 0.
struct ProcessorSignature {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;

  bool operator==(const ProcessorSignature&) const = default;
};

using HardwareAddress = std::array<std::uint8_t, 6>;

// The platform families Windows reports (Win32s, the 95/98/Me family, the NT family); Other
// for a system that is not Windows at all.
enum class OsPlatform { Win32s, Windows9x, WindowsNt, Other };

struct OsVersion {
  OsPlatform platform = OsPlatform::Other;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  // Windows: the service-pack (CSD) text as reported, blanks included, empty when there is
  // none. Elsewhere: the kernel's name and release ("Linux 6.1.0-18-amd64").
  std::string servicePack;
};

class MachineFacts {
 public:
  virtual ~MachineFacts() = default;
  // Executed on the first logical processor, so that EBX (which carries the executing
  // processor's initial APIC id) is the same from run to run. The calling thread is pinned only
  // for the instruction and gets its previous affinity back; the process keeps its own. All
  // zero where the processor has no such instruction.
  virtual ProcessorSignature processorSignature() = 0;
  // The first network adapter's hardware address; none when there is no adapter or it cannot be
  // queried.
  virtual std::optional<HardwareAddress> firstAdapterAddress() = 0;
  // The version the system reports to this process (compatibility shims included).
  virtual OsVersion osVersion() = 0;
  // Seconds from 1970-01-01 00:00:00 to the local wall-clock time read as if it were UTC (in a
  // zone at UTC+8 this runs 28,800 seconds ahead of the true Unix time).
  virtual std::int64_t localWallClockSeconds() = 0;
};

// The facts of the machine this program runs on.
std::unique_ptr<MachineFacts> makeMachineFacts();

}  // namespace platform
