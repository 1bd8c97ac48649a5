// The standard controls of a progress dialog: group boxes and native progress bars (the
// skin's progress bars on the main window are drawn by their form instead).
#include "ui/win32/ui_control_peers_win32.h"

#include <climits>

namespace platform::win32 {

namespace {

class GroupBoxPeer final : public ControlPeer {
 public:
  using ControlPeer::ControlPeer;
  bool create(HWND parent, int id) override {
    m_id = id;
    m_hwnd = CreateWindowExW(0, L"BUTTON", widen(m_control.Text()).c_str(),
                             WS_CHILD | WS_CLIPSIBLINGS | BS_GROUPBOX | visibility(m_control),
                             m_control.Left, m_control.Top, m_control.Width, m_control.Height,
                             parent, idMenu(id), GetModuleHandleW(nullptr), nullptr);
    if (!m_hwnd) return false;
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    // Beneath the controls it frames (they clip it), which the form gets by making it last.
    SetWindowPos(m_hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    Subclass::attach(m_hwnd, *this, &GroupBoxPeer::handle);
    return true;
  }
  // A group box draws its frame only, and the dialog clips its children out of its own
  // painting: the inside is filled here, or it shows whatever was on the screen before.
  static LRESULT handle(ControlPeer&, HWND window, UINT message, WPARAM wParam, LPARAM,
                        bool& handled) {
    if (message != WM_ERASEBKGND) return 0;
    RECT client{};
    GetClientRect(window, &client);
    FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(COLOR_BTNFACE));
    handled = true;
    return 1;
  }
  HBRUSH onCtlColor(UINT, HDC dc, HWND) override {
    SetTextColor(dc, colorRef(m_control.Font().Color));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return GetSysColorBrush(COLOR_BTNFACE);
  }
};

class ProgressBarPeer final : public ControlPeer {
 public:
  ProgressBarPeer(Win32Backend::Shared& shared, ui::TuProgressBar& bar)
      : ControlPeer(shared, bar), m_bar(bar) {}
  bool create(HWND parent, int id) override {
    static const bool registered = [] {
      INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
      return InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)registered;
    m_id = id;
    m_hwnd = CreateWindowExW(0, PROGRESS_CLASSW, L"",
                             WS_CHILD | WS_CLIPSIBLINGS | visibility(m_bar), m_bar.Left,
                             m_bar.Top, m_bar.Width, m_bar.Height, parent, idMenu(id),
                             GetModuleHandleW(nullptr), nullptr);
    if (!m_hwnd) return false;
    applyRange();
    return true;
  }
  void update(ui::Change what) override {
    if (what == ui::Change::State)
      applyRange();
    else
      ControlPeer::update(what);
  }

 private:
  void applyRange() {
    // The control draws nothing for an empty range; the model allows one (a server that
    // announced no length), so an empty range shows as an empty bar.
    const int max = m_bar.Max > m_bar.Min ? m_bar.Max : m_bar.Min + 1;
    SendMessageW(m_hwnd, PBM_SETRANGE32, WPARAM(m_bar.Min), LPARAM(max));
    const int position = m_bar.Max > m_bar.Min ? m_bar.Position : m_bar.Min;
    SendMessageW(m_hwnd, PBM_SETPOS, WPARAM(position), 0);
  }
  ui::TuProgressBar& m_bar;
};

}  // namespace

std::unique_ptr<ControlPeer> makeDialogProgressPeer(Win32Backend::Shared& shared,
                                                    ui::TControl& control) {
  auto* bar = dynamic_cast<ui::TuProgressBar*>(&control);
  if (bar && control.ClassName() == "TProgressBar")
    return std::make_unique<ProgressBarPeer>(shared, *bar);
  if (control.ClassName() == "TGroupBox") return std::make_unique<GroupBoxPeer>(shared, control);
  return nullptr;
}

}  // namespace platform::win32
