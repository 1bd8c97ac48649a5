#pragma once
// The operations the skinned buttons invoke. The application object implements it; a button
// whose form has no application does nothing (the close button then closes its form).

#include <string>

namespace ui {

class IuApplication {
 public:
  virtual ~IuApplication() = default;
  virtual void StartGame() = 0;
  virtual void CloseLauncher() = 0;
  virtual void OpenRegisterPage() = 0;
  virtual void OpenChangePasswordPage() = 0;
  virtual void OpenGetBackPasswordPage() = 0;
  virtual void OpenURL(const std::string& url) = 0;
  virtual void ShowSettings() = 0;
  virtual void RepairClient() = 0;
  virtual void ToggleResolutionList() = 0;
  virtual void ShowPhoneRegistration() = 0;
};

}  // namespace ui
