/*
 * Builds the upgrade download dialog in code and drives it from a 50 ms timer that reads the
 * shared core::UpgradeProgress. Open resets that progress and both bars, starts the worker with a
 * print callback, keeps the timer on around the backend's showModal, and then lets FormClose wait
 * briefly for the worker. Each tick copies the status text and then, depending on UpgradeState,
 * updates the labels and bars, fills both bars, or closes the form. DownloadRate and
 * FormatDownloadRate turn sampled byte counts into the speed and time-left text added to the
 * status.
 */
#include "ui/upgrade_form.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "base/trace.h"
#include "ui/backend.h"

namespace ui {

namespace {

// Names, captions and places a new control, then hands ownership to the form and returns the
// form's reference to it, so the constructor's reference members can bind to controls the form
// owns.
template <class T>
T& add(TuCustomForm& form, std::unique_ptr<T> c, const char* name, const char* text, int l, int t,
       int w, int h) {
  c->Name = name;
  c->SetText(text);
  c->SetBounds(l, t, w, h);
  return form.insertComponent(std::move(c));
}

// Every label is 12 high; only the status label passes a width other than 54.
TControl& label(TuCustomForm& f, const char* name, const char* text, int l, int t, int w = 54) {
  return add(f, std::make_unique<TControl>("TLabel"), name, text, l, t, w, 12);
}

// Both bars share the left edge 78 and the size 313 by 17; only the top differs.
TuProgressBar& bar(TuCustomForm& f, const char* name, int t) {
  return add(f, std::make_unique<TuProgressBar>("TProgressBar"), name, "", 78, t, 313, 17);
}

TButton& stopButton(TuCustomForm& f) {
  auto& b = add(f, std::make_unique<TButton>(), "ButtonStop", kUpgradeStop, 152, 103, 105, 25);
  // Its handler closes the window, except while the versions are being recorded.
  b.ClosesDialog = false;
  return b;
}

// A bar holds ints; byte counts above 2 GiB are scaled down together, so the bar keeps its
// proportion where a cut would show a wrong one.
void setBar(TuProgressBar& bar, std::int64_t position, std::int64_t max) {
  // Halving both keeps their ratio: with max 5,000,000,000 and position 3,000,000,000, two
  // halvings give 1,250,000,000 and 750,000,000, both within INT_MAX, and the bar still shows 60%.
  // Negative values are clamped to 0 afterwards.
  while (max > INT_MAX || position > INT_MAX) {
    max /= 2;
    position /= 2;
  }
  bar.SetRange(int(position < 0 ? 0 : position), 0, int(max < 0 ? 0 : max));
}

}  // namespace

// Replaces each %s with name, the first %d with first and every later %d with second; any other %
// sequence, and a trailing %, is copied unchanged. For example, "%s %d/%d" with "a.pak", 5 and 9
// gives "a.pak 5/9".
std::string FormatUpgradeText(std::string_view format, const std::string& name,
                              std::int64_t first, std::int64_t second) {
  std::string out;
  int numbers = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        out += name;
        ++i;
        continue;
      }
      if (format[i + 1] == 'd') {
        out += std::to_string(numbers++ == 0 ? first : second);
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

// A new series starts when the entry changes or the received count falls, so a restarted or
// different file never produces a negative rate.
void DownloadRate::Sample(const void* entry, std::uint32_t tick, std::int64_t received) {
  if (entry != m_entry || (!m_samples.empty() && received < m_samples.back().second)) {
    m_samples.clear();
    m_entry = entry;
  }
  m_samples.emplace_back(tick, received);
  // Keep the newest sample older than the window, so the span stays near the window's length.
  while (m_samples.size() > 2 && tick - m_samples[1].first >= kWindowMs) m_samples.pop_front();
}

void DownloadRate::Reset() {
  m_samples.clear();
  m_entry = nullptr;
}

// The rate covers the whole kept span: samples of 0 bytes at tick 1000 and 4,000,000 bytes at tick
// 3000 give 2,000,000 B/s. Unsigned subtraction keeps the span right across a wrap of the tick
// counter.
std::optional<double> DownloadRate::BytesPerSecond() const {
  if (m_samples.size() < 2) return std::nullopt;
  const std::uint32_t span = m_samples.back().first - m_samples.front().first;
  if (span < kMinSpanMs) return std::nullopt;
  return double(m_samples.back().second - m_samples.front().second) * 1000.0 / span;
}

// For example, 1,572,864 B/s with 3,145,728 bytes left gives the time part 0:02 followed by "
// 1.50MB/s".
std::string FormatDownloadRate(double bytesPerSecond, std::int64_t remainingBytes) {
  // Three significant digits at most: the label is narrow and the byte counts come first.
  char speed[32];
  if (bytesPerSecond < 1024) {
    std::snprintf(speed, sizeof speed, " %dB/s", int(bytesPerSecond < 0 ? 0 : bytesPerSecond));
  } else {
    const bool mega = bytesPerSecond >= 1024.0 * 1024;
    const double value = bytesPerSecond / (mega ? 1024.0 * 1024 : 1024.0);
    // The cut-offs sit where rounding would add a digit: 9.996 with two decimals would print
    // 10.00, so it takes one decimal and prints 10.0.
    const int decimals = value >= 99.95 ? 0 : value >= 9.995 ? 1 : 2;
    std::snprintf(speed, sizeof speed, " %.*f%s", decimals, value, mega ? "MB/s" : "KB/s");
  }
  // No estimate is made when no bytes are left or the rate is below 1 B/s; the second test also
  // keeps the division away from zero.
  if (remainingBytes <= 0 || bytesPerSecond < 1) return speed;
  const double seconds = std::ceil(double(remainingBytes) / bytesPerSecond);
  // Beyond four days an estimate says nothing.
  if (seconds >= 96 * 3600) return speed;
  const long long s = static_cast<long long>(seconds);
  char left[48];
  if (s < 3600)
    std::snprintf(left, sizeof left, " 剩余%lld:%02lld", s / 60, s % 60);
  else
    std::snprintf(left, sizeof left, " 剩余%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  // The time left first: what a clipped label keeps should be what the player waits for.
  return std::string(left) + speed;
}

TfrmUpgradeDownload::TfrmUpgradeDownload(core::UpgradeProgress& progress,
                                         platform::EventLoop& loop, UpgradeWorkerPort& worker)
    : TuCustomForm("TfrmUpgradeDownload"),
      // The rows belong inside the group box; the form holds them at the box's origin (6, 8)
      // plus their place in it.
      Label1(label(*this, "Label1", "当前状态:", 14, 24)),
      Label2(label(*this, "Label2", "当前进度:", 14, 48)),
      Label3(label(*this, "Label3", "总体进度:", 14, 72)),
      LabelStatus(label(*this, "LabelStatus", kUpgradeInitialStatus, 78, 24, 313)),
      ProgressBarCurDownload(bar(*this, "ProgressBarCurDownload", 48)),
      ProgressBarAll(bar(*this, "ProgressBarAll", 72)),
      ButtonStop(stopButton(*this)),
      GroupBox1(add(*this, std::make_unique<TControl>("TGroupBox"), "GroupBox1", "", 6, 8, 393,
                    89)),
      m_progress(progress),
      m_loop(loop),
      m_worker(worker),
      m_timer(loop, std::chrono::milliseconds(50), [this] { TimerTimer(); }) {
  Name = "frmUpgradeDownload";
  SetText(kUpgradeCaption);
  Width = 404;
  Height = 136;
  // The loop reaches every control that the initialiser list inserted, so it has to stay in the
  // body, after all members are built.
  TFont font;
  font.Name = "宋体";
  font.Size = 9;  // 12 pixels at 96 dots per inch
  for (const auto& c : Components())
    if (auto* control = dynamic_cast<TControl*>(c.get())) control->SetFont(font);
  SetFont(font);
  LabelStatus.SetFontColor(TColor{0, 0, 255});
  ButtonStop.OnClick = [this](TControl&) { ButtonStopClick(); };
  OnCloseQuery = [this](TuCustomForm&) { return FormCloseQuery(); };
}

// Clearing both bars to position 0 while keeping their maximum, and resetting the shared progress
// and the rate, means the first tick shows nothing from an earlier run. The timer is enabled only
// around showModal, and FormClose runs after it is disabled again.
void TfrmUpgradeDownload::Open(bool boRepair) {
  FRepair = boRepair;
  m_closeRequested = false;
  m_progress.UpgradeState = 1;
  m_progress.CurrentDownLoadFile = nullptr;
  m_progress.CurrentDownLoadIndex = 0;
  LabelStatus.SetText("");
  m_progress.SetUpgradeStatus("");
  ProgressBarCurDownload.SetRange(0, 0, ProgressBarCurDownload.Max);
  ProgressBarAll.SetRange(0, 0, ProgressBarAll.Max);
  m_rate.Reset();
  m_worker.Start(boRepair, [this](const std::string& text) {
    if (OnPrint) OnPrint(text);
  });
  m_timer.setEnabled(true);
  if (ui) ui->showModal(*this);
  m_timer.setEnabled(false);
  FormClose();
}

void TfrmUpgradeDownload::TimerTimer() {
  LabelStatus.SetText(m_progress.UpgradeStatus());
  switch (m_progress.UpgradeState.load()) {
    case 2: {
      if (const update::TDownLoadFile* current = m_progress.CurrentDownLoadFile.load()) {
        // Unpacking resets the rate, so the download speed never carries over into unpacking or
        // into the next file's samples.
        const UpgradeEntryProgress entry = m_worker.Describe(*current);
        std::string text =
            FormatUpgradeText(entry.unpacking ? kUpgradeUnpackingFmt : kUpgradeDownloadingFmt,
                              entry.FileName, entry.WorkCountCur, entry.WorkCountMax);
        if (entry.unpacking) {
          m_rate.Reset();
        } else {
          m_rate.Sample(current, m_loop.tickCount(), entry.WorkCountCur);
          if (const auto rate = m_rate.BytesPerSecond())
            text += FormatDownloadRate(*rate, entry.WorkCountMax - entry.WorkCountCur);
        }
        LabelStatus.SetText(text);
        if (OnPrint)
          OnPrint(FormatUpgradeText(
              entry.unpacking ? kUpgradeUnpackingPrint : kUpgradeDownloadingPrint,
              entry.FileName));
        setBar(ProgressBarCurDownload, entry.WorkCountCur, entry.WorkCountMax);
      }
      // The overall bar counts files by index out of the worker's Count and updates even while no
      // current file is set.
      setBar(ProgressBarAll, m_progress.CurrentDownLoadIndex.load(), m_worker.Count());
      break;
    }
    case 5:
      // A bar whose maximum is 0 is set to 1 of 1, so it still shows full. Moving to state 6 lets
      // the next tick close the form.
      for (TuProgressBar* b : {&ProgressBarCurDownload, &ProgressBarAll}) {
        const int max = b->Max == 0 ? 1 : b->Max;
        b->SetRange(max, 0, max);
      }
      m_progress.UpgradeState = 6;
      break;
    case 6:
      m_timer.setEnabled(false);
      close();
      break;
    default:  // planning and finishing: the status text only
      break;
  }
}

void TfrmUpgradeDownload::ButtonStopClick() {
  // While UpgradeState is 3, the stop button, the close query and FormClose all leave the worker
  // alone.
  if (m_progress.UpgradeState.load() == 3) return;
  m_worker.Stop();
  close();
}

bool TfrmUpgradeDownload::FormCloseQuery() const { return m_progress.UpgradeState.load() != 3; }

void TfrmUpgradeDownload::FormClose() {
  if (m_progress.UpgradeState.load() == 3) return;
  // Waits up to one second; a worker still running after that is only traced.
  if (!m_worker.WaitFor(std::chrono::milliseconds(1000)))
    base::Trace("upgrade window", "closed while the worker is still at work");
}

void TfrmUpgradeDownload::close() {
  // The flag is set even when no backend is attached to close the form.
  m_closeRequested = true;
  if (ui) ui->closeForm(*this);
}

}  // namespace ui
