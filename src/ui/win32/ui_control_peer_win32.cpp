// The peer behind each model control: what all windowed peers share, the subclassing of the
// standard controls, and the choice of peer for a control. The peer families live in their
// own files; the skin's drawn controls are in ui_graphic_controls_win32.cpp.
#include "ui/win32/ui_control_peers_win32.h"

#include "base/trace.h"

namespace platform::win32 {

// --- Subclass ----------------------------------------------------------------------------------

namespace {

struct SubclassEntry {
  ControlPeer* peer;
  Subclass::Handler handler;
};

}  // namespace

void Subclass::attach(HWND window, ControlPeer& peer, Handler handler) {
  auto* entry = new SubclassEntry{&peer, handler};
  if (!SetWindowSubclass(window, proc, 1, reinterpret_cast<DWORD_PTR>(entry))) delete entry;
}

LRESULT CALLBACK Subclass::proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR id, DWORD_PTR data) {
  auto* entry = reinterpret_cast<SubclassEntry*>(data);
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(window, proc, id);
    delete entry;
    return DefSubclassProc(window, message, wParam, lParam);
  }
  try {
    bool handled = false;
    LRESULT result = 0;
    if (entry->handler)
      result = entry->handler(*entry->peer, window, message, wParam, lParam, handled);
    // Last: a model handler run from here may destroy the control, and with it this window.
    if (message == WM_MOUSEMOVE || message == WM_MOUSELEAVE)
      entry->peer->trackHover(window, message);
    if (handled) return result;
  } catch (...) {
    base::reportCurrentFailure("control");
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

// --- ControlPeer -------------------------------------------------------------------------------

ControlPeer::~ControlPeer() = default;

void ControlPeer::destroyWindow() {
  if (m_hwnd && IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
}

void ControlPeer::trackHover(HWND window, UINT message) {
  if (message == WM_MOUSEMOVE) {
    if (m_hoverWindow == window) return;
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
    if (TrackMouseEvent(&track)) m_hoverWindow = window;
    m_control.MouseEnter();
    return;
  }
  if (message != WM_MOUSELEAVE) return;
  if (m_hoverWindow == window) m_hoverWindow = nullptr;
  // Onto another window of the same control (the edit inside a combo box, a password box's
  // host): still inside; that window's first move takes over the watch.
  POINT cursor{};
  GetCursorPos(&cursor);
  HWND under = WindowFromPoint(cursor);
  HWND outer = outerWindow();
  if (under && under != window && (under == outer || IsChild(outer, under))) return;
  m_control.MouseLeave();
}

void ControlPeer::applyGeometry() {
  SetWindowPos(outerWindow(), nullptr, m_control.Left, m_control.Top, m_control.Width,
               m_control.Height, SWP_NOZORDER | SWP_NOACTIVATE);
}

HFONT ControlPeer::font() const { return m_shared.fonts.get(m_control.Font()); }

void ControlPeer::update(ui::Change what) {
  HWND outer = outerWindow();
  if (!outer) return;
  switch (what) {
    case ui::Change::Bounds:
      applyGeometry();
      break;
    case ui::Change::Visible:
      ShowWindow(outer, m_control.Visible() ? SW_SHOWNA : SW_HIDE);
      break;
    case ui::Change::Enabled:
      EnableWindow(m_hwnd, m_control.Enabled());
      if (outer != m_hwnd) EnableWindow(outer, m_control.Enabled());
      InvalidateRect(outer, nullptr, FALSE);
      break;
    case ui::Change::Text:
      if (windowText(m_hwnd) != m_control.Text())
        SetWindowTextW(m_hwnd, widen(m_control.Text()).c_str());
      InvalidateRect(outer, nullptr, FALSE);
      break;
    case ui::Change::Font:
      SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), TRUE);
      InvalidateRect(outer, nullptr, FALSE);
      break;
    default:
      InvalidateRect(outer, nullptr, FALSE);
      break;
  }
}

// --- the peer of a control ---------------------------------------------------------------------

std::unique_ptr<ControlPeer> makeControlPeer(Win32Backend::Shared& shared, ui::TControl& control,
                                             bool inDialog) {
  if (inDialog)
    if (auto peer = makeDialogProgressPeer(shared, control)) return peer;
  if (isGraphicControl(control)) return makeGraphicPeer(shared, control);
  if (auto* page = dynamic_cast<ui::TuWebBrowser*>(&control)) return makeWebPagePeer(shared, *page);
  if (auto* tree = dynamic_cast<ui::TuTreeView*>(&control)) return makeTreePeer(shared, *tree);
  if (auto* box = dynamic_cast<ui::TuComboboxBase*>(&control))
    return makeComboPeer(shared, *box, inDialog);
  if (auto* edit = dynamic_cast<ui::TuEdit*>(&control)) return makeEditPeer(shared, *edit);
  if (auto* check = dynamic_cast<ui::TCheckBox*>(&control))
    return makeCheckPeer(shared, *check, inDialog);
  if (auto* button = dynamic_cast<ui::TButton*>(&control))
    return makePushButtonPeer(shared, *button);
  if (inDialog) return makeStaticPeer(shared, control, control.ClassName() == "TBevel");
  return makeGraphicPeer(shared, control);
}

}  // namespace platform::win32
