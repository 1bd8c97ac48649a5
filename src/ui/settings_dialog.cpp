/*
 * Builds the game settings form in code, with each control created through add and handed to the
 * form, and moves display settings between the form and core::SharedState. LoadConfig fills the
 * controls from the state and asks the display-mode callback only on its first call.
 * FormCloseQuery writes the controls back into the state when the dialog closes with OK.
 */
#include "ui/settings_dialog.h"

#include <algorithm>
#include <charconv>

namespace ui {

namespace {

// Sets the control's name, caption and bounds, moves it into the form, and returns the reference
// insertComponent gives back.
template <class T>
T& add(TuCustomForm& form, std::unique_ptr<T> c, const char* name, const char* text, int l, int t,
       int w, int h) {
  c->Name = name;
  c->SetText(text);
  c->SetBounds(l, t, w, h);
  return form.insertComponent(std::move(c));
}

// Every check box is 97 by 17 and starts checked.
TCheckBox& checkBox(TuCustomForm& f, const char* name, const char* text, int l, int t) {
  auto& c = add(f, std::make_unique<TCheckBox>(), name, text, l, t, 97, 17);
  c.SetChecked(true);
  return c;
}

// Both buttons sit at top 136 and measure 75 by 25. The OK button is the default and gives the OK
// result, while the other answers Cancel.
TButton& button(TuCustomForm& f, const char* name, const char* text, int l, bool ok) {
  auto& b = add(f, std::make_unique<TButton>(), name, text, l, 136, 75, 25);
  b.Default = ok;
  b.Cancel = !ok;
  b.ModalResultOk = ok;
  return b;
}

// Reads leading decimal digits and leaves 0 when there are none. For example, "1280" gives 1280
// and "" gives 0.
int toInt(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

// A fixed list is wrapped in a callback that returns a copy of it on each call.
TFrmSetting::TFrmSetting(std::vector<std::string> displayModes)
    : TFrmSetting([modes = std::move(displayModes)] { return modes; }) {}

TFrmSetting::TFrmSetting(std::function<std::vector<std::string>()> displayModes)
    : TuCustomForm("TFrmSetting"),
      chkMainI(checkBox(*this, "chkMainI", "经典界面", 8, 11)),
      chkWindow(checkBox(*this, "chkWindow", "窗口模式", 134, 11)),
      LabelDisplaySize(add(*this, std::make_unique<TControl>("TLabel"), "LabelDisplaySize",
                           "分辨率", 8, 38, 36, 13)),
      cbbScreenSize(add(*this, std::make_unique<TuComboboxBase>("TComboBox"), "cbbScreenSize", "",
                        72, 34, 178, 21)),
      chkVBlank(checkBox(*this, "chkVBlank", "垂直同步", 8, 61)),
      chk3D(checkBox(*this, "chk3D", "3D加速", 8, 84)),
      LabHomePath(add(*this, std::make_unique<TControl>("TLabel"), "LabHomePath",
                      "重新设置Halvard目录", 8, 107, 129, 13)),
      Bevel1(add(*this, std::make_unique<TControl>("TBevel"), "Bevel1", "", 8, 128, 242, 2)),
      btnOK(button(*this, "btnOK", "确定", 94, true)),
      btnCancel(button(*this, "btnCancel", "取消", 175, false)),
      m_displayModes(std::move(displayModes)) {
  Name = "FrmSetting";
  SetText("游戏设置");
  Width = 258;
  Height = 169;
  chkMainI.SetEnabled(false);
  TFont underlined = LabHomePath.Font();
  underlined.Underline = true;
  LabHomePath.SetFont(underlined);
  LabHomePath.OnMouseEnter = [this](TControl&) { LabHomePathHover(true); };
  LabHomePath.OnMouseLeave = [this](TControl&) { LabHomePathHover(false); };
}

void TFrmSetting::LoadConfig(const core::SharedState& state) {
  // The callback is cleared after its first call, so later loads keep the list already in the
  // combo box.
  if (m_displayModes) {
    std::vector<std::string> modes = m_displayModes();
    m_displayModes = nullptr;
    if (modes.empty()) modes = {"800x600", "1024x768"};
    cbbScreenSize.SetItems(std::move(modes));
  }
  // The window-mode box shows the inverse of the full-screen flag.
  chkWindow.SetChecked(!state.FullScreenFlag);
  chkVBlank.SetChecked(state.VerticalSync);
  chk3D.SetChecked(state.Acceleration3D);
  const auto& items = cbbScreenSize.Items;
  auto find = [&](const std::string& text) {
    const auto it = std::find(items.begin(), items.end(), text);
    return it == items.end() ? -1 : int(it - items.begin());
  };
  // Selects the state's size if it is listed, else 1024x768, else the first item, else -1 when the
  // list is empty. For example, 1280x720 missing from the list selects 1024x768.
  int index = find(std::to_string(state.ScreenWidth) + "x" + std::to_string(state.ScreenHeight));
  if (index < 0) index = find("1024x768");
  if (index < 0 && !items.empty()) index = 0;
  cbbScreenSize.SetItemIndex(index);
}

void TFrmSetting::FormCloseQuery(bool ok, core::SharedState& state) const {
  if (!ok) return;
  // The flags are stored even if the size below is not. chkMainI starts checked and is disabled,
  // so ClassicUIFlag becomes false unless something else unchecks the box.
  state.ClassicUIFlag = !chkMainI.Checked();
  state.FullScreenFlag = !chkWindow.Checked();
  state.VerticalSync = chkVBlank.Checked();
  state.Acceleration3D = chk3D.Checked();
  const int index = cbbScreenSize.ItemIndex();
  // With no selection, or an item without 'x', the size stays as it was. Otherwise "1280x720"
  // stores 1280 and 720.
  if (index < 0) return;
  const std::string& size = cbbScreenSize.Items[std::size_t(index)];
  const auto x = size.find('x');
  if (x == std::string::npos) return;
  state.ScreenWidth = toInt(std::string_view(size).substr(0, x));
  state.ScreenHeight = toInt(std::string_view(size).substr(x + 1));
}

void TFrmSetting::LabHomePathHover(bool inside) {
  // The label is blue while the mouse is over it and black otherwise.
  LabHomePath.SetFontColor(inside ? TColor{0, 0, 255} : clBlack);
}

}  // namespace ui
