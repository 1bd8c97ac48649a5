/*
 * Describes the skin classes listed in kClasses: the groups of properties each accepts, and for
 * each property its kind, allowed values or range, and the setter that applies it to a control.
 * The setters are small functions adapted by templates such as on, which checks the control's type
 * before calling them. kIgnored marks properties that are accepted but never applied.
 * findSkinClass and findSkinProperty search these tables, checkPropertyValue checks one value
 * against its spec, and checkClasses walks an object tree with both to fail or warn. The last part
 * packs and unpacks picture payloads: a length byte, a picture class name, then the file bytes.
 */
#include "ui/skin_classes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "platform/code_page.h"
#include "ui/controls.h"

namespace ui {

namespace {

using K = PropertyKind;
using Names = std::span<const std::string_view>;

// Names from a skin stream may differ in case from the tables, as the lower-case "checked" entry
// below shows.
bool equalsNoCase(std::string_view a, std::string_view b) {
  return base::equalsIgnoringAsciiCase(a, b);
}

// Example: "Colors.Item1" starts with "colors.", but "Col" is shorter than the prefix and does
// not.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// This is a linear case-insensitive search, and an empty list contains nothing. Callers therefore
// test spec.allowed.empty() first wherever an empty list means no restriction.
bool contains(Names names, std::string_view name) {
  for (auto n : names)
    if (equalsNoCase(n, name)) return true;
  return false;
}

// ---- enumeration and set values ------------------------------------------------------------

constexpr std::string_view kAlign[] = {"alNone", "alTop",   "alBottom", "alLeft",
                                       "alRight", "alClient", "alCustom"};
// The identifier tables list the values an Ident or Set property may take when its spec names one.
// checkPropertyValue rejects any other identifier, even for properties the launcher ignores.
constexpr std::string_view kAnchors[] = {"akLeft", "akTop", "akRight", "akBottom"};
constexpr std::string_view kFontStyle[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
constexpr std::string_view kFontPitch[] = {"fpDefault", "fpVariable", "fpFixed"};
constexpr std::string_view kFontQuality[] = {"fqDefault",        "fqDraft",       "fqProof",
                                             "fqNonAntialiased", "fqAntialiased", "fqClearType",
                                             "fqClearTypeNatural"};
constexpr std::string_view kBevelCut[] = {"bvNone", "bvLowered", "bvRaised", "bvSpace"};
constexpr std::string_view kBevelKind[] = {"bkNone", "bkTile", "bkSoft", "bkFlat"};
constexpr std::string_view kBevelEdges[] = {"beLeft", "beTop", "beRight", "beBottom"};
constexpr std::string_view kControlBorder[] = {"bsNone", "bsSingle"};
constexpr std::string_view kFormBorder[] = {"bsNone",   "bsSingle",     "bsSizeable",
                                            "bsDialog", "bsToolWindow", "bsSizeToolWin"};
constexpr std::string_view kBorderIcons[] = {"biSystemMenu", "biMinimize", "biMaximize", "biHelp"};
constexpr std::string_view kFormPosition[] = {
    "poDesigned",     "poDefault",       "poDefaultPosOnly", "poDefaultSizeOnly",
    "poScreenCenter", "poDesktopCenter", "poMainFormCenter", "poOwnerFormCenter"};
constexpr std::string_view kWindowState[] = {"wsNormal", "wsMinimized", "wsMaximized"};
constexpr std::string_view kFormStyle[] = {"fsNormal", "fsMDIChild", "fsMDIForm", "fsStayOnTop"};
constexpr std::string_view kAlignment[] = {"taLeftJustify", "taRightJustify", "taCenter"};
constexpr std::string_view kLeftRight[] = {"taLeftJustify", "taRightJustify"};
constexpr std::string_view kLayout[] = {"tlTop", "tlCenter", "tlBottom"};
constexpr std::string_view kComboStyle[] = {"csDropDown", "csSimple", "csDropDownList",
                                            "csOwnerDrawFixed", "csOwnerDrawVariable"};
constexpr std::string_view kCharCase[] = {"ecNormal", "ecUpperCase", "ecLowerCase"};
constexpr std::string_view kCheckState[] = {"cbUnchecked", "cbChecked", "cbGrayed"};
constexpr std::string_view kSwitchState[] = {"tssOff", "tssOn"};
constexpr std::string_view kUrlKind[] = {"ukCustom", "ukHomePage", "ukPayPage", "ukContactPage"};

// These are cursor constants accepted by name. A Cursor property may also be any integer.
constexpr std::string_view kCursors[] = {
    "crDefault", "crNone",   "crArrow",     "crCross",   "crIBeam",    "crSize",
    "crSizeNESW", "crSizeNS", "crSizeNWSE", "crSizeWE",  "crUpArrow",  "crHourGlass",
    "crDrag",    "crNoDrop", "crHSplit",    "crVSplit",  "crMultiDrag", "crSQLWait",
    "crNo",      "crAppStart", "crHelp",    "crHandPoint", "crSizeAll"};
// These are character-set constants accepted by name. A Charset property may also be any integer.
constexpr std::string_view kCharsets[] = {
    "ANSI_CHARSET",     "DEFAULT_CHARSET",     "SYMBOL_CHARSET",  "MAC_CHARSET",
    "SHIFTJIS_CHARSET", "HANGEUL_CHARSET",     "JOHAB_CHARSET",   "GB2312_CHARSET",
    "CHINESEBIG5_CHARSET", "GREEK_CHARSET",    "TURKISH_CHARSET", "VIETNAMESE_CHARSET",
    "HEBREW_CHARSET",   "ARABIC_CHARSET",      "BALTIC_CHARSET",  "RUSSIAN_CHARSET",
    "THAI_CHARSET",     "EASTEUROPE_CHARSET",  "OEM_CHARSET"};

// A colour constant's name paired with the integer it stands for in the stream.
struct ColorConstant {
  std::string_view name;
  std::uint32_t value;
};
// A set high byte marks a system colour, and the low byte numbers the entry, as the table below
// shows.
constexpr std::uint32_t kSystemColor = 0xFF000000u;
// colorConstantValue searches this table without regard to case, both when a Color value is
// checked and when it is applied.
constexpr ColorConstant kColors[] = {
    {"clBlack", 0x000000},        {"clMaroon", 0x000080},     {"clGreen", 0x008000},
    {"clOlive", 0x008080},        {"clNavy", 0x800000},       {"clPurple", 0x800080},
    {"clTeal", 0x808000},         {"clGray", 0x808080},       {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},          {"clLime", 0x00FF00},       {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},         {"clFuchsia", 0xFF00FF},    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},        {"clLtGray", 0xC0C0C0},     {"clDkGray", 0x808080},
    {"clMoneyGreen", 0xC0DCC0},   {"clSkyBlue", 0xF0CAA6},    {"clCream", 0xF0FBFF},
    {"clMedGray", 0xA4A0A0},      {"clNone", 0x1FFFFFFF},     {"clDefault", 0x20000000},
    {"clScrollBar", kSystemColor | 0},          {"clBackground", kSystemColor | 1},
    {"clActiveCaption", kSystemColor | 2},      {"clInactiveCaption", kSystemColor | 3},
    {"clMenu", kSystemColor | 4},               {"clWindow", kSystemColor | 5},
    {"clWindowFrame", kSystemColor | 6},        {"clMenuText", kSystemColor | 7},
    {"clWindowText", kSystemColor | 8},         {"clCaptionText", kSystemColor | 9},
    {"clActiveBorder", kSystemColor | 10},      {"clInactiveBorder", kSystemColor | 11},
    {"clAppWorkSpace", kSystemColor | 12},      {"clHighlight", kSystemColor | 13},
    {"clHighlightText", kSystemColor | 14},     {"clBtnFace", kSystemColor | 15},
    {"clBtnShadow", kSystemColor | 16},         {"clGrayText", kSystemColor | 17},
    {"clBtnText", kSystemColor | 18},           {"clInactiveCaptionText", kSystemColor | 19},
    {"clBtnHighlight", kSystemColor | 20},      {"cl3DDkShadow", kSystemColor | 21},
    {"cl3DLight", kSystemColor | 22},           {"clInfoText", kSystemColor | 23},
    {"clInfoBk", kSystemColor | 24},            {"clHotLight", kSystemColor | 26},
    {"clGradientActiveCaption", kSystemColor | 27},
    {"clGradientInactiveCaption", kSystemColor | 28},
    {"clMenuHighlight", kSystemColor | 29},     {"clMenuBar", kSystemColor | 30},
};

// ---- setters --------------------------------------------------------------------------------

// A colour as the stream holds it: an integer 0x00BBGGRR or a colour constant. System colours
// (0xFF0000nn) follow the user's theme; only the button face, which skins use as their colour
// key, has a fixed value here, the others keep the control's default.
TColor colorFromValue(const Value& v, TColor fallback) {
  // The value is a stream integer cast to 32 bits, so a negative number keeps its bit pattern, or
  // else a constant name.
  std::optional<std::uint32_t> c;
  if (auto i = v.asInteger()) c = std::uint32_t(*i);
  else if (v.type == ValueType::vaIdent) c = colorConstantValue(v.text);
  if (!c) return fallback;
  // For example, -16777201 in the stream is 0xFF00000F, the clBtnFace entry above, and it becomes
  // the fixed button-face colour.
  constexpr std::uint32_t kSystemButtonFace = 0xFF00000F;
  if (*c == kSystemButtonFace) return clBtnFace;
  // Any other value with high-byte bits set, including the other system colours and the clNone and
  // clDefault entries, keeps the fallback.
  if (*c & 0xFF000000u) return fallback;
  // The low byte is red, then green, then blue. For example, 0x0080FF gives red 255, green 128 and
  // blue 0.
  return {std::uint8_t(*c), std::uint8_t(*c >> 8), std::uint8_t(*c >> 16)};
}

int intOf(const Value& v, int fallback) {
  const auto i = v.asInteger();
  // Stream integers may be wider than int, so values outside the 32-bit range keep the fallback
  // instead of wrapping.
  return i && *i >= INT32_MIN && *i <= INT32_MAX ? int(*i) : fallback;
}

// Takes the fallback when the value does not read as a Boolean.
bool boolOf(const Value& v, bool fallback) { return v.asBoolean().value_or(fallback); }

// A setter for a control of type T; the others refuse the property.
template <class T, void (*Set)(T&, const Value&)>
bool on(TControl& c, const Value& v) {
  // Adapts a setter for one control type to the generic setter signature. A control of any other
  // type returns false, and the value is not applied.
  auto* t = dynamic_cast<T*>(&c);
  if (!t) return false;
  Set(*t, v);
  return true;
}

// Selects the font attribute a setFontField instance writes. The Charset instance writes nothing.
enum class FontField { Name, Size, Height, Color, Style, Charset };

template <FontField F>
void setFontField(TFont& font, const Value& v) {
  // Each instance compiles only its own branch. A non-integer Size keeps the current size, and a
  // non-integer Height gives 0 points. Height -13 gives lround(13 * 72 / 96) = lround(9.75) = 10
  // points.
  if constexpr (F == FontField::Name) font.Name = v.textUtf8();
  else if constexpr (F == FontField::Size) font.Size = int(v.asInteger().value_or(font.Size));
  // Height is in pixels, negative for the character height: at 96 pixels per inch the point
  // size is -Height * 72 / 96.
  else if constexpr (F == FontField::Height)
    font.Size = int(std::lround(std::abs(double(v.asInteger().value_or(0))) * 72.0 / 96.0));
  else if constexpr (F == FontField::Color) font.Color = colorFromValue(v, font.Color);
  else if constexpr (F == FontField::Style) {
    // A style set replaces the old style instead of adding to it. fsStrikeOut passes the set check
    // but is not applied.
    font.Bold = font.Italic = font.Underline = false;
    for (const auto& s : v.set) {
      font.Bold |= equalsNoCase(s, "fsBold");
      font.Italic |= equalsNoCase(s, "fsItalic");
      font.Underline |= equalsNoCase(s, "fsUnderline");
    }
  }
  // The character set is taken as read: texts reach the controls already converted.
}

template <FontField F>
void setFont(TControl& c, const Value& v) {
  // Edits a copy of the control's font and hands the whole changed font back through SetFont.
  TFont f = c.Font();
  setFontField<F>(f, v);
  c.SetFont(f);
}

template <FontField F>
void setHelpTextFont(TuEdit& e, const Value& v) {
  // Writes the edit's separate help-text font field directly, with no setter call.
  setFontField<F>(e.HelpTextFont, v);
}

// Stores the file without the payload's class-name prefix, together with the class name of its
// sniffed format. A non-binary value, or a payload decodePicture refuses, leaves the picture as it
// was and returns false.
bool setPicture(TPicture& picture, const Value& v) {
  if (v.type != ValueType::vaBinary) return false;
  const auto decoded = decodePicture(v.bytes());
  if (!decoded) return false;
  picture.ClassName = std::string(pictureClassName(decoded->format));
  picture.Data.assign(decoded->file.begin(), decoded->file.end());
  return true;
}

// Each instance writes the TuImageButton picture its member pointer names. Any other control gives
// false.
template <TPicture TuImageButton::*Member>
bool setButtonPicture(TControl& c, const Value& v) {
  auto* b = dynamic_cast<TuImageButton*>(&c);
  return b && setPicture(b->*Member, v);
}

// Picture buttons and images both publish Picture.
bool setMainPicture(TControl& c, const Value& v) {
  // Buttons are tried first, then images. Any other control refuses Picture.Data.
  if (auto* b = dynamic_cast<TuImageButton*>(&c)) return setPicture(b->Picture, v);
  if (auto* i = dynamic_cast<TuImage*>(&c)) return setPicture(i->Picture, v);
  return false;
}

bool setComboButtonPicture(TControl& c, const Value& v) {
  auto* cb = dynamic_cast<TuComboboxBase*>(&c);
  return cb && setPicture(cb->ButtonPicture, v);
}

// Fallback is used when the value is not an integer within the 32-bit range.
template <int TControl::*Member, int Fallback>
void setInt(TControl& c, const Value& v) {
  c.*Member = intOf(v, Fallback);
}
// Like setInt, except an unusable value keeps the member's current value. Position and size use
// it.
template <int TControl::*Member>
void keepInt(TControl& c, const Value& v) {
  c.*Member = intOf(v, c.*Member);
}

void setTag(TControl& c, const Value& v) { c.Tag = intOf(v, 0); }
// Visible and Enabled keep their current state when the value is not a Boolean.
void setVisible(TControl& c, const Value& v) { c.SetVisible(boolOf(v, c.Visible())); }
void setEnabled(TControl& c, const Value& v) { c.SetEnabled(boolOf(v, c.Enabled())); }
void setText(TControl& c, const Value& v) { c.SetText(v.textUtf8()); }
void setHint(TControl& c, const Value& v) { c.Hint = v.textUtf8(); }
// Unlike Visible, ShowHint falls back to false.
void setShowHint(TControl& c, const Value& v) { c.ShowHint = boolOf(v, false); }
void setColor(TControl& c, const Value& v) { c.Color = colorFromValue(v, c.Color); }

void setUrl(TuActionButton& b, const Value& v) { b.URL = v.textUtf8(); }
// An unknown kind becomes ukCustom. Matching ignores case.
void setUrlKind(TuActionButton& b, const Value& v) {
  const std::string k = v.textUtf8();
  b.URLKind = equalsNoCase(k, "ukHomePage")      ? TURLKind::ukHomePage
              : equalsNoCase(k, "ukPayPage")     ? TURLKind::ukPayPage
              : equalsNoCase(k, "ukContactPage") ? TURLKind::ukContactPage
                                                 : TURLKind::ukCustom;
}

void setOpenUrl(TuWebBrowser& w, const Value& v) { w.OpenUrl = v.textUtf8(); }
void setStretch(TuImage& i, const Value& v) { i.Stretch = boolOf(v, false); }

// Replaces the whole item list, converting each entry with textUtf8.
void setItems(TuComboboxBase& cb, const Value& v) {
  std::vector<std::string> items;
  for (const auto& item : v.list) items.push_back(item.textUtf8());
  cb.SetItems(std::move(items));
}
// A non-integer index gives -1.
void setItemIndex(TuComboboxBase& cb, const Value& v) { cb.SetItemIndex(intOf(v, -1)); }
void setComboCtl3D(TuComboboxBase& cb, const Value& v) { cb.Ctl3D = boolOf(v, false); }

void setHelpText(TuEdit& e, const Value& v) { e.SetHelpText(v.textUtf8()); }
void setPasswordChar(TuEdit& e, const Value& v) {
  const std::string c = v.textAnsi();
  // Keeps the first byte of the ANSI text, or NUL for an empty text. The PasswordChar spec limits
  // the text to one byte.
  e.PasswordChar = c.empty() ? '\0' : c[0];
}
// Ctl3D falls back to true for edits, while combo boxes fall back to false.
void setEditCtl3D(TuEdit& e, const Value& v) { e.Ctl3D = boolOf(v, true); }

void setChecked(TCheckBox& b, const Value& v) { b.SetChecked(boolOf(v, false)); }
// Only cbChecked checks the box. cbGrayed and any other value clear it.
void setCheckState(TCheckBox& b, const Value& v) {
  b.SetChecked(equalsNoCase(v.textUtf8(), "cbChecked"));
}

// Only tssOn turns the switch on, and anything else turns it off.
void setSwitchState(TuSwitch& s, const Value& v) { s.SetState(equalsNoCase(v.textUtf8(), "tssOn")); }
void setCaptionOn(TuSwitch& s, const Value& v) { s.CaptionOn = v.textUtf8(); }
void setCaptionOff(TuSwitch& s, const Value& v) { s.CaptionOff = v.textUtf8(); }
void setThumbColor(TuSwitch& s, const Value& v) { s.ThumbColor = colorFromValue(v, s.ThumbColor); }
void setFrameColor(TuSwitch& s, const Value& v) { s.FrameColor = colorFromValue(v, s.FrameColor); }
void setSwitchHeight(TuSwitch& s, const Value& v) { s.SwitchHeight = intOf(v, s.SwitchHeight); }
void setSwitchWidth(TuSwitch& s, const Value& v) { s.SwitchWidth = intOf(v, s.SwitchWidth); }
void setThumbWidth(TuSwitch& s, const Value& v) { s.ThumbWidth = intOf(v, s.ThumbWidth); }

// Min and Position fall back to 0, and Max falls back to 100.
void setPosition(TuProgressBar& p, const Value& v) { p.Position = intOf(v, 0); }
void setBackgroundColor(TuProgressBar& p, const Value& v) {
  p.BackgroundColor = colorFromValue(v, p.BackgroundColor);
}
void setMin(TuProgressBar& p, const Value& v) { p.Min = intOf(v, 0); }
void setMax(TuProgressBar& p, const Value& v) { p.Max = intOf(v, 100); }

void setTransparentColor(TuCustomForm& f, const Value& v) { f.TransparentColor = boolOf(v, false); }
void setTransparentColorValue(TuCustomForm& f, const Value& v) {
  f.TransparentColorValue = colorFromValue(v, f.TransparentColorValue);
}
void setAlphaBlend(TuCustomForm& f, const Value& v) { f.AlphaBlend = boolOf(v, false); }
// AlphaBlendValue falls back to 255, and PixelsPerInch falls back to 96.
void setAlphaBlendValue(TuCustomForm& f, const Value& v) { f.AlphaBlendValue = intOf(v, 255); }
void setPixelsPerInch(TuCustomForm& f, const Value& v) { f.PixelsPerInch = intOf(v, 96); }
void setEmbeddedFiles(TuCustomForm& f, const Value& v) {
  // Replaces the whole list. Each collection item becomes one TEmbeddedFileItem whose missing
  // fields keep their defaults.
  f.EmbeddedFiles.clear();
  for (const auto& item : v.items) {
    TEmbeddedFileItem file;
    // Item property names are matched without regard to case, and any other item property is
    // skipped.
    for (const auto& ip : item.properties) {
      if (equalsNoCase(ip.name, "Path")) file.Path = ip.value.textUtf8();
      else if (equalsNoCase(ip.name, "FileName")) file.FileName = ip.value.textUtf8();
      else if (equalsNoCase(ip.name, "ZLib")) file.ZLib = boolOf(ip.value, false);
      else if (equalsNoCase(ip.name, "Replace")) file.Replace = boolOf(ip.value, false);
    }
    f.EmbeddedFiles.push_back(std::move(file));
  }
}

// Setter for properties a skin may hold but the launcher never applies.
constexpr PropertySetter kIgnored = &launcherIgnores;

// ---- property groups ------------------------------------------------------------------------

// What the launcher applies to every control, whatever its class.
constexpr PropertySpec kControlProps[] = {
    {"Left", K::Integer, on<TControl, keepInt<&TControl::Left>>},
    {"Top", K::Integer, on<TControl, keepInt<&TControl::Top>>},
    {"Width", K::Integer, on<TControl, keepInt<&TControl::Width>>},
    {"Height", K::Integer, on<TControl, keepInt<&TControl::Height>>},
    {"ClientWidth", K::Integer, on<TControl, keepInt<&TControl::Width>>},
    {"ClientHeight", K::Integer, on<TControl, keepInt<&TControl::Height>>},
    {"Visible", K::Boolean, on<TControl, setVisible>},
    {"Enabled", K::Boolean, on<TControl, setEnabled>},
    {"Caption", K::Text, on<TControl, setText>},
    {"Text", K::Text, on<TControl, setText>},
    {"Hint", K::Text, on<TControl, setHint>},
    {"ShowHint", K::Boolean, on<TControl, setShowHint>},
    {"Tag", K::Integer, on<TControl, setTag>},
    {"TabOrder", K::Integer, on<TControl, setInt<&TControl::TabOrder, -1>>},
    {"Color", K::Color, on<TControl, setColor>},
    {"Cursor", K::Cursor, on<TControl, setInt<&TControl::Cursor, 0>>},
    {"Font.Charset", K::Charset, on<TControl, setFont<FontField::Charset>>},
    {"Font.Color", K::Color, on<TControl, setFont<FontField::Color>>},
    {"Font.Height", K::Integer, on<TControl, setFont<FontField::Height>>},
    {"Font.Size", K::Integer, on<TControl, setFont<FontField::Size>>},
    {"Font.Name", K::Text, on<TControl, setFont<FontField::Name>>},
    {"Font.Style", K::Set, on<TControl, setFont<FontField::Style>>, kFontStyle},
    {"ExplicitLeft", K::Integer, kIgnored},
    {"ExplicitTop", K::Integer, kIgnored},
    {"ExplicitWidth", K::Integer, kIgnored},
    {"ExplicitHeight", K::Integer, kIgnored},
    {"ParentShowHint", K::Boolean, kIgnored},
    {"Align", K::Ident, kIgnored, kAlign},
    {"Anchors", K::Set, kIgnored, kAnchors},
    {"AlignWithMargins", K::Boolean, kIgnored},
    {"Margins.Left", K::Integer, kIgnored},
    {"Margins.Top", K::Integer, kIgnored},
    {"Margins.Right", K::Integer, kIgnored},
    {"Margins.Bottom", K::Integer, kIgnored},
    {"Constraints.MaxHeight", K::Integer, kIgnored},
    {"Constraints.MaxWidth", K::Integer, kIgnored},
    {"Constraints.MinHeight", K::Integer, kIgnored},
    {"Constraints.MinWidth", K::Integer, kIgnored},
};

// These font properties are accepted but not applied, and only classes listing this group accept
// them.
constexpr PropertySpec kFontProps[] = {
    {"ParentFont", K::Boolean, kIgnored},
    {"Font.Pitch", K::Ident, kIgnored, kFontPitch},
    {"Font.Quality", K::Ident, kIgnored, kFontQuality},
};

// ParentColor is accepted only by the classes that list this group.
constexpr PropertySpec kColorProps[] = {
    {"ParentColor", K::Boolean, kIgnored},
};

// These windowed-control properties are accepted but not applied.
constexpr PropertySpec kWinControlProps[] = {
    {"TabStop", K::Boolean, kIgnored},
    {"DoubleBuffered", K::Boolean, kIgnored},
    {"ParentDoubleBuffered", K::Boolean, kIgnored},
    {"Ctl3D", K::Boolean, kIgnored},
    {"ParentCtl3D", K::Boolean, kIgnored},
};

// BevelWidth is never applied, yet checkPropertyValue still reports any value below 1.
constexpr PropertySpec kBevelProps[] = {
    {"BevelInner", K::Ident, kIgnored, kBevelCut},
    {"BevelOuter", K::Ident, kIgnored, kBevelCut},
    {"BevelKind", K::Ident, kIgnored, kBevelKind},
    {"BevelEdges", K::Set, kIgnored, kBevelEdges},
    {"BevelWidth", K::Integer, kIgnored, {}, 1, INT32_MAX},
};

// Picture buttons: the picture of each state, plus an optional caption drawn over it.
constexpr PropertySpec kImageButtonProps[] = {
    {"Picture.Data", K::Picture, setMainPicture},
    {"PictureHot.Data", K::Picture, setButtonPicture<&TuImageButton::PictureHot>},
    {"PictureDown.Data", K::Picture, setButtonPicture<&TuImageButton::PictureDown>},
    {"PictureDisabled.Data", K::Picture, setButtonPicture<&TuImageButton::PictureDisabled>},
    {"Transparent", K::Boolean, kIgnored},
};

// Every picture button with an action of its own can open a page.
constexpr PropertySpec kActionButtonProps[] = {
    {"URL", K::Text, on<TuActionButton, setUrl>},
    {"URLKind", K::Ident, on<TuActionButton, setUrlKind>, kUrlKind},
};

// Start buttons also accept an OnClick handler name.
constexpr PropertySpec kStartButtonProps[] = {
    {"OnClick", K::Event, kIgnored},
};

// Only OpenUrl is applied, and the other properties are only accepted.
constexpr PropertySpec kWebBrowserProps[] = {
    {"OpenUrl", K::Text, on<TuWebBrowser, setOpenUrl>},
    {"ControlData", K::Binary, kIgnored},
    {"Silent", K::Boolean, kIgnored},
    {"RegisterAsBrowser", K::Boolean, kIgnored},
    {"RegisterAsDropTarget", K::Boolean, kIgnored},
};

// The Colors.* entry matches any subproperty such as Colors.Foo through matchesSpecName. The entry
// before it matches Colors itself.
constexpr PropertySpec kProgressBarProps[] = {
    {"BackgroundColor", K::Color, on<TuProgressBar, setBackgroundColor>},
    {"Transparent", K::Boolean, kIgnored},
    {"Style", K::Ident, kIgnored},
    {"Colors", K::Any, kIgnored},
    {"Colors.*", K::Any, kIgnored},
    {"Min", K::Integer, on<TuProgressBar, setMin>},
    {"Max", K::Integer, on<TuProgressBar, setMax>},
    {"Position", K::Integer, on<TuProgressBar, setPosition>},
    {"Smooth", K::Boolean, kIgnored},
};

// Label layout properties are accepted, but the launcher does not apply them.
constexpr PropertySpec kLabelProps[] = {
    {"AutoSize", K::Boolean, kIgnored},
    {"Transparent", K::Boolean, kIgnored},
    {"WordWrap", K::Boolean, kIgnored},
    {"Alignment", K::Ident, kIgnored, kAlignment},
    {"Layout", K::Ident, kIgnored, kLayout},
    {"ShowAccelChar", K::Boolean, kIgnored},
};

// Stretch is the only image option applied besides the picture.
constexpr PropertySpec kImageProps[] = {
    {"Picture.Data", K::Picture, setMainPicture},
    {"Stretch", K::Boolean, on<TuImage, setStretch>},
    {"Center", K::Boolean, kIgnored},
    {"Proportional", K::Boolean, kIgnored},
    {"Transparent", K::Boolean, kIgnored},
    {"AutoSize", K::Boolean, kIgnored},
    {"IncrementalDisplay", K::Boolean, kIgnored},
};

// Tree views accept every property here without applying any of them.
constexpr PropertySpec kTreeViewProps[] = {
    {"BorderStyle", K::Ident, kIgnored, kControlBorder},
    {"HideSelection", K::Boolean, kIgnored},
    {"ReadOnly", K::Boolean, kIgnored},
    {"RowSelect", K::Boolean, kIgnored},
    {"ShowButtons", K::Boolean, kIgnored},
    {"ShowLines", K::Boolean, kIgnored},
    {"ShowRoot", K::Boolean, kIgnored},
    {"HotTrack", K::Boolean, kIgnored},
    {"ToolTips", K::Boolean, kIgnored},
    {"AutoExpand", K::Boolean, kIgnored},
    {"Indent", K::Integer, kIgnored},
    {"Items.NodeData", K::Binary, kIgnored},
    {"Items.Data", K::Binary, kIgnored},
    {"OnChange", K::Event, kIgnored},
    {"OnChanging", K::Event, kIgnored},
    {"OnAdvancedCustomDrawItem", K::Event, kIgnored},
    {"OnMouseDown", K::Event, kIgnored},
    {"OnDblclick", K::Event, kIgnored},
};

// This Ctl3D outranks the ignored Ctl3D in kWinControlProps, because findSkinProperty searches
// later groups first.
constexpr PropertySpec kComboProps[] = {
    {"Items.Strings", K::TextList, on<TuComboboxBase, setItems>},
    {"ItemIndex", K::Integer, on<TuComboboxBase, setItemIndex>},
    {"Ctl3D", K::Boolean, on<TuComboboxBase, setComboCtl3D>},
    {"ButtonPicture.Data", K::Picture, setComboButtonPicture},
    {"Style", K::Ident, kIgnored, kComboStyle},
    {"ItemHeight", K::Integer, kIgnored},
    {"DropDownCount", K::Integer, kIgnored},
    {"Sorted", K::Boolean, kIgnored},
    {"MaxLength", K::Integer, kIgnored, {}, 0, INT32_MAX},
    {"CharCase", K::Ident, kIgnored, kCharCase},
    {"AutoComplete", K::Boolean, kIgnored},
    {"AutoDropDown", K::Boolean, kIgnored},
    {"OnChange", K::Event, kIgnored},
};

// The account combo box adds only focus handler names to the combo box properties.
constexpr PropertySpec kAccountComboProps[] = {
    {"OnEnter", K::Event, kIgnored},
    {"OnExit", K::Event, kIgnored},
};

// HelpTextFont mirrors the Font entries but writes the edit's separate help-text font. The 1 after
// PasswordChar's range limits its ANSI text to one byte.
constexpr PropertySpec kEditProps[] = {
    {"HelpText", K::Text, on<TuEdit, setHelpText>},
    {"HelpTextFont.Charset", K::Charset, on<TuEdit, setHelpTextFont<FontField::Charset>>},
    {"HelpTextFont.Color", K::Color, on<TuEdit, setHelpTextFont<FontField::Color>>},
    {"HelpTextFont.Height", K::Integer, on<TuEdit, setHelpTextFont<FontField::Height>>},
    {"HelpTextFont.Size", K::Integer, on<TuEdit, setHelpTextFont<FontField::Size>>},
    {"HelpTextFont.Name", K::Text, on<TuEdit, setHelpTextFont<FontField::Name>>},
    {"HelpTextFont.Style", K::Set, on<TuEdit, setHelpTextFont<FontField::Style>>, kFontStyle},
    {"HelpTextFont.Pitch", K::Ident, kIgnored, kFontPitch},
    {"PasswordChar", K::Text, on<TuEdit, setPasswordChar>, {}, INT32_MIN, INT32_MAX, 1},
    {"Ctl3D", K::Boolean, on<TuEdit, setEditCtl3D>},
    {"BorderStyle", K::Ident, kIgnored, kControlBorder},
    {"MaxLength", K::Integer, kIgnored, {}, 0, INT32_MAX},
    {"ReadOnly", K::Boolean, kIgnored},
    {"AutoSize", K::Boolean, kIgnored},
    {"AutoSelect", K::Boolean, kIgnored},
    {"CharCase", K::Ident, kIgnored, kCharCase},
    {"Alignment", K::Ident, kIgnored, kAlignment},
    {"OnChange", K::Event, kIgnored},
    {"OnEnter", K::Event, kIgnored},
    {"OnExit", K::Event, kIgnored},
};

// Names match without regard to case, so a stream's Checked finds the lower-case entry.
constexpr PropertySpec kCheckBoxProps[] = {
    {"checked", K::Boolean, on<TCheckBox, setChecked>},
    {"State", K::Ident, on<TCheckBox, setCheckState>, kCheckState},
    {"AllowGrayed", K::Boolean, kIgnored},
    {"Alignment", K::Ident, kIgnored, kLeftRight},
    {"WordWrap", K::Boolean, kIgnored},
    {"OnClick", K::Event, kIgnored},
};

// Switch sizes must be 0 or more.
constexpr PropertySpec kSwitchProps[] = {
    {"State", K::Ident, on<TuSwitch, setSwitchState>, kSwitchState},
    {"StateCaptions.CaptionOn", K::Text, on<TuSwitch, setCaptionOn>},
    {"StateCaptions.CaptionOff", K::Text, on<TuSwitch, setCaptionOff>},
    {"SwitchHeight", K::Integer, on<TuSwitch, setSwitchHeight>, {}, 0, INT32_MAX},
    {"SwitchWidth", K::Integer, on<TuSwitch, setSwitchWidth>, {}, 0, INT32_MAX},
    {"ThumbWidth", K::Integer, on<TuSwitch, setThumbWidth>, {}, 0, INT32_MAX},
    {"ThumbColor", K::Color, on<TuSwitch, setThumbColor>},
    {"FrameColor", K::Color, on<TuSwitch, setFrameColor>},
    {"StateCaptions.CaptionWhenDisabled", K::Text, kIgnored},
    {"ShowStateCaption", K::Boolean, kIgnored},
    {"DisabledColor", K::Color, kIgnored},
    {"ReadOnly", K::Boolean, kIgnored},
    {"Alignment", K::Ident, kIgnored, kLeftRight},
    {"OnClick", K::Event, kIgnored},
};

// Text buttons accept these properties without applying any.
constexpr PropertySpec kPhoneButtonProps[] = {
    {"Transparent", K::Boolean, kIgnored},
    {"Flat", K::Boolean, kIgnored},
    {"HotTrack", K::Boolean, kIgnored},
    {"HotTrackColor", K::Color, kIgnored},
    {"FrameColor", K::Color, kIgnored},
    {"OnClick", K::Event, kIgnored},
    {"OnMouseDown", K::Event, kIgnored},
};

// The embedded-file header keeps directory and file name in 200 bytes each. The items are
// applied by the EmbeddedFiles setter as a whole.
constexpr PropertySpec kEmbeddedFileItemProps[] = {
    {"Path", K::Text, kIgnored, {}, INT32_MIN, INT32_MAX, 200},
    {"FileName", K::Text, kIgnored, {}, INT32_MIN, INT32_MAX, 200},
    {"ZLib", K::Boolean, kIgnored},
    {"Replace", K::Boolean, kIgnored},
};
// EmbeddedFiles items are checked against kEmbeddedFileItemProps, and messages call each item
// TEmbeddedFileItem.
constexpr CollectionSpec kEmbeddedFiles = {"TEmbeddedFileItem", kEmbeddedFileItemProps};

// AlphaBlendValue must lie in 0..255. EmbeddedFiles carries the item table used both to check item
// values and to warn about unknown item properties.
constexpr PropertySpec kFormProps[] = {
    {"PixelsPerInch", K::Integer, on<TuCustomForm, setPixelsPerInch>},
    {"AlphaBlend", K::Boolean, on<TuCustomForm, setAlphaBlend>},
    {"AlphaBlendValue", K::Integer, on<TuCustomForm, setAlphaBlendValue>, {}, 0, 255},
    {"TransparentColor", K::Boolean, on<TuCustomForm, setTransparentColor>},
    {"TransparentColorValue", K::Color, on<TuCustomForm, setTransparentColorValue>},
    {"EmbeddedFiles", K::Collection, on<TuCustomForm, setEmbeddedFiles>, {}, INT32_MIN, INT32_MAX,
     0, &kEmbeddedFiles},
    {"TextHeight", K::Integer, kIgnored},
    {"OldCreateOrder", K::Boolean, kIgnored},
    {"Scaled", K::Boolean, kIgnored},
    {"BorderStyle", K::Ident, kIgnored, kFormBorder},
    {"BorderIcons", K::Set, kIgnored, kBorderIcons},
    {"Position", K::Ident, kIgnored, kFormPosition},
    {"WindowState", K::Ident, kIgnored, kWindowState},
    {"FormStyle", K::Ident, kIgnored, kFormStyle},
    {"KeyPreview", K::Boolean, kIgnored},
    {"OnMouseDown", K::Event, kIgnored},
    {"OnClose", K::Event, kIgnored},
    {"OnCreate", K::Event, kIgnored},
    {"OnShow", K::Event, kIgnored},
};

// ---- classes --------------------------------------------------------------------------------

using Groups = std::span<const PropertySpec>;

// A class's properties form a sequence of groups. findSkinProperty searches from the last group
// back, so a later group overrides an earlier entry with the same name.
constexpr Groups kImageButtonGroups[] = {kControlProps, kFontProps, kImageButtonProps};
constexpr Groups kActionButtonGroups[] = {kControlProps, kFontProps, kImageButtonProps,
                                          kActionButtonProps};
constexpr Groups kStartButtonGroups[] = {kControlProps, kFontProps, kImageButtonProps,
                                         kActionButtonProps, kStartButtonProps};
constexpr Groups kWebBrowserGroups[] = {kControlProps, kWinControlProps, kWebBrowserProps};
constexpr Groups kProgressBarGroups[] = {kControlProps, kFontProps, kProgressBarProps};
constexpr Groups kLabelGroups[] = {kControlProps, kFontProps, kColorProps, kLabelProps};
constexpr Groups kImageGroups[] = {kControlProps, kImageProps};
constexpr Groups kTreeViewGroups[] = {kControlProps, kFontProps, kColorProps, kWinControlProps,
                                      kBevelProps, kTreeViewProps};
constexpr Groups kComboGroups[] = {kControlProps,    kFontProps,  kColorProps,
                                   kWinControlProps, kBevelProps, kComboProps};
constexpr Groups kAccountComboGroups[] = {kControlProps,    kFontProps,  kColorProps,
                                          kWinControlProps, kBevelProps, kComboProps,
                                          kAccountComboProps};
constexpr Groups kEditGroups[] = {kControlProps, kFontProps, kColorProps, kWinControlProps,
                                  kBevelProps, kEditProps};
constexpr Groups kCheckBoxGroups[] = {kControlProps, kFontProps, kColorProps, kWinControlProps,
                                      kCheckBoxProps};
constexpr Groups kSwitchGroups[] = {kControlProps, kFontProps, kColorProps, kWinControlProps,
                                    kSwitchProps};
constexpr Groups kPhoneButtonGroups[] = {kControlProps, kFontProps, kColorProps,
                                         kWinControlProps, kPhoneButtonProps};
constexpr Groups kFormGroups[] = {kControlProps, kFontProps, kColorProps, kFormProps};

// Holds one entry per class name a skin may use, and findSkinClass looks names up without regard
// to case. Many picture-button classes share kActionButtonGroups.
constexpr SkinClassSpec kClasses[] = {
    {kTuXnCombobox, "combo box", kComboGroups},
    {kTuImageButton, "picture button", kImageButtonGroups},
    {kTuURLButton, kTuImageButton, kActionButtonGroups},
    {kTuStartBtton, kTuImageButton, kStartButtonGroups},
    {kTuMinimizeButton, kTuImageButton, kActionButtonGroups},
    {kTuCloseButton, kTuImageButton, kActionButtonGroups},
    {kTuConfigButton, kTuImageButton, kActionButtonGroups},
    {kTuRegisterButton, kTuImageButton, kActionButtonGroups},
    {kTuChangePassButton, kTuImageButton, kActionButtonGroups},
    {kTuGetBackPassButton, kTuImageButton, kActionButtonGroups},
    {kTuWebBrowser, "embedded web page", kWebBrowserGroups},
    {kTuCurProgressBar, "progress bar", kProgressBarGroups},
    {kTuAllProgressBar, "progress bar", kProgressBarGroups},
    {kTuLable, "label", kLabelGroups},
    {kTuInfLable, "label", kLabelGroups},
    {kTuImage, "image", kImageGroups},
    {kTuTreeView, "tree view", kTreeViewGroups},
    {kTuServerCombobox, "combo box", kComboGroups},
    {kTuResolutionCombobox, "combo box", kComboGroups},
    {kTuResolutionButton, kTuImageButton, kActionButtonGroups},
    {kTuRepairButton, kTuImageButton, kActionButtonGroups},
    {kTuMemoryPwCheckBox, "check box", kCheckBoxGroups},
    {kTuDwonDropButton, kTuImageButton, kActionButtonGroups},
    {kTuCombobox, "combo box", kAccountComboGroups},
    {kTuForm, "TuCustomForm", kFormGroups},
    {kTuIDEdit, "TuEdit", kEditGroups},
    {kTuPWEdit, "TuEdit", kEditGroups},
    {kTuPhoneBtn, "text button", kPhoneButtonGroups},
    {kTuPhoneRepairButton, kTuImageButton, kActionButtonGroups},
    {kTuSwitch, "toggle switch", kSwitchGroups},
    {kTuPcSwitch, "toggle switch", kSwitchGroups},
    // The main window reads the skin into itself, so a skin made from it names its class.
    {kTMainForm, kTuForm, kFormGroups, true},
};
// The table holds the registered classes plus the main-window entry, the only one given a fourth
// field. isRegisteredSkinClass leaves that entry out.
static_assert(std::size(kClasses) == kRegisteredSkinClassCount + 1);

bool matchesSpecName(std::string_view specName, std::string_view name) {
  // A spec name ending in ".*" matches any longer name with that prefix up to and including the
  // dot. For example, "Colors.*" matches "Colors.Bar" but not "Colors." itself. Any other spec
  // name must match whole, ignoring case.
  if (specName.size() >= 2 && specName.substr(specName.size() - 2) == ".*")
    return name.size() > specName.size() - 1 &&
           startsWithNoCase(name, specName.substr(0, specName.size() - 1));
  return equalsNoCase(specName, name);
}

// Returns the first match in table order.
const PropertySpec* findIn(std::span<const PropertySpec> props, std::string_view name) {
  for (const auto& p : props)
    if (matchesSpecName(p.name, name)) return &p;
  return nullptr;
}

// Gives the words for the expected kind in checkPropertyValue's messages.
std::string kindName(PropertyKind kind) {
  switch (kind) {
    case K::Integer: return "an integer";
    case K::Text: return "a text";
    case K::Ident: return "an identifier";
    case K::Boolean: return "True or False";
    case K::Set: return "a set";
    case K::Color: return "a colour (integer or clXxx)";
    case K::Cursor: return "a cursor (integer or crXxx)";
    case K::Charset: return "a character set (integer or XXX_CHARSET)";
    case K::Picture: return "a picture";
    case K::Binary: return "binary data";
    case K::Collection: return "a collection";
    case K::TextList: return "a list of texts";
    case K::Event: return "a handler name";
    case K::Any: return "a value";
  }
  return "a value";
}

// Gives the value's type name and, for an identifier, also its text converted from ANSI.
std::string describe(const Value& v) {
  std::string s(valueTypeName(v.type));
  if (v.type == ValueType::vaIdent) {
    s += ' ';
    s += platform::ansiToUtf8(v.text);
  }
  return s;
}

// Joins the allowed names with ", " for error messages.
std::string allowedList(Names names) {
  std::string s;
  for (auto n : names) {
    if (!s.empty()) s += ", ";
    s += n;
  }
  return s;
}

// Item properties outside the item table are left to the caller: the launcher skips them.
std::optional<std::string> checkProperties(std::span<const PropertySpec> specs,
                                           const std::vector<Property>& props) {
  // Only the first failing property is reported.
  for (const auto& p : props) {
    const PropertySpec* spec = findIn(specs, p.name);
    if (!spec) continue;
    if (auto problem = checkPropertyValue(*spec, p.value))
      return "property " + platform::ansiToUtf8(p.name) + ": " + *problem;
  }
  return std::nullopt;
}

}  // namespace

bool launcherIgnores(TControl&, const Value&) { return false; }

std::span<const SkinClassSpec> skinClasses() { return kClasses; }

// Searches linearly without regard to case and returns the first match.
const SkinClassSpec* findSkinClass(std::string_view name) {
  for (const auto& c : kClasses)
    if (equalsNoCase(c.name, name)) return &c;
  return nullptr;
}

// True for any class in kClasses except the root-only entry, so a nested TMainForm does not count
// as registered.
bool isRegisteredSkinClass(std::string_view name) {
  const SkinClassSpec* c = findSkinClass(name);
  return c && !c->rootOnly;
}

// When properties are checked, only these two names may be the root class.
bool isSkinRootClass(std::string_view name) {
  return equalsNoCase(name, "TuForm") || equalsNoCase(name, "TMainForm");
}

// Example: for a combo box, Ctl3D is found in kComboProps and applied before the ignored entry in
// kWinControlProps is reached.
const PropertySpec* findSkinProperty(const SkinClassSpec& cls, std::string_view name) {
  // Later groups refine earlier ones, so search from the back.
  for (auto g = cls.groups.rbegin(); g != cls.groups.rend(); ++g)
    if (const PropertySpec* p = findIn(*g, name)) return p;
  return nullptr;
}

const PropertySpec* findCollectionProperty(const CollectionSpec& items, std::string_view name) {
  return findIn(items.properties, name);
}

// Returns the stream value of a colour constant name, ignoring case. An unknown name gives
// nullopt.
std::optional<std::uint32_t> colorConstantValue(std::string_view name) {
  for (const auto& c : kColors)
    if (equalsNoCase(c.name, name)) return c.value;
  return std::nullopt;
}

// Returns nullopt when the value fits the spec, otherwise a sentence naming the problem. The check
// itself does not consider whether the launcher applies the property.
std::optional<std::string> checkPropertyValue(const PropertySpec& spec, const Value& value) {
  const auto wrongKind = [&] {
    return std::optional<std::string>("expected " + kindName(spec.kind) + ", found " +
                                      describe(value));
  };
  switch (spec.kind) {
    // An integer outside spec.minValue..spec.maxValue is reported with both bounds. For example,
    // AlphaBlendValue 300 gives "300 is outside 0..255".
    case K::Integer:
      if (!value.isInteger()) return wrongKind();
      if (value.integer < spec.minValue || value.integer > spec.maxValue)
        return std::to_string(value.integer) + " is outside " + std::to_string(spec.minValue) +
               ".." + std::to_string(spec.maxValue);
      return std::nullopt;
    case K::Text:
      if (!value.isText()) return wrongKind();
      // A zero maxAnsiBytes means no limit. Otherwise the length is measured in the ANSI form, the
      // form the limit counts.
      if (spec.maxAnsiBytes) {
        const std::size_t n = value.textAnsi().size();
        if (n > spec.maxAnsiBytes)
          return "text of " + std::to_string(n) + " bytes is longer than the " +
                 std::to_string(spec.maxAnsiBytes) + " this field holds";
      }
      return std::nullopt;
    case K::Ident:
      if (value.type != ValueType::vaIdent) return wrongKind();
      // Without an allowed list, any identifier passes.
      if (!spec.allowed.empty() && !contains(spec.allowed, value.text))
        return platform::ansiToUtf8(value.text) + " is not one of " + allowedList(spec.allowed);
      return std::nullopt;
    case K::Boolean:
      // Any value that asBoolean can read counts as a Boolean.
      if (!value.asBoolean()) return wrongKind();
      return std::nullopt;
    case K::Set:
      if (value.type != ValueType::vaSet) return wrongKind();
      // Each set member must be allowed, and an empty set passes.
      for (const auto& item : value.set)
        if (!spec.allowed.empty() && !contains(spec.allowed, item))
          return platform::ansiToUtf8(item) + " is not one of " + allowedList(spec.allowed);
      return std::nullopt;
    case K::Color:
    case K::Cursor:
    case K::Charset: {
      // Integers pass for all three kinds without a range check. Identifiers must be a known
      // constant of the property's own kind.
      if (value.isInteger()) return std::nullopt;
      if (value.type != ValueType::vaIdent) return wrongKind();
      bool known = false;
      if (spec.kind == K::Color) known = colorConstantValue(value.text).has_value();
      if (spec.kind == K::Cursor) known = contains(kCursors, value.text);
      if (spec.kind == K::Charset) known = contains(kCharsets, value.text);
      if (!known) return platform::ansiToUtf8(value.text) + " is not a known constant";
      return std::nullopt;
    }
    case K::Picture:
      if (value.type != ValueType::vaBinary) return wrongKind();
      // The picture is only sniffed, not decoded: a payload whose class name agrees with its
      // leading bytes passes.
      if (!decodePicture(value.bytes()))
        return "binary data is not a picture (a picture class name, then PNG, JPEG, GIF or BMP "
               "bytes)";
      return std::nullopt;
    case K::Binary:
      if (value.type != ValueType::vaBinary) return wrongKind();
      return std::nullopt;
    case K::Collection:
      if (value.type != ValueType::vaCollection) return wrongKind();
      // Items are checked in order. The first bad item stops the check and is reported by its
      // index, counting from 0.
      if (spec.items) {
        for (std::size_t i = 0; i < value.items.size(); ++i)
          if (auto problem = checkProperties(spec.items->properties, value.items[i].properties))
            return "item " + std::to_string(i) + " (" + std::string(spec.items->itemClass) +
                   "): " + *problem;
      }
      return std::nullopt;
    case K::TextList:
      if (value.type != ValueType::vaList) return wrongKind();
      // Every entry must be text, and the first entry that is not is reported.
      for (const auto& e : value.list)
        if (!e.isText()) return "list holds " + describe(e) + ", expected texts";
      return std::nullopt;
    case K::Event:
      // A handler may be an identifier or nil, and its name is not checked.
      if (value.type != ValueType::vaIdent && value.type != ValueType::vaNil) return wrongKind();
      return std::nullopt;
    case K::Any:
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// Example: "object btnOK (TuImageButton)", or "object (unnamed) (TuForm)" when the stream gave no
// name.
std::string objectLabel(const ObjectNode& node) {
  return "object " + (node.objectName.empty() ? std::string("(unnamed)") : node.objectNameUtf8()) +
         " (" + node.classNameUtf8() + ")";
}

// Warns once for each item property missing from the spec's item table, since the launcher skips
// such properties. The values of listed item properties were already checked by
// checkPropertyValue.
void warnAboutSkippedItems(const ObjectNode& node, const Property& p, const PropertySpec& spec,
                           std::vector<std::string>& warnings) {
  if (!spec.items || p.value.type != ValueType::vaCollection) return;
  for (std::size_t i = 0; i < p.value.items.size(); ++i)
    for (const auto& ip : p.value.items[i].properties)
      if (!findIn(spec.items->properties, ip.name))
        warnings.push_back(objectLabel(node) + ": property " + platform::ansiToUtf8(p.name) +
                           ", item " + std::to_string(i) + " (" + std::string(spec.items->itemClass) +
                           "): the launcher skips unknown property " +
                           platform::ansiToUtf8(ip.name));
}

// warnings is null for the launcher's rule, which looks at classes only.
Status checkClasses(const ObjectNode& node, bool isRoot, std::vector<std::string>* warnings) {
  // With warnings the whole rule runs over the root class, property names and values. Without
  // them, only class names are checked.
  const bool properties = warnings != nullptr;
  const SkinClassSpec* cls = findSkinClass(node.className);
  // Without property checks any root class passes. With them, the root must be TuForm or TMainForm
  // and must be found in kClasses. Below the root a class must be registered, so TMainForm fails
  // there.
  const bool known = isRoot ? !properties || isSkinRootClass(node.className)
                            : isRegisteredSkinClass(node.className);
  if (!known || (properties && !cls))
    return Status::failure(objectLabel(node) + ": class " + node.classNameUtf8() +
                           (isRoot ? " is not a skin form class" : " is not registered"));
  if (properties) {
    for (const auto& p : node.properties) {
      const PropertySpec* spec = findSkinProperty(*cls, p.name);
      // An unknown property only warns, because the launcher skips it.
      if (!spec) {
        warnings->push_back(objectLabel(node) + ": the launcher skips unknown property " +
                            platform::ansiToUtf8(p.name));
        continue;
      }
      if (auto problem = checkPropertyValue(*spec, p.value)) {
        const std::string text =
            objectLabel(node) + ": property " + platform::ansiToUtf8(p.name) + ": " + *problem;
        // A value the launcher never looks at cannot be misread.
        if (launcherApplies(*spec)) return Status::failure(text);
        // A problem with a property the launcher does not apply becomes a warning, and checking
        // goes on.
        warnings->push_back(text + " (the launcher skips this property)");
        continue;
      }
      // A value that passes may still hold item properties the launcher skips.
      warnAboutSkippedItems(node, p, *spec, *warnings);
    }
  }
  // Children are checked depth first. The first failure stops the walk, and the warnings gathered
  // so far stay in the list.
  for (const auto& child : node.children)
    if (Status s = checkClasses(child, false, warnings); !s) return s;
  return Status::success();
}

}  // namespace

// Checks class names only and never looks at properties.
Status checkRegisteredClasses(const ObjectNode& root) { return checkClasses(root, true, nullptr); }

Status validateSkinTree(const ObjectNode& root, std::vector<std::string>* warnings) {
  std::vector<std::string> dropped;
  // A null warnings still runs the property checks, collecting the warnings into a local list that
  // is then dropped.
  return checkClasses(root, true, warnings ? warnings : &dropped);
}

// ---- pictures -------------------------------------------------------------------------------

namespace {

struct PictureKind {
  PictureFormat format;
  std::string_view className;
  std::string_view extension;
};
// Lists each picture format with its class name in payloads and its file extension.
constexpr PictureKind kPictureKinds[] = {
    {PictureFormat::Png, "TPngImage", ".png"},
    {PictureFormat::Jpeg, "TJPEGImage", ".jpg"},
    {PictureFormat::Gif, "TGIFImage", ".gif"},
    {PictureFormat::Bmp, "TBitmap", ".bmp"},
};

bool startsWith(base::ByteView b, std::string_view sig) {
  return b.size() >= sig.size() && std::memcmp(b.data(), sig.data(), sig.size()) == 0;
}

}  // namespace

// Identifies the format from the leading bytes alone, without checking the rest of the file.
std::optional<PictureFormat> sniffPictureFormat(base::ByteView file) {
  if (startsWith(file, "\x89PNG\r\n\x1A\n")) return PictureFormat::Png;
  if (startsWith(file, "\xFF\xD8\xFF")) return PictureFormat::Jpeg;
  if (startsWith(file, "GIF87a") || startsWith(file, "GIF89a")) return PictureFormat::Gif;
  // A bitmap file header alone is 14 bytes.
  if (file.size() >= 14 && startsWith(file, "BM")) return PictureFormat::Bmp;
  return std::nullopt;
}

// Returns an empty view for a format not in kPictureKinds.
std::string_view pictureClassName(PictureFormat format) {
  for (const auto& k : kPictureKinds)
    if (k.format == format) return k.className;
  return {};
}

std::string_view pictureExtension(PictureFormat format) {
  for (const auto& k : kPictureKinds)
    if (k.format == format) return k.extension;
  return {};
}

// Builds the payload decodePicture reads. For example, a PNG gives the byte 9, then "TPngImage",
// then the file bytes.
base::Bytes encodePicture(PictureFormat format, base::ByteView file) {
  const std::string_view name = pictureClassName(format);
  base::Bytes out;
  out.reserve(1 + name.size() + file.size());
  // Every name in kPictureKinds is shorter than 256, so its length fits one byte. An unknown
  // format writes 0 and no name.
  out.push_back(std::uint8_t(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

// Splits a payload into class name and file. The payload is accepted only when the name appears in
// kPictureKinds and the file's leading bytes match that format, and the returned file view points
// into payload.
std::optional<DecodedPicture> decodePicture(base::ByteView payload) {
  if (payload.empty()) return std::nullopt;
  const std::size_t n = payload[0];
  // The declared name must fit inside the payload. The file part may be empty, but sniffing then
  // fails.
  if (payload.size() < 1 + n) return std::nullopt;
  const std::string_view name(reinterpret_cast<const char*>(payload.data() + 1), n);
  const base::ByteView file = payload.subspan(1 + n);
  for (const auto& k : kPictureKinds) {
    // Class names are compared exactly, case included.
    if (k.className != name) continue;
    if (sniffPictureFormat(file) != k.format) return std::nullopt;
    return DecodedPicture{k.format, file};
  }
  return std::nullopt;
}

}  // namespace ui
