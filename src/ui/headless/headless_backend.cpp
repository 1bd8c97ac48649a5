/*
 * Stands in for a windowing backend in tests. Message boxes and modal dialogs take their answers
 * from the front of two queues, and modeless dialogs stay in openDialogs until they are closed or
 * destroyed. The hover pointer is cleared whenever its control's form closes or the control is
 * destroyed, so no MouseLeave goes to a control that is gone.
 */
#include "ui/headless/headless_backend.h"

#include <algorithm>
#include <utility>

namespace ui {

platform::MessageResult HeadlessBackend::show(const std::string& text, const std::string& caption,
                                              platform::MessageButtons buttons,
                                              platform::MessageIcon icon) {
  messages.push_back({text, caption, buttons, icon});
  // Scripted answers are used up one per box, in order; once the queue is empty the box gets the
  // cautious default for its buttons.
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
  dialog.DoShow();
  if (whileModal) whileModal(dialog);
  bool ok = false;
  if (!dialogAnswers.empty()) {
    ok = dialogAnswers.front();
    dialogAnswers.pop_front();
  }
  // Cleared before DoClose, so the hovered control gets MouseLeave before its dialog closes.
  if (m_hovered && m_hovered->OwnerForm() == &dialog) hover(nullptr);
  dialog.DoClose();
  return ok;
}

void HeadlessBackend::showModeless(TuCustomForm& dialog) {
  dialogsShown.push_back(dialog.ClassName());
  // A second show of an open dialog is still recorded above, but it is neither added again nor
  // shown again.
  if (std::find(openDialogs.begin(), openDialogs.end(), &dialog) != openDialogs.end()) return;
  openDialogs.push_back(&dialog);
  dialog.DoShow();
}

void HeadlessBackend::closeForm(TuCustomForm& form) {
  // Counted even for forms that were never shown modeless.
  ++closedForms;
  const auto it = std::find(openDialogs.begin(), openDialogs.end(), &form);
  if (it == openDialogs.end()) return;
  openDialogs.erase(it);
  // Its controls go from under the mouse with its window.
  if (m_hovered && m_hovered->OwnerForm() == &form) hover(nullptr);
  form.DoClose();
}

void HeadlessBackend::controlDestroyed(TControl& control) {
  ++destroyed;
  std::erase(created, &control);
  std::erase(openDialogs, &control);
  if (m_hovered == &control) m_hovered = nullptr;
}

void HeadlessBackend::hover(TControl* c) {
  if (c == m_hovered) return;
  TControl* left = std::exchange(m_hovered, c);
  if (left) left->MouseLeave();
  if (c) c->MouseEnter();
}

void HeadlessBackend::type(TControl& c, const std::string& text) {
  c.Enter();
  if (auto* box = dynamic_cast<TuComboboxBase*>(&c)) box->TypedByUser(text);
  else c.SetText(text);
  if (c.OnChange) c.OnChange(c);
}

}  // namespace ui
