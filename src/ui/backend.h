#pragma once
// What the control model needs from whatever shows it: real windows on Windows, a recorder
// in tests. The backend is told about every created control and every visible change, and
// carries out the few window-manager requests controls make. UI thread only.

#include "platform/services.h"

namespace ui {

class TControl;
class TuCustomForm;
enum class Change;

class Backend : public platform::MessageBoxes {
 public:
  virtual void controlCreated(TControl& control) = 0;
  virtual void controlChanged(TControl& control, Change what) = 0;
  // The control or form is about to be destroyed: whatever the backend keeps for it goes now,
  // so that nothing made later at the same address is taken for it. A control is still whole
  // when this is called; a form has already lost its controls (each was reported first).
  virtual void controlDestroyed(TControl& control) = 0;
  // Releases the mouse capture and lets the user drag the form (system move 0xF012).
  virtual void beginSystemMove(TuCustomForm& form) = 0;
  virtual void minimizeApplication() = 0;
  virtual void closeForm(TuCustomForm& form) = 0;
  // Shows a dialog modally; true when it was closed with OK. The dialog hears OnShow when it
  // appears and OnClose when it goes.
  virtual bool showModal(TuCustomForm& dialog) = 0;
  // Shows a dialog without waiting: it stays until the user or closeForm closes it. Showing a
  // dialog that is already open brings it to the front. The model keeps what the dialog showed,
  // so showing it again continues where it was.
  virtual void showModeless(TuCustomForm& dialog) = 0;
};

}  // namespace ui
