// The upgrade window under Wine: its native progress bars and status label follow the shared
// progress values, the close box is refused while the versions are being recorded, the stop
// button closes it only outside that state, and the done state closes it by itself.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/factory.h"
#include "ui/upgrade_form.h"
#include "ui/win32/ui_backend_win32.h"
#include "update/download_engine.h"

namespace {

class FakeWorker final : public ui::UpgradeWorkerPort {
 public:
  void Start(bool, std::function<void(const std::string&)>) override { ++starts; }
  std::int32_t Count() const override { return 2; }
  ui::UpgradeEntryProgress Describe(const update::TDownLoadFile&) const override {
    return {"mod_vrak.zip", false, 50, 200};
  }
  void Stop() override { ++stops; }
  bool WaitFor(std::chrono::milliseconds) override { return true; }
  int starts = 0;
  int stops = 0;
};

HWND childOfClass(HWND dialog, const wchar_t* cls, int nth = 0) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t name[64] = {};
    GetClassNameW(c, name, 64);
    if (_wcsicmp(name, cls) == 0 && nth-- == 0) return c;
  }
  return nullptr;
}

std::wstring textOf(HWND w) {
  wchar_t text[128] = {};
  GetWindowTextW(w, text, 128);
  return text;
}

HWND childWithText(HWND dialog, const std::wstring& text) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (textOf(c) == text) return c;
  return nullptr;
}

// What the driving timer does on each tick while the window is up; it returns false when done.
std::function<bool(HWND)> g_step;
platform::win32::Win32Backend* g_backend = nullptr;
ui::TuCustomForm* g_form = nullptr;
int g_ticks = 0;

void CALLBACK drive(HWND, UINT, UINT_PTR, DWORD) {
  HWND dialog = static_cast<HWND>(g_backend->modalWindow());
  if (!dialog) return;
  // A window that never reaches what the test waits for must not hang the run.
  if (++g_ticks > 400) return g_backend->closeForm(*g_form);
  g_step(dialog);
}

bool hasGroupBox(HWND dialog) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t name[16] = {};
    GetClassNameW(c, name, 16);
    if (_wcsicmp(name, L"Button") == 0 &&
        (GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX)
      return true;
  }
  return false;
}

struct Observed {
  std::wstring caption;
  std::wstring status;
  int barPosition = -1, barMax = -1, allPosition = -1, allMax = -1;
  bool survivedCloseWhileRecording = false;
  bool hasGroupBox = false;
};

TEST(UpgradeWindow, NativeBarsFollowTheProgressAndClosingObeysTheState) {
  auto loop = platform::makeEventLoop();
  platform::win32::Win32Backend backend(*loop);
  core::UpgradeProgress progress;
  FakeWorker worker;
  update::TDownLoadFile entry;
  ui::TfrmUpgradeDownload form(progress, *loop, worker);
  form.ui = &backend;

  Observed seen;
  int phase = 0;
  g_backend = &backend;
  g_form = &form;
  g_ticks = 0;
  g_step = [&](HWND dialog) {
    switch (phase) {
      case 0:  // recording: the close box is refused
        seen.caption = textOf(dialog);
        seen.hasGroupBox = hasGroupBox(dialog);
        progress.UpgradeState = 3;
        SendMessageW(dialog, WM_CLOSE, 0, 0);
        phase = 1;
        break;
      case 1:
        seen.survivedCloseWhileRecording = IsWindow(dialog) && IsWindowVisible(dialog);
        progress.CurrentDownLoadFile = &entry;
        progress.CurrentDownLoadIndex = 1;
        progress.UpgradeState = 2;
        phase = 2;
        break;
      case 2: {  // a few window ticks later the bars show the entry
        HWND status = childWithText(dialog, L"正在下载 mod_vrak.zip (50/200)");
        if (!status) return true;
        seen.status = textOf(status);
        HWND bar = childOfClass(dialog, PROGRESS_CLASSW, 0);
        HWND all = childOfClass(dialog, PROGRESS_CLASSW, 1);
        seen.barPosition = int(SendMessageW(bar, PBM_GETPOS, 0, 0));
        seen.barMax = int(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
        seen.allPosition = int(SendMessageW(all, PBM_GETPOS, 0, 0));
        seen.allMax = int(SendMessageW(all, PBM_GETRANGE, FALSE, 0));
        SendMessageW(childWithText(dialog, L"停止"), BM_CLICK, 0, 0);
        phase = 3;
        break;
      }
      default:
        break;
    }
    return true;
  };
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, drive);
  form.Open(false);
  KillTimer(nullptr, timer);

  EXPECT_EQ(seen.caption, L"自动更新");
  EXPECT_TRUE(seen.hasGroupBox);
  EXPECT_TRUE(seen.survivedCloseWhileRecording);
  EXPECT_EQ(seen.status, L"正在下载 mod_vrak.zip (50/200)");
  EXPECT_EQ(seen.barPosition, 50);
  EXPECT_EQ(seen.barMax, 200);
  EXPECT_EQ(seen.allPosition, 1);
  EXPECT_EQ(seen.allMax, 2);
  EXPECT_EQ(phase, 3);
  EXPECT_EQ(worker.stops, 1);
  EXPECT_EQ(backend.modalWindow(), nullptr);

  // Opened again, the worker done: the window closes by itself.
  g_ticks = 0;
  bool finished = false;
  g_step = [&](HWND) {
    if (!finished) progress.UpgradeState = 5;
    finished = true;
    return true;
  };
  const UINT_PTR again = SetTimer(nullptr, 0, 20, drive);
  form.Open(false);
  KillTimer(nullptr, again);
  EXPECT_EQ(worker.starts, 2);
  EXPECT_EQ(progress.UpgradeState.load(), 6);
  EXPECT_LT(g_ticks, 400);
  EXPECT_EQ(backend.modalWindow(), nullptr);
}

}  // namespace
