// The real machine facts of whatever system runs the tests: present, stable and plausible.

#include <gtest/gtest.h>

#include <ctime>

#include "platform/machine_facts.h"

namespace platform {
namespace {

TEST(MachineFacts, ProcessorSignatureIsStableFromCallToCall) {
  const auto facts = makeMachineFacts();
  const ProcessorSignature first = facts->processorSignature();
#if defined(__i386__) || defined(__x86_64__)
  EXPECT_NE(first.eax, 0u) << "an x86 processor reports its family and model";
#endif
  // The APIC id in EBX would differ between processors: every read runs on the same one.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(facts->processorSignature(), first);
}

TEST(MachineFacts, AdapterAddressWhenPresentIsNotAllZero) {
  const auto address = makeMachineFacts()->firstAdapterAddress();
  if (!address) GTEST_SKIP() << "no network adapter on this machine";
  EXPECT_NE(*address, HardwareAddress{});
}

TEST(MachineFacts, VersionAndLocalClockArePlausible) {
  const auto facts = makeMachineFacts();
  EXPECT_GT(facts->osVersion().major, 0u);
  // Local wall clock read as UTC: within the widest time-zone offsets of the true time.
  const std::int64_t now = std::time(nullptr);
  const std::int64_t local = facts->localWallClockSeconds();
  EXPECT_LE(local, now + 14 * 3600 + 60);
  EXPECT_GE(local, now - 12 * 3600 - 60);
}

}  // namespace
}  // namespace platform
