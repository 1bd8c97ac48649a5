// The native peers of the model's controls that have a window: the web-page area and the
// standard controls (edit, combo box, tree view, check box, push button, static).
// The skin's drawn controls are in ui_graphic_controls_win32.cpp.
#include "ui/win32/ui_shell_win32.h"
#include "ui/win32/web_browser_host_win32.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

#include "ui/settings_dialog.h"

namespace platform::win32 {

namespace {

// Extra height given to the combo window so its drop-down list has room. For example, a model
// height of 21 gives a window height of 221, both at creation and on each Bounds change.
constexpr int kComboListHeight = 200;  // height of the drop-down list below a combo box

// WS_VISIBLE is set only for a visible control and WS_DISABLED only for a disabled one, so the
// result can be ORed into any creation style.
DWORD visibility(const ui::TControl& c) {
  return (c.Visible() ? WS_VISIBLE : 0) | (c.Enabled() ? 0 : WS_DISABLED);
}

// A child window's id travels in the HMENU parameter of CreateWindowExW, so the int is widened
// through INT_PTR before the cast.
HMENU idMenu(int id) { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)); }

// Calls the peer's handler for a standard control it subclassed.
class Subclass {
 public:
  using Handler = LRESULT (*)(void* self, HWND, UINT, WPARAM, LPARAM, bool& handled);
  // The entry is allocated here and lives as long as the window: proc frees it on WM_NCDESTROY.
  // Every window uses subclass id 1, and ComboPeer attaches to the combo and to its inner edit,
  // which are separate windows, so each gets its own entry.
  static void attach(HWND window, void* self, Handler handler) {
    auto* entry = new Entry{self, handler};
    SetWindowSubclass(window, proc, 1, reinterpret_cast<DWORD_PTR>(entry));
  }

 private:
  struct Entry {
    void* self;
    Handler handler;
  };
  // Runs for every message of a subclassed control. It asks the peer's handler first and passes
  // the message to the control's own procedure unless the handler set handled.
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                               DWORD_PTR data) {
    auto* entry = reinterpret_cast<Entry*>(data);
    // WM_NCDESTROY is the last message a window receives. The subclass is removed before the entry
    // is deleted, so no later message can reach freed data.
    if (message == WM_NCDESTROY) {
      RemoveWindowSubclass(window, proc, id);
      delete entry;
      return DefSubclassProc(window, message, wParam, lParam);
    }
    // An exception must not cross the system's callback boundary. It is dropped here, and the
    // message then goes on to the control as if unhandled.
    try {
      bool handled = false;
      const LRESULT result = entry->handler(entry->self, window, message, wParam, lParam, handled);
      // When handled stays false, the handler's return value is discarded and the control
      // processes the message normally.
      if (handled) return result;
    } catch (...) {
    }
    return DefSubclassProc(window, message, wParam, lParam);
  }
};

}  // namespace

// --- ControlPeer -------------------------------------------------------------------------------

ControlPeer::~ControlPeer() = default;

