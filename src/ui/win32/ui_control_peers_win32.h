#pragma once
// What the peers of the windowed controls share: their window styles, the subclassing of the
// standard controls they create, and one factory per peer family. Only the peer files and
// the peer factory include this. UI thread only.

#include "ui/win32/ui_shell_win32.h"

#include <commctrl.h>

namespace platform::win32 {

// Shown and enabled as the model says.
inline DWORD visibility(const ui::TControl& c) {
  return (c.Visible() ? WS_VISIBLE : 0) | (c.Enabled() ? 0 : WS_DISABLED);
}

inline HMENU idMenu(int id) { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)); }

// Hands the messages of a standard control a peer created to the peer's handler (none: only
// the mouse's coming and going is reported), then to the control's own procedure unless the
// handler took the message. No exception leaves it.
class Subclass {
 public:
  using Handler = LRESULT (*)(ControlPeer& peer, HWND window, UINT message, WPARAM wParam,
                              LPARAM lParam, bool& handled);
  static void attach(HWND window, ControlPeer& peer, Handler handler = nullptr);

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                               UINT_PTR id, DWORD_PTR data);
};

std::unique_ptr<ControlPeer> makeWebPagePeer(Win32Backend::Shared& shared, ui::TuWebBrowser& page);
std::unique_ptr<ControlPeer> makeEditPeer(Win32Backend::Shared& shared, ui::TuEdit& edit);
std::unique_ptr<ControlPeer> makeComboPeer(Win32Backend::Shared& shared, ui::TuComboboxBase& box,
                                           bool inDialog);
std::unique_ptr<ControlPeer> makeTreePeer(Win32Backend::Shared& shared, ui::TuTreeView& tree);
std::unique_ptr<ControlPeer> makeCheckPeer(Win32Backend::Shared& shared, ui::TCheckBox& box,
                                           bool inDialog);
std::unique_ptr<ControlPeer> makePushButtonPeer(Win32Backend::Shared& shared, ui::TButton& button);
// Group boxes ("TGroupBox") and native progress bars ("TProgressBar") of dialogs; null for any
// other control.
std::unique_ptr<ControlPeer> makeDialogProgressPeer(Win32Backend::Shared& shared,
                                                    ui::TControl& control);
// Labels and separators of dialogs.
std::unique_ptr<ControlPeer> makeStaticPeer(Win32Backend::Shared& shared, ui::TControl& control,
                                            bool separator);

}  // namespace platform::win32
