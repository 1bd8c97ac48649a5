/*
 * Turns machine facts into the texts a login sends: the processor signature as 32 hexadecimal
 * digits, the first adapter address as dash-joined hex pairs, and a Windows name built from the OS
 * version's platform, major.minor and service pack. MakeDeviceId and MakeDeviceInfo build fresh
 * TCPUIDInfo, TMacAdressInfo and TPCUserInfo objects on each call, so every fact is requested from
 * the port again, and each of the two reads the adapter address for itself.
 */
#include "accounts/machine_identity.h"

#include <cstdio>
#include <string_view>

#include "accounts/account_json.h"
#include "base/bytes.h"
#include "base/crypto.h"

namespace accounts {

namespace {

TCPUID fromSignature(const platform::ProcessorSignature& s) { return {s.eax, s.ebx, s.ecx, s.edx}; }

// The minor version as the fraction digits of "major.minor" read as a number: trailing zeros
// carry no value ("10" -> "1", "0" -> "0").
std::string fractionDigits(std::uint32_t minor) {
  std::string digits = std::to_string(minor);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return digits;
}

std::string_view versionSuffix(const platform::OsVersion& version) {
  const std::string v = std::to_string(version.major) + "." + fractionDigits(version.minor);
  // Versions are compared as text: major 5 with minor 1 makes "5.1" and gives "XP", while an NT
  // version not listed, such as "6.2", gives no suffix.
  switch (version.platform) {
    case platform::OsPlatform::Win32s:
      return "32";
    case platform::OsPlatform::Windows9x:
      if (v == "4.0") return "95";
      if (v == "4.1") return "98";
      if (v == "4.9") return "Me";
      return "9x";
    case platform::OsPlatform::WindowsNt:
      if (v == "3.51") return "NT 3.51";
      if (v == "4.0") return "NT 4.0";
      if (v == "5.0") return "2000";
      if (v == "5.1") return "XP";
      if (v == "5.2") return "2003";
      if (v == "6.0") return "Vista";
      if (v == "6.1") return "7";
      if (v == "10.0") return "10";
      if (v == "11.0") return "11";
      return "";
    case platform::OsPlatform::Other:
      return "";
  }
  // Reached only for a platform value outside the enumerators.
  return "";
}

}  // namespace

std::string CpuIdText(const TCPUID& cpuid) {
  // 32 digits plus the terminating null; each %08X pads its register to exactly eight digits.
  char text[33];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unsigned(cpuid.EAX), unsigned(cpuid.EBX),
                unsigned(cpuid.ECX), unsigned(cpuid.EDX));
  return text;
}

std::string AdapterAddressText(const std::optional<platform::HardwareAddress>& address) {
  if (!address) return {};
  std::string text;
  // Each byte is encoded on its own so a dash can go between the pairs: bytes 0x00 and 0x1A give
  // "00-1A".
  for (std::size_t i = 0; i < address->size(); ++i) {
    if (i) text += '-';
    text += base::hexUpper(base::ByteView(address->data() + i, 1));
  }
  return text;
}

std::string WindowsVersionText(const platform::OsVersion& version) {
  std::string text = "Windows";
  text += versionSuffix(version);
  text += "  ";
  text += trimControls(version.servicePack);
  return text;
}

// FCPUIDStr is built from FCPUID in the initializer list, which works because FCPUID is declared
// before it.
TCPUIDInfo::TCPUIDInfo(platform::MachineFacts& facts)
    : FCPUID(fromSignature(facts.processorSignature())), FCPUIDStr(CpuIdText(FCPUID)),
      m_facts(facts) {}

std::string TCPUIDInfo::GetCPUIDstr() const {
  return CpuIdText(fromSignature(m_facts.processorSignature()));
}

TMacAdressInfo::TMacAdressInfo(platform::MachineFacts& facts)
    : FMacAdress(AdapterAddressText(facts.firstAdapterAddress())) {}

std::string TPCUserInfo::WindowsVertion() const { return WindowsVersionText(m_facts.osVersion()); }

std::string MakeDeviceId(platform::MachineFacts& facts) {
  const TCPUIDInfo cpu(facts);
  const TMacAdressInfo mac(facts);
  // The parts are joined without a separator; the CPU part is always 32 characters, so the two
  // stay apart by position.
  return base::base64Encode(base::asBytes(cpu.GetCPUIDstr() + mac.MacAdrress()));
}

std::string MakeDeviceInfo(platform::MachineFacts& facts, platform::Display& display,
                           const core::TExecutableStructure& config) {
  // The whole name is trimmed once more: with an empty service pack, "Windows7" followed by the
  // two separating blanks loses those trailing blanks.
  const std::string windows = trimControls(TPCUserInfo(facts).WindowsVertion());
  CompactJsonObject device;
  device.addString("type", "pc");
  device.addString("model", windows);
  device.addString("id", TMacAdressInfo(facts).MacAdrress());
  device.addString("width", std::to_string(display.screenWidth()));
  device.addString("height", std::to_string(display.screenHeight()));
  device.addString("os", windows);

  CompactJsonObject info;
  info.addString("appid", config.sSdkAppId);
  info.addString("channel", config.sSdkChannel);
  info.addString("net_type", "UNKNOWN");
  // Both versions are fixed texts, not read from the build or the configuration record.
  info.addString("sdk_ver", "1.0.0");
  info.addString("app_ver", "1.0.0");
  info.addString("time", std::to_string(facts.localWallClockSeconds()));
  info.addObject("device", std::move(device));
  return info.text();
}

}  // namespace accounts
