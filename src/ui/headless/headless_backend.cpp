#include "ui/headless/headless_backend.h"

#include <algorithm>

namespace ui {

platform::MessageResult HeadlessBackend::show(const std::string& text, const std::string& caption,
                                              platform::MessageButtons buttons,
                                              platform::MessageIcon icon) {
  messages.push_back({text, caption, buttons, icon});
  if (!messageAnswers.empty()) {
    const auto answer = messageAnswers.front();
    messageAnswers.pop_front();
    return answer;
  }
  switch (buttons) {
    case platform::MessageButtons::YesNo: return platform::MessageResult::No;
    case platform::MessageButtons::OkCancel: return platform::MessageResult::Cancel;
    case platform::MessageButtons::Ok: break;
  }
  return platform::MessageResult::Ok;
}

bool HeadlessBackend::showModal(TuCustomForm& dialog) {
  dialogsShown.push_back(dialog.ClassName());
  if (dialogAnswers.empty()) return false;
  const bool ok = dialogAnswers.front();
  dialogAnswers.pop_front();
  return ok;
}

void HeadlessBackend::showModeless(TuCustomForm& dialog) {
  dialogsShown.push_back(dialog.ClassName());
  if (std::find(openDialogs.begin(), openDialogs.end(), &dialog) == openDialogs.end())
    openDialogs.push_back(&dialog);
}

void HeadlessBackend::closeForm(TuCustomForm& form) {
  ++closedForms;
  const auto it = std::find(openDialogs.begin(), openDialogs.end(), &form);
  if (it != openDialogs.end()) openDialogs.erase(it);
}

void HeadlessBackend::type(TControl& c, const std::string& text) {
  c.Enter();
  if (auto* box = dynamic_cast<TuComboboxBase*>(&c)) box->TypedByUser(text);
  else c.SetText(text);
  if (c.OnChange) c.OnChange(c);
}

}  // namespace ui
