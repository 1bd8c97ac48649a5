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

namespace {

// A colour as the stream holds it: an integer 0x00BBGGRR or a colour constant. System colours
// (0xFF0000nn) follow the user's theme; only the button face, which skins use as their colour
// key, has a fixed value here, the others keep the control's default.
TColor colorFromValue(const Value& v, TColor fallback) {
  std::optional<std::uint32_t> c;
  if (auto i = v.asInteger()) c = std::uint32_t(*i);
  else if (v.type == ValueType::vaIdent) c = colorConstantValue(v.text);
  if (!c) return fallback;
  constexpr std::uint32_t kSystemButtonFace = 0xFF00000F;
  if (*c == kSystemButtonFace) return clBtnFace;
  if (*c & 0xFF000000u) return fallback;
  return {std::uint8_t(*c), std::uint8_t(*c >> 8), std::uint8_t(*c >> 16)};
}

bool applyFont(TFont& font, std::string_view sub, const Value& v) {
  const std::string key = base::toLowerAscii(sub);
  if (key == "name") font.Name = v.textUtf8();
  else if (key == "size") font.Size = int(v.asInteger().value_or(font.Size));
  // Height is in pixels, negative for the character height: at 96 pixels per inch the point
  // size is -Height * 72 / 96.
  else if (key == "height") font.Size = int(std::lround(std::abs(double(v.asInteger().value_or(0))) * 72.0 / 96.0));
  else if (key == "color") font.Color = colorFromValue(v, font.Color);
  else if (key == "style") {
    font.Bold = font.Italic = font.Underline = false;
    for (const auto& s : v.set) {
      const std::string n = base::toLowerAscii(s);
      font.Bold |= n == "fsbold";
      font.Italic |= n == "fsitalic";
      font.Underline |= n == "fsunderline";
    }
  } else if (key == "charset") {
  } else {
    return false;
  }
  return true;
}

bool applyPicture(TPicture& picture, const Value& v) {
  if (v.type != ValueType::vaBinary) return false;
  const auto decoded = decodePicture(v.bytes());
  if (!decoded) return false;
  picture.ClassName = std::string(pictureClassName(decoded->format));
  picture.Data.assign(decoded->file.begin(), decoded->file.end());
  return true;
}

int intOf(const Value& v, int fallback) {
  const auto i = v.asInteger();
  return i && *i >= INT32_MIN && *i <= INT32_MAX ? int(*i) : fallback;
}

TPicture* pictureProperty(TControl& c, std::string_view name) {
  if (auto* b = dynamic_cast<TuImageButton*>(&c)) {
    if (name == "picture") return &b->Picture;
    if (name == "picturehot") return &b->PictureHot;
    if (name == "picturedown") return &b->PictureDown;
    if (name == "picturedisabled") return &b->PictureDisabled;
  }
  if (auto* i = dynamic_cast<TuImage*>(&c); i && name == "picture") return &i->Picture;
  if (auto* cb = dynamic_cast<TuComboboxBase*>(&c); cb && name == "buttonpicture")
    return &cb->ButtonPicture;
  return nullptr;
}

}  // namespace