// IsWindow guards against a handle whose window already went away with its parent. m_hwnd is
// cleared in every case.
void ControlPeer::destroyWindow() {
  if (m_hwnd && IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
}

// Moves the outer window, which is the host for a password edit, to the model's bounds in parent
// client coordinates. It keeps the Z order and does not activate the window.
void ControlPeer::applyGeometry() {
  SetWindowPos(outerWindow(), nullptr, m_control.Left, m_control.Top, m_control.Width,
               m_control.Height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The HFONT is looked up from the shared fonts by the model's current font each time it is asked
// for.
HFONT ControlPeer::font() const { return m_shared.fonts.get(m_control.Font()); }

// Applies one model change to the window. Nothing happens until the window exists.
void ControlPeer::update(ui::Change what) {
  HWND outer = outerWindow();
  if (!outer) return;
  switch (what) {
    case ui::Change::Bounds:
      applyGeometry();
      break;
    case ui::Change::Visible:
      // SW_SHOWNA shows the window without activating it, so a control becoming visible does not
      // take activation from the form.
      ShowWindow(outer, m_control.Visible() ? SW_SHOWNA : SW_HIDE);
      break;
    case ui::Change::Enabled:
      // When a host wraps the control, both windows are enabled or disabled so mouse and keyboard
      // follow the model.
      EnableWindow(m_hwnd, m_control.Enabled());
      if (outer != m_hwnd) EnableWindow(outer, m_control.Enabled());
      InvalidateRect(outer, nullptr, FALSE);
      break;
    case ui::Change::Text:
      // An unchanged text is skipped, so no needless change notification or repaint follows.
      if (windowText(m_hwnd) != m_control.Text())
        SetWindowTextW(m_hwnd, widen(m_control.Text()).c_str());
      InvalidateRect(outer, nullptr, FALSE);
      break;
    case ui::Change::Font:
      // The TRUE argument lets the control redraw with the new font at once.
      SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), TRUE);
      InvalidateRect(outer, nullptr, FALSE);
      break;
    // Any other change only needs a repaint. FALSE skips erasing, which avoids flicker.
    default:
      InvalidateRect(outer, nullptr, FALSE);
      break;
  }
}

// --- web page ----------------------------------------------------------------------------------

namespace {

constexpr wchar_t kWebPageClass[] = L"OrrinWebPage";

// The area of the embedded page: hosts the system web control where it can be had; else the
// white area painted here stays.
class WebPagePeer final : public ControlPeer {
 public:
  // m_window only keeps a reference to this peer. The window itself is created in create().
  WebPagePeer(Win32Backend::Shared& shared, ui::TuWebBrowser& page)
      : ControlPeer(shared, page), m_page(page), m_window(*this) {}

  // The order matters here. The page window comes first, then the web host is created inside it,
  // then follow() opens the current URL. A null host still counts as success, and the white area
  // is shown instead.
  bool create(HWND parent, int id) override {
    m_id = id;
    if (!m_window.create(parent, id)) return false;
    m_hwnd = m_window.hwnd();
    m_web = WebBrowserHost::create(m_hwnd);
    follow();
    return true;
  }
  // The web host is released before the window it lives in is destroyed.
  void destroyWindow() override {
    m_web.reset();
    m_window.destroy();
    m_hwnd = nullptr;
  }
  // For this control a Text change means the model's URL changed, so the window text is never
  // touched.
  void update(ui::Change what) override {
    if (what == ui::Change::Text) {
      follow();
      return;
    }
    ControlPeer::update(what);
    // After the base class moves the window, the embedded browser is resized to fill it.
    if (m_web && what == ui::Change::Bounds) m_web->fitToParent();
  }

 private:
  class Window final : public WindowBase {
   public:
    explicit Window(WebPagePeer& peer) : m_peer(peer) {}
    // Registers the class and then creates the window at the model's bounds, with its visibility
    // and enabled state.
    bool create(HWND parent, int id) {
      if (!registerClass(kWebPageClass)) return false;
      const ui::TControl& c = m_peer.m_control;
      return createWindow(0, kWebPageClass, L"", WS_CHILD | WS_CLIPSIBLINGS | visibility(c),
                          c.Left, c.Top, c.Width, c.Height, parent, idMenu(id));
    }

   protected:
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
      switch (message) {
        // Erasing is skipped and WM_PAINT fills the update area itself, so the area is painted
        // once without flicker.
        case WM_ERASEBKGND:
          return 1;
        case WM_PAINT: {
          // Seen where the system web control is missing, failed or gave up on its page (and
          // under Wine, which never renders one anyway).
          PAINTSTRUCT ps;
          HDC dc = BeginPaint(hwnd(), &ps);
          FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
          EndPaint(hwnd(), &ps);
          return 0;
        }
        default:
          return defaultProc(message, wParam, lParam);
      }
    }

   private:
    WebPagePeer& m_peer;
  };

  // Navigates only when a host exists, the URL is not empty and it differs from the host's current
  // URL. Repeated Text changes with the same URL therefore do not reload the page, and an empty
  // OpenUrl does nothing.
  void follow() {
    const std::string& url = m_page.OpenUrl;
    if (m_web && !url.empty() && url != m_web->url()) m_web->navigate(url);
  }

  ui::TuWebBrowser& m_page;
  Window m_window;
  std::unique_ptr<WebBrowserHost> m_web;  // declared after m_window: goes before its parent
};

// --- edit --------------------------------------------------------------------------------------

constexpr wchar_t kEditHostClass[] = L"OrrinEditHost";

// TuEdit: a multi-line edit whose formatting rectangle centres its one line. A password edit
// is a single-line edit instead, because Windows ignores the password character of multi-line
// edits and would show the password in clear; it sits centred in a host window of the box's
// size that paints the box's colour around it.
class EditPeer final : public ControlPeer {
 public:
  EditPeer(Win32Backend::Shared& shared, ui::TuEdit& edit)
      : ControlPeer(shared, edit), m_edit(edit), m_host(*this) {}

  // Builds either a plain multi-line edit at the model's bounds or a host window holding a
  // single-line password edit.
  bool create(HWND parent, int id) override {
    m_id = id;
    // For a password edit the sunken edge goes on the host, so the frame surrounds the whole box
    // and not just the inner line.
    const DWORD edge = m_edit.Ctl3D ? WS_EX_CLIENTEDGE : 0;
    if (password()) {
      // A control parent, so dialog navigation finds the edit inside the host.
      if (!m_host.create(parent, id, edge | WS_EX_CONTROLPARENT)) return false;
      // The inner edit starts at 1x1 in the host's corner. layout() later gives it its real place
      // and size, and it shares the host's id.
      m_hwnd = CreateWindowExW(
          0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP, 0, 0,
          1, 1, m_host.hwnd(), idMenu(id), GetModuleHandleW(nullptr), nullptr);
    } else {
      // The multi-line edit sits directly in the parent at the model's bounds.
      m_hwnd = CreateWindowExW(edge, L"EDIT", L"",
                               WS_CHILD | WS_CLIPSIBLINGS | ES_MULTILINE | ES_AUTOHSCROLL |
                                   WS_TABSTOP | visibility(m_edit),
                               m_edit.Left, m_edit.Top, m_edit.Width, m_edit.Height, parent,
                               idMenu(id), GetModuleHandleW(nullptr), nullptr);
    }
    if (!m_hwnd) return false;
    // The subclass is attached before the password character, font and text are set, so the Enter
    // filtering and hint painting apply from the first message on.
    Subclass::attach(m_hwnd, this, &EditPeer::subclassProc);
    if (password())
      SendMessageW(m_hwnd, EM_SETPASSWORDCHAR, WPARAM(wchar_t(m_edit.PasswordChar)), 0);
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    // The font must be set before layout(), because layout() measures the font's pixel height.
    syncText();
    layout();
    return true;
  }
  // This is the window that the base class moves, shows and enables.
  HWND outerWindow() const override { return password() ? m_host.hwnd() : m_hwnd; }
  // The base class destroys the edit first, then the host that contains it.
  void destroyWindow() override {
    ControlPeer::destroyWindow();
    m_host.destroy();
  }

  void update(ui::Change what) override {
    switch (what) {
      // The text is synced, and the box is erased and redrawn so the hint appears or disappears
      // with the new text.
      case ui::Change::Text:
        syncText();
        InvalidateRect(m_hwnd, nullptr, TRUE);
        return;
      // A new font changes the line height, so the text line is placed again.
      case ui::Change::Font:
        SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), TRUE);
        layout();
        return;
      // Both shapes are re-laid after moving. A multi-line edit also gets WM_SIZE, which runs
      // layout() from subclassProc.
      case ui::Change::Bounds:
        applyGeometry();
        layout();
        return;
      // Dropping the brush makes brush() build a new one in the new colour. Host and edit are both
      // repainted.
      case ui::Change::Color:
        m_brush.reset();
        InvalidateRect(outerWindow(), nullptr, TRUE);
        InvalidateRect(m_hwnd, nullptr, TRUE);
        return;
      // The hint is drawn during the edit's own WM_PAINT, so a repaint is enough.
      case ui::Change::Hint:
        InvalidateRect(m_hwnd, nullptr, TRUE);
        return;
      default:
        ControlPeer::update(what);
        return;
    }
  }

  // EN_CHANGE is ignored while m_syncing is set, meaning the peer itself wrote the model's text.
  // Only the user's edits reach SetText and then OnChange.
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

  // A read-only edit sends WM_CTLCOLORSTATIC instead of WM_CTLCOLOREDIT, so both are coloured: the
  // font's colour on the box's colour, with the peer's own brush.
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
        // The whole host client area is painted in the box colour. The inner edit covers the
        // middle, and the margins around it keep that colour.
        case WM_ERASEBKGND: {
          RECT r{};
          GetClientRect(hwnd(), &r);
          FillRect(reinterpret_cast<HDC>(wParam), &r, m_peer.brush());
          return 1;
        }
        // A click in the host's margin gives focus to the inner edit.
        case WM_LBUTTONDOWN:
          SetFocus(m_peer.m_hwnd);
          return 0;
        // The inner edit's notifications go to its parent, the host, and not to the form. They are
        // forwarded here with the notification code from the high word, so password edits still
        // report focus and changes.
        case WM_COMMAND:
          if (reinterpret_cast<HWND>(lParam) == m_peer.m_hwnd) m_peer.onCommand(HIWORD(wParam));
          return 0;
        // Colour requests from the inner edit also arrive at the host and are answered as if sent
        // to the peer.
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

  // Any non-zero PasswordChar makes the box a password edit, and this choice is fixed when the
  // window is created.
  bool password() const { return m_edit.PasswordChar != 0; }
  // Created on first use and reset on a Color change. The peer owns the handle.
  HBRUSH brush() {
    if (!m_brush) m_brush.reset(CreateSolidBrush(colorRef(m_edit.Color)));
    return m_brush.get();
  }
  // m_syncing is raised around SetWindowTextW, so the EN_CHANGE it causes is not reported back to
  // the model.
  void syncText() {
    if (windowText(m_hwnd) == m_edit.Text()) return;
    m_syncing = true;
    SetWindowTextW(m_hwnd, widen(m_edit.Text()).c_str());
    m_syncing = false;
  }
  // Places the text line: the formatting rectangle of the multi-line edit, or the single-line
  // edit inside its host, at the top the model computes.
  void layout() {
    // The model gives the top of the text line for the font's pixel height.
    const int top = m_edit.FormattingTop(fontPixelHeight(font()));
    if (password()) {
      RECT host{};
      GetClientRect(m_host.hwnd(), &host);
      // Line height is the font height plus 2, and y is clamped so the line stays inside the host.
      // For example, with a client height of 24 and a font of 13 the line height is 15. A top of 6
      // stays 6, while a top of 12 becomes 9. The edit is inset 2 pixels on each side and is at
      // least 1 wide.
      const int lineHeight = fontPixelHeight(font()) + 2;
      const int y = std::clamp(top, 0, std::max(0, int(host.bottom) - lineHeight));
      SetWindowPos(m_hwnd, nullptr, 2, y, std::max(1, int(host.right) - 4), lineHeight,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return;
    }
    // The formatting rectangle is the client area inset 2 pixels on the left, with its top at the
    // model's value. The one line therefore appears at that height inside the taller multi-line
    // window.
    RECT r{};
    GetClientRect(m_hwnd, &r);
    r.left += 2;
    r.top = top;
    SendMessageW(m_hwnd, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&r));
  }
  // The hint, drawn over the empty, unfocused box.
  void paintHint() {
    // The model decides when the hint shows. The hint is drawn straight onto the window after the
    // edit's own painting, with a transparent background so the box colour stays.
    if (!m_edit.ShowsHelpText()) return;
    WindowDc dc(m_hwnd);
    HFONT hintFont = m_shared.fonts.get(m_edit.HelpTextFont);
    Selected select(dc.get(), hintFont);
    SetBkMode(dc.get(), TRANSPARENT);
    SetTextColor(dc.get(), colorRef(m_edit.HelpTextFont.Color));
    // The hint is centred in the model's height, less 2. For example, a height of 24 and a hint
    // font of 14 give (24-14)/2-2 = 3. For a password edit that height is the host's, so the inner
    // edit's top within the host is subtracted; an edit at 5 gives -2.
    int y = (m_edit.Height - fontPixelHeight(hintFont)) / 2 - 2;
    if (password()) {
      RECT inHost{};
      GetWindowRect(m_hwnd, &inHost);
      MapWindowPoints(nullptr, m_host.hwnd(), reinterpret_cast<POINT*>(&inHost), 2);
      y -= inHost.top;
    }
    const std::wstring text = widen(m_edit.HelpText());
    // The hint starts 5 pixels from the left edge, which roughly matches the text's inset.
    TextOutW(dc.get(), 5, y, text.c_str(), int(text.size()));
  }

  // Handles the edit's subclassed messages. Only the cases below set handled; everything else goes
  // on to the edit unchanged.
  static LRESULT subclassProc(void* self, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              bool& handled) {
    auto& peer = *static_cast<EditPeer*>(self);
    switch (message) {
      case WM_KEYDOWN:
      case WM_CHAR:
        // The Enter key is swallowed: a one-line box must not take a line break.
        if (wParam == VK_RETURN || wParam == '\n') {
          handled = true;
          return 0;
        }
        // Every other key reaches the edit.
        return 0;
      case WM_GETDLGCODE: {
        // A multi-line edit keeps every key for itself, Tab and Escape included; the box is one
        // line to the user, so those go to the window's navigation. Enter still comes here, to
        // be swallowed rather than taken for the window's default button.
        handled = true;
        // The default code has the flags that claim all keys, Tab and every message removed.
        LRESULT code = DefSubclassProc(window, message, wParam, lParam) &
                       ~LRESULT(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
        // lParam points at the message the dialog is about to process and may be null. Only Enter
        // as key-down or character is claimed back.
        const auto* key = reinterpret_cast<const MSG*>(lParam);
        if (key && (key->message == WM_KEYDOWN || key->message == WM_CHAR) &&
            (key->wParam == VK_RETURN || key->wParam == '\n'))
          code |= DLGC_WANTMESSAGE;
        return code;
      }
      // The edit paints itself first, and the hint is then drawn over it.
      case WM_PAINT: {
        handled = true;
        const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
        peer.paintHint();
        return result;
      }
      // The default processing runs first, so the client rect is already new when the formatting
      // rectangle is set. A password edit is skipped because layout() sizes it with SetWindowPos,
      // which would otherwise come back here.
      case WM_SIZE: {
        handled = true;
        const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
        if (!peer.password()) peer.layout();
        return result;
      }
      // Left unhandled, so the edit processes the message itself.
      default:
        return 0;
    }
  }

  ui::TuEdit& m_edit;
  Host m_host;
  GdiObject<HBRUSH> m_brush;
  // Raised while the peer writes the model's text into the edit.
  bool m_syncing = false;
};

