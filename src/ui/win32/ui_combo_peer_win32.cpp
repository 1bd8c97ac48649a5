// The peer of the combo boxes: the skin's flat or 3D boxes and the plain lists of dialogs.
#include "ui/win32/ui_control_peers_win32.h"

#include <algorithm>

namespace platform::win32 {

namespace {

// A combo box's window height covers its dropped list. So a box 21 high gets a window 221 high,
// while the closed box stays 21 high.
constexpr int kComboListHeight = 200;  // height of the drop-down list below a combo box

// Keeps a native COMBOBOX and a TuComboboxBase in step in both directions. m_syncing cuts the echo
// when one side's change would bounce back.
class ComboPeer final : public ControlPeer {
 public:
  ComboPeer(Win32Backend::Shared& shared, ui::TuComboboxBase& box, bool inDialog)
      : ControlPeer(shared, box), m_box(box), m_inDialog(inDialog) {}

  bool create(HWND parent, int id) override {
    m_id = id;
    DWORD style =
        WS_CHILD | WS_VSCROLL | WS_TABSTOP | WS_CLIPSIBLINGS | CBS_HASSTRINGS | visibility(m_box);
    // Dialogs get a plain list drawn by the system. Skin combos of class kTuCombobox get an edit
    // field, and other skin combos a fixed list. Both skin kinds are owner-drawn.
    if (m_inDialog)
      style |= CBS_DROPDOWNLIST;
    else if (editable())
      style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_OWNERDRAWVARIABLE;
    else
      style |= CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE;
    m_hwnd = CreateWindowExW(0, L"COMBOBOX", L"", style, m_box.Left, m_box.Top, m_box.Width,
                             m_box.Height + kComboListHeight, parent, idMenu(id),
                             GetModuleHandleW(nullptr), nullptr);
    if (!m_hwnd) return false;
    // The inner edit, when it exists and is a separate window, is subclassed too. This lets Enter
    // be swallowed and lets hover tracking see it.
    Subclass::attach(m_hwnd, *this, &ComboPeer::subclassProc);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (GetComboBoxInfo(m_hwnd, &info) && info.hwndItem && info.hwndItem != m_hwnd)
      Subclass::attach(info.hwndItem, *this, &ComboPeer::editProc);
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    // Index -1 sets the height of the selection field rather than of the list items.
    if (!m_inDialog) SendMessageW(m_hwnd, CB_SETITEMHEIGHT, WPARAM(-1), selectionHeight());
    // Filling selects the model's item. On an editable box that replaces the edit text, so the
    // model's own text is written back afterwards.
    fillItems();
    if (editable()) setEditText();
    return true;
  }

  void update(ui::Change what) override {
    // These are changes the model reports while this peer is itself pushing into the model or into
    // the window; they are ignored.
    if (m_syncing) return;
    switch (what) {
      case ui::Change::Bounds:
        SetWindowPos(m_hwnd, nullptr, m_box.Left, m_box.Top, m_box.Width,
                     m_box.Height + kComboListHeight, SWP_NOZORDER | SWP_NOACTIVATE);
        if (!m_inDialog) SendMessageW(m_hwnd, CB_SETITEMHEIGHT, WPARAM(-1), selectionHeight());
        return;
      case ui::Change::Items:
        fillItems();
        return;
      case ui::Change::State:
        select();
        // The drop state is toggled only when the window and the model disagree.
        if (bool(SendMessageW(m_hwnd, CB_GETDROPPEDSTATE, 0, 0)) != m_box.DroppedDown)
          SendMessageW(m_hwnd, CB_SHOWDROPDOWN, m_box.DroppedDown, 0);
        return;
      case ui::Change::Text:
        if (editable()) setEditText();
        InvalidateRect(m_hwnd, nullptr, TRUE);
        return;
      case ui::Change::Picture:
        // The cached button picture is forgotten, so the repaint fetches the new one.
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
      case CBN_SELCHANGE: {
        // CB_GETCURSEL gives -1 when nothing is selected, and that value reaches Choose unchanged.
        const int index = int(SendMessageW(m_hwnd, CB_GETCURSEL, 0, 0));
        m_syncing = true;
        m_box.Choose(index);
        m_syncing = false;
        return true;
      }
      case CBN_EDITCHANGE: {
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        // If the inner edit cannot be found, the notification is still treated as handled.
        if (!GetComboBoxInfo(m_hwnd, &info)) return true;
        m_syncing = true;
        m_box.TypedByUser(windowText(info.hwndItem));
        m_syncing = false;
        // OnChange fires after the guard is cleared, so changes its handler makes to the box reach
        // the window.
        if (m_box.OnChange) m_box.OnChange(m_box);
        return true;
      }
      case CBN_SETFOCUS:
        m_box.Enter();
        return true;
      case CBN_KILLFOCUS:
        m_box.Exit();
        return true;
      case CBN_DROPDOWN:
        // The drop state is only recorded here, with no notification, since the window has already
        // dropped.
        m_box.DroppedDown = true;
        return true;
      case CBN_CLOSEUP:
        m_box.DroppedDown = false;
        return true;
      default:
        return false;
    }
  }

