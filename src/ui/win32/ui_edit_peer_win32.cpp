// The peer of the skin's edits: the account and password boxes.
#include "ui/win32/ui_control_peers_win32.h"

#include <algorithm>

namespace platform::win32 {

namespace {

constexpr wchar_t kEditHostClass[] = L"OrrinEditHost";

// TuEdit: a multi-line edit whose formatting rectangle centres its one line. A password edit
// is a single-line edit instead, because Windows ignores the password character of multi-line
// edits and would show the password in clear; it sits centred in a host window of the box's
// size that paints the box's colour around it.
class EditPeer final : public ControlPeer {
 public:
  EditPeer(Win32Backend::Shared& shared, ui::TuEdit& edit)
      : ControlPeer(shared, edit), m_edit(edit), m_host(*this) {}

  bool create(HWND parent, int id) override {
    m_id = id;
    const DWORD edge = m_edit.Ctl3D ? WS_EX_CLIENTEDGE : 0;
    if (password()) {
      // A control parent, so dialog navigation finds the edit inside the host.
      if (!m_host.create(parent, id, edge | WS_EX_CONTROLPARENT)) return false;
      m_hwnd = CreateWindowExW(
          0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP, 0, 0,
          1, 1, m_host.hwnd(), idMenu(id), GetModuleHandleW(nullptr), nullptr);
    } else {
      m_hwnd = CreateWindowExW(edge, L"EDIT", L"",
                               WS_CHILD | WS_CLIPSIBLINGS | ES_MULTILINE | ES_AUTOHSCROLL |
                                   WS_TABSTOP | visibility(m_edit),
                               m_edit.Left, m_edit.Top, m_edit.Width, m_edit.Height, parent,
                               idMenu(id), GetModuleHandleW(nullptr), nullptr);
    }
    if (!m_hwnd) return false;
    Subclass::attach(m_hwnd, *this, &EditPeer::subclassProc);
    if (password())
      SendMessageW(m_hwnd, EM_SETPASSWORDCHAR, WPARAM(wchar_t(m_edit.PasswordChar)), 0);
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    syncText();
    layout();
    return true;
  }
  HWND outerWindow() const override { return password() ? m_host.hwnd() : m_hwnd; }
  void destroyWindow() override {
    ControlPeer::destroyWindow();
    m_host.destroy();
  }

  void update(ui::Change what) override {
    switch (what) {
      case ui::Change::Text:
        syncText();
        InvalidateRect(m_hwnd, nullptr, TRUE);
        return;
      case ui::Change::Font:
        SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), TRUE);
        layout();
        return;
      case ui::Change::Bounds:
        applyGeometry();
        layout();
        return;
      case ui::Change::Color:
        m_brush.reset();
        InvalidateRect(outerWindow(), nullptr, TRUE);
        InvalidateRect(m_hwnd, nullptr, TRUE);
        return;
      case ui::Change::Hint:
        InvalidateRect(m_hwnd, nullptr, TRUE);
        return;
      default:
        ControlPeer::update(what);
        return;
    }
  }

  bool onCommand(WORD code) override {
    switch (code) {
      case EN_SETFOCUS:
        m_edit.Enter();
        return true;
      case EN_KILLFOCUS:
        m_edit.Exit();
        return true;
      case EN_CHANGE:
        if (m_syncing) return true;
        m_edit.SetText(windowText(m_hwnd));
        if (m_edit.OnChange) m_edit.OnChange(m_edit);
        return true;
      default:
        return false;
    }
  }

  HBRUSH onCtlColor(UINT message, HDC dc, HWND) override {
    if (message != WM_CTLCOLOREDIT && message != WM_CTLCOLORSTATIC) return nullptr;
    SetTextColor(dc, colorRef(m_edit.Font().Color));
    SetBkColor(dc, colorRef(m_edit.Color));
    return brush();
  }

 private:
  class Host final : public WindowBase {
   public:
    explicit Host(EditPeer& peer) : m_peer(peer) {}
    bool create(HWND parent, int id, DWORD exStyle) {
      if (!registerClass(kEditHostClass)) return false;
      const ui::TControl& c = m_peer.m_control;
      return createWindow(exStyle, kEditHostClass, L"",
                          WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | visibility(c), c.Left,
                          c.Top, c.Width, c.Height, parent, idMenu(id));
    }

