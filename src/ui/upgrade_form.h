#pragma once
// The small modal window shown while the main game-client package is planned, downloaded,
// unpacked and recorded. It starts the worker, shows the worker's status text and two progress
// bars from the shared progress values (polled by a 50 ms timer), offers a stop button, and
// closes itself once the worker is done. The worker itself belongs to the update engine; the
// window reaches it through UpgradeWorkerPort, which the application supplies.
//
// Threads: everything here runs on the UI thread. The worker writes the shared progress values;
// the window only reads them, the status text under its lock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/shared_state.h"
#include "platform/event_loop.h"
#include "ui/controls.h"

namespace ui {

inline constexpr char kUpgradeCaption[] = "自动更新";
inline constexpr char kUpgradeInitialStatus[] = "正在取得更新信息...";
inline constexpr char kUpgradeStop[] = "停止";
inline constexpr char kUpgradeDownloadingFmt[] = "正在下载 %s (%d/%d)";
inline constexpr char kUpgradeDownloadingPrint[] = "正在下载 %s";
inline constexpr char kUpgradeUnpackingFmt[] = "正在解压缩 %s (%d/%d)";
inline constexpr char kUpgradeUnpackingPrint[] = "正在解压缩 %s";

// What the window shows of the entry the worker is processing.
struct UpgradeEntryProgress {
  std::string FileName;
  bool unpacking = false;         // false: downloading
  std::int64_t WorkCountCur = 0;  // bytes received, or percent unpacked
  std::int64_t WorkCountMax = 0;  // bytes announced, or 100
};

// The worker the window drives. Implemented by the application over the update engine.
class UpgradeWorkerPort {
 public:
  virtual ~UpgradeWorkerPort() = default;
  // Makes a new worker for this opening and starts it; onPrint hears its status texts on the
  // worker's thread (it must not touch controls).
  virtual void Start(bool Repair, std::function<void(const std::string&)> onPrint) = 0;
  // Number of planned entries.
  virtual std::int32_t Count() const = 0;
  // The entry the shared progress names, read while the worker may be writing it.
  virtual UpgradeEntryProgress Describe(const update::TDownLoadFile& entry) const = 0;
  // Ends every entry at its next check; returns at once.
  virtual void Stop() = 0;
  // Waits at most limit for the worker's thread to end.
  virtual bool WaitFor(std::chrono::milliseconds limit) = 0;
};

// "%s" and "%d" of the window's texts, filled in order. Numbers print in full, whatever their
// size; the system's formatting of the same texts is not used, so a file name holding '%'
// cannot reach a formatter.
std::string FormatUpgradeText(std::string_view format, const std::string& name,
                              std::int64_t first = 0, std::int64_t second = 0);

// The speed of one download over its last few seconds, from the samples the window's timer
// takes. A new entry, or a count that went back (the download started the file again), starts
// the measurement afresh. Tick counts may wrap.
class DownloadRate {
 public:
  static constexpr std::uint32_t kWindowMs = 3000;  // older samples are dropped
  static constexpr std::uint32_t kMinSpanMs = 500;  // shorter spans say nothing yet

  void Sample(const void* entry, std::uint32_t tick, std::int64_t received);
  void Reset();
  // Bytes a second, once the samples span kMinSpanMs.
  std::optional<double> BytesPerSecond() const;

 private:
  const void* m_entry = nullptr;
  std::deque<std::pair<std::uint32_t, std::int64_t>> m_samples;
};

// What follows the download text: the time left when the length is known and bytes are
// arriving, then the speed, e.g. " 剩余0:05 1.52MB/s".
std::string FormatDownloadRate(double bytesPerSecond, std::int64_t remainingBytes);

class TfrmUpgradeDownload : public TuCustomForm {
 public:
  TfrmUpgradeDownload(core::UpgradeProgress& progress, platform::EventLoop& loop,
                      UpgradeWorkerPort& worker);

  TControl& Label1;
  TControl& Label2;
  TControl& Label3;
  TControl& LabelStatus;
  TuProgressBar& ProgressBarCurDownload;
  TuProgressBar& ProgressBarAll;
  TButton& ButtonStop;
  // Made last, so its window lies beneath the rows it frames.
  TControl& GroupBox1;

  // Relayed worker texts and the progress texts of the timer; nothing in the launcher assigns
  // it. Raised on the worker's thread for relayed texts, so a handler must not touch controls.
  std::function<void(const std::string&)> OnPrint;

  // Prepares and starts the worker and shows the window modally; returns once it has closed.
  void Open(bool boRepair);

  // Handlers, public so tests drive them as the loop and the user would.
  void TimerTimer();
  void ButtonStopClick();
  // The window may close unless the versions are being recorded.
  bool FormCloseQuery() const;
  // Unless the versions are being recorded, gives the worker up to a second to end.
  void FormClose();

  bool FRepair = false;
  bool TimerEnabled() const { return m_timer.enabled(); }
  // The window asked to be closed (by its timer or its stop button).
  bool CloseRequested() const { return m_closeRequested; }

 private:
  void close();

  core::UpgradeProgress& m_progress;
  platform::EventLoop& m_loop;
  UpgradeWorkerPort& m_worker;
  platform::Timer m_timer;
  DownloadRate m_rate;
  bool m_closeRequested = false;
};

}  // namespace ui