// --- combo box ---------------------------------------------------------------------------------

class ComboPeer final : public ControlPeer {
 public:
  ComboPeer(Win32Backend::Shared& shared, ui::TuComboboxBase& box, bool inDialog)
      : ControlPeer(shared, box), m_box(box), m_inDialog(inDialog) {}

  // Chooses one of three styles. In a dialog it is a system-drawn list. Elsewhere it is
  // owner-drawn, with an edit field only when editable().
  bool create(HWND parent, int id) override {
    m_id = id;
    DWORD style =
        WS_CHILD | WS_VSCROLL | WS_TABSTOP | WS_CLIPSIBLINGS | CBS_HASSTRINGS | visibility(m_box);
    if (m_inDialog)
      style |= CBS_DROPDOWNLIST;
    else if (editable())
      style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_OWNERDRAWVARIABLE;
    else
      style |= CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE;
    // The window height includes room for the drop-down list.
    m_hwnd = CreateWindowExW(0, L"COMBOBOX", L"", style, m_box.Left, m_box.Top, m_box.Width,
                             m_box.Height + kComboListHeight, parent, idMenu(id),
                             GetModuleHandleW(nullptr), nullptr);
    if (!m_hwnd) return false;
    Subclass::attach(m_hwnd, this, &ComboPeer::subclassProc);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    // Only a combo with an edit field has a separate hwndItem; for a plain list it is the combo
    // itself, so only a real edit is subclassed, to swallow Enter.
    if (GetComboBoxInfo(m_hwnd, &info) && info.hwndItem && info.hwndItem != m_hwnd)
      Subclass::attach(info.hwndItem, this, &ComboPeer::editProc);
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    // Index -1 sets the height of the selection field. It only applies to the owner-drawn
    // variants, which are the ones outside dialogs.
    if (!m_inDialog) SendMessageW(m_hwnd, CB_SETITEMHEIGHT, WPARAM(-1), selectionHeight());
    fillItems();
    if (editable()) setEditText();
    return true;
  }

