// Background jobs: stopped and joined with their owner, failures reported, results handed to
// the loop only while their owner lives.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/liveness.h"
#include "base/worker.h"
#include "platform/fake_event_loop.h"
#include "support/trace_recorder.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Worker, DestroyingTheRunnerStopsAndJoinsEveryJob) {
  std::atomic<int> stopped{0};
  {
    ThreadJobRunner runner;
    for (int i = 0; i < 3; ++i) {
      runner.start("waiting job", [&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        ++stopped;
      });
    }
  }
  EXPECT_EQ(stopped, 3);  // all ended before the runner was gone
}

TEST(Worker, AFailingJobIsReportedOnItsOwnThread) {
  testing_support::TraceRecorder trace;
  {
    Worker worker;
    worker.start("download", [](std::stop_token) { throw std::runtime_error("disk full"); });
  }
  const auto failures = trace.failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].source, "download");
  EXPECT_EQ(failures[0].text, "disk full");
}

// The pattern every worker follows: compute off the UI thread, hand the result to the loop
// through a poster, and let the owner's liveness decide whether it is still wanted.
TEST(Worker, AResultReachesItsOwnerOnlyWhileTheOwnerLives) {
  platform::ManualEventLoop loop;
  InlineJobRunner runner;
  struct Owner {
    Liveness liveness;
    int result = 0;
  };
  auto owner = std::make_unique<Owner>();
  int* seen = &owner->result;
  auto startJob = [&](int value) {
    runner.start("job", [&, value, poster = loop.poster(), token = owner->liveness.token(),
                         target = owner.get()](std::stop_token) {
      poster.post(token.guard([target, value] { target->result = value; }));
    });
  };
  startJob(7);
  loop.runPending();
  EXPECT_EQ(*seen, 7);

  startJob(9);
  owner.reset();     // the window closed while the result was on its way
  loop.runPending();  // the guarded closure does nothing (ASan would see a use after free)
}

}  // namespace
}  // namespace base