bool applySkinProperty(TControl& c, const Property& p) {
  std::string name = base::toLowerAscii(p.name);
  const Value& v = p.value;
  if (name.size() > 5 && name.ends_with(".data")) name.resize(name.size() - 5);

  if (name == "left") c.Left = intOf(v, c.Left);
  else if (name == "top") c.Top = intOf(v, c.Top);
  else if (name == "width" || name == "clientwidth") c.Width = intOf(v, c.Width);
  else if (name == "height" || name == "clientheight") c.Height = intOf(v, c.Height);
  else if (name == "visible") c.SetVisible(v.asBoolean().value_or(c.Visible()));
  else if (name == "enabled") c.SetEnabled(v.asBoolean().value_or(c.Enabled()));
  else if (name == "caption" || name == "text") c.SetText(v.textUtf8());
  else if (name == "hint") c.Hint = v.textUtf8();
  else if (name == "showhint") c.ShowHint = v.asBoolean().value_or(false);
  else if (name == "tag") c.Tag = intOf(v, 0);
  else if (name == "taborder") c.TabOrder = intOf(v, -1);
  else if (name == "color") c.Color = colorFromValue(v, c.Color);
  else if (name == "cursor") c.Cursor = intOf(v, 0);
  else if (name.starts_with("font.")) {
    TFont f = c.Font();
    if (!applyFont(f, std::string_view(name).substr(5), v)) return false;
    c.SetFont(f);
  } else if (TPicture* picture = pictureProperty(c, name)) {
    return applyPicture(*picture, v);
  } else if (auto* b = dynamic_cast<TuActionButton*>(&c); b && name == "url") {
    b->URL = v.textUtf8();
  } else if (b && name == "urlkind") {
    const std::string k = base::toLowerAscii(v.textUtf8());
    b->URLKind = k == "ukhomepage"      ? TURLKind::ukHomePage
                 : k == "ukpaypage"     ? TURLKind::ukPayPage
                 : k == "ukcontactpage" ? TURLKind::ukContactPage
                                        : TURLKind::ukCustom;
  } else if (auto* w = dynamic_cast<TuWebBrowser*>(&c); w && name == "openurl") {
    w->OpenUrl = v.textUtf8();
  } else if (auto* e = dynamic_cast<TuEdit*>(&c); e && name == "helptext") {
    e->SetHelpText(v.textUtf8());
  } else if (e && name.starts_with("helptextfont.")) {
    return applyFont(e->HelpTextFont, std::string_view(name).substr(13), v);
  } else if (auto* img = dynamic_cast<TuImage*>(&c); img && name == "stretch") {
    img->Stretch = v.asBoolean().value_or(false);
  } else if (auto* cb = dynamic_cast<TuComboboxBase*>(&c); cb && name == "items.strings") {
    std::vector<std::string> items;
    for (const auto& item : v.list) items.push_back(item.textUtf8());
    cb->SetItems(std::move(items));
  } else if (cb && name == "itemindex") {
    cb->SetItemIndex(intOf(v, -1));
  } else if (cb && name == "ctl3d") {
    cb->Ctl3D = v.asBoolean().value_or(false);
  } else if (e && name == "passwordchar") {
    const std::string c = v.textAnsi();
    e->PasswordChar = c.empty() ? '\0' : c[0];
  } else if (e && name == "ctl3d") {
    e->Ctl3D = v.asBoolean().value_or(true);
  } else if (auto* chk = dynamic_cast<TCheckBox*>(&c); chk && name == "checked") {
    chk->SetChecked(v.asBoolean().value_or(false));
  } else if (chk && name == "state") {
    chk->SetChecked(base::toLowerAscii(v.textUtf8()) == "cbchecked");
  } else if (auto* sw = dynamic_cast<TuSwitch*>(&c); sw && name == "state") {
    sw->SetState(base::toLowerAscii(v.textUtf8()) == "tsson");
  } else if (sw && name == "statecaptions.captionon") {
    sw->CaptionOn = v.textUtf8();
  } else if (sw && name == "statecaptions.captionoff") {
    sw->CaptionOff = v.textUtf8();
  } else if (sw && name == "thumbcolor") {
    sw->ThumbColor = colorFromValue(v, sw->ThumbColor);
  } else if (sw && name == "framecolor") {
    sw->FrameColor = colorFromValue(v, sw->FrameColor);
  } else if (sw && name == "switchheight") {
    sw->SwitchHeight = intOf(v, sw->SwitchHeight);
  } else if (sw && name == "switchwidth") {
    sw->SwitchWidth = intOf(v, sw->SwitchWidth);
  } else if (sw && name == "thumbwidth") {
    sw->ThumbWidth = intOf(v, sw->ThumbWidth);
  } else if (auto* pb = dynamic_cast<TuProgressBar*>(&c); pb && name == "position") {
    pb->Position = intOf(v, 0);
  } else if (pb && name == "backgroundcolor") {
    pb->BackgroundColor = colorFromValue(v, pb->BackgroundColor);
  } else if (pb && name == "min") {
    pb->Min = intOf(v, 0);
  } else if (pb && name == "max") {
    pb->Max = intOf(v, 100);
  } else if (auto* f = dynamic_cast<TuCustomForm*>(&c); f && name == "transparentcolor") {
    f->TransparentColor = v.asBoolean().value_or(false);
  } else if (f && name == "transparentcolorvalue") {
    f->TransparentColorValue = colorFromValue(v, f->TransparentColorValue);
  } else if (f && name == "alphablend") {
    f->AlphaBlend = v.asBoolean().value_or(false);
  } else if (f && name == "alphablendvalue") {
    f->AlphaBlendValue = intOf(v, 255);
  } else if (f && name == "pixelsperinch") {
    f->PixelsPerInch = intOf(v, 96);
  } else if (f && name == "embeddedfiles") {
    f->EmbeddedFiles.clear();
    for (const auto& item : v.items) {
      TEmbeddedFileItem file;
      for (const auto& ip : item.properties) {
        const std::string n = base::toLowerAscii(ip.name);
        if (n == "path") file.Path = ip.value.textUtf8();
        else if (n == "filename") file.FileName = ip.value.textUtf8();
        else if (n == "zlib") file.ZLib = ip.value.asBoolean().value_or(false);
        else if (n == "replace") file.Replace = ip.value.asBoolean().value_or(false);
      }
      f->EmbeddedFiles.push_back(std::move(file));
    }
  } else {
    return false;
  }
  return true;
}

