// The system's own event loop (poll() natively, the message loop under Wine), checked through
// its contract. Timing is only bounded from below: loaded machines run timers late.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/factory.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

// Ends a loop that a fault would leave running, so the test fails instead of hanging.
class Watchdog {
 public:
  explicit Watchdog(EventLoop& loop) : m_thread([this, &loop] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    if (!m_done) {
      m_fired = true;
      loop.terminate();
    }
  }) {}
  ~Watchdog() {
    m_done = true;
    m_thread.join();
  }
  bool fired() const { return m_fired; }

 private:
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_fired{false};
  std::thread m_thread;
};

TEST(EventLoop, RepeatingTimerRunsUntilItsHandlerTerminates) {
  auto loop = makeEventLoop();
  Watchdog watchdog(*loop);
  const std::uint32_t start = loop->tickCount();
  int ticks = 0;
  loop->startTimer(milliseconds(20), [&] {
    if (++ticks == 3) loop->terminate();
  });
  EXPECT_EQ(loop->run(), 0);
  EXPECT_FALSE(watchdog.fired());
  EXPECT_EQ(ticks, 3);
  EXPECT_GE(loop->tickCount() - start, 40u);  // three 20 ms intervals, with slack for rounding
}

TEST(EventLoop, HandlerMayStopItsOwnTimer) {
  auto loop = makeEventLoop();
  Watchdog watchdog(*loop);
  int ticks = 0;
  TimerId stopping = 0;
  stopping = loop->startTimer(milliseconds(10), [&] {
    ++ticks;
    loop->stopTimer(stopping);
  });
  // A slower timer ends the test after the first one had many chances to fire again.
  loop->startTimer(milliseconds(200), [&] { loop->terminate(); });
  loop->run();
  EXPECT_FALSE(watchdog.fired());
  EXPECT_EQ(ticks, 1);
}

TEST(EventLoop, ClosurePostedFromAWorkerRunsOnTheLoopThreadInOrder) {
  auto loop = makeEventLoop();
  Watchdog watchdog(*loop);
  const auto loopThread = std::this_thread::get_id();
  std::vector<int> order;
  bool allOnLoopThread = true;
  std::thread worker([&] {
    for (int i = 0; i < 500; ++i) {
      loop->post([&, i] {
        allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread;
        order.push_back(i);
        if (i == 499) loop->terminate();
      });
    }
  });
  loop->run();
  worker.join();
  EXPECT_FALSE(watchdog.fired());
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(order[i], i);
  EXPECT_TRUE(allOnLoopThread);
}

TEST(EventLoop, TerminateFromAnotherThreadEndsAWaitingRun) {
  auto loop = makeEventLoop();
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(50));
    loop->terminate();
  });
  loop->run();  // would wait forever if terminate() did not wake it
  stopper.join();
  EXPECT_TRUE(loop->terminated());
}

TEST(EventLoop, ProcessMessagesRunsWhatIsPendingWithoutWaiting) {
  auto loop = makeEventLoop();
  int ran = 0;
  loop->post([&] { ++ran; });
  loop->post([&] { ++ran; });
  loop->processMessages();
  EXPECT_EQ(ran, 2);
  loop->processMessages();  // nothing pending: returns at once
  EXPECT_EQ(ran, 2);
}

TEST(EventLoop, NothingRunsAfterTerminate) {
  auto loop = makeEventLoop();
  int ran = 0;
  loop->post([&] { ++ran; });
  loop->startTimer(milliseconds(1), [&] { ++ran; });
  loop->terminate();
  loop->post([&] { ++ran; });
  std::this_thread::sleep_for(milliseconds(30));
  loop->processMessages();
  EXPECT_EQ(loop->run(), 0);
  EXPECT_EQ(ran, 0);
}

TEST(EventLoop, ExceptionOfAClosureLeavesRunAndTheLoopGoesOn) {
  auto loop = makeEventLoop();
  Watchdog watchdog(*loop);
  int after = 0;
  loop->post([] { throw std::runtime_error("handler failed"); });
  loop->post([&] {
    ++after;
    loop->terminate();
  });
  EXPECT_THROW(loop->run(), std::runtime_error);
  EXPECT_EQ(after, 0);
  loop->run();  // the closure behind the failed one still runs, in order
  EXPECT_FALSE(watchdog.fired());
  EXPECT_EQ(after, 1);
}

}  // namespace
}  // namespace platform
