#pragma once
// The one mapping between the launcher's message boxes and MessageBoxW, for the platform's
// service and the user-interface backend (which only chooses a different owner window).

#include <windows.h>

#include <string>

#include "platform/services.h"

namespace platform::win32 {

// Shows the box modal to owner. A box that cannot be shown answers as if it had been closed:
// Ok for a notice, No or Cancel for a question.
MessageResult showMessageBox(HWND owner, const std::string& text, const std::string& caption,
                             MessageButtons buttons, MessageIcon icon);

}  // namespace platform::win32
