#pragma once
// The Win32 face of the control model: the layered backdrop (the application's main form), the
// colour-keyed borderless main window with its drawn and native controls, modal and modeless
// dialogs and message boxes. The model drives it through ui::Backend; it reports user
// input back to the model. UI thread only; the object must outlive every window it made.

#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "ui/backend.h"
#include "ui/main_form.h"
#include "ui/splash_form.h"

namespace platform::win32 {

class Win32Backend final : public ui::Backend {
 public:
  explicit Win32Backend(platform::EventLoop& loop);
  ~Win32Backend() override;
  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;

  // The backdrop window of class "TSplashForm_Login_Orrin", captioned with the title: created
  // first, so it owns the task-bar button; closing it ends the loop. Hidden until showForms.
  bool createBackdrop(ui::TSplashForm& splash, const std::string& title);
  // The main window, owned by the backdrop so it always stays above it. Set form.ui to this
  // backend before loading the skin: the skin's controls become child windows as they are read.
  bool createMainWindow(ui::TMainForm& form);
  // After the skin is loaded: centres the main window, puts the backdrop behind it, draws the
  // backdrop's pictures and shows both.
  void showForms();
  // A dialog that application activation brings to the front while it is open.
  void setSettingsDialog(ui::TuCustomForm* dialog) { m_settingsDialog = dialog; }
  // Closes every window; the model may be destroyed afterwards.
  void destroyWindows();

  // The window showing a control or form (an HWND), or null. For tests and the entry point.
  void* nativeWindow(const ui::TControl& control) const;
  // The dialog window currently shown modally, or null.
  void* modalWindow() const;

  // ui::Backend
  platform::MessageResult show(const std::string& text, const std::string& caption,
                               platform::MessageButtons buttons,
                               platform::MessageIcon icon) override;
  void controlCreated(ui::TControl& control) override;
  void controlChanged(ui::TControl& control, ui::Change what) override;
  void controlDestroyed(ui::TControl& control) override;
  void beginSystemMove(ui::TuCustomForm& form) override;
  void minimizeApplication() override;
  void closeForm(ui::TuCustomForm& form) override;
  bool showModal(ui::TuCustomForm& dialog) override;
  void showModeless(ui::TuCustomForm& dialog) override;

  struct Shared;  // what windows and control peers share: fonts, pictures, the forms

 private:
  std::unique_ptr<Shared> m_shared;
  ui::TuCustomForm* m_settingsDialog = nullptr;
};

}  // namespace platform::win32
