// Machine facts from Windows: CPUID on the first processor, the adapter address through NetBIOS
// (the adapter status of the first LAN adapter) and the version GetVersionExA reports.

#include <windows.h>
#include <nb30.h>

#include <cpuid.h>

#include <cstring>

#include "platform/code_page.h"
#include "platform/machine_facts.h"

namespace platform {

namespace {

// The adapter status block followed by room for the adapter's name table, so that a busy name
// table never turns the answer into "buffer too small" and costs us the address at its head.
struct AdapterStatusBuffer {
  ADAPTER_STATUS status;
  NAME_BUFFER names[30];
};

class Win32MachineFacts final : public MachineFacts {
 public:
  ProcessorSignature processorSignature() override {
    // Pin this thread, not the process: a process-wide mask would be inherited by the game
    // client the launcher starts and hold it to one processor.
    HANDLE thread = GetCurrentThread();
    const DWORD_PTR previous = SetThreadAffinityMask(thread, 1);
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    ProcessorSignature result;
    if (__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx)) result = {eax, ebx, ecx, edx};
    if (previous != 0) SetThreadAffinityMask(thread, previous);
    return result;
  }

  std::optional<HardwareAddress> firstAdapterAddress() override {
    LANA_ENUM lanas;
    std::memset(&lanas, 0, sizeof lanas);
    NCB ncb;
    std::memset(&ncb, 0, sizeof ncb);
    ncb.ncb_command = NCBENUM;
    ncb.ncb_buffer = reinterpret_cast<PUCHAR>(&lanas);
    ncb.ncb_length = sizeof lanas;
    if (Netbios(&ncb) != NRC_GOODRET || lanas.length == 0) return std::nullopt;
    const UCHAR lana = lanas.lana[0];

    std::memset(&ncb, 0, sizeof ncb);
    ncb.ncb_command = NCBRESET;
    ncb.ncb_lana_num = lana;
    if (Netbios(&ncb) != NRC_GOODRET) return std::nullopt;

    AdapterStatusBuffer status;
    std::memset(&status, 0, sizeof status);
    std::memset(&ncb, 0, sizeof ncb);
    ncb.ncb_command = NCBASTAT;
    ncb.ncb_lana_num = lana;
    ncb.ncb_callname[0] = '*';
    ncb.ncb_buffer = reinterpret_cast<PUCHAR>(&status);
    ncb.ncb_length = sizeof status;
    if (Netbios(&ncb) != NRC_GOODRET) return std::nullopt;

    HardwareAddress address;
    std::memcpy(address.data(), status.status.adapter_address, address.size());
    return address;
  }

  OsVersion osVersion() override {
    OSVERSIONINFOEXA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    OsVersion result;
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info))) return result;
    switch (info.dwPlatformId) {
      case VER_PLATFORM_WIN32s: result.platform = OsPlatform::Win32s; break;
      case VER_PLATFORM_WIN32_WINDOWS: result.platform = OsPlatform::Windows9x; break;
      case VER_PLATFORM_WIN32_NT: result.platform = OsPlatform::WindowsNt; break;
      default: result.platform = OsPlatform::Other; break;
    }
    result.major = info.dwMajorVersion;
    result.minor = info.dwMinorVersion;
    result.build = info.dwBuildNumber;
    const std::size_t length = strnlen(info.szCSDVersion, sizeof info.szCSDVersion);
    result.servicePack = ansiToUtf8(std::string_view(info.szCSDVersion, length));
    return result;
  }

  std::int64_t localWallClockSeconds() override {
    SYSTEMTIME local;
    GetLocalTime(&local);
    FILETIME asFileTime;
    if (!SystemTimeToFileTime(&local, &asFileTime)) return 0;
    ULARGE_INTEGER ticks;
    ticks.LowPart = asFileTime.dwLowDateTime;
    ticks.HighPart = asFileTime.dwHighDateTime;
    // 100-nanosecond ticks since 1601-01-01; the Unix epoch lies 11,644,473,600 seconds later.
    return std::int64_t(ticks.QuadPart / 10'000'000ULL) - 11'644'473'600LL;
  }
};

}  // namespace

std::unique_ptr<MachineFacts> makeMachineFacts() { return std::make_unique<Win32MachineFacts>(); }

}  // namespace platform
