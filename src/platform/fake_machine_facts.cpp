/*
 * Returns the fields a test set on FakeMachineFacts and counts reads of the signature, adapter
 * address and OS version; the wall clock is returned uncounted.
 */
#include "platform/fake_machine_facts.h"

namespace platform {

ProcessorSignature FakeMachineFacts::processorSignature() {
  ++signatureReads;
  return signature;
}

std::optional<HardwareAddress> FakeMachineFacts::firstAdapterAddress() {
  ++adapterReads;
  return adapterAddress;
}

OsVersion FakeMachineFacts::osVersion() {
  ++versionReads;
  return version;
}

std::int64_t FakeMachineFacts::localWallClockSeconds() { return wallClockSeconds; }

}  // namespace platform
