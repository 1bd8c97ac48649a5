/*
 * Exercises the test doubles the other unit tests rely on: the manual event loop's simulated
 * clock, timers, termination and run limit, then the scripted message boxes, in-memory registry,
 * fake processes and fake folder browser. Each test drives a double only through its public calls
 * and checks what it recorded or returned, so these tests pin the behaviour other suites assume.
 */
#include "platform/fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using std::chrono::milliseconds;

// Time moves only through advance(), and a timer fires once for each full interval that passes.
TEST(ManualEventLoop, TimerFiresOncePerElapsedInterval) {
  ManualEventLoop loop;
  int ticks = 0;
  loop.startTimer(milliseconds(1000), [&] { ++ticks; });
  loop.advance(milliseconds(999));
  EXPECT_EQ(ticks, 0);
  loop.advance(milliseconds(1));
  EXPECT_EQ(ticks, 1);
  // From 1000 ms to 3000 ms, the timer comes due at 2000 and 3000, so two more ticks bring the
  // count to 3.
  loop.advance(milliseconds(2000));
  EXPECT_EQ(ticks, 3);
}

TEST(ManualEventLoop, TimersFireInTimeOrderAcrossOneAdvance) {
  ManualEventLoop loop;
  std::vector<std::string> fired;
  // Each label records loop.elapsed() at the moment of firing, so the expected list shows every
  // timer running at its own due time rather than at the end of the advance.
  loop.startTimer(milliseconds(300), [&] { fired.push_back("300@" + std::to_string(loop.elapsed())); });
  loop.startTimer(milliseconds(200), [&] { fired.push_back("200@" + std::to_string(loop.elapsed())); });
  loop.advance(milliseconds(600));
  // At 600 both are due: the one started first fires first.
  EXPECT_EQ(fired, (std::vector<std::string>{"200@200", "300@300", "200@400", "300@600", "200@600"}));
}

TEST(ManualEventLoop, HandlerStoppingItsOwnTimerEndsIt) {
  ManualEventLoop loop;
  int ticks = 0;
  TimerId id = 0;
  // The handler reads id by reference, so it sees the value startTimer returned even though the
  // lambda was built first.
  id = loop.startTimer(milliseconds(100), [&] {
    if (++ticks == 2) loop.stopTimer(id);
  });
  // Ten intervals pass, but the stop on the second tick leaves the count at 2.
  loop.advance(milliseconds(1000));
  EXPECT_EQ(ticks, 2);
  EXPECT_FALSE(loop.isTimerRunning(id));
}

TEST(ManualEventLoop, TimerObjectSwitchesOnAndOff) {
  ManualEventLoop loop;
  int ticks = 0;
  {
    Timer timer(loop, milliseconds(1000), [&] { ++ticks; });
    loop.advance(milliseconds(5000));
    EXPECT_EQ(ticks, 0);  // created disabled
    timer.setEnabled(true);
    timer.setEnabled(true);  // enabling twice must not start a second timer
    loop.advance(milliseconds(2000));
    EXPECT_EQ(ticks, 2);
    // After the two enables, the loop holds exactly one timer.
    EXPECT_EQ(loop.runningTimers(), 1u);
  }
  EXPECT_EQ(loop.runningTimers(), 0u);  // destroyed timer stopped itself
}

TEST(ManualEventLoop, TerminateStopsTimersAndDropsClosures) {
  ManualEventLoop loop;
  int ticks = 0;
  int closures = 0;
  loop.startTimer(milliseconds(10), [&] {
    if (++ticks == 3) loop.terminate();
  });
  loop.post([&] { ++closures; });
  // run() keeps advancing until the third tick terminates it; the closure posted before the run
  // still runs once.
  EXPECT_EQ(loop.run(), 0);
  EXPECT_TRUE(loop.terminated());
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(closures, 1);
  // After terminate(), a new post, further time and runPending() all leave both counters
  // unchanged.
  loop.post([&] { ++closures; });
  loop.advance(milliseconds(1000));
  loop.runPending();
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(closures, 1);
}

TEST(ManualEventLoop, RunEndsWhenNoTimerIsLeftOrTheLimitIsReached) {
  ManualEventLoop idle;
  EXPECT_EQ(idle.run(), 0);  // nothing could ever happen: must not hang

  ManualEventLoop busy;
  // Without a limit, a repeating timer would keep run() going forever; 1000 ms at 100 ms per tick
  // gives 10 ticks.
  busy.setRunLimit(milliseconds(1000));
  int ticks = 0;
  busy.startTimer(milliseconds(100), [&] { ++ticks; });
  busy.run();
  EXPECT_EQ(ticks, 10);
}

TEST(ManualEventLoop, TickCountStartsWhereTheTestSaysAndWraps) {
  // The tick count is a 32-bit value: 0xFFFFFF00 plus 0x100 wraps to 0, and the extra 5 ms leave
  // it at 5.
  ManualEventLoop loop(0xFFFFFF00u);
  EXPECT_EQ(loop.tickCount(), 0xFFFFFF00u);
  loop.advance(milliseconds(0x100 + 5));
  EXPECT_EQ(loop.tickCount(), 5u);
}

