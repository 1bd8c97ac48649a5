#pragma once
// TMainForm: the launcher's main window. It has no controls of its own: it deciphers, inflates
// and reads the skin into itself; the application then wires itself to the skinned controls.

#include <string>

#include "base/bytes.h"
#include "ui/component_stream.h"
#include "ui/controls.h"

namespace ui {

class TMainForm : public TuCustomForm {
 public:
  TMainForm();

  bool SkinLoaded = false;
  // Whether the display ran at 32 bits per pixel when the skin was loaded.
  bool TrueColorDisplay = false;

  // Builds the window from the skin data (the outer, enciphered bytes) and prepares its
  // controls. On a skin that cannot be deciphered, inflated or read it shows "写入皮肤出现异常"
  // and keeps whatever controls were read. Returns false in that case.
  bool LoadFromSkinData(base::ByteView skinData, bool trueColorDisplay, int pixelsPerInchX = 96);
  // Builds the window from an already decoded component tree.
  Status LoadFromTree(const ComponentTree& tree);
  // What the main window does to the skin's controls before anything is wired to them:
  // initial states, its own edit handlers, the web page's size in device-independent pixels.
  void PrepareControls(int pixelsPerInchX);

  // The handlers the main window gives its controls.
  void IDEditEnter(TControl& sender);
  void IDEditExit(TControl& sender);
  void PWEditEnter(TControl& sender);
  void PWEditExit(TControl& sender);
};

// Applies one streamed property to a control with the setter the skin class table gives it;
// properties outside the table, or ones the launcher leaves alone, are skipped (false).
bool applySkinProperty(TControl& control, const Property& property);

// Screen pixels per inch / 96: 1.0 at 96 pixels per inch.
inline double DisplayScale(int pixelsPerInchX) { return pixelsPerInchX / 0.96 / 100.0; }

}  // namespace ui
