/*
 * Builds MessageBoxW flags from the button set and icon, shows the box with both texts widened to
 * UTF-16, and maps the pressed button back to a MessageResult.
 */
#include "platform/win32/message_box_win32.h"

#include "platform/win32/wide_text_win32.h"

namespace platform::win32 {

MessageResult showMessageBox(HWND owner, const std::string& text, const std::string& caption,
                             MessageButtons buttons, MessageIcon icon) {
  // MB_OK is zero, so a buttons value outside the switch still gets a plain Ok box.
  UINT flags = 0;
  switch (buttons) {
    case MessageButtons::Ok: flags = MB_OK; break;
    case MessageButtons::YesNo: flags = MB_YESNO; break;
    case MessageButtons::OkCancel: flags = MB_OKCANCEL; break;
  }
  switch (icon) {
    case MessageIcon::None: break;
    case MessageIcon::Error: flags |= MB_ICONERROR; break;
    case MessageIcon::Warning: flags |= MB_ICONWARNING; break;
    case MessageIcon::Information: flags |= MB_ICONINFORMATION; break;
    case MessageIcon::Question: flags |= MB_ICONQUESTION; break;
  }
  // The widened strings are temporaries that live until the call returns, so their c_str pointers
  // stay valid.
  switch (MessageBoxW(owner, widen(text).c_str(), widen(caption).c_str(), flags)) {
    case IDOK: return MessageResult::Ok;
    case IDYES: return MessageResult::Yes;
    case IDNO: return MessageResult::No;
    case IDCANCEL: return MessageResult::Cancel;
    default: break;
  }
  // A zero return or any unlisted button id falls through here.
  switch (buttons) {
    case MessageButtons::YesNo: return MessageResult::No;
    case MessageButtons::OkCancel: return MessageResult::Cancel;
    case MessageButtons::Ok: break;
  }
  return MessageResult::Ok;
}

}  // namespace platform::win32
