// The machine identity's texts over a fake machine: CPU id, adapter address, Windows version,
// device id and the device description.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "accounts/machine_identity.h"
#include "platform/fake_machine_facts.h"
#include "platform/fakes.h"

namespace accounts {
namespace {

using Json = nlohmann::ordered_json;
using platform::OsPlatform;

// Each 32-bit word becomes eight upper-case hex digits padded with zeros, so four words give 4 × 8
// = 32 characters. The all-zero row checks the padding, and the lower-case input comes out
// upper-case.
TEST(MachineIdentity, CpuIdTextIsFourUpperCaseWordsWithLeadingZeros) {
  EXPECT_EQ(CpuIdText({0x000306A9, 0x00100800, 0x7FBAE3FF, 0xBFEBFBFF}),
            "000306A9001008007FBAE3FFBFEBFBFF");
  EXPECT_EQ(CpuIdText({0, 0, 0, 0}), std::string(32, '0'));
  EXPECT_EQ(CpuIdText({0xFFFFFFFF, 0xabcdef01, 1, 0x10}), "FFFFFFFFABCDEF010000000100000010");
}

// Six bytes give two upper-case digits each, joined by five dashes: 17 characters. An absent
// address gives the empty text, which the device id and the description below rely on.
TEST(MachineIdentity, AdapterAddressTextIsDashSeparatedUpperCaseOrEmpty) {
  EXPECT_EQ(AdapterAddressText(platform::HardwareAddress{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}),
            "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(AdapterAddressText(platform::HardwareAddress{0xff, 0x0f, 0xf0, 0, 1, 0xab}),
            "FF-0F-F0-00-01-AB");
  EXPECT_EQ(AdapterAddressText(std::nullopt), "");
}

// The text is a name chosen by platform, major and minor version, then two blanks, then the
// service pack with its outer blanks trimmed, so " A " gives "Windows95  A". NT versions outside
// the table and the Other platform fall back to plain "Windows".
TEST(MachineIdentity, WindowsVersionTextBySuffixTable) {
  struct Case {
    OsPlatform platform;
    std::uint32_t major, minor;
    const char* servicePack;
    const char* text;
  };
  const Case cases[] = {
      {OsPlatform::Win32s, 3, 10, "", "Windows32  "},
      {OsPlatform::Windows9x, 4, 0, " A ", "Windows95  A"},
      {OsPlatform::Windows9x, 4, 10, "", "Windows98  "},  // 4.10 reads as 4.1
      {OsPlatform::Windows9x, 4, 90, "", "WindowsMe  "},
      {OsPlatform::Windows9x, 4, 3, "", "Windows9x  "},
      {OsPlatform::WindowsNt, 3, 51, "", "WindowsNT 3.51  "},
      {OsPlatform::WindowsNt, 4, 0, "Service Pack 6", "WindowsNT 4.0  Service Pack 6"},
      {OsPlatform::WindowsNt, 5, 0, "", "Windows2000  "},
      {OsPlatform::WindowsNt, 5, 1, "Service Pack 3", "WindowsXP  Service Pack 3"},
      {OsPlatform::WindowsNt, 5, 2, "", "Windows2003  "},
      {OsPlatform::WindowsNt, 6, 0, "", "WindowsVista  "},
      {OsPlatform::WindowsNt, 6, 1, "  Service Pack 1  ", "Windows7  Service Pack 1"},
      {OsPlatform::WindowsNt, 6, 2, "", "Windows  "},
      {OsPlatform::WindowsNt, 6, 3, "", "Windows  "},
      {OsPlatform::WindowsNt, 10, 0, "", "Windows10  "},
      {OsPlatform::WindowsNt, 11, 0, "", "Windows11  "},
      {OsPlatform::WindowsNt, 5, 10, "", "WindowsXP  "},  // 5.10 reads as 5.1
      {OsPlatform::WindowsNt, 3, 5, "", "Windows  "},     // 3.5 is not 3.51
      {OsPlatform::Other, 6, 1, "Linux 6.1.0", "Windows  Linux 6.1.0"},
  };
  // The fourth field is passed as zero. The version is streamed on failure so that the failing row
  // can be told apart.
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsVersionText({c.platform, c.major, c.minor, 0, c.servicePack}), c.text)
        << c.major << "." << c.minor;
  }
}

