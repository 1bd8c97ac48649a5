#include "core/speed_check.h"

#include <gtest/gtest.h>

#include "platform/fakes.h"

namespace core {
namespace {

// Three clocks driven by the loop's virtual time, each with its own speed factor and offset.
struct ClockFixture {
  platform::ManualEventLoop loop;
  double tickSpeed = 1, counterSpeed = 1, wallSpeed = 1;
  std::int64_t wallJump = 0;
  std::vector<std::string> events;
  std::int64_t now() const { return std::int64_t(loop.elapsed()); }
  TDMKernelMonitor monitor{loop,
                           {[this] { return std::int64_t(double(now()) * tickSpeed); },
                            [this] { return std::int64_t(double(now()) * counterSpeed); },
                            [this] { return std::int64_t(double(now()) * wallSpeed) + wallJump; }},
                           [this](const std::string& e) { events.push_back(e); }};
};

TEST(SpeedCheck, ReportsOnceWhenOneHookedClockRunsFast) {
  ClockFixture f;
  f.monitor.SetActive(true);
  f.tickSpeed = 3;  // a speed tool hooking only the tick count
  f.loop.advance(std::chrono::seconds(20));
  EXPECT_EQ(f.events.size(), 1u);
}

TEST(SpeedCheck, HonestClocksAndWallClockChangesAreNotReported) {
  ClockFixture f;
  f.monitor.SetActive(true);
  f.loop.advance(std::chrono::seconds(20));
  f.wallJump = 3'600'000;  // the user sets the clock forward an hour
  f.loop.advance(std::chrono::seconds(20));
  EXPECT_TRUE(f.events.empty());
}

TEST(SpeedCheck, InactiveMonitorSamplesNothing) {
  ClockFixture f;
  f.tickSpeed = 3;
  f.loop.advance(std::chrono::seconds(20));
  EXPECT_TRUE(f.events.empty());
  EXPECT_FALSE(f.monitor.Active());
}

}  // namespace
}  // namespace core
