#pragma once
// TDMKernelMonitor: the speed check. Speed-manipulation tools make a game's clocks run fast by
// hooking some of the system's time sources, rarely all of them consistently. The monitor
// samples independent clocks at a fixed interval and reports when they disagree about how much
// time has passed. UI thread only; it runs on a loop timer.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/event_loop.h"

namespace core {

// Milliseconds from independent time sources (on Windows: the tick count, the performance
// counter and the system time). Only differences between samples are used.
struct ClockSources {
  std::function<std::int64_t()> tickMs;
  std::function<std::int64_t()> counterMs;
  std::function<std::int64_t()> wallMs;
};

class TDMKernelMonitor {
 public:
  static constexpr auto kInterval = std::chrono::milliseconds(2000);
  // A sample is suspicious when two clocks disagree by more than this share of the interval
  // (a generous margin: wall-clock adjustments and scheduling jitter stay well below it).
  static constexpr double kTolerance = 0.25;
  // Reported after this many suspicious samples in a row, so one hiccup (a suspended laptop,
  // a clock correction) does not raise an alarm.
  static constexpr int kStrikes = 2;

  TDMKernelMonitor(platform::EventLoop& loop, ClockSources clocks,
                   std::function<void(const std::string&)> onEvent);

  void SetActive(bool active);
  bool Active() const { return m_timer.enabled(); }
  // One comparison; the timer calls it.
  void Sample();

 private:
  struct Snapshot {
    std::int64_t tick, counter, wall;
  };
  Snapshot take() const;

  ClockSources m_clocks;
  std::function<void(const std::string&)> m_onEvent;
  platform::Timer m_timer;
  Snapshot m_last{};
  int m_strikes = 0;
  bool m_reported = false;
};

}  // namespace core
