#pragma once
// A backend without windows: it keeps what a real one would show and lets tests and
// benchmarks act as the user: click, type, pick items, answer message boxes and dialogs, and
// read the status line.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/backend.h"
#include "ui/controls.h"

namespace ui {

class HeadlessBackend : public Backend {
 public:
  struct ShownMessage {
    std::string text, caption;
    platform::MessageButtons buttons;
    platform::MessageIcon icon;
  };

  // Answers for the next message boxes and modal dialogs, in order. Without a scripted
  // answer a message box answers No/Cancel (Ok for a plain box) and a dialog Cancel.
  std::deque<platform::MessageResult> messageAnswers;
  std::deque<bool> dialogAnswers;
  // Runs while a modal dialog is up, before it is answered: the user at work in it.
  std::function<void(TuCustomForm&)> whileModal;

  std::vector<ShownMessage> messages;
  std::vector<TControl*> created;  // and not destroyed since
  std::vector<std::string> dialogsShown;  // class names, modal and modeless
  std::vector<TuCustomForm*> openDialogs;  // modeless dialogs shown and not closed
  int systemMoves = 0;
  int minimizeRequests = 0;
  int closedForms = 0;
  int destroyed = 0;  // controls and forms reported destroyed

  platform::MessageResult show(const std::string& text, const std::string& caption,
                               platform::MessageButtons buttons,
                               platform::MessageIcon icon) override;
  void controlCreated(TControl& control) override { created.push_back(&control); }
  void controlChanged(TControl&, Change) override {}
  void controlDestroyed(TControl& control) override;
  void beginSystemMove(TuCustomForm&) override { ++systemMoves; }
  void minimizeApplication() override { ++minimizeRequests; }
  void closeForm(TuCustomForm& form) override;
  bool showModal(TuCustomForm& dialog) override;
  void showModeless(TuCustomForm& dialog) override;

  // Acting as the user.
  static void click(TControl& c) { c.Click(); }
  static void type(TControl& c, const std::string& text);
  // The mouse moves from the control it was over (if any) onto c (or off every control).
  void hover(TControl* c);

 private:
  TControl* m_hovered = nullptr;
};

}  // namespace ui