  // While the peer is reporting the user's action to the model, the model's echoed changes are
  // ignored, so they do not rewrite the window in the middle of the action.
  void update(ui::Change what) override {
    if (m_syncing) return;
    switch (what) {
      case ui::Change::Bounds:
        // The window's own SetWindowPos is used instead of applyGeometry(), so the list height is
        // kept. The selection height is recomputed because it depends on the model's height.
        SetWindowPos(m_hwnd, nullptr, m_box.Left, m_box.Top, m_box.Width,
                     m_box.Height + kComboListHeight, SWP_NOZORDER | SWP_NOACTIVATE);
        if (!m_inDialog) SendMessageW(m_hwnd, CB_SETITEMHEIGHT, WPARAM(-1), selectionHeight());
        return;
      case ui::Change::Items:
        fillItems();
        return;
      // The selection is applied, then the list is opened or closed only when its state differs
      // from the model's DroppedDown.
      case ui::Change::State:
        select();
        if (bool(SendMessageW(m_hwnd, CB_GETDROPPEDSTATE, 0, 0)) != m_box.DroppedDown)
          SendMessageW(m_hwnd, CB_SHOWDROPDOWN, m_box.DroppedDown, 0);
        return;
      case ui::Change::Text:
        if (editable()) setEditText();
        InvalidateRect(m_hwnd, nullptr, TRUE);
        return;
      // The shared cache forgets the button picture, and paintFlat asks for it again on the
      // repaint.
      case ui::Change::Picture:
        m_shared.forgetPicture(m_box.ButtonPicture);
        InvalidateRect(m_hwnd, nullptr, TRUE);
        return;
      case ui::Change::Color:
        m_brush.reset();
        InvalidateRect(m_hwnd, nullptr, TRUE);
        return;
      default:
        ControlPeer::update(what);
        return;
    }
  }

