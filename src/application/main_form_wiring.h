#pragma once
// Connects the application object to the controls of a loaded main window: the references the
// application keeps, the handlers of the server tree, the combo boxes, the switches and the
// account box. The main window knows nothing of the application; this is the one place where
// the two meet.

#include "application/client_app.h"
#include "ui/main_form.h"

namespace application {

void WireMainForm(ui::TMainForm& form, TuClientApp& app);

}  // namespace application
