#pragma once
// The backdrop behind the main window. It is the application's main form (task-bar button,
// closing it ends the launcher, a second launcher looks for its class), is never activated,
// and always sits exactly behind the main window. On a 32-bit display the skin's images are
// drawn on it with per-pixel alpha, which gives the launcher soft edges a colour key cannot.
// This is the window-system-free part; the backend draws and moves the real window.

#include <string>
#include <vector>

#include "ui/controls.h"

namespace ui {

class TMainForm;

inline constexpr char kSplashWindowClass[] = "TSplashForm_Login_Orrin";

class TSplashForm : public TuCustomForm {
 public:
  TSplashForm();

  TMainForm* MainForm = nullptr;
  bool Destroying = false;

  // Gives the main window this window's position and brings it to the front; only once the
  // skin has been loaded.
  void AlginMainForm();
  // Takes the main window's bounds (after the skin is loaded and after the user dragged it).
  void FollowMainForm();
  // The images the backdrop draws, in control order: the main window's TuImage controls with
  // tag 9999 that have a picture.
  std::vector<const TuImage*> BackdropImages() const;
};

}  // namespace ui