  bool onCommand(WORD code) override {
    switch (code) {
      // The window's index, -1 when nothing is selected, is passed to the model while m_syncing is
      // set.
      case CBN_SELCHANGE: {
        const int index = int(SendMessageW(m_hwnd, CB_GETCURSEL, 0, 0));
        m_syncing = true;
        m_box.Choose(index);
        m_syncing = false;
        return true;
      }
      // The typed text is read from the inner edit. If the combo info cannot be read, the
      // notification is taken and dropped.
      case CBN_EDITCHANGE: {
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        if (!GetComboBoxInfo(m_hwnd, &info)) return true;
        m_syncing = true;
        m_box.TypedByUser(windowText(info.hwndItem));
        m_syncing = false;
        if (m_box.OnChange) m_box.OnChange(m_box);
        return true;
      }
      case CBN_SETFOCUS:
        m_box.Enter();
        return true;
      case CBN_KILLFOCUS:
        m_box.Exit();
        return true;
      // DroppedDown is written directly, so the model learns of the list's state without sending a
      // change back.
      case CBN_DROPDOWN:
        m_box.DroppedDown = true;
        return true;
      case CBN_CLOSEUP:
        m_box.DroppedDown = false;
        return true;
      default:
        return false;
    }
  }

  // itemID -1 is the selection field. For example, a height of 24 with a font of 14 gives 18 for
  // the field and 18 for each list item (font plus 4).
  bool onMeasureItem(MEASUREITEMSTRUCT& item) override {
    item.itemHeight =
        item.itemID == UINT(-1) ? UINT(selectionHeight()) : UINT(fontPixelHeight(font()) + 4);
    return true;
  }

  bool onDrawItem(const DRAWITEMSTRUCT& item) override {
    HDC dc = item.hDC;
    // ODS_COMBOBOXEDIT marks the selection field, which is never drawn highlighted even while
    // selected.
    const bool selected = (item.itemState & ODS_SELECTED) && !(item.itemState & ODS_COMBOBOXEDIT);
    RECT r = item.rcItem;
    FillRect(dc, &r, selected ? GetSysColorBrush(COLOR_HIGHLIGHT) : brush());
    std::string text;
    // A list item takes its text from the model's Items by index, and the selection field takes
    // the box's text. Anything else draws empty.
    if (item.itemID != UINT(-1) && item.itemID < m_box.Items.size())
      text = m_box.Items[item.itemID];
    else if (item.itemState & ODS_COMBOBOXEDIT)
      text = m_box.Text();
    Selected select(dc, font());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : colorRef(m_box.Font().Color));
    r.left += 2;
    const std::wstring w = widen(text);
    DrawTextW(dc, w.c_str(), int(w.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    return true;
  }

  // Inside a dialog nullptr leaves the colours to the system. Outside, every colour request gets
  // the box's colours.
  HBRUSH onCtlColor(UINT, HDC dc, HWND) override {
    if (m_inDialog) return nullptr;
    SetTextColor(dc, colorRef(m_box.Font().Color));
    SetBkColor(dc, colorRef(m_box.Color));
    return brush();
  }

 private:
  // Only a control whose class name is exactly "TuCombobox", and only outside a dialog, gets an
  // edit field. Any other combo is a list.
  bool editable() const { return !m_inDialog && m_box.ClassName() == "TuCombobox"; }
  // The model's height less 6, but never less than the font. For example, a height of 20 with a
  // font of 16 gives 16.
  int selectionHeight() const { return std::max(m_box.Height - 6, fontPixelHeight(font())); }
  HBRUSH brush() {
    if (!m_brush) m_brush.reset(CreateSolidBrush(colorRef(m_box.Color)));
    return m_brush.get();
  }
  // The notifications caused by the reset and the additions are kept from the model. The model's
  // index is then applied again after m_syncing drops.
  void fillItems() {
    m_syncing = true;
    SendMessageW(m_hwnd, CB_RESETCONTENT, 0, 0);
    for (const auto& item : m_box.Items)
      SendMessageW(m_hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(item).c_str()));
    m_syncing = false;
    select();
  }
  // The selection is only set when it differs from the model's ItemIndex.
  void select() {
    if (int(SendMessageW(m_hwnd, CB_GETCURSEL, 0, 0)) != m_box.ItemIndex())
      SendMessageW(m_hwnd, CB_SETCURSEL, WPARAM(m_box.ItemIndex()), 0);
  }
  // Setting the combo's text fills its edit field. m_syncing keeps the resulting change from being
  // reported as typing.
  void setEditText() {
    if (windowText(m_hwnd) != m_box.Text()) {
      m_syncing = true;
      SetWindowTextW(m_hwnd, widen(m_box.Text()).c_str());
      m_syncing = false;
    }
  }
  // The flat look: a thin frame and the skin's button picture over the system's 3D edge.
  void paintFlat(HWND window) {
    // Drawn only outside dialogs and without Ctl3D, after the combo has painted itself.
    if (m_inDialog || m_box.Ctl3D) return;
    WindowDc dc(window);
    RECT r{};
    GetClientRect(window, &r);
    // The null brush makes Rectangle draw only the one-pixel frame.
    GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, colorRef(ui::TuComboboxBase::kFlatFrameColor)));
    Selected selectPen(dc.get(), pen.get());
    Selected selectBrush(dc.get(), GetStockObject(NULL_BRUSH));
    Rectangle(dc.get(), r.left, r.top, r.right, r.bottom);
    // The button picture is drawn only when the shared state has one. The model computes its
    // rectangle, and its height is at least 1.
    if (Picture* picture = m_shared.picture(m_box.ButtonPicture)) {
      const ui::TRect b = ui::TuComboboxBase::FlatButtonRect({r.left, r.top, r.right, r.bottom});
      picture->draw(dc.get(), b.left, b.top, b.right - b.left, std::max(1, b.bottom - b.top));
    }
  }

  // Handles the combo window's own subclassed messages; anything not listed goes to the combo.
  static LRESULT subclassProc(void* self, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              bool& handled) {
    auto& peer = *static_cast<ComboPeer*>(self);
    switch (message) {
      case WM_PAINT: {
        handled = true;
        const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
        peer.paintFlat(window);
        return result;
      }
      // The colour requests of the combo's own edit and list reach the combo window, not the form,
      // so they are answered here. A null brush, as in a dialog, leaves them to the combo.
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORLISTBOX: {
        HBRUSH b = peer.onCtlColor(message, reinterpret_cast<HDC>(wParam), nullptr);
        if (!b) return 0;
        handled = true;
        return reinterpret_cast<LRESULT>(b);
      }
      default:
        return 0;
    }
  }
  // Swallows Enter in the combo's edit field. Every other message reaches the edit.
  static LRESULT editProc(void*, HWND, UINT message, WPARAM wParam, LPARAM, bool& handled) {
    if ((message == WM_KEYDOWN || message == WM_CHAR) && (wParam == VK_RETURN || wParam == '\n'))
      handled = true;
    return 0;
  }

  ui::TuComboboxBase& m_box;
  bool m_inDialog;
  GdiObject<HBRUSH> m_brush;
  bool m_syncing = false;
};

