/*
 * Tests the upgrade download window against a fake worker, a manual event loop and a headless
 * backend. The fixture wires these into the form. Each test sets the shared progress values the
 * worker would publish, fires the timer by hand or through the loop, and reads back labels, bar
 * positions, printed texts and close requests. Between them the tests cover each upgrade state,
 * the done-then-close sequence over two ticks, when stop and close are refused, the modal open
 * path, and the speed and time-left suffix built from samples taken 500 ms apart.
 */
#include "ui/upgrade_form.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/fake_event_loop.h"
#include "ui/headless/headless_backend.h"
#include "update/download_engine.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

// A worker that does nothing by itself: the test writes the shared progress values.
class FakeWorker final : public UpgradeWorkerPort {
 public:
  // Keeps the print callback so a test can call it later as the worker would; each call also
  // appends the repair flag it was given.
  void Start(bool Repair, std::function<void(const std::string&)> onPrint) override {
    starts.push_back(Repair);
    print = std::move(onPrint);
  }
  std::int32_t Count() const override { return count; }
  UpgradeEntryProgress Describe(const update::TDownLoadFile&) const override { return entry; }
  void Stop() override { ++stops; }
  // Records each limit and always reports the worker as finished, so FormClose never meets a
  // worker that outlives the wait.
  bool WaitFor(std::chrono::milliseconds limit) override {
    waits.push_back(limit);
    return true;
  }

  std::vector<bool> starts;
  std::function<void(const std::string&)> print;
  std::int32_t count = 1;
  UpgradeEntryProgress entry;
  int stops = 0;
  std::vector<std::chrono::milliseconds> waits;
};

struct FormFixture {
  FormFixture() {
    // The backend must be set before anything is shown or closed; closedForms and dialogsShown are
    // read from it.
    form.ui = &backend;
    // Collects every text the form passes to its OnPrint event, in order.
    form.OnPrint = [this](const std::string& t) { printed.push_back(t); };
  }
  core::UpgradeProgress progress;
  platform::ManualEventLoop loop;
  HeadlessBackend backend;
  FakeWorker worker;
  update::TDownLoadFile current;  // only its address is shown to the window
  // Declared after progress, loop and worker, so those members are built before the form that is
  // handed them.
  TfrmUpgradeDownload form{progress, loop, worker};
  std::vector<std::string> printed;
};

TEST(UpgradeForm, LayoutTexts) {
  FormFixture f;
  EXPECT_EQ(f.form.Text(), "自动更新");
  EXPECT_EQ(f.form.Width, 404);
  EXPECT_EQ(f.form.Height, 136);
  EXPECT_EQ(f.form.Label1.Text(), "当前状态:");
  EXPECT_EQ(f.form.Label2.Text(), "当前进度:");
  EXPECT_EQ(f.form.Label3.Text(), "总体进度:");
  EXPECT_EQ(f.form.LabelStatus.Text(), "正在取得更新信息...");
  EXPECT_EQ(f.form.LabelStatus.Font().Color, (TColor{0, 0, 255}));
  EXPECT_EQ(f.form.ButtonStop.Text(), "停止");
  EXPECT_FALSE(f.form.ButtonStop.ClosesDialog);
  // The timer is off until Open enables it, as the modal test checks.
  EXPECT_FALSE(f.form.TimerEnabled());
}

