#pragma once
// Machine facts chosen by the test, with a count of the reads so a test can see how often the
// code under test asked.

#include "platform/machine_facts.h"

namespace platform {

class FakeMachineFacts final : public MachineFacts {
 public:
  ProcessorSignature processorSignature() override;
  std::optional<HardwareAddress> firstAdapterAddress() override;
  OsVersion osVersion() override;
  std::int64_t localWallClockSeconds() override;

  // The answers; the defaults are a Windows 7 SP1 machine with one adapter.
  ProcessorSignature signature{0x000306A9, 0x00100800, 0x7FBAE3FF, 0xBFEBFBFF};
  std::optional<HardwareAddress> adapterAddress = HardwareAddress{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  OsVersion version{OsPlatform::WindowsNt, 6, 1, 7601, "Service Pack 1"};
  std::int64_t wallClockSeconds = 1'700'000'000;

  int signatureReads = 0;
  int adapterReads = 0;
  int versionReads = 0;
};

}  // namespace platform
