// The machine facts read through the real Windows API: CPUID on the first processor without
// leaving the process or the thread pinned, the adapter address NetBIOS reports (one of the
// system's adapters), and the version the system reports (Wine presents Windows 7, 6.1).

#include <windows.h>
#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "accounts/machine_identity.h"
#include "platform/machine_facts.h"

namespace platform {
namespace {

TEST(MachineFactsWin32, ProcessorSignatureLeavesAffinitiesAsTheyWere) {
  DWORD_PTR processMask = 0, systemMask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
  const auto facts = makeMachineFacts();
  const ProcessorSignature first = facts->processorSignature();
  EXPECT_NE(first.eax, 0u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(facts->processorSignature(), first);

  DWORD_PTR processAfter = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processAfter, &systemMask));
  EXPECT_EQ(processAfter, processMask) << "a started game would inherit a pinned process";
  // Setting the thread's mask returns the one it had: the full process mask again.
  EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), processMask), processMask);

  const std::string text = accounts::TCPUIDInfo(*facts).GetCPUIDstr();
  ASSERT_EQ(text.size(), 32u);
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
}

TEST(MachineFactsWin32, AdapterAddressIsOneOfTheSystemsAdapters) {
  const auto address = makeMachineFacts()->firstAdapterAddress();
  ASSERT_TRUE(address) << "NetBIOS reported no adapter";
  EXPECT_NE(*address, HardwareAddress{});

  ULONG size = 0;
  ASSERT_EQ(GetAdaptersInfo(nullptr, &size), DWORD(ERROR_BUFFER_OVERFLOW));
  std::vector<unsigned char> buffer(size);
  auto* adapters = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  ASSERT_EQ(GetAdaptersInfo(adapters, &size), DWORD(ERROR_SUCCESS));
  bool found = false;
  for (auto* a = adapters; a; a = a->Next) {
    found = found || (a->AddressLength == 6 && std::memcmp(a->Address, address->data(), 6) == 0);
  }
  EXPECT_TRUE(found) << accounts::AdapterAddressText(address);

  const std::string text = accounts::AdapterAddressText(address);
  EXPECT_EQ(text.size(), 17u);
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << text;
  EXPECT_EQ(accounts::MakeDeviceId(*makeMachineFacts()).size(), 68u);
}

TEST(MachineFactsWin32, VersionIsTheOneTheSystemReports) {
  const OsVersion version = makeMachineFacts()->osVersion();
  EXPECT_EQ(version.platform, OsPlatform::WindowsNt);
  EXPECT_EQ(version.major, 6u);
  EXPECT_EQ(version.minor, 1u);
  EXPECT_GT(version.build, 0u);
  const std::string text = accounts::WindowsVersionText(version);
  EXPECT_EQ(text.rfind("Windows7  ", 0), 0u) << text;
  EXPECT_EQ(text.substr(10), version.servicePack);
}

TEST(MachineFactsWin32, LocalClockIsTheLocalTimeReadAsUtc) {
  SYSTEMTIME local;
  GetLocalTime(&local);
  const std::int64_t seconds = makeMachineFacts()->localWallClockSeconds();
  // Back to a calendar time as if the seconds were UTC: the local wall clock again.
  const std::int64_t ticks = (seconds + 11'644'473'600LL) * 10'000'000LL;
  FILETIME asFileTime{DWORD(ticks & 0xFFFFFFFF), DWORD(ticks >> 32)};
  SYSTEMTIME back;
  ASSERT_TRUE(FileTimeToSystemTime(&asFileTime, &back));
  EXPECT_EQ(back.wYear, local.wYear);
  EXPECT_EQ(back.wMonth, local.wMonth);
  EXPECT_EQ(back.wDay, local.wDay);
  EXPECT_NEAR(back.wHour * 3600 + back.wMinute * 60 + back.wSecond,
              local.wHour * 3600 + local.wMinute * 60 + local.wSecond, 5);
}

}  // namespace
}  // namespace platform
