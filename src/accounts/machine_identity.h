#pragma once
// Which machine a login comes from: the processor signature, the first adapter's hardware
// address and the Windows version as texts, and the device id and device description a password
// login sends. Every value is read afresh from the machine-facts port on each call; nothing is
// kept between logins. Called on the user-interface thread.

#include <cstdint>
#include <optional>
#include <string>

#include "core/companion_file.h"
#include "platform/machine_facts.h"
#include "platform/services.h"

namespace accounts {

struct TCPUID {
  std::uint32_t EAX = 0;
  std::uint32_t EBX = 0;
  std::uint32_t ECX = 0;
  std::uint32_t EDX = 0;
};

// EAX, EBX, ECX, EDX each as 8 upper-case hexadecimal digits: always 32 characters.
std::string CpuIdText(const TCPUID& cpuid);
// The six bytes as upper-case hexadecimal pairs joined by "-" (17 characters), or empty.
std::string AdapterAddressText(const std::optional<platform::HardwareAddress>& address);
// "Windows", the version suffix (none for versions without one), two blanks, the trimmed
// service-pack text. Major and minor are read as the decimal number "major.minor", so a minor
// of 10 counts as 1 and 90 as 9 (4.10 is Windows 98, 4.90 Windows Me).
std::string WindowsVersionText(const platform::OsVersion& version);

class TCPUIDInfo {
 public:
  explicit TCPUIDInfo(platform::MachineFacts& facts);
  // Reads the processor afresh (pinned to the first processor), not FCPUIDStr.
  std::string GetCPUIDstr() const;

  TCPUID FCPUID;
  std::string FCPUIDStr;

 private:
  platform::MachineFacts& m_facts;
};

class TMacAdressInfo {
 public:
  explicit TMacAdressInfo(platform::MachineFacts& facts);
  const std::string& MacAdrress() const { return FMacAdress; }

 private:
  std::string FMacAdress;
};

class TPCUserInfo {
 public:
  explicit TPCUserInfo(platform::MachineFacts& facts) : m_facts(facts) {}
  // Computed on each read.
  std::string WindowsVertion() const;

 private:
  platform::MachineFacts& m_facts;
};

// Base64 of the CPU id text followed by the adapter address text: 68 characters with an
// address, 44 without.
std::string MakeDeviceId(platform::MachineFacts& facts);

// The compact JSON device description: "appid" and "channel" from the configuration record's
// sSdkAppId and sSdkChannel, "net_type", "sdk_ver", "app_ver", "time" (local wall-clock
// seconds), and "device" with "type", "model", "id" (the adapter address text), "width",
// "height" (primary screen) and "os"; every value a JSON string, in that order.
std::string MakeDeviceInfo(platform::MachineFacts& facts, platform::Display& display,
                           const core::TExecutableStructure& config);

}  // namespace accounts
