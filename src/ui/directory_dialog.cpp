/*
 * Builds the game directory dialog in code: two buttons and a label are inserted as owned
 * components, given fonts, and the buttons bound to handlers. Both handlers end in choose, which
 * adds the trailing delimiter, stores the directory in the shared state and asks the backend to
 * close the form.
 */
#include "ui/directory_dialog.h"

#include "platform/services.h"
#include "ui/backend.h"

namespace ui {

namespace {

TButton& button(TuCustomForm& form, const char* name, const char* text, int l, int t, int w,
                int h) {
  auto b = std::make_unique<TButton>();
  b->Name = name;
  b->SetText(text);
  b->SetBounds(l, t, w, h);
  // The handlers decide: a cancelled browser keeps the dialog open.
  b->ClosesDialog = false;
  return form.insertComponent(std::move(b));
}

TControl& placeholder(TuCustomForm& form) {
  auto c = std::make_unique<TControl>("TLabel");
  c->Name = "lbpath";
  c->SetText("00");
  c->SetBounds(187, 85, 12, 13);
  return form.insertComponent(std::move(c));
}

}  // namespace

// Each helper inserts its control into this form, which owns it, so the reference members stay
// valid for the form's life.
TFrmSelPath::TFrmSelPath(core::SharedState& state, platform::FolderBrowser& browser,
                         std::function<std::int32_t()> appid)
    : TuCustomForm("TFrmSelPath"),
      btndefault(button(*this, "btndefault", kSelPathDefault, 125, 15, 150, 50)),
      btnselpath(button(*this, "btnselpath", kSelPathBrowse, 140, 104, 120, 45)),
      lbpath(placeholder(*this)),
      m_state(state),
      m_browser(browser),
      m_appid(std::move(appid)) {
  Name = "FrmSelPath";
  SetText(kSelPathCaption);
  Width = 517;
  Height = 163;
  TFont font;
  font.Name = "Tahoma";
  font.Size = 8;  // 11 pixels at 96 dots per inch
  SetFont(font);
  btnselpath.SetFont(font);
  lbpath.SetFont(font);
  TFont bold = font;
  bold.Size = 13;  // 17 pixels
  bold.Bold = true;
  btndefault.SetFont(bold);
  btndefault.OnClick = [this](TControl&) { btndefaultClick(); };
  btnselpath.OnClick = [this](TControl&) { btnselpathClick(); };
}

void TFrmSelPath::btndefaultClick() {
  // Example: FDefaultPath "C:/Games/" and appid 1001 give "C:/Games/GameClient1001", to which
  // choose adds the delimiter. Without an appid callback, the number is 0.
  choose(FDefaultPath + "GameClient" + std::to_string(m_appid ? m_appid() : 0));
}

void TFrmSelPath::btnselpathClick() {
  const auto chosen =
      m_browser.browse(kSelPathBrowseTitle, "", OwnerWindow ? OwnerWindow() : nullptr);
  // A cancelled browser or empty answer returns here, leaving the dialog open.
  if (!chosen || chosen->empty()) return;
  choose(*chosen);
}

void TFrmSelPath::choose(std::string directory) {
  const char d = platform::pathDelimiter();
  // Either slash already counts as a terminator; an empty path becomes the delimiter alone.
  if (directory.empty() || (directory.back() != d && directory.back() != '/' &&
                            directory.back() != '\\'))
    directory += d;
  m_state.GameDirectory = std::move(directory);
  // Without a backend, the directory is still stored but the form stays.
  if (ui) ui->closeForm(*this);
}

}  // namespace ui
