// The loop contract, checked on the system's own loop (poll() natively, the message loop under
// Wine) and on the manual loop the other unit tests drive, so the fake cannot drift from the
// real thing. Timing is only bounded from below: loaded machines run timers late.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/factory.h"
#include "platform/fake_event_loop.h"
#include "support/trace_recorder.h"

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

struct SystemLoop {
  static std::unique_ptr<EventLoop> make() { return makeEventLoop(); }
};
struct ManualLoop {
  static std::unique_ptr<EventLoop> make() { return std::make_unique<ManualEventLoop>(); }
};

template <class Kind>
class EventLoopContract : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = Kind::make();
};

using LoopKinds = ::testing::Types<SystemLoop, ManualLoop>;
class LoopNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, SystemLoop> ? "System" : "Manual";
  }
};
TYPED_TEST_SUITE(EventLoopContract, LoopKinds, LoopNames);

TYPED_TEST(EventLoopContract, RepeatingTimerRunsUntilItsHandlerTerminates) {
  EventLoop& loop = *this->loop;
  Watchdog watchdog(loop);
  const std::uint32_t start = loop.tickCount();
  int ticks = 0;
  loop.startTimer(milliseconds(20), [&] {
    if (++ticks == 3) loop.terminate();
  });
  EXPECT_EQ(loop.run(), 0);
  EXPECT_FALSE(watchdog.fired());
  EXPECT_EQ(ticks, 3);
  EXPECT_GE(loop.tickCount() - start, 40u);  // three 20 ms intervals, with slack for rounding
}

TYPED_TEST(EventLoopContract, HandlerMayStopItsOwnTimer) {
  EventLoop& loop = *this->loop;
  Watchdog watchdog(loop);
  int ticks = 0;
  TimerId stopping = 0;
  stopping = loop.startTimer(milliseconds(10), [&] {
    ++ticks;
    loop.stopTimer(stopping);
  });
  // A slower timer ends the test after the first one had many chances to fire again.
  loop.startTimer(milliseconds(200), [&] { loop.terminate(); });
  loop.run();
  EXPECT_FALSE(watchdog.fired());
  EXPECT_EQ(ticks, 1);
}

TYPED_TEST(EventLoopContract, ClosuresPostedFromAWorkerRunOnTheLoopThreadInOrder) {
  EventLoop& loop = *this->loop;
  const auto loopThread = std::this_thread::get_id();
  std::vector<int> order;
  bool allOnLoopThread = true;
  std::thread worker([&, poster = loop.poster()] {
    for (int i = 0; i < 500; ++i) {
      poster.post([&, i] {
        allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread;
        order.push_back(i);
      });
    }
  });
  worker.join();
  EXPECT_TRUE(order.empty());  // nothing runs until the loop turns
  loop.processMessages();
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(order[i], i);
  EXPECT_TRUE(allOnLoopThread);
}

TYPED_TEST(EventLoopContract, ProcessMessagesRunsWhatIsPendingWithoutWaiting) {
  EventLoop& loop = *this->loop;
  int ran = 0;
  loop.post([&] { ++ran; });
  loop.post([&] { ++ran; });
  loop.processMessages();
  EXPECT_EQ(ran, 2);
  loop.processMessages();  // nothing pending: returns at once
  EXPECT_EQ(ran, 2);
}

TYPED_TEST(EventLoopContract, NothingRunsAfterTerminate) {
  EventLoop& loop = *this->loop;
  int ran = 0;
  loop.post([&] { ++ran; });
  loop.startTimer(milliseconds(1), [&] { ++ran; });
  loop.terminate();
  loop.post([&] { ++ran; });
  EXPECT_FALSE(loop.poster().post([&] { ++ran; }));
  std::this_thread::sleep_for(milliseconds(30));
  loop.processMessages();
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(ran, 0);
}

// One error policy: a failing handler is reported where it failed and never leaves the loop;
// what was queued behind it still runs, in order.
TYPED_TEST(EventLoopContract, AFailingClosureIsReportedAndTheNextOneStillRuns) {
  testing_support::TraceRecorder trace;
  EventLoop& loop = *this->loop;
  Watchdog watchdog(loop);
  std::vector<int> ran;
  loop.post([&] { ran.push_back(1); });
  loop.post([] { throw std::runtime_error("closure failed"); });
  loop.post([&] {
    ran.push_back(3);
    loop.terminate();
  });
  EXPECT_NO_THROW(loop.run());
  EXPECT_FALSE(watchdog.fired());
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  const auto failures = trace.failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].source, "posted closure");
  EXPECT_EQ(failures[0].text, "closure failed");
}

TYPED_TEST(EventLoopContract, AFailingTimerIsReportedAndKeepsTicking) {
  testing_support::TraceRecorder trace;
  EventLoop& loop = *this->loop;
  Watchdog watchdog(loop);
  int ticks = 0;
  loop.startTimer(milliseconds(10), [&] {
    if (++ticks == 3) loop.terminate();
    throw std::runtime_error("tick failed");
  });
  EXPECT_NO_THROW(loop.run());
  EXPECT_FALSE(watchdog.fired());
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(trace.failures().size(), 3u);
}

// A worker that outlives the loop it reports to: its posts are dropped, never a use of freed
// memory (the sanitizers watch this test).
TYPED_TEST(EventLoopContract, PostingAfterTheLoopIsGoneIsDropped) {
  std::atomic<int> handedOver{0};
  std::atomic<bool> dropped{false};
  int delivered = 0;
  std::thread worker([&, poster = this->loop->poster()] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!poster.post([&] { ++delivered; })) {
        dropped = true;
        return;
      }
      ++handedOver;
    }
  });
  while (handedOver < 10) std::this_thread::yield();
  this->loop.reset();  // destroyed while the worker is posting
  worker.join();
  EXPECT_TRUE(dropped);
  EXPECT_EQ(delivered, 0);  // nobody turned the loop: queued closures went with it
  EXPECT_FALSE(Poster().post([] {}));  // a poster of no loop drops too
}

// Only the system loop can wait: the manual one returns when nothing is due.
TEST(SystemEventLoop, TerminateFromAnotherThreadEndsAWaitingRun) {
  auto loop = makeEventLoop();
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(50));
    loop->terminate();
  });
  loop->run();  // would wait forever if terminate() did not wake it
  stopper.join();
  EXPECT_TRUE(loop->terminated());
}

}  // namespace
}  // namespace platform
