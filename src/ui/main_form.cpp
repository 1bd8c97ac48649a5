/*
 * Builds the launcher's main window from a skin. LoadFromSkinData deciphers the data and reads it
 * into a component tree. LoadFromTree first refuses trees whose pictures or windowed controls cost
 * too much, then creates one control per top-level child and applies its properties through the
 * skin class table. PrepareControls then puts the controls into their starting state and attaches
 * the form's edit handlers. An error at any stage, a thrown exception included, ends in one error
 * box; controls made before the failure are kept and still prepared.
 */
#include "ui/main_form.h"

#include <cmath>
#include <exception>
#include <memory>

#include "base/text.h"
#include "ui/backend.h"
#include "ui/picture_limits.h"
#include "ui/skin_classes.h"
#include "ui/skin_data.h"

namespace ui {

bool applySkinProperty(TControl& c, const Property& p) {
  // A class or property missing from the skin class table, or a setter that returns false, gives
  // false and is otherwise ignored.
  const SkinClassSpec* cls = findSkinClass(c.ClassName());
  if (!cls) return false;
  const PropertySpec* spec = findSkinProperty(*cls, p.name);
  return spec && spec->apply(c, p.value);
}

TMainForm::TMainForm() : TuCustomForm(std::string(kTMainForm)) {
  Name = "MainForm";
  Width = 977;
  Height = 656;
  TransparentColor = true;
  TransparentColorValue = clBtnFace;
}

namespace {

// Controls the Windows shell gives a window of their own; the others are drawn by the form.
bool needsOwnWindow(const TControl& c) {
  return dynamic_cast<const TuEdit*>(&c) || dynamic_cast<const TuComboboxBase*>(&c) ||
         dynamic_cast<const TuWebBrowser*>(&c) || dynamic_cast<const TuTreeView*>(&c) ||
         dynamic_cast<const TCheckBox*>(&c) || dynamic_cast<const TButton*>(&c);
}

// Sums the header-given pixels of every binary property that decodes to a picture; a picture whose
// header cannot be read adds nothing.
std::uint64_t picturePixels(const ObjectNode& node) {
  std::uint64_t pixels = 0;
  for (const auto& p : node.properties) {
    if (p.value.type != ValueType::vaBinary) continue;
    const auto decoded = decodePicture(p.value.bytes());
    if (!decoded) continue;
    if (const auto d = pictureDimensions(decoded->file)) pixels += d->pixels();
  }
  return pixels;
}

// A skin whose pictures or windows would cost more than any real skin is refused before
// anything is made: its pictures decoded would fill memory, its windows take minutes to open.
Status checkSkinCost(const ComponentTree& tree) {
  std::uint64_t pixels = picturePixels(tree.root);
  std::size_t windows = 0;
  for (const auto& child : tree.root.children) {
    pixels += picturePixels(child);
    // A throwaway instance is made only to learn whether the class gets a window; unknown classes
    // are refused later by LoadFromTree, not here.
    if (auto control = createSkinControl(child.classNameUtf8()); control && needsOwnWindow(*control))
      ++windows;
  }
  // Example: one 4096 x 4096 picture plus a 64-frame 512 x 512 GIF gives 16,777,216 + 16,777,216 =
  // 33,554,432 pixels, exactly the limit, so it still passes.
  if (pixels > kMaxSkinPixels)
    return Status::failure("pictures of " + std::to_string(pixels) + " pixels, more than " +
                           std::to_string(kMaxSkinPixels));
  if (windows > kMaxWindowedControls)
    return Status::failure(std::to_string(windows) + " controls with a window of their own, more than " +
                           std::to_string(kMaxWindowedControls));
  return Status::success();
}

}  // namespace

Status TMainForm::LoadFromTree(const ComponentTree& tree) {
  // The cost check runs before any property is applied, so a refused skin leaves the form
  // untouched.
  if (Status cost = checkSkinCost(tree); !cost) return cost;
  // Controls before an unknown class stay: the window carries on with what was read.
  for (const auto& p : tree.root.properties) applySkinProperty(*this, p);
  for (const auto& child : tree.root.children) {
    auto control = createSkinControl(child.classNameUtf8());
    if (!control) return Status::failure("unknown class " + child.classNameUtf8());
    control->Name = child.objectNameUtf8();
    for (const auto& p : child.properties) applySkinProperty(*control, p);
    TControl& placed = insertComponent(std::move(control));
    if (ui) ui->controlCreated(placed);
    // Controls are children of the main window only: nested objects are not part of a skin.
  }
  return Status::success();
}

bool TMainForm::LoadFromSkinData(base::ByteView skinData, bool trueColorDisplay,
                                 int pixelsPerInchX) {
  TrueColorDisplay = trueColorDisplay;
  std::string error;
  try {
    SkinDataResult decoded = decodeSkinData(skinData);
    if (!decoded.ok()) {
      error = decoded.error;
    } else {
      // Classes are checked while the controls are made, so that those before an unknown one
      // are kept.
      auto tree = readComponentStream(std::move(decoded.stream));
      if (!tree) error = tree.error();
      else if (Status s = LoadFromTree(tree.value()); !s) error = s.error();
    }
  } catch (const std::exception& e) {
    // Out of memory on a huge skin, above all: the launcher reports it like any broken skin.
    error = e.what();
  }
  // The same fixed message is shown whatever the stage; the detailed error text is not displayed.
  if (!error.empty() && ui)
    ui->show("写入皮肤出现异常", "", platform::MessageButtons::Ok, platform::MessageIcon::Error);
  // Controls read before a failure are still prepared, so they start in the same state as on a
  // complete skin.
  PrepareControls(pixelsPerInchX);
  SkinLoaded = true;
  return error.empty();
}

void TMainForm::PrepareControls(int pixelsPerInchX) {
  for (const auto& component : Components()) {
    auto* c = dynamic_cast<TControl*>(component.get());
    if (!c) continue;
    const std::string& cls = c->ClassName();
    if (cls == kTuWebBrowser) {
      auto& w = static_cast<TuWebBrowser&>(*c);
      w.Silent = true;
      w.RefuseNewWindows = true;
      // Width and height are divided by the scale: at 144 pixels per inch the scale is 1.5, and a
      // 600 x 300 browser becomes 400 x 200.
      const double scale = DisplayScale(pixelsPerInchX);
      w.SetBounds(w.Left, w.Top, int(std::lround(w.Width / scale)),
                  int(std::lround(w.Height / scale)));
    } else if (cls == kTuStartBtton) {
      c->SetEnabled(false);
      c->OnClick = [](TControl&) {};
    } else if (cls == kTuRegisterButton || cls == kTuGetBackPassButton ||
               cls == kTuChangePassButton) {
      c->SetEnabled(false);
    } else if (cls == kTuCurProgressBar || cls == kTuAllProgressBar) {
      static_cast<TuProgressBar&>(*c).SetRange(0, 0, 0);
    } else if (cls == kTuMemoryPwCheckBox) {
      static_cast<TuMemoryPwCheckBox&>(*c).SetChecked(false);
    } else if (cls == kTuInfLable) {
      c->SetText("");
    } else if (cls == kTuTreeView) {
      static_cast<TuTreeView&>(*c).ClearNodes();
    } else if (cls == kTuServerCombobox) {
      auto& box = static_cast<TuComboboxBase&>(*c);
      box.ClearItems();
      box.Hint = "请点击选择游戏...";
    } else if (cls == kTuResolutionCombobox || cls == kTuXnCombobox) {
      static_cast<TuComboboxBase&>(*c).ClearItems();
    } else if (cls == kTuIDEdit) {
      c->OnEnter = [this](TControl& s) { IDEditEnter(s); };
      c->OnExit = [this](TControl& s) { IDEditExit(s); };
      c->OnChange = [](TControl&) {};
    } else if (cls == kTuPWEdit) {
      c->OnEnter = [this](TControl& s) { PWEditEnter(s); };
      c->OnExit = [this](TControl& s) { PWEditExit(s); };
      c->OnChange = [](TControl&) {};
    } else if (cls == kTuImage) {
      // Only visible images are hidden and tagged 9999, and only when both a 32-bit display and
      // the form's transparent colour are in use; images already hidden keep their tag.
      if (TrueColorDisplay && TransparentColor && c->Visible()) {
        c->SetVisible(false);
        c->Tag = 9999;
      }
    } else if (cls == kTuPhoneBtn) {
      c->Hint = c->Text();
    } else if (cls == kTuPcSwitch) {
      c->SetVisible(false);
    }
  }
}

void TMainForm::IDEditEnter(TControl& sender) {
  auto& e = static_cast<TuEdit&>(sender);
  // Text is cleared only while help text is set, so entering a field whose help text is already
  // gone keeps what was typed.
  if (!e.HelpText().empty()) {
    e.SetHelpText("");
    e.SetText("");
  }
}

void TMainForm::IDEditExit(TControl& sender) {
  auto& e = static_cast<TuEdit&>(sender);
  // Help text comes back only on an empty field, taken from the control's default.
  if (e.Text().empty()) e.SetHelpText(e.HelpTextDef());
}

// Unlike the ID edit, entering the password edit never clears its text.
void TMainForm::PWEditEnter(TControl& sender) { static_cast<TuEdit&>(sender).SetHelpText(""); }

void TMainForm::PWEditExit(TControl& sender) {
  auto& e = static_cast<TuEdit&>(sender);
  if (e.Text().empty()) e.SetHelpText(e.HelpTextDef());
}

}  // namespace ui
