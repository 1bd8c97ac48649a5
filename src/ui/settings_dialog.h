#pragma once
// The game settings dialog behind the skin's configuration button: display options handed to
// the game client. It shows the process-wide display values and stores them back on OK.

#include <functional>
#include <string>
#include <vector>

#include "core/shared_state.h"
#include "ui/controls.h"

namespace ui {

class TFrmSetting : public TuCustomForm {
 public:
  // displayModes gives the "%dx%d" texts of the display. It is asked once, when the dialog
  // first loads its settings: asking the display is slow (tens of milliseconds on some
  // systems), and the launcher should not spend that before its window shows. When it gives
  // none the dialog offers 800x600 and 1024x768.
  explicit TFrmSetting(std::function<std::vector<std::string>()> displayModes);
  explicit TFrmSetting(std::vector<std::string> displayModes);

  TCheckBox& chkMainI;
  TCheckBox& chkWindow;
  TControl& LabelDisplaySize;
  TuComboboxBase& cbbScreenSize;
  TCheckBox& chkVBlank;
  TCheckBox& chk3D;
  TControl& LabHomePath;
  TControl& Bevel1;
  TButton& btnOK;
  TButton& btnCancel;

  void LoadConfig(const core::SharedState& state);
  // Closing with OK stores the dialog's values; Cancel changes nothing.
  void FormCloseQuery(bool ok, core::SharedState& state) const;
  // The underlined directory label turns blue under the mouse (wired to its mouse events).
  void LabHomePathHover(bool inside);

 private:
  std::function<std::vector<std::string>()> m_displayModes;  // null once asked
};

}  // namespace ui