TEST(UpgradeForm, TimerShowsEachStateAsATable) {
  struct Case {
    const char* name;
    std::uint8_t state;
    bool hasEntry;
    UpgradeEntryProgress entry;
    std::int32_t index, count;
    std::string status;
    std::string label;
    std::vector<std::string> printed;
    std::optional<std::pair<int, int>> current;  // position, max of the current bar
    std::optional<std::pair<int, int>> all;
  };
  // In the 2 GiB case, 3,000,000,000 of 6,000,000,000 lands on the bar as 750,000,000 of
  // 1,500,000,000: both are quartered to fit an int and the bar is still half full, while the
  // label keeps the full counts. Only state 2 with an entry moves the current bar. In state 2 the
  // overall bar shows index over the worker's count whether or not an entry is set.
  const Case cases[] = {
      {"planning: the published status only", 1, false, {}, 0, 0, "正在取得更新信息...",
       "正在取得更新信息...", {}, std::nullopt, std::nullopt},
      {"downloading: bytes received over bytes announced", 2, true,
       {"mod_vrak.zip", false, 300, 1000}, 0, 1, "正在下载更新软件...",
       "正在下载 mod_vrak.zip (300/1000)", {"正在下载 mod_vrak.zip"}, std::pair{300, 1000},
       std::pair{0, 1}},
      {"unpacking: percent of the member over 100", 2, true, {"mod_vrak.zip", true, 40, 100}, 0,
       1, "正在下载更新软件...", "正在解压缩 mod_vrak.zip (40/100)", {"正在解压缩 mod_vrak.zip"},
       std::pair{40, 100}, std::pair{0, 1}},
      {"a server without a length: count over 0, bar maximum 0", 2, true,
       {"mod_vrak.zip", false, 1234, 0}, 0, 1, "x", "正在下载 mod_vrak.zip (1234/0)",
       {"正在下载 mod_vrak.zip"}, std::pair{1234, 0}, std::pair{0, 1}},
      {"sizes above 2 GiB keep their proportion and print in full", 2, true,
       {"big.zip", false, 3'000'000'000, 6'000'000'000}, 0, 1, "x",
       "正在下载 big.zip (3000000000/6000000000)", {"正在下载 big.zip"},
       std::pair{750'000'000, 1'500'000'000}, std::pair{0, 1}},
      {"downloading between entries: the overall bar only", 2, false, {}, 1, 2, "正在下载更新软件...",
       "正在下载更新软件...", {}, std::nullopt, std::pair{1, 2}},
      {"a name holding format characters is shown as it is", 2, true,
       {"a%s%d.zip", false, 1, 2}, 0, 1, "x", "正在下载 a%s%d.zip (1/2)", {"正在下载 a%s%d.zip"},
       std::pair{1, 2}, std::pair{0, 1}},
      {"finishing: the published status only", 3, false, {}, 0, 0, "更新完成...", "更新完成...",
       {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormFixture f;
    // Both bars start at position 7 of 0..9, so a bar a case leaves alone can be told apart from
    // one it resets; the value_or defaults below check exactly that.
    f.form.ProgressBarCurDownload.SetRange(7, 0, 9);
    f.form.ProgressBarAll.SetRange(7, 0, 9);
    f.progress.UpgradeState = c.state;
    f.progress.SetUpgradeStatus(c.status);
    // The window only checks whether an entry is set; the name and counts it shows come from
    // worker.Describe, which returns c.entry.
    f.progress.CurrentDownLoadFile = c.hasEntry ? &f.current : nullptr;
    f.progress.CurrentDownLoadIndex = c.index;
    f.worker.count = c.count;
    f.worker.entry = c.entry;
    // One tick, called directly rather than through the event loop.
    f.form.TimerTimer();
    EXPECT_EQ(f.form.LabelStatus.Text(), c.label);
    EXPECT_EQ(f.printed, c.printed);
    const auto bar = [](const TuProgressBar& b) { return std::pair{b.Position, b.Max}; };
    EXPECT_EQ(bar(f.form.ProgressBarCurDownload), c.current.value_or(std::pair{7, 9}));
    EXPECT_EQ(bar(f.form.ProgressBarAll), c.all.value_or(std::pair{7, 9}));
    // None of these states changes UpgradeState on a tick; only state 5 moves it on, as the next
    // test shows.
    EXPECT_EQ(f.progress.UpgradeState.load(), c.state);
    EXPECT_FALSE(f.form.CloseRequested());
  }
}

TEST(UpgradeForm, DoneFillsBothBarsThenTheNextTickCloses) {
  FormFixture f;
  // Even a 0..0 bar is shown full, as 1 of 1, once the state is done.
  f.form.ProgressBarCurDownload.SetRange(0, 0, 0);  // nothing was downloaded
  f.form.ProgressBarAll.SetRange(0, 0, 3);
  f.progress.UpgradeState = 5;
  f.progress.SetUpgradeStatus("更新完成...");
  // The first tick in state 5 fills both bars, moves the state to 6 and keeps the window open, so
  // the full bars are seen for at least one tick.
  f.form.TimerTimer();
  EXPECT_EQ(f.form.LabelStatus.Text(), "更新完成...");
  EXPECT_EQ(f.form.ProgressBarCurDownload.Position, 1);
  EXPECT_EQ(f.form.ProgressBarCurDownload.Max, 1);
  EXPECT_EQ(f.form.ProgressBarAll.Position, 3);
  EXPECT_EQ(f.progress.UpgradeState.load(), 6);
  EXPECT_FALSE(f.form.CloseRequested());
  // The second tick sees state 6, requests the close, turns the timer off and closes through the
  // backend exactly once.
  f.form.TimerTimer();
  EXPECT_TRUE(f.form.CloseRequested());
  EXPECT_FALSE(f.form.TimerEnabled());
  EXPECT_EQ(f.backend.closedForms, 1);
}

TEST(UpgradeForm, StopAndCloseAreRefusedOnlyWhileVersionsAreRecorded) {
  for (std::uint8_t state : {1, 2, 3, 5}) {
    SCOPED_TRACE(int(state));
    FormFixture f;
    f.progress.UpgradeState = state;
    // State 3 is the recording state. There CloseQuery refuses, a stop click does not reach the
    // worker and FormClose does not wait. Every other state stops the worker once, requests the
    // close and waits 1000 ms.
    const bool recording = state == 3;
    EXPECT_EQ(f.form.CloseQuery(), !recording);
    HeadlessBackend::click(f.form.ButtonStop);
    EXPECT_EQ(f.worker.stops, recording ? 0 : 1);
    EXPECT_EQ(f.form.CloseRequested(), !recording);
    f.form.FormClose();
    EXPECT_EQ(f.worker.waits.size(), recording ? 0u : 1u);
    if (!recording) {
      EXPECT_EQ(f.worker.waits[0], 1000ms);
    }
  }
}

TEST(UpgradeForm, OpenStartsTheWorkerAndRunsModallyUntilTheTimerCloses) {
  FormFixture f;
  // Stale state, status and entry must all be reset by Open before the modal run begins.
  f.progress.UpgradeState = 6;  // left from an earlier opening
  f.progress.SetUpgradeStatus("old");
  f.progress.CurrentDownLoadFile = &f.current;
  std::vector<std::string> labels;
  // whileModal runs inside Open while the window is shown, so every check here sees the form
  // mid-run.
  f.backend.whileModal = [&](TuCustomForm& shown) {
    EXPECT_EQ(&shown, &f.form);
    // Prepared before the worker runs.
    EXPECT_EQ(f.progress.UpgradeState.load(), 1);
    EXPECT_EQ(f.progress.CurrentDownLoadFile.load(), nullptr);
    EXPECT_EQ(f.form.LabelStatus.Text(), "");
    EXPECT_TRUE(f.form.TimerEnabled());
    ASSERT_EQ(f.worker.starts, std::vector<bool>{true});
    // The worker's texts reach the window's event.
    f.worker.print("正在取得更新信息...");
    f.progress.SetUpgradeStatus("正在取得更新信息...");
    // Advancing 50 ms fires the enabled timer, which copies the published status into the label.
    f.loop.advance(50ms);
    labels.push_back(f.form.LabelStatus.Text());
    f.progress.SetUpgradeStatus("更新完成...");
    f.progress.UpgradeState = 5;
    // At most four 50 ms steps: the first in state 5 fills the bars and moves to 6, the next
    // closes, and the cap ends the loop even if no close is requested.
    for (int i = 0; i < 4 && !f.form.CloseRequested(); ++i) f.loop.advance(50ms);
    labels.push_back(f.form.LabelStatus.Text());
  };
  // Open(true) hands the repair flag to worker Start and returns only after the modal run ends.
  f.form.Open(true);
  EXPECT_TRUE(f.form.FRepair);
  EXPECT_EQ(f.backend.dialogsShown, std::vector<std::string>{"TfrmUpgradeDownload"});
  EXPECT_EQ(labels, (std::vector<std::string>{"正在取得更新信息...", "更新完成..."}));
  EXPECT_TRUE(f.form.CloseRequested());
  EXPECT_FALSE(f.form.TimerEnabled());
  EXPECT_EQ(f.printed, std::vector<std::string>{"正在取得更新信息..."});
  EXPECT_EQ(f.worker.waits, std::vector<std::chrono::milliseconds>{1000ms});
}

TEST(UpgradeForm, DownloadLabelAddsSpeedAndTimeLeftOnceMeasured) {
  struct Case {
    const char* name;
    // Bytes received at each tick, 500 ms apart; the label is read after the last.
    std::vector<std::int64_t> received;
    std::int64_t announced;
    bool unpacking;
    std::string label;
  };
  // Worked numbers: 51,200 bytes in 0.5 s is 102,400 B/s, shown as 100KB/s, and the 1,024,000
  // bytes left take 10 s. In the MB case, 2,097,152 bytes per second leave 3,402,848 bytes, 1.62
  // s, rounded up to 0:02. In the hours case, 512 bytes in 0.5 s is 1,024 B/s, and the 7,372,288
  // bytes left take 7,199.5 s, rounded up to 2:00:00.
  const Case cases[] = {
      {"one tick: nothing measured yet", {1000}, 1'000'000, false,
       "正在下载 f.zip (1000/1000000)"},
      {"half a second at 100 KiB/s", {0, 51'200}, 1'075'200, false,
       "正在下载 f.zip (51200/1075200) 剩余0:10 100KB/s"},
      {"megabytes a second, time left rounded up", {0, 1'048'576, 2'097'152}, 5'500'000, false,
       "正在下载 f.zip (2097152/5500000) 剩余0:02 2.00MB/s"},
      {"no length announced: the speed alone", {0, 300}, 0, false,
       "正在下载 f.zip (300/0) 600B/s"},
      {"stalled: no time left is guessed", {5000, 5000, 5000}, 10'000, false,
       "正在下载 f.zip (5000/10000) 0B/s"},
      {"slow and long: hours", {0, 512}, 1024 * 3600 * 2, false,
       "正在下载 f.zip (512/7372800) 剩余2:00:00 1.00KB/s"},
      {"the count went back (restarted file): measured afresh", {0, 50'000, 100}, 1'000'000,
       false, "正在下载 f.zip (100/1000000)"},
      {"only the last three seconds count", {0, 0, 0, 0, 0, 0, 0, 10'240, 20'480, 30'720},
       1'000'000, false, "正在下载 f.zip (30720/1000000) 剩余1:35 10.0KB/s"},
      {"unpacking shows percent without speed", {0, 50}, 100, true, "正在解压缩 f.zip (50/100)"},
  };
  // Ten ticks span 4.5 s, and only the samples from 1.5 s (0 bytes) to 4.5 s (30,720) count. That
  // is 10,240 B/s, and the 969,280 bytes left round up to 95 s, shown as 1:35.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormFixture f;
    f.progress.UpgradeState = 2;
    f.progress.CurrentDownLoadFile = &f.current;
    for (std::size_t i = 0; i < c.received.size(); ++i) {
      // The clock moves before every tick but the first, so samples lie 500 ms apart.
      if (i > 0) f.loop.advance(500ms);
      f.worker.entry = {"f.zip", c.unpacking, c.received[i], c.announced};
      f.form.TimerTimer();
    }
    EXPECT_EQ(f.form.LabelStatus.Text(), c.label);
    // The event keeps its plain text.
    EXPECT_EQ(f.printed.back(), c.unpacking ? "正在解压缩 f.zip" : "正在下载 f.zip");
  }
}

TEST(UpgradeForm, SpeedIsMeasuredPerEntryAndAcrossTheTickWrap) {
  FormFixture f;
  update::TDownLoadFile second;
  f.progress.UpgradeState = 2;
  f.progress.CurrentDownLoadFile = &f.current;
  for (std::int64_t bytes : {0, 100'000}) {
    f.worker.entry = {"a.zip", false, bytes, 200'000};
    f.form.TimerTimer();
    f.loop.advance(1000ms);
  }
  // 100,000 bytes in 1 s divided by 1024 is 97.66, shown as 97.7KB/s, and the 100,000 bytes left
  // take 0:01.
  EXPECT_EQ(f.form.LabelStatus.Text(), "正在下载 a.zip (100000/200000) 剩余0:01 97.7KB/s");
  // The next entry starts at a higher count than the first ended: still no speed of its own.
  f.progress.CurrentDownLoadFile = &second;
  f.worker.entry = {"b.zip", false, 150'000, 400'000};
  f.form.TimerTimer();
  EXPECT_EQ(f.form.LabelStatus.Text(), "正在下载 b.zip (150000/400000)");

  DownloadRate rate;
  // The tick counter passes 2^32 between samples. 0x200 minus 0xFFFFFE00 modulo 2^32 is 0x400,
  // that is 1024 ms, and 2048 bytes over 1.024 s gives 2000 B/s.
  rate.Sample(&f.current, 0xFFFFFE00u, 0);
  rate.Sample(&f.current, 0x00000200u, 2048);  // 1024 ms later, past the wrap
  ASSERT_TRUE(rate.BytesPerSecond().has_value());
  EXPECT_DOUBLE_EQ(*rate.BytesPerSecond(), 2000.0);
}

TEST(UpgradeForm, FormatFillsNamesAndNumbersInOrder) {
  EXPECT_EQ(FormatUpgradeText("正在下载 %s (%d/%d)", "f.zip", 5, 10), "正在下载 f.zip (5/10)");
  EXPECT_EQ(FormatUpgradeText("正在解压缩 %s", "f.zip"), "正在解压缩 f.zip");
  // Only %s and %d are filled. "% ", "%x" and a trailing % stay as written, and the unused "n"
  // adds nothing.
  EXPECT_EQ(FormatUpgradeText("100% %x %", "n"), "100% %x %");
}

}  // namespace
}  // namespace ui