TEST(ScriptedMessageBoxes, AnswersFromQueueThenAsIfClosed) {
  ScriptedMessageBoxes boxes;
  boxes.queueAnswer(MessageResult::Yes);
  // The one queued answer is used first; once the queue is empty, each box answers as if closed:
  // No for YesNo, Cancel for OkCancel, Ok for Ok.
  EXPECT_EQ(boxes.show("t1", "c", MessageButtons::YesNo, MessageIcon::Question), MessageResult::Yes);
  EXPECT_EQ(boxes.show("t2", "c", MessageButtons::YesNo, MessageIcon::Question), MessageResult::No);
  EXPECT_EQ(boxes.show("t3", "c", MessageButtons::OkCancel, MessageIcon::None), MessageResult::Cancel);
  EXPECT_EQ(boxes.show("t4", "c", MessageButtons::Ok, MessageIcon::Error), MessageResult::Ok);
  ASSERT_EQ(boxes.shown().size(), 4u);
  EXPECT_EQ(boxes.shown()[3].text, "t4");
  EXPECT_EQ(boxes.shown()[3].icon, MessageIcon::Error);
}

TEST(MemoryRegistry, KeysAndNamesMatchRegardlessOfCaseAndRootsAreSeparate) {
  MemoryRegistry registry;
  // The leading backslash and the letter case of key and value names are both ignored when
  // matching.
  ASSERT_TRUE(registry.writeString(RegistryRoot::LocalMachine, "\\Software\\Orrin\\Game",
                                   "Path", "D:\\游戏"));
  EXPECT_EQ(registry.readString(RegistryRoot::LocalMachine, "SOFTWARE\\orrin\\game", "path"),
            "D:\\游戏");
  EXPECT_FALSE(registry.readString(RegistryRoot::CurrentUser, "Software\\Orrin\\Game", "Path"));
  // In read-only mode a write fails and the stored value stays as it was.
  registry.setReadOnly(true);
  EXPECT_FALSE(registry.writeString(RegistryRoot::LocalMachine, "Software\\Orrin\\Game", "Path", "x"));
  EXPECT_EQ(registry.readString(RegistryRoot::LocalMachine, "Software\\Orrin\\Game", "Path"),
            "D:\\游戏");
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(MemoryRegistry, IntegersAndBinaryValuesKeepTheirTypes) {
  MemoryRegistry registry;
  const std::uint8_t bytes[] = {1, 2, 3};
  ASSERT_TRUE(registry.writeInteger(RegistryRoot::LocalMachine, "Software\\Orrin", "N", 42));
  ASSERT_TRUE(registry.writeBinary(RegistryRoot::LocalMachine, "Software\\Orrin", "B", bytes));
  EXPECT_EQ(registry.readInteger(RegistryRoot::LocalMachine, "SOFTWARE\\orrin", "n"), 42u);
  EXPECT_EQ(registry.readBinary(RegistryRoot::LocalMachine, "Software\\Orrin", "B"),
            (std::vector<std::uint8_t>{1, 2, 3}));
  // A value written as an integer is not readable as a string, and binary data is not readable as
  // an integer.
  EXPECT_FALSE(registry.readString(RegistryRoot::LocalMachine, "Software\\Orrin", "N"));
  EXPECT_FALSE(registry.readInteger(RegistryRoot::LocalMachine, "Software\\Orrin", "B"));
  registry.setReadOnly(true);
  EXPECT_FALSE(registry.writeInteger(RegistryRoot::LocalMachine, "Software\\Orrin", "N", 1));
  EXPECT_EQ(registry.readInteger(RegistryRoot::LocalMachine, "Software\\Orrin", "N"), 42u);
}

TEST(FakeProcesses, RecordsRequestsAndEndsProgramsWhenTheTestSays) {
  FakeProcesses processes;
  ProcessRequest request;
  request.program = "C:\\Game\\client.exe";
  request.arguments = {"-loader"};
  request.hidden = true;
  ProcessStart first = processes.start(request);
  ASSERT_TRUE(first);
  // Until the test ends the program, a timed wait returns no exit code.
  EXPECT_EQ(first.process->wait(std::chrono::milliseconds(100)), std::nullopt);
  // Ends the first started program with exit code 3; the two waits are both recorded on it.
  processes.end(0, 3);
  EXPECT_EQ(first.process->wait(std::chrono::milliseconds(0)), 3);
  EXPECT_EQ(processes.programs()[0]->waits.size(), 2u);

  processes.setStartError(740);  // the system's "elevation required"
  const ProcessStart refused = processes.start(request);
  // A refused start is still recorded as a request but creates no program, so there are two
  // requests and one program.
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.systemError, 740u);
  ASSERT_EQ(processes.requests().size(), 2u);
  EXPECT_TRUE(processes.requests()[1].hidden);
  EXPECT_EQ(processes.programs().size(), 1u);
}

TEST(FakeFolderBrowser, AnswersFromTheQueueThenCancels) {
  FakeFolderBrowser browser;
  browser.queueChoice("D:\\游戏");
  // The queued choice answers the first browse; with the queue empty, the next browse acts as a
  // cancel.
  EXPECT_EQ(browser.browse("请选择下载客户端的目录", "", nullptr), "D:\\游戏");
  EXPECT_EQ(browser.browse("again", "D:\\游戏", nullptr), std::nullopt);
  ASSERT_EQ(browser.shown().size(), 2u);
  EXPECT_EQ(browser.shown()[1].initialPath, "D:\\游戏");
}

}  // namespace
}  // namespace platform