// --- tree view ---------------------------------------------------------------------------------

class TreePeer final : public ControlPeer {
 public:
  TreePeer(Win32Backend::Shared& shared, ui::TuTreeView& tree)
      : ControlPeer(shared, tree), m_tree(tree) {}

  // Font, colours and nodes are set after creation. rebuild() also applies the model's selection.
  bool create(HWND parent, int id) override {
    m_id = id;
    m_hwnd =
        CreateWindowExW(0, WC_TREEVIEWW, L"",
                        WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES |
                            TVS_LINESATROOT | TVS_SHOWSELALWAYS | visibility(m_tree),
                        m_tree.Left, m_tree.Top, m_tree.Width, m_tree.Height, parent, idMenu(id),
                        GetModuleHandleW(nullptr), nullptr);
    if (!m_hwnd) return false;
    Subclass::attach(m_hwnd, this, &TreePeer::subclassProc);
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    applyColors();
    rebuild();
    return true;
  }

  void update(ui::Change what) override {
    switch (what) {
      case ui::Change::Items:
        rebuild();
        return;
      case ui::Change::State:
        selectModelNode();
        return;
      // The base class applies the font, then the bold font derived from it is dropped and the
      // colours are set again.
      case ui::Change::Color:
      case ui::Change::Font:
        ControlPeer::update(what);
        m_boldFont.reset();
        applyColors();
        return;
      default:
        ControlPeer::update(what);
        return;
    }
  }

  bool onNotify(NMHDR& header, LRESULT& result) override {
    switch (header.code) {
      // While the peer selects an item itself, the change is allowed. A user's selection is
      // offered to the model, and TRUE vetoes it when the model did not end up selecting that
      // node.
      case TVN_SELCHANGINGW: {
        if (m_syncing) {
          result = FALSE;
          return true;
        }
        const auto& change = reinterpret_cast<NMTREEVIEWW&>(header);
        auto* node = reinterpret_cast<ui::TTreeNode*>(change.itemNew.lParam);
        m_syncing = true;
        m_tree.Select(node);
        m_syncing = false;
        result = m_tree.Selected == node ? FALSE : TRUE;  // TRUE keeps the old selection
        return true;
      }
      // The double-click is reported to the model, which acts on whichever node is already
      // selected.
      case NM_DBLCLK:
        if (m_tree.OnDblClick) m_tree.OnDblClick(m_tree);
        result = 0;
        return true;
      case NM_CUSTOMDRAW:
        result = customDraw(reinterpret_cast<NMTVCUSTOMDRAW&>(header));
        return true;
      default:
        return false;
    }
  }

 private:
  void applyColors() {
    TreeView_SetBkColor(m_hwnd, colorRef(m_tree.Color));
    TreeView_SetTextColor(m_hwnd, colorRef(m_tree.Font().Color));
  }

  // Adds the model's nodes the window does not show yet. The model only appends nodes or
  // clears the whole tree, so a server list of thousands of nodes costs one insertion each
  // instead of a rebuild per added node. Returns the number of model nodes.
  std::size_t insertMissing(HTREEITEM parent,
                            const std::vector<std::unique_ptr<ui::TTreeNode>>& nodes) {
    // Counts every node in the model's subtree, added now or known before. For example, two roots
    // with three children under one give 5.
    std::size_t count = 0;
    for (const auto& node : nodes) {
      HTREEITEM handle;
      // A node already in the map keeps its item, and only its children are checked.
      const auto known = m_items.find(node.get());
      if (known != m_items.end()) {
        handle = known->second;
      } else {
        std::wstring text = widen(node->Text);
        TVINSERTSTRUCTW item{};
        item.hParent = parent;
        item.hInsertAfter = TVI_LAST;
        item.item.mask = TVIF_TEXT | TVIF_PARAM;
        item.item.pszText = text.data();
        item.item.lParam = reinterpret_cast<LPARAM>(node.get());
        handle = TreeView_InsertItem(m_hwnd, &item);
        m_items[node.get()] = handle;
      }
      count += 1 + insertMissing(handle, node->Children);
    }
    return count;
  }