// The constructor reads the signature into FCPUIDStr and FCPUID. GetCPUIDstr reads the machine
// again, so after ebx changes it returns the new text and the fake counts two reads.
TEST(MachineIdentity, ClassesReadTheMachineWhenAsked) {
  platform::FakeMachineFacts facts;
  const TCPUIDInfo cpu(facts);
  EXPECT_EQ(cpu.FCPUIDStr, "000306A9001008007FBAE3FFBFEBFBFF");
  EXPECT_EQ(cpu.FCPUID.EBX, 0x00100800u);
  facts.signature.ebx = 0x01000800;  // another processor's APIC id
  EXPECT_EQ(cpu.GetCPUIDstr(), "000306A9010008007FBAE3FFBFEBFBFF") << "read afresh";
  EXPECT_EQ(facts.signatureReads, 2);

  EXPECT_EQ(TMacAdressInfo(facts).MacAdrress(), "00-1A-2B-3C-4D-5E");
  // The user info is built before the service pack is cleared, so the second expectation holds
  // only if the text is formed on each call.
  const TPCUserInfo user(facts);
  EXPECT_EQ(user.WindowsVertion(), "Windows7  Service Pack 1");
  facts.version.servicePack = "";
  EXPECT_EQ(user.WindowsVertion(), "Windows7  ") << "computed on each read";
}

// The id is the base64 of the CPU id text followed directly by the adapter text. 32 + 17 = 49
// bytes encode to ceil(49 / 3) × 4 = 68 characters; without an adapter, 32 bytes give ceil(32 / 3)
// × 4 = 44.
TEST(MachineIdentity, DeviceIdIsBase64OfCpuIdAndAddress) {
  platform::FakeMachineFacts facts;
  const std::string withAddress = MakeDeviceId(facts);
  EXPECT_EQ(withAddress, "MDAwMzA2QTkwMDEwMDgwMDdGQkFFM0ZGQkZFQkZCRkYwMC0xQS0yQi0zQy00RC01RQ==");
  EXPECT_EQ(withAddress.size(), 68u);
  facts.adapterAddress.reset();
  const std::string withoutAddress = MakeDeviceId(facts);
  EXPECT_EQ(withoutAddress, "MDAwMzA2QTkwMDEwMDgwMDdGQkFFM0ZGQkZFQkZCRkY=");
  EXPECT_EQ(withoutAddress.size(), 44u);
}

// Every value is written as a JSON string, including time, width and height. The quote in the app
// id is escaped, while braces, the colon, commas and Chinese text pass through unchanged, with no
// blanks between members.
TEST(MachineIdentity, DeviceDescriptionIsCompactWithMembersInOrderAndOnlyStrings) {
  platform::FakeMachineFacts facts;
  facts.wallClockSeconds = 1'700'028'800;
  platform::FakeDisplay display;
  display.setScreenSize(1920, 1080);
  core::TExecutableStructure config;
  config.sSdkAppId = "sdk\"app{1}";
  config.sSdkChannel = "渠道:a,b";

  const std::string text = MakeDeviceInfo(facts, display, config);
  EXPECT_EQ(text,
            "{\"appid\":\"sdk\\\"app{1}\",\"channel\":\"渠道:a,b\",\"net_type\":\"UNKNOWN\","
            "\"sdk_ver\":\"1.0.0\",\"app_ver\":\"1.0.0\",\"time\":\"1700028800\",\"device\":{"
            "\"type\":\"pc\",\"model\":\"Windows7  Service Pack 1\",\"id\":\"00-1A-2B-3C-4D-5E\","
            "\"width\":\"1920\",\"height\":\"1080\",\"os\":\"Windows7  Service Pack 1\"}}");
  // Parsing with a standard reader shows that the built text is valid JSON and that the escaped
  // quote round-trips.
  const Json info = Json::parse(text);
  EXPECT_EQ(info.at("appid"), "sdk\"app{1}") << "a standard reader gets the values back";
  EXPECT_EQ(info.at("device").at("os"), info.at("device").at("model"));

  // Unlike WindowsVersionText, the model drops the trailing blanks that an empty service pack
  // leaves. A missing adapter keeps the id member but leaves it empty.
  facts.version.servicePack = "";
  facts.adapterAddress.reset();
  const Json bare = Json::parse(MakeDeviceInfo(facts, display, config));
  EXPECT_EQ(bare.at("device").at("model"), "Windows7") << "trimmed";
  EXPECT_EQ(bare.at("device").at("id"), "");
}

}  // namespace
}  // namespace accounts
