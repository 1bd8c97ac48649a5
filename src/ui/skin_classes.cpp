#include "ui/skin_classes.h"

#include <cstring>

#include "base/text.h"
#include "platform/code_page.h"

namespace ui {

namespace {

using K = PropertyKind;
using Names = std::span<const std::string_view>;

bool equalsNoCase(std::string_view a, std::string_view b) {
  return base::equalsIgnoringAsciiCase(a, b);
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

bool contains(Names names, std::string_view name) {
  for (auto n : names)
    if (equalsNoCase(n, name)) return true;
  return false;
}

// ---- enumeration and set values ------------------------------------------------------------

constexpr std::string_view kAlign[] = {"alNone", "alTop",   "alBottom", "alLeft",
                                       "alRight", "alClient", "alCustom"};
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

constexpr std::string_view kCursors[] = {
    "crDefault", "crNone",   "crArrow",     "crCross",   "crIBeam",    "crSize",
    "crSizeNESW", "crSizeNS", "crSizeNWSE", "crSizeWE",  "crUpArrow",  "crHourGlass",
    "crDrag",    "crNoDrop", "crHSplit",    "crVSplit",  "crMultiDrag", "crSQLWait",
    "crNo",      "crAppStart", "crHelp",    "crHandPoint", "crSizeAll"};
constexpr std::string_view kCharsets[] = {
    "ANSI_CHARSET",     "DEFAULT_CHARSET",     "SYMBOL_CHARSET",  "MAC_CHARSET",
    "SHIFTJIS_CHARSET", "HANGEUL_CHARSET",     "JOHAB_CHARSET",   "GB2312_CHARSET",
    "CHINESEBIG5_CHARSET", "GREEK_CHARSET",    "TURKISH_CHARSET", "VIETNAMESE_CHARSET",
    "HEBREW_CHARSET",   "ARABIC_CHARSET",      "BALTIC_CHARSET",  "RUSSIAN_CHARSET",
    "THAI_CHARSET",     "EASTEUROPE_CHARSET",  "OEM_CHARSET"};

struct ColorConstant {
  std::string_view name;
  std::uint32_t value;
};
constexpr std::uint32_t kSystemColor = 0xFF000000u;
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

// ---- property groups ------------------------------------------------------------------------

constexpr PropertySpec kControlProps[] = {
    {"Left", K::Integer},
    {"Top", K::Integer},
    {"Width", K::Integer},
    {"Height", K::Integer},
    {"ExplicitLeft", K::Integer},
    {"ExplicitTop", K::Integer},
    {"ExplicitWidth", K::Integer},
    {"ExplicitHeight", K::Integer},
    {"Visible", K::Boolean},
    {"Enabled", K::Boolean},
    {"Hint", K::Text},
    {"ShowHint", K::Boolean},
    {"ParentShowHint", K::Boolean},
    {"Tag", K::Integer},
    {"Cursor", K::Cursor},
    {"Align", K::Ident, kAlign},
    {"Anchors", K::Set, kAnchors},
    {"AlignWithMargins", K::Boolean},
    {"Margins.Left", K::Integer},
    {"Margins.Top", K::Integer},
    {"Margins.Right", K::Integer},
    {"Margins.Bottom", K::Integer},
    {"Constraints.MaxHeight", K::Integer},
    {"Constraints.MaxWidth", K::Integer},
    {"Constraints.MinHeight", K::Integer},
    {"Constraints.MinWidth", K::Integer},
};

constexpr PropertySpec kFontProps[] = {
    {"ParentFont", K::Boolean},
    {"Font.Charset", K::Charset},
    {"Font.Color", K::Color},
    {"Font.Height", K::Integer},
    {"Font.Size", K::Integer},
    {"Font.Name", K::Text},
    {"Font.Style", K::Set, kFontStyle},
    {"Font.Pitch", K::Ident, kFontPitch},
    {"Font.Quality", K::Ident, kFontQuality},
};

constexpr PropertySpec kColorProps[] = {
    {"Color", K::Color},
    {"ParentColor", K::Boolean},
};

constexpr PropertySpec kCaptionProps[] = {
    {"Caption", K::Text},
};

constexpr PropertySpec kWinControlProps[] = {
    {"TabOrder", K::Integer},
    {"TabStop", K::Boolean},
    {"DoubleBuffered", K::Boolean},
    {"ParentDoubleBuffered", K::Boolean},
    {"Ctl3D", K::Boolean},
    {"ParentCtl3D", K::Boolean},
};

constexpr PropertySpec kBevelProps[] = {
    {"BevelInner", K::Ident, kBevelCut},
    {"BevelOuter", K::Ident, kBevelCut},
    {"BevelKind", K::Ident, kBevelKind},
    {"BevelEdges", K::Set, kBevelEdges},
    {"BevelWidth", K::Integer, {}, 1, INT32_MAX},
};

// Picture buttons: the picture of each state, plus an optional caption drawn over it.
constexpr PropertySpec kImageButtonProps[] = {
    {"Picture.Data", K::Picture},
    {"PictureHot.Data", K::Picture},
    {"PictureDown.Data", K::Picture},
    {"PictureDisabled.Data", K::Picture},
    {"Transparent", K::Boolean},
};

constexpr PropertySpec kUrlButtonProps[] = {
    {"URL", K::Text},
    {"URLKind", K::Ident, kUrlKind},
};

constexpr PropertySpec kStartButtonProps[] = {
    {"OnClick", K::Event},
};

constexpr PropertySpec kWebBrowserProps[] = {
    {"OpenUrl", K::Text},
    {"ControlData", K::Binary},
    {"Silent", K::Boolean},
    {"RegisterAsBrowser", K::Boolean},
    {"RegisterAsDropTarget", K::Boolean},
};

constexpr PropertySpec kProgressBarProps[] = {
    {"BackgroundColor", K::Color},
    {"Transparent", K::Boolean},
    {"Style", K::Ident},
    {"Colors", K::Any},
    {"Colors.*", K::Any},
    {"Min", K::Integer},
    {"Max", K::Integer},
    {"Position", K::Integer},
    {"Smooth", K::Boolean},
};

constexpr PropertySpec kLabelProps[] = {
    {"AutoSize", K::Boolean},
    {"Transparent", K::Boolean},
    {"WordWrap", K::Boolean},
    {"Alignment", K::Ident, kAlignment},
    {"Layout", K::Ident, kLayout},
    {"ShowAccelChar", K::Boolean},
};

constexpr PropertySpec kImageProps[] = {
    {"Picture.Data", K::Picture},
    {"Stretch", K::Boolean},
    {"Center", K::Boolean},
    {"Proportional", K::Boolean},
    {"Transparent", K::Boolean},
    {"AutoSize", K::Boolean},
    {"IncrementalDisplay", K::Boolean},
};

constexpr PropertySpec kTreeViewProps[] = {
    {"BorderStyle", K::Ident, kControlBorder},
    {"HideSelection", K::Boolean},
    {"ReadOnly", K::Boolean},
    {"RowSelect", K::Boolean},
    {"ShowButtons", K::Boolean},
    {"ShowLines", K::Boolean},
    {"ShowRoot", K::Boolean},
    {"HotTrack", K::Boolean},
    {"ToolTips", K::Boolean},
    {"AutoExpand", K::Boolean},
    {"Indent", K::Integer},
    {"Items.NodeData", K::Binary},
    {"Items.Data", K::Binary},
    {"OnChange", K::Event},
    {"OnChanging", K::Event},
    {"OnAdvancedCustomDrawItem", K::Event},
    {"OnMouseDown", K::Event},
    {"OnDblclick", K::Event},
};

constexpr PropertySpec kComboProps[] = {
    {"Style", K::Ident, kComboStyle},
    {"ItemHeight", K::Integer},
    {"ItemIndex", K::Integer},
    {"DropDownCount", K::Integer},
    {"Sorted", K::Boolean},
    {"Text", K::Text},
    {"Items.Strings", K::TextList},
    {"MaxLength", K::Integer, {}, 0, INT32_MAX},
    {"CharCase", K::Ident, kCharCase},
    {"AutoComplete", K::Boolean},
    {"AutoDropDown", K::Boolean},
    {"OnChange", K::Event},
};

constexpr PropertySpec kComboButtonProps[] = {
    {"ButtonPicture.Data", K::Picture},
};

constexpr PropertySpec kAccountComboProps[] = {
    {"OnEnter", K::Event},
    {"OnExit", K::Event},
};

constexpr PropertySpec kEditProps[] = {
    {"Text", K::Text},
    {"HelpText", K::Text},
    {"HelpTextFont.Charset", K::Charset},
    {"HelpTextFont.Color", K::Color},
    {"HelpTextFont.Height", K::Integer},
    {"HelpTextFont.Size", K::Integer},
    {"HelpTextFont.Name", K::Text},
    {"HelpTextFont.Style", K::Set, kFontStyle},
    {"HelpTextFont.Pitch", K::Ident, kFontPitch},
    {"BorderStyle", K::Ident, kControlBorder},
    {"MaxLength", K::Integer, {}, 0, INT32_MAX},
    {"PasswordChar", K::Text, {}, INT32_MIN, INT32_MAX, 1},
    {"ReadOnly", K::Boolean},
    {"AutoSize", K::Boolean},
    {"AutoSelect", K::Boolean},
    {"CharCase", K::Ident, kCharCase},
    {"Alignment", K::Ident, kAlignment},
    {"OnChange", K::Event},
    {"OnEnter", K::Event},
    {"OnExit", K::Event},
};

constexpr PropertySpec kCheckBoxProps[] = {
    {"checked", K::Boolean},
    {"State", K::Ident, kCheckState},
    {"AllowGrayed", K::Boolean},
    {"Alignment", K::Ident, kLeftRight},
    {"WordWrap", K::Boolean},
    {"OnClick", K::Event},
};

constexpr PropertySpec kSwitchProps[] = {
    {"State", K::Ident, kSwitchState},
    {"StateCaptions.CaptionOn", K::Text},
    {"StateCaptions.CaptionOff", K::Text},
    {"StateCaptions.CaptionWhenDisabled", K::Text},
    {"ShowStateCaption", K::Boolean},
    {"SwitchHeight", K::Integer, {}, 0, INT32_MAX},
    {"SwitchWidth", K::Integer, {}, 0, INT32_MAX},
    {"ThumbWidth", K::Integer, {}, 0, INT32_MAX},
    {"ThumbColor", K::Color},
    {"FrameColor", K::Color},
    {"DisabledColor", K::Color},
    {"ReadOnly", K::Boolean},
    {"Alignment", K::Ident, kLeftRight},
    {"OnClick", K::Event},
};

constexpr PropertySpec kPhoneButtonProps[] = {
    {"Transparent", K::Boolean},
    {"Flat", K::Boolean},
    {"HotTrack", K::Boolean},
    {"HotTrackColor", K::Color},
    {"FrameColor", K::Color},
    {"OnClick", K::Event},
    {"OnMouseDown", K::Event},
};

// The embedded-file header keeps directory and file name in 200 bytes each.
constexpr PropertySpec kEmbeddedFileItemProps[] = {
    {"Path", K::Text, {}, INT32_MIN, INT32_MAX, 200},
    {"FileName", K::Text, {}, INT32_MIN, INT32_MAX, 200},
    {"ZLib", K::Boolean},
    {"Replace", K::Boolean},
};
constexpr CollectionSpec kEmbeddedFiles = {"TEmbeddedFileItem", kEmbeddedFileItemProps};

constexpr PropertySpec kFormProps[] = {
    {"ClientWidth", K::Integer},
    {"ClientHeight", K::Integer},
    {"PixelsPerInch", K::Integer},
    {"TextHeight", K::Integer},
    {"OldCreateOrder", K::Boolean},
    {"Scaled", K::Boolean},
    {"BorderStyle", K::Ident, kFormBorder},
    {"BorderIcons", K::Set, kBorderIcons},
    {"Position", K::Ident, kFormPosition},
    {"WindowState", K::Ident, kWindowState},
    {"FormStyle", K::Ident, kFormStyle},
    {"KeyPreview", K::Boolean},
    {"AlphaBlend", K::Boolean},
    {"AlphaBlendValue", K::Integer, {}, 0, 255},
    {"TransparentColor", K::Boolean},
    {"TransparentColorValue", K::Color},
    {"EmbeddedFiles", K::Collection, {}, INT32_MIN, INT32_MAX, 0, &kEmbeddedFiles},
    {"OnMouseDown", K::Event},
    {"OnClose", K::Event},
    {"OnCreate", K::Event},
    {"OnShow", K::Event},
};

// ---- classes --------------------------------------------------------------------------------

using Groups = std::span<const PropertySpec>;

constexpr Groups kImageButtonGroups[] = {kControlProps, kFontProps, kCaptionProps,
                                         kImageButtonProps};
constexpr Groups kUrlButtonGroups[] = {kControlProps, kFontProps, kCaptionProps,
                                       kImageButtonProps, kUrlButtonProps};
constexpr Groups kStartButtonGroups[] = {kControlProps, kFontProps, kCaptionProps,
                                         kImageButtonProps, kStartButtonProps};
constexpr Groups kWebBrowserGroups[] = {kControlProps, kWinControlProps, kWebBrowserProps};
constexpr Groups kProgressBarGroups[] = {kControlProps, kFontProps, kProgressBarProps};
constexpr Groups kLabelGroups[] = {kControlProps, kFontProps, kColorProps, kCaptionProps,
                                   kLabelProps};
constexpr Groups kImageGroups[] = {kControlProps, kImageProps};
constexpr Groups kTreeViewGroups[] = {kControlProps, kFontProps, kColorProps, kWinControlProps,
                                      kBevelProps, kTreeViewProps};
constexpr Groups kServerComboGroups[] = {kControlProps, kFontProps, kColorProps,
                                         kWinControlProps, kBevelProps, kComboProps};
constexpr Groups kFlatComboGroups[] = {kControlProps,    kFontProps,  kColorProps,
                                       kWinControlProps, kBevelProps, kComboProps,
                                       kComboButtonProps};
constexpr Groups kAccountComboGroups[] = {kControlProps,      kFontProps,  kColorProps,
                                          kWinControlProps,   kBevelProps, kComboProps,
                                          kComboButtonProps, kAccountComboProps};
constexpr Groups kEditGroups[] = {kControlProps, kFontProps, kColorProps, kWinControlProps,
                                  kBevelProps, kEditProps};
constexpr Groups kCheckBoxGroups[] = {kControlProps, kFontProps, kColorProps, kWinControlProps,
                                      kCaptionProps, kCheckBoxProps};
constexpr Groups kSwitchGroups[] = {kControlProps, kFontProps, kColorProps, kWinControlProps,
                                    kSwitchProps};
constexpr Groups kPhoneButtonGroups[] = {kControlProps, kFontProps, kColorProps,
                                         kWinControlProps, kCaptionProps, kPhoneButtonProps};
constexpr Groups kFormGroups[] = {kControlProps, kFontProps, kColorProps, kCaptionProps,
                                  kFormProps};

constexpr SkinClassSpec kClasses[] = {
    {"TuXnCombobox", "combo box", kFlatComboGroups},
    {"TuImageButton", "picture button", kImageButtonGroups},
    {"TuURLButton", "TuImageButton", kUrlButtonGroups},
    {"TuStartBtton", "TuImageButton", kStartButtonGroups},
    {"TuMinimizeButton", "TuImageButton", kImageButtonGroups},
    {"TuCloseButton", "TuImageButton", kImageButtonGroups},
    {"TuConfigButton", "TuImageButton", kImageButtonGroups},
    {"TuRegisterButton", "TuImageButton", kImageButtonGroups},
    {"TuChangePassButton", "TuImageButton", kImageButtonGroups},
    {"TuGetBackPassButton", "TuImageButton", kImageButtonGroups},
    {"TuWebBrowser", "embedded web page", kWebBrowserGroups},
    {"TuCurProgressBar", "progress bar", kProgressBarGroups},
    {"TuAllProgressBar", "progress bar", kProgressBarGroups},
    {"TuLable", "label", kLabelGroups},
    {"TuInfLable", "label", kLabelGroups},
    {"TuImage", "image", kImageGroups},
    {"TuTreeView", "tree view", kTreeViewGroups},
    {"TuServerCombobox", "combo box", kServerComboGroups},
    {"TuResolutionCombobox", "combo box", kFlatComboGroups},
    {"TuResolutionButton", "TuImageButton", kImageButtonGroups},
    {"TuRepairButton", "TuImageButton", kImageButtonGroups},
    {"TuMemoryPwCheckBox", "check box", kCheckBoxGroups},
    {"TuDwonDropButton", "TuImageButton", kImageButtonGroups},
    {"TuCombobox", "combo box", kAccountComboGroups},
    {"TuForm", "TuCustomForm", kFormGroups},
    {"TuIDEdit", "TuEdit", kEditGroups},
    {"TuPWEdit", "TuEdit", kEditGroups},
    {"TuPhoneBtn", "text button", kPhoneButtonGroups},
    {"TuPhoneRepairButton", "TuImageButton", kImageButtonGroups},
    {"TuSwitch", "toggle switch", kSwitchGroups},
    {"TuPcSwitch", "toggle switch", kSwitchGroups},
    // The main window reads the skin into itself, so a skin made from it names its class.
    {"TMainForm", "TuForm", kFormGroups, true},
};
static_assert(std::size(kClasses) == kRegisteredSkinClassCount + 1);

bool matchesSpecName(std::string_view specName, std::string_view name) {
  if (specName.size() >= 2 && specName.substr(specName.size() - 2) == ".*")
    return name.size() > specName.size() - 1 &&
           startsWithNoCase(name, specName.substr(0, specName.size() - 1));
  return equalsNoCase(specName, name);
}

const PropertySpec* findIn(std::span<const PropertySpec> props, std::string_view name) {
  for (const auto& p : props)
    if (matchesSpecName(p.name, name)) return &p;
  return nullptr;
}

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

std::string describe(const Value& v) {
  std::string s(valueTypeName(v.type));
  if (v.type == ValueType::vaIdent) {
    s += ' ';
    s += platform::ansiToUtf8(v.text);
  }
  return s;
}

std::string allowedList(Names names) {
  std::string s;
  for (auto n : names) {
    if (!s.empty()) s += ", ";
    s += n;
  }
  return s;
}

std::optional<std::string> checkProperties(std::span<const PropertySpec> specs,
                                           const std::vector<Property>& props) {
  for (const auto& p : props) {
    const PropertySpec* spec = findIn(specs, p.name);
    if (!spec) return "unknown property " + platform::ansiToUtf8(p.name);
    if (auto problem = checkPropertyValue(*spec, p.value))
      return "property " + platform::ansiToUtf8(p.name) + ": " + *problem;
  }
  return std::nullopt;
}

}  // namespace

std::span<const SkinClassSpec> skinClasses() { return kClasses; }

const SkinClassSpec* findSkinClass(std::string_view name) {
  for (const auto& c : kClasses)
    if (equalsNoCase(c.name, name)) return &c;
  return nullptr;
}

bool isRegisteredSkinClass(std::string_view name) {
  const SkinClassSpec* c = findSkinClass(name);
  return c && !c->rootOnly;
}

bool isSkinRootClass(std::string_view name) {
  return equalsNoCase(name, "TuForm") || equalsNoCase(name, "TMainForm");
}

const PropertySpec* findSkinProperty(const SkinClassSpec& cls, std::string_view name) {
  // Later groups refine earlier ones, so search from the back.
  for (auto g = cls.groups.rbegin(); g != cls.groups.rend(); ++g)
    if (const PropertySpec* p = findIn(*g, name)) return p;
  return nullptr;
}

const PropertySpec* findCollectionProperty(const CollectionSpec& items, std::string_view name) {
  return findIn(items.properties, name);
}

std::optional<std::uint32_t> colorConstantValue(std::string_view name) {
  for (const auto& c : kColors)
    if (equalsNoCase(c.name, name)) return c.value;
  return std::nullopt;
}

std::optional<std::string> checkPropertyValue(const PropertySpec& spec, const Value& value) {
  const auto wrongKind = [&] {
    return std::optional<std::string>("expected " + kindName(spec.kind) + ", found " +
                                      describe(value));
  };
  switch (spec.kind) {
    case K::Integer:
      if (!value.isInteger()) return wrongKind();
      if (value.integer < spec.minValue || value.integer > spec.maxValue)
        return std::to_string(value.integer) + " is outside " + std::to_string(spec.minValue) +
               ".." + std::to_string(spec.maxValue);
      return std::nullopt;
    case K::Text:
      if (!value.isText()) return wrongKind();
      if (spec.maxAnsiBytes) {
        const std::size_t n = value.textAnsi().size();
        if (n > spec.maxAnsiBytes)
          return "text of " + std::to_string(n) + " bytes is longer than the " +
                 std::to_string(spec.maxAnsiBytes) + " this field holds";
      }
      return std::nullopt;
    case K::Ident:
      if (value.type != ValueType::vaIdent) return wrongKind();
      if (!spec.allowed.empty() && !contains(spec.allowed, value.text))
        return platform::ansiToUtf8(value.text) + " is not one of " + allowedList(spec.allowed);
      return std::nullopt;
    case K::Boolean:
      if (!value.asBoolean()) return wrongKind();
      return std::nullopt;
    case K::Set:
      if (value.type != ValueType::vaSet) return wrongKind();
      for (const auto& item : value.set)
        if (!spec.allowed.empty() && !contains(spec.allowed, item))
          return platform::ansiToUtf8(item) + " is not one of " + allowedList(spec.allowed);
      return std::nullopt;
    case K::Color:
    case K::Cursor:
    case K::Charset: {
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
      if (!decodePicture(value.bytes()))
        return "binary data is not a picture (a picture class name, then PNG, JPEG, GIF or BMP "
               "bytes)";
      return std::nullopt;
    case K::Binary:
      if (value.type != ValueType::vaBinary) return wrongKind();
      return std::nullopt;
    case K::Collection:
      if (value.type != ValueType::vaCollection) return wrongKind();
      if (spec.items) {
        for (std::size_t i = 0; i < value.items.size(); ++i)
          if (auto problem = checkProperties(spec.items->properties, value.items[i].properties))
            return "item " + std::to_string(i) + " (" + std::string(spec.items->itemClass) +
                   "): " + *problem;
      }
      return std::nullopt;
    case K::TextList:
      if (value.type != ValueType::vaList) return wrongKind();
      for (const auto& e : value.list)
        if (!e.isText()) return "list holds " + describe(e) + ", expected texts";
      return std::nullopt;
    case K::Event:
      if (value.type != ValueType::vaIdent && value.type != ValueType::vaNil) return wrongKind();
      return std::nullopt;
    case K::Any:
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {

std::string objectLabel(const ObjectNode& node) {
  return "object " + (node.objectName.empty() ? std::string("(unnamed)") : node.objectNameUtf8()) +
         " (" + node.classNameUtf8() + ")";
}

Status checkClasses(const ObjectNode& node, bool isRoot, bool properties) {
  const SkinClassSpec* cls = findSkinClass(node.className);
  const bool known = isRoot ? !properties || isSkinRootClass(node.className)
                            : isRegisteredSkinClass(node.className);
  if (!known || (properties && !cls))
    return Status::failure(objectLabel(node) + ": class " + node.classNameUtf8() +
                           (isRoot ? " is not a skin form class" : " is not registered"));
  if (properties) {
    for (const auto& p : node.properties) {
      const PropertySpec* spec = findSkinProperty(*cls, p.name);
      if (!spec)
        return Status::failure(objectLabel(node) + ": unknown property " +
                               platform::ansiToUtf8(p.name));
      if (auto problem = checkPropertyValue(*spec, p.value))
        return Status::failure(objectLabel(node) + ": property " + platform::ansiToUtf8(p.name) +
                               ": " + *problem);
    }
  }
  for (const auto& child : node.children)
    if (Status s = checkClasses(child, false, properties); !s) return s;
  return Status::success();
}

}  // namespace

Status checkRegisteredClasses(const ObjectNode& root) { return checkClasses(root, true, false); }

Status validateSkinTree(const ObjectNode& root) { return checkClasses(root, true, true); }

// ---- pictures -------------------------------------------------------------------------------

namespace {

struct PictureKind {
  PictureFormat format;
  std::string_view className;
  std::string_view extension;
};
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

std::optional<PictureFormat> sniffPictureFormat(base::ByteView file) {
  if (startsWith(file, "\x89PNG\r\n\x1A\n")) return PictureFormat::Png;
  if (startsWith(file, "\xFF\xD8\xFF")) return PictureFormat::Jpeg;
  if (startsWith(file, "GIF87a") || startsWith(file, "GIF89a")) return PictureFormat::Gif;
  // A bitmap file header alone is 14 bytes.
  if (file.size() >= 14 && startsWith(file, "BM")) return PictureFormat::Bmp;
  return std::nullopt;
}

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

base::Bytes encodePicture(PictureFormat format, base::ByteView file) {
  const std::string_view name = pictureClassName(format);
  base::Bytes out;
  out.reserve(1 + name.size() + file.size());
  out.push_back(std::uint8_t(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

std::optional<DecodedPicture> decodePicture(base::ByteView payload) {
  if (payload.empty()) return std::nullopt;
  const std::size_t n = payload[0];
  if (payload.size() < 1 + n) return std::nullopt;
  const std::string_view name(reinterpret_cast<const char*>(payload.data() + 1), n);
  const base::ByteView file = payload.subspan(1 + n);
  for (const auto& k : kPictureKinds) {
    if (k.className != name) continue;
    if (sniffPictureFormat(file) != k.format) return std::nullopt;
    return DecodedPicture{k.format, file};
  }
  return std::nullopt;
}

}  // namespace ui
