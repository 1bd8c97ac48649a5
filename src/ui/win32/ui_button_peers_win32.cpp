// The standard controls of dialogs: check boxes, push buttons, labels and separators.
#include "ui/win32/ui_control_peers_win32.h"

namespace platform::win32 {

namespace {

// Mirrors a TCheckBox in a native BUTTON. BS_CHECKBOX does not toggle on its own, so the check
// mark changes only when the model changes and reports it back.
class CheckPeer final : public ControlPeer {
 public:
  CheckPeer(Win32Backend::Shared& shared, ui::TCheckBox& box, bool inDialog)
      : ControlPeer(shared, box), m_box(box), m_inDialog(inDialog) {}
  // This uses the model's text and geometry and sets the font without a redraw. It copies the
  // current check state before subclassing the window. If creation fails, it returns false and
  // m_hwnd stays null.
  bool create(HWND parent, int id) override {
    m_id = id;
    m_hwnd =
        CreateWindowExW(0, L"BUTTON", widen(m_box.Text()).c_str(),
                        WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | BS_CHECKBOX | visibility(m_box),
                        m_box.Left, m_box.Top, m_box.Width, m_box.Height, parent, idMenu(id),
                        GetModuleHandleW(nullptr), nullptr);
    if (!m_hwnd) return false;
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    SendMessageW(m_hwnd, BM_SETCHECK, m_box.Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
    Subclass::attach(m_hwnd, *this);
    return true;
  }
  // A colour change drops the cached brush, so the next WM_CTLCOLOR builds one from the new
  // colour. Every other change falls back to the shared handling.
  void update(ui::Change what) override {
    if (what == ui::Change::State)
      SendMessageW(m_hwnd, BM_SETCHECK, m_box.Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
    else if (what == ui::Change::Color)
      m_brush.reset(), InvalidateRect(m_hwnd, nullptr, TRUE);
    else
      ControlPeer::update(what);
  }
  // Only clicks are taken. Other notification codes return false so the caller can handle them.
  bool onCommand(WORD code) override {
    if (code != BN_CLICKED) return false;
    m_box.Click();  // the model toggles, and the window follows through update(State)
    return true;
  }
  // Inside a dialog, the model's Color is ignored and the system button-face brush is returned;
  // that brush is not owned. Elsewhere, a solid brush is made on first use, held by m_brush, and
  // kept until a Color change resets it.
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
  UniqueGdiObject<HBRUSH> m_brush;
};

// Mirrors a TButton in a native push button. Default picks BS_DEFPUSHBUTTON once, at creation.
class PushButtonPeer final : public ControlPeer {
 public:
  PushButtonPeer(Win32Backend::Shared& shared, ui::TButton& button)
      : ControlPeer(shared, button), m_button(button) {}
  bool create(HWND parent, int id) override {
    m_id = id;
    m_hwnd = CreateWindowExW(0, L"BUTTON", widen(m_button.Text()).c_str(),
                             WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP |
                                 (m_button.Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) |
                                 visibility(m_button),
                             m_button.Left, m_button.Top, m_button.Width, m_button.Height, parent,
                             idMenu(id), GetModuleHandleW(nullptr), nullptr);
    if (!m_hwnd) return false;
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    Subclass::attach(m_hwnd, *this);
    return true;
  }
  // The model's click handler runs first. Only then is the modal dialog looked up, and it ends
  // only if this button belongs to that dialog's form and has ClosesDialog set. A button on any
  // other form, or a click with no modal dialog, leaves it open.
  bool onCommand(WORD code) override {
    if (code != BN_CLICKED) return false;
    m_button.Click();
    // A dialog's button closes it with its result.
    if (DialogWindow* dialog = m_shared.modal;
        dialog && m_button.ClosesDialog && m_button.OwnerForm() == &dialog->form())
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
  // A separator uses SS_ETCHEDHORZ, so its text is not drawn. Labels get SS_NOTIFY so they report
  // mouse clicks, and SS_NOPREFIX so an '&' shows as itself.
  bool create(HWND parent, int id) override {
    m_id = id;
    const DWORD kind = m_separator ? SS_ETCHEDHORZ : SS_LEFT | SS_NOTIFY | SS_NOPREFIX;
    m_hwnd = CreateWindowExW(0, L"STATIC", widen(m_control.Text()).c_str(),
                             WS_CHILD | WS_CLIPSIBLINGS | kind | visibility(m_control),
                             m_control.Left, m_control.Top, m_control.Width, m_control.Height,
                             parent, idMenu(id), GetModuleHandleW(nullptr), nullptr);
    if (!m_hwnd) return false;
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    Subclass::attach(m_hwnd, *this);  // for the mouse's coming and going
    return true;
  }
  // Labels and separators always take the system button-face colours, whatever the model's Color
  // is.
  HBRUSH onCtlColor(UINT, HDC dc, HWND) override {
    SetTextColor(dc, colorRef(m_control.Font().Color));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return GetSysColorBrush(COLOR_BTNFACE);
  }

 private:
  bool m_separator;
};

}  // namespace

// The factories keep the concrete peer classes private to this file.
std::unique_ptr<ControlPeer> makeCheckPeer(Win32Backend::Shared& shared, ui::TCheckBox& box,
                                           bool inDialog) {
  return std::make_unique<CheckPeer>(shared, box, inDialog);
}

std::unique_ptr<ControlPeer> makePushButtonPeer(Win32Backend::Shared& shared, ui::TButton& button) {
  return std::make_unique<PushButtonPeer>(shared, button);
}

// The caller decides separator; makeControlPeer passes true for controls of class "TBevel".
std::unique_ptr<ControlPeer> makeStaticPeer(Win32Backend::Shared& shared, ui::TControl& control,
                                            bool separator) {
  return std::make_unique<StaticPeer>(shared, control, separator);
}

}  // namespace platform::win32
