#include "core/speed_check.h"

#include <algorithm>
#include <cstdlib>

namespace core {

TDMKernelMonitor::TDMKernelMonitor(platform::EventLoop& loop, ClockSources clocks,
                                   std::function<void(const std::string&)> onEvent)
    : m_clocks(std::move(clocks)),
      m_onEvent(std::move(onEvent)),
      m_timer(loop, kInterval, [this] { Sample(); }) {}

TDMKernelMonitor::Snapshot TDMKernelMonitor::take() const {
  return {m_clocks.tickMs(), m_clocks.counterMs(), m_clocks.wallMs()};
}

void TDMKernelMonitor::SetActive(bool active) {
  if (active && !m_timer.enabled()) {
    m_last = take();
    m_strikes = 0;
  }
  m_timer.setEnabled(active);
}

void TDMKernelMonitor::Sample() {
  const Snapshot now = take();
  const std::int64_t dt = now.tick - m_last.tick;
  const std::int64_t dc = now.counter - m_last.counter;
  const std::int64_t dw = now.wall - m_last.wall;
  m_last = now;
  // The tick count and the performance counter never jump on their own; the wall clock may be
  // set by the user or by time synchronisation, so it only counts when it agrees with one of
  // the other two.
  const std::int64_t base = std::max<std::int64_t>({dt, dc, 1});
  const double limit = kTolerance * double(base);
  const bool tickVsCounter = double(std::llabs(dt - dc)) > limit;
  const bool wallAgreesWithOne =
      double(std::llabs(dw - dt)) <= limit || double(std::llabs(dw - dc)) <= limit;
  const bool suspicious = tickVsCounter && wallAgreesWithOne;
  m_strikes = suspicious ? m_strikes + 1 : 0;
  if (m_strikes >= kStrikes && !m_reported) {
    m_reported = true;
    if (m_onEvent) m_onEvent("检测到系统时钟异常，请关闭加速软件后重新启动登陆器");
  }
}

}  // namespace core
