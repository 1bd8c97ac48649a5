#pragma once
// TMainForm: the launcher's main window. It has no controls of its own: it deciphers, inflates
// and reads the skin into itself, then wires the skinned controls to the application object.

#include <string>

#include "core/bytes.h"
#include "ui/component_stream.h"
#include "ui/controls.h"

namespace core {
class TuClientApp;
}

namespace ui {

class TMainForm : public TuCustomForm {
 public:
  TMainForm();

  bool SkinLoaded = false;
  // Whether the display ran at 32 bits per pixel when the skin was loaded.
  bool TrueColorDisplay = false;

  // Builds the window from the skin data (the outer, enciphered bytes) and wires it to app
  // (which may be null). On a skin that cannot be deciphered, inflated or read it shows
  // "写入皮肤出现异常" and keeps whatever controls were read. Returns false in that case.
  bool LoadFromSkinData(core::ByteView skinData, core::TuClientApp* app, bool trueColorDisplay);
  // Builds the window from an already decoded component tree.
  Status LoadFromTree(const ComponentTree& tree);
  void WireTo(core::TuClientApp* app);

  // The handlers the main window gives its controls.
  void IDEditEnter(TControl& sender);
  void IDEditExit(TControl& sender);
  void PWEditEnter(TControl& sender);
  void PWEditExit(TControl& sender);
};

// Applies one streamed property to a control; unknown properties are skipped (false).
bool applySkinProperty(TControl& control, const Property& property);

// Screen pixels per inch / 96: 1.0 at 96 pixels per inch.
inline double DisplayScale(int pixelsPerInchX) { return pixelsPerInchX / 0.96 / 100.0; }

}  // namespace ui
