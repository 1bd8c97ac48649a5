/*
 * Keeps the backdrop window and the main window on the same bounds, in either direction, and picks
 * from the main window's controls the images the backdrop draws. Each method does nothing, or
 * returns no images, when no main form is attached.
 */
#include "ui/splash_form.h"

#include "ui/backend.h"
#include "ui/main_form.h"

namespace ui {

TSplashForm::TSplashForm() : TuCustomForm(kSplashWindowClass) {
  Name = "SplashForm_Login_Orrin";
  Width = 714;
  Height = 344;
}

void TSplashForm::AlginMainForm() {
  if (!MainForm || Destroying || !MainForm->SkinLoaded) return;
  // Only the position is handed over; the main window keeps its own width and height.
  MainForm->SetBounds(Left, Top, MainForm->Width, MainForm->Height);
}

void TSplashForm::FollowMainForm() {
  if (!MainForm) return;
  SetBounds(MainForm->Left, MainForm->Top, MainForm->Width, MainForm->Height);
}

std::vector<const TuImage*> TSplashForm::BackdropImages() const {
  std::vector<const TuImage*> images;
  if (!MainForm) return images;
  for (const auto& c : MainForm->Components())
    if (auto* image = dynamic_cast<const TuImage*>(c.get()))
      if (image->Tag == 9999 && !image->Picture.empty()) images.push_back(image);
  return images;
}

}  // namespace ui