TMainForm::TMainForm() : TuCustomForm("TMainForm") {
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
    if (auto control = createSkinControl(child.classNameUtf8()); control && needsOwnWindow(*control))
      ++windows;
  }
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
  if (!error.empty() && ui)
    ui->show("写入皮肤出现异常", "", platform::MessageButtons::Ok, platform::MessageIcon::Error);
  PrepareControls(pixelsPerInchX);
  SkinLoaded = true;
  return error.empty();
}

void TMainForm::PrepareControls(int pixelsPerInchX) {
  for (const auto& component : Components()) {
    auto* c = dynamic_cast<TControl*>(component.get());
    if (!c) continue;
    const std::string& cls = c->ClassName();
    if (cls == "TuWebBrowser") {
      auto& w = static_cast<TuWebBrowser&>(*c);
      w.Silent = true;
      w.RefuseNewWindows = true;
      const double scale = DisplayScale(pixelsPerInchX);
      w.SetBounds(w.Left, w.Top, int(std::lround(w.Width / scale)),
                  int(std::lround(w.Height / scale)));
    } else if (cls == "TuStartBtton") {
      c->SetEnabled(false);
      c->OnClick = [](TControl&) {};
    } else if (cls == "TuRegisterButton" || cls == "TuGetBackPassButton" ||
               cls == "TuChangePassButton") {
      c->SetEnabled(false);
    } else if (cls == "TuCurProgressBar" || cls == "TuAllProgressBar") {
      static_cast<TuProgressBar&>(*c).SetRange(0, 0, 0);
    } else if (cls == "TuMemoryPwCheckBox") {
      static_cast<TuMemoryPwCheckBox&>(*c).SetChecked(false);
    } else if (cls == "TuInfLable") {
      c->SetText("");
    } else if (cls == "TuTreeView") {
      static_cast<TuTreeView&>(*c).ClearNodes();
    } else if (cls == "TuServerCombobox") {
      auto& box = static_cast<TuComboboxBase&>(*c);
      box.ClearItems();
      box.Hint = "请点击选择游戏...";
    } else if (cls == "TuResolutionCombobox" || cls == "TuXnCombobox") {
      static_cast<TuComboboxBase&>(*c).ClearItems();
    } else if (cls == "TuIDEdit") {
      c->OnEnter = [this](TControl& s) { IDEditEnter(s); };
      c->OnExit = [this](TControl& s) { IDEditExit(s); };
      c->OnChange = [](TControl&) {};
    } else if (cls == "TuPWEdit") {
      c->OnEnter = [this](TControl& s) { PWEditEnter(s); };
      c->OnExit = [this](TControl& s) { PWEditExit(s); };
      c->OnChange = [](TControl&) {};
    } else if (cls == "TuImage") {
      if (TrueColorDisplay && TransparentColor && c->Visible()) {
        c->SetVisible(false);
        c->Tag = 9999;
      }
    } else if (cls == "TuPhoneBtn") {
      c->Hint = c->Text();
    } else if (cls == "TuPcSwitch") {
      c->SetVisible(false);
    }
  }
}

void TMainForm::IDEditEnter(TControl& sender) {
  auto& e = static_cast<TuEdit&>(sender);
  if (!e.HelpText().empty()) {
    e.SetHelpText("");
    e.SetText("");
  }
}

void TMainForm::IDEditExit(TControl& sender) {
  auto& e = static_cast<TuEdit&>(sender);
  if (e.Text().empty()) e.SetHelpText(e.HelpTextDef());
}

void TMainForm::PWEditEnter(TControl& sender) { static_cast<TuEdit&>(sender).SetHelpText(""); }

void TMainForm::PWEditExit(TControl& sender) {
  auto& e = static_cast<TuEdit&>(sender);
  if (e.Text().empty()) e.SetHelpText(e.HelpTextDef());
}

}  // namespace ui