  bool onMeasureItem(MEASUREITEMSTRUCT& item) override {
    // itemID -1 is the selection field. List items are the font height plus 4, for example 17 for
    // a 13-pixel font.
    item.itemHeight =
        item.itemID == UINT(-1) ? UINT(selectionHeight()) : UINT(fontPixelHeight(font()) + 4);
    return true;
  }

  bool onDrawItem(const DRAWITEMSTRUCT& item) override {
    HDC dc = item.hDC;
    // The highlight is used only in the dropped list, never in the edit field (ODS_COMBOBOXEDIT).
    const bool selected = (item.itemState & ODS_SELECTED) && !(item.itemState & ODS_COMBOBOXEDIT);
    RECT r = item.rcItem;
    FillRect(dc, &r, selected ? GetSysColorBrush(COLOR_HIGHLIGHT) : brush());
    std::string text;
    // An item outside Items draws as blank unless it is the edit field, which shows the model's
    // text.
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

  HBRUSH onCtlColor(UINT, HDC dc, HWND) override {
    // Null means default colours. subclassProc then leaves the message to the default procedure.
    if (m_inDialog) return nullptr;
    SetTextColor(dc, colorRef(m_box.Font().Color));
    SetBkColor(dc, colorRef(m_box.Color));
    return brush();
  }

 private:
  bool editable() const { return !m_inDialog && m_box.ClassName() == ui::kTuCombobox; }
  // The height is the box minus 6, but never below the font height. For example, 24 with a
  // 14-pixel font gives 18, and 16 gives 14.
  int selectionHeight() const { return std::max(m_box.Height - 6, fontPixelHeight(font())); }
  HBRUSH brush() {
    if (!m_brush) m_brush.reset(CreateSolidBrush(colorRef(m_box.Color)));
    return m_brush.get();
  }
  // Refilling the list fires selection notifications, so the guard is held until the model's index
  // is restored.
  void fillItems() {
    m_syncing = true;
    SendMessageW(m_hwnd, CB_RESETCONTENT, 0, 0);
    for (const auto& item : m_box.Items)
      SendMessageW(m_hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(item).c_str()));
    m_syncing = false;
    select();
  }
  void select() {
    if (int(SendMessageW(m_hwnd, CB_GETCURSEL, 0, 0)) != m_box.ItemIndex())
      SendMessageW(m_hwnd, CB_SETCURSEL, WPARAM(m_box.ItemIndex()), 0);
  }
  // The text is rewritten only when the window differs from the model. The guard drops any model
  // update this causes.
  void setEditText() {
    if (windowText(m_hwnd) != m_box.Text()) {
      m_syncing = true;
      SetWindowTextW(m_hwnd, widen(m_box.Text()).c_str());
      m_syncing = false;
    }
  }
  // The flat look: a thin frame and the skin's button picture over the system's 3D edge.
  void paintFlat(HWND window) {
    // Only skin boxes without Ctl3D get the flat frame. It is drawn through a window DC with a
    // null brush, so the default painting inside is kept.
    if (m_inDialog || m_box.Ctl3D) return;
    WindowDc dc(window);
    RECT r{};
    GetClientRect(window, &r);
    UniqueGdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, colorRef(ui::TuComboboxBase::kFlatFrameColor)));
    Selected selectPen(dc.get(), pen.get());
    Selected selectBrush(dc.get(), GetStockObject(NULL_BRUSH));
    Rectangle(dc.get(), r.left, r.top, r.right, r.bottom);
    if (Picture* picture = m_shared.picture(m_box.ButtonPicture)) {
      const ui::TRect b = ui::TuComboboxBase::FlatButtonRect({r.left, r.top, r.right, r.bottom});
      picture->draw(dc.get(), b.left, b.top, b.right - b.left, std::max(1, b.bottom - b.top));
    }
  }

  // On WM_PAINT the default painting runs first and the flat frame goes over it. The colour
  // messages of the inner edit and list go to onCtlColor; they fall back to the default when it
  // returns null.
  static LRESULT subclassProc(ControlPeer& self, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              bool& handled) {
    auto& peer = static_cast<ComboPeer&>(self);
    switch (message) {
      case WM_PAINT: {
        handled = true;
        const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
        peer.paintFlat(window);
        return result;
      }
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
  // Enter, as a key-down or a character, never reaches the edit's own procedure. Hover tracking in
  // Subclass::proc still runs.
  static LRESULT editProc(ControlPeer&, HWND, UINT message, WPARAM wParam, LPARAM, bool& handled) {
    if ((message == WM_KEYDOWN || message == WM_CHAR) && (wParam == VK_RETURN || wParam == '\n'))
      handled = true;
    return 0;
  }

  ui::TuComboboxBase& m_box;
  bool m_inDialog;
  UniqueGdiObject<HBRUSH> m_brush;
  // This is true while the peer writes into the model or the window, so update() ignores the echo.
  bool m_syncing = false;
};

}  // namespace

std::unique_ptr<ControlPeer> makeComboPeer(Win32Backend::Shared& shared, ui::TuComboboxBase& box,
                                           bool inDialog) {
  return std::make_unique<ComboPeer>(shared, box, inDialog);
}

}  // namespace platform::win32