  void rebuild() {
    m_syncing = true;
    // The model emptied its tree, so every item and mapping goes.
    if (m_tree.Items.empty() && !m_items.empty()) {
      TreeView_DeleteAllItems(m_hwnd);
      m_items.clear();
    }
    // The map keeps entries for nodes the model no longer has, so a count below the map's size
    // means nodes vanished. For example, 4 model nodes against 5 map entries causes a full rebuild
    // with redrawing paused.
    if (insertMissing(TVI_ROOT, m_tree.Items) != m_items.size()) {
      // Nodes went away some other way: show the model afresh.
      SendMessageW(m_hwnd, WM_SETREDRAW, FALSE, 0);
      TreeView_DeleteAllItems(m_hwnd);
      m_items.clear();
      insertMissing(TVI_ROOT, m_tree.Items);
      SendMessageW(m_hwnd, WM_SETREDRAW, TRUE, 0);
      InvalidateRect(m_hwnd, nullptr, TRUE);
    }
    // m_syncing is cleared first because selectModelNode returns early while it is set.
    m_syncing = false;
    selectModelNode();
  }

  // A selected node unknown to the map, null included, clears the window's selection. The
  // selection notification this causes is allowed under m_syncing.
  void selectModelNode() {
    if (m_syncing) return;  // the user's own selection, being reported to the model
    const auto it = m_items.find(m_tree.Selected);
    m_syncing = true;
    TreeView_SelectItem(m_hwnd, it == m_items.end() ? nullptr : it->second);
    m_syncing = false;
  }

  // Group nodes yellow, server nodes green when active and red when not, the selected one bold
  // on red. The application may decide per node; by default every server counts as active.
  LRESULT customDraw(NMTVCUSTOMDRAW& draw) {
    // Per-item notifications are requested first, and each item's colours and font are then chosen
    // at CDDS_ITEMPREPAINT.
    switch (draw.nmcd.dwDrawStage) {
      case CDDS_PREPAINT:
        return CDRF_NOTIFYITEMDRAW;
      case CDDS_ITEMPREPAINT: {
        const auto* node = reinterpret_cast<const ui::TTreeNode*>(draw.nmcd.lItemlParam);
        // Items carry their model node in lParam; one without a node is drawn normally.
        if (!node) return CDRF_DODEFAULT;
        const bool selected = (draw.nmcd.uItemState & CDIS_SELECTED) != 0;
        ui::TTreeNodeStyle style;
        // The application's callback decides when set. Otherwise only levels 0 and 1 are styled,
        // and deeper nodes keep the defaults.
        if (m_tree.OnAdvancedCustomDrawItem) {
          style = m_tree.OnAdvancedCustomDrawItem(m_tree, *node, selected);
        } else if (node->Level() <= 1) {
          style.FontColor = node->Level() == 0 ? ui::TColor{255, 255, 0} : ui::TColor{0, 255, 0};
          if (selected) {
            style.Bold = true;
            style.Background = ui::TColor{255, 0, 0};
          }
        }
        // Fields the style leaves unset keep the control's colours. A selected item without its
        // own background takes the tree's colour instead of the system highlight.
        if (style.FontColor) draw.clrText = colorRef(*style.FontColor);
        if (style.Background)
          draw.clrTextBk = colorRef(*style.Background);
        else if (selected)
          draw.clrTextBk = colorRef(m_tree.Color);
        // The bold font is made once from a LOGFONT copy of the shared bold font, so the peer owns
        // and frees its own handle.
        if (!style.Bold) return CDRF_NEWFONT;
        if (!m_boldFont) {
          ui::TFont bold = m_tree.Font();
          bold.Bold = true;
          LOGFONTW lf{};
          GetObjectW(m_shared.fonts.get(bold), sizeof lf, &lf);
          m_boldFont.reset(CreateFontIndirectW(&lf));
        }
        SelectObject(draw.nmcd.hdc, m_boldFont.get());
        return CDRF_NEWFONT;
      }
      default:
        return CDRF_DODEFAULT;
    }
  }

  // Mouse presses are reported with their position and which button was used. The message is never
  // handled, so the tree still selects and focuses.
  static LRESULT subclassProc(void* self, HWND, UINT message, WPARAM, LPARAM lParam, bool&) {
    auto& peer = *static_cast<TreePeer*>(self);
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN)
      peer.m_tree.MouseDown(
          {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), message == WM_LBUTTONDOWN});
    return 0;
  }

  ui::TuTreeView& m_tree;
  // Maps each model node shown to its tree item; rebuild() compares its size with the model.
  std::map<const ui::TTreeNode*, HTREEITEM> m_items;
  GdiObject<HFONT> m_boldFont;
  bool m_syncing = false;
};

// --- check box, push button, static ------------------------------------------------------------

