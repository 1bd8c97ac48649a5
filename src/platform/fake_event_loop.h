#pragma once
// A loop on a virtual clock for unit tests: timer and countdown behaviour without sleeping.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/event_loop.h"

namespace platform {

// An event loop whose clock moves only when the test says so. Timers fire at their exact due
// times in time order (equal times in the order the timers were started); posted closures run
// after each timer tick and whenever runPending() is called. post() may be called from any
// thread; everything else belongs to the test's thread.
class ManualEventLoop final : public EventLoop {
 public:
  // tickCount() starts at startTick, so a test can put the wrap-around of the 32-bit tick count
  // right ahead of the code under test.
  explicit ManualEventLoop(std::uint32_t startTick = 0);
  ~ManualEventLoop() override;

  TimerId startTimer(Milliseconds interval, std::function<void()> onTick) override;
  void stopTimer(TimerId id) override;
  void post(std::function<void()> fn) override;
  void terminate() override;
  bool terminated() const override;
  void processMessages() override;
  // Moves the clock from timer to timer until terminate() is called, no timer is left or
  // runLimit of virtual time has passed (so a test with a forgotten timer fails, not hangs).
  int run() override;
  std::uint32_t tickCount() const override;
  void watchSocket(SocketHandle socket, SocketHandler onEvent) override;
  void unwatchSocket(SocketHandle socket) override;

  // Delivers an event to the socket's handler as the system would; an unwatched socket gets
  // nothing. Returns whether a handler ran.
  bool fireSocketEvent(SocketHandle socket, SocketEvent event, int error = 0);
  bool isSocketWatched(SocketHandle socket) const { return m_sockets.count(socket) != 0; }
  std::vector<SocketHandle> watchedSockets() const;

  // Moves the clock forward by ms, firing every timer each time its interval fits.
  void advance(Milliseconds ms);
  // Runs posted closures, including those they post, until none is left.
  void runPending();

  bool isTimerRunning(TimerId id) const;
  std::size_t runningTimers() const;
  std::size_t pendingClosures() const;
  // Virtual milliseconds since construction.
  std::uint64_t elapsed() const { return m_now; }
  void setRunLimit(Milliseconds limit) { m_runLimit = limit; }

 private:
  struct TimerEntry {
    std::uint64_t interval = 1;
    std::uint64_t due = 0;
    std::uint64_t order = 0;  // start order, to break ties between equal due times
    std::shared_ptr<std::function<void()>> onTick;
  };

  // The timer due next at or before limit, or 0.
  TimerId nextDue(std::uint64_t limit) const;

  std::uint32_t m_startTick;
  std::uint64_t m_now = 0;
  std::uint64_t m_nextOrder = 0;
  TimerId m_nextId = 1;
  std::map<TimerId, TimerEntry> m_timers;
  std::map<SocketHandle, std::shared_ptr<SocketHandler>> m_sockets;
  Milliseconds m_runLimit{3'600'000};

  mutable std::mutex m_postLock;  // guards m_posted and m_terminated
  std::deque<std::function<void()>> m_posted;
  bool m_terminated = false;
};

}  // namespace platform