   protected:
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
      switch (message) {
        case WM_ERASEBKGND: {
          RECT r{};
          GetClientRect(hwnd(), &r);
          FillRect(reinterpret_cast<HDC>(wParam), &r, m_peer.brush());
          return 1;
        }
        case WM_LBUTTONDOWN:
          SetFocus(m_peer.m_hwnd);
          return 0;
        case WM_COMMAND:
          // Not while the peer is being dropped: the edit losing the focus as it goes would
          // report to a control that is on its way out.
          if (reinterpret_cast<HWND>(lParam) == m_peer.m_hwnd &&
              m_peer.m_shared.peerOfWindow(m_peer.m_hwnd) == &m_peer)
            m_peer.onCommand(HIWORD(wParam));
          return 0;
        case WM_MOUSEMOVE:
        case WM_MOUSELEAVE:
          m_peer.trackHover(hwnd(), message);
          return defaultProc(message, wParam, lParam);
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
          return reinterpret_cast<LRESULT>(
              m_peer.onCtlColor(message, reinterpret_cast<HDC>(wParam), nullptr));
        default:
          return defaultProc(message, wParam, lParam);
      }
    }

   private:
    EditPeer& m_peer;
  };

  bool password() const { return m_edit.PasswordChar != 0; }
  HBRUSH brush() {
    if (!m_brush) m_brush.reset(CreateSolidBrush(colorRef(m_edit.Color)));
    return m_brush.get();
  }
  void syncText() {
    if (windowText(m_hwnd) == m_edit.Text()) return;
    m_syncing = true;
    SetWindowTextW(m_hwnd, widen(m_edit.Text()).c_str());
    m_syncing = false;
  }
  // Places the text line: the formatting rectangle of the multi-line edit, or the single-line
  // edit inside its host, at the top the model computes.
  void layout() {
    const int top = m_edit.FormattingTop(fontPixelHeight(font()));
    if (password()) {
      RECT host{};
      GetClientRect(m_host.hwnd(), &host);
      const int lineHeight = fontPixelHeight(font()) + 2;
      const int y = std::clamp(top, 0, std::max(0, int(host.bottom) - lineHeight));
      SetWindowPos(m_hwnd, nullptr, 2, y, std::max(1, int(host.right) - 4), lineHeight,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return;
    }
    RECT r{};
    GetClientRect(m_hwnd, &r);
    r.left += 2;
    r.top = top;
    SendMessageW(m_hwnd, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&r));
  }
  // The hint, drawn over the empty, unfocused box.
  void paintHint() {
    if (!m_edit.ShowsHelpText()) return;
    WindowDc dc(m_hwnd);
    HFONT hintFont = m_shared.fonts.get(m_edit.HelpTextFont);
    Selected select(dc.get(), hintFont);
    SetBkMode(dc.get(), TRANSPARENT);
    SetTextColor(dc.get(), colorRef(m_edit.HelpTextFont.Color));
    int y = (m_edit.Height - fontPixelHeight(hintFont)) / 2 - 2;
    if (password()) {
      RECT inHost{};
      GetWindowRect(m_hwnd, &inHost);
      MapWindowPoints(nullptr, m_host.hwnd(), reinterpret_cast<POINT*>(&inHost), 2);
      y -= inHost.top;
    }
    const std::wstring text = widen(m_edit.HelpText());
    TextOutW(dc.get(), 5, y, text.c_str(), int(text.size()));
  }

  static LRESULT subclassProc(ControlPeer& self, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              bool& handled) {
    auto& peer = static_cast<EditPeer&>(self);
    switch (message) {
      case WM_KEYDOWN:
      case WM_CHAR:
        // The Enter key is swallowed: a one-line box must not take a line break.
        if (wParam == VK_RETURN || wParam == '\n') {
          handled = true;
          return 0;
        }
        return 0;
      case WM_GETDLGCODE: {
        // A multi-line edit keeps every key for itself, Tab and Escape included; the box is one
        // line to the user, so those go to the window's navigation. Enter still comes here, to
        // be swallowed rather than taken for the window's default button.
        handled = true;
        LRESULT code = DefSubclassProc(window, message, wParam, lParam) &
                       ~LRESULT(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
        const auto* key = reinterpret_cast<const MSG*>(lParam);
        if (key && (key->message == WM_KEYDOWN || key->message == WM_CHAR) &&
            (key->wParam == VK_RETURN || key->wParam == '\n'))
          code |= DLGC_WANTMESSAGE;
        return code;
      }
      case WM_PAINT: {
        handled = true;
        const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
        peer.paintHint();
        return result;
      }
      case WM_SIZE: {
        handled = true;
        const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
        if (!peer.password()) peer.layout();
        return result;
      }
      default:
        return 0;
    }
  }

  ui::TuEdit& m_edit;
  Host m_host;
  UniqueGdiObject<HBRUSH> m_brush;
  bool m_syncing = false;
};

}  // namespace

std::unique_ptr<ControlPeer> makeEditPeer(Win32Backend::Shared& shared, ui::TuEdit& edit) {
  return std::make_unique<EditPeer>(shared, edit);
}

}  // namespace platform::win32