class CheckPeer final : public ControlPeer {
 public:
  CheckPeer(Win32Backend::Shared& shared, ui::TCheckBox& box, bool inDialog)
      : ControlPeer(shared, box), m_box(box), m_inDialog(inDialog) {}
  bool create(HWND parent, int id) override {
    m_id = id;
    // BS_CHECKBOX, not the automatic variant, so the button never toggles itself and the check
    // follows the model.
    m_hwnd =
        CreateWindowExW(0, L"BUTTON", widen(m_box.Text()).c_str(),
                        WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | BS_CHECKBOX | visibility(m_box),
                        m_box.Left, m_box.Top, m_box.Width, m_box.Height, parent, idMenu(id),
                        GetModuleHandleW(nullptr), nullptr);
    if (!m_hwnd) return false;
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    // The initial check follows the model.
    SendMessageW(m_hwnd, BM_SETCHECK, m_box.Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
    return true;
  }
  void update(ui::Change what) override {
    if (what == ui::Change::State)
      SendMessageW(m_hwnd, BM_SETCHECK, m_box.Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
    else if (what == ui::Change::Color)
      m_brush.reset(), InvalidateRect(m_hwnd, nullptr, TRUE);
    else
      ControlPeer::update(what);
  }
  bool onCommand(WORD code) override {
    if (code != BN_CLICKED) return false;
    m_box.Click();  // the model toggles, and the window follows through update(State)
    return true;
  }
  // In a dialog the box takes the dialog's face colour. Elsewhere it takes the box's own colour,
  // with a brush made on first use.
  HBRUSH onCtlColor(UINT, HDC dc, HWND) override {
    SetTextColor(dc, colorRef(m_box.Font().Color));
    if (m_inDialog) {
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return GetSysColorBrush(COLOR_BTNFACE);
    }
    SetBkColor(dc, colorRef(m_box.Color));
    if (!m_brush) m_brush.reset(CreateSolidBrush(colorRef(m_box.Color)));
    return m_brush.get();
  }

 private:
  ui::TCheckBox& m_box;
  bool m_inDialog;
  GdiObject<HBRUSH> m_brush;
};

class PushButtonPeer final : public ControlPeer {
 public:
  PushButtonPeer(Win32Backend::Shared& shared, ui::TButton& button)
      : ControlPeer(shared, button), m_button(button) {}
  bool create(HWND parent, int id) override {
    m_id = id;
    // BS_DEFPUSHBUTTON marks the model's default button for the dialog's Enter handling.
    m_hwnd = CreateWindowExW(0, L"BUTTON", widen(m_button.Text()).c_str(),
                             WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP |
                                 (m_button.Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) |
                                 visibility(m_button),
                             m_button.Left, m_button.Top, m_button.Width, m_button.Height, parent,
                             idMenu(id), GetModuleHandleW(nullptr), nullptr);
    if (!m_hwnd) return false;
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    return true;
  }
  // The model's Click runs before the dialog ends, so the click's effects are in place when the
  // result is taken.
  bool onCommand(WORD code) override {
    if (code != BN_CLICKED) return false;
    m_button.Click();
    // A dialog's button closes it with its result.
    if (DialogWindow* dialog = m_shared.modal; dialog && m_button.OwnerForm() == &dialog->form())
      dialog->end(m_button.ModalResultOk);
    return true;
  }

 private:
  ui::TButton& m_button;
};

// Labels and separators of dialogs.
class StaticPeer final : public ControlPeer {
 public:
  StaticPeer(Win32Backend::Shared& shared, ui::TControl& control, bool separator)
      : ControlPeer(shared, control), m_separator(separator) {}
  bool create(HWND parent, int id) override {
    m_id = id;
    // A separator is an etched line. A label is left-aligned, shows '&' as written, and has
    // SS_NOTIFY so it receives mouse messages.
    const DWORD kind = m_separator ? SS_ETCHEDHORZ : SS_LEFT | SS_NOTIFY | SS_NOPREFIX;
    m_hwnd = CreateWindowExW(0, L"STATIC", widen(m_control.Text()).c_str(),
                             WS_CHILD | WS_CLIPSIBLINGS | kind | visibility(m_control),
                             m_control.Left, m_control.Top, m_control.Width, m_control.Height,
                             parent, idMenu(id), GetModuleHandleW(nullptr), nullptr);
    if (!m_hwnd) return false;
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    // Subclassed only for hovering: the messages are watched and always passed on.
    Subclass::attach(m_hwnd, this, &StaticPeer::subclassProc);
    return true;
  }
  HBRUSH onCtlColor(UINT, HDC dc, HWND) override {
    SetTextColor(dc, colorRef(m_control.Font().Color));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return GetSysColorBrush(COLOR_BTNFACE);
  }

 private:
  // The settings dialog's directory label turns blue under the mouse.
  void hover(bool inside) {
    // Only the settings dialog's LabHomePath label reacts; every other static ignores the mouse.
    auto* settings = dynamic_cast<ui::TFrmSetting*>(m_control.OwnerForm());
    if (settings && &settings->LabHomePath == &m_control) settings->LabHomePathHover(inside);
  }
  static LRESULT subclassProc(void* self, HWND window, UINT message, WPARAM, LPARAM, bool&) {
    auto& peer = *static_cast<StaticPeer*>(self);
    // The first move inside arms a single leave notification. m_inside keeps each further move
    // from arming it again, and WM_MOUSELEAVE resets the state.
    if (message == WM_MOUSEMOVE && !peer.m_inside) {
      peer.m_inside = true;
      TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
      TrackMouseEvent(&track);
      peer.hover(true);
    } else if (message == WM_MOUSELEAVE) {
      peer.m_inside = false;
      peer.hover(false);
    }
    return 0;
  }
  bool m_separator;
  bool m_inside = false;
};

}  // namespace

// The first matching test wins, so the order decides for a control matching more than one. In a
// dialog any other control becomes a static, and a "TBevel" becomes a separator. Outside dialogs
// the rest are drawn peers.
std::unique_ptr<ControlPeer> makeControlPeer(Win32Backend::Shared& shared, ui::TControl& control,
                                             bool inDialog) {
  if (isGraphicControl(control)) return makeGraphicPeer(shared, control);
  if (auto* page = dynamic_cast<ui::TuWebBrowser*>(&control))
    return std::make_unique<WebPagePeer>(shared, *page);
  if (auto* tree = dynamic_cast<ui::TuTreeView*>(&control))
    return std::make_unique<TreePeer>(shared, *tree);
  if (auto* box = dynamic_cast<ui::TuComboboxBase*>(&control))
    return std::make_unique<ComboPeer>(shared, *box, inDialog);
  if (auto* edit = dynamic_cast<ui::TuEdit*>(&control))
    return std::make_unique<EditPeer>(shared, *edit);
  if (auto* check = dynamic_cast<ui::TCheckBox*>(&control))
    return std::make_unique<CheckPeer>(shared, *check, inDialog);
  if (auto* button = dynamic_cast<ui::TButton*>(&control))
    return std::make_unique<PushButtonPeer>(shared, *button);
  if (inDialog)
    return std::make_unique<StaticPeer>(shared, control, control.ClassName() == "TBevel");
  return makeGraphicPeer(shared, control);
}

}  // namespace platform::win32
