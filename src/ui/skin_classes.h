#pragma once
// The skinned control classes a skin may contain and the published properties each may set,
// as plain data: one table that both the launcher and the operator tool read. Each property
// carries the setter the launcher applies it with (or says that the launcher leaves it alone),
// so what the tool checks and what the launcher reads cannot drift apart. The launcher skips a
// property outside the table; the tool warns about it and still packs the skin.
//
// Names are matched ASCII case-insensitively, the way the control library finds classes and
// properties by name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "ui/component_stream.h"

namespace ui {

class TControl;

// The registered class names, spelt as skins spell them. Code that picks controls by class
// compares against these, never against a literal.
inline constexpr std::string_view kTuXnCombobox = "TuXnCombobox";
inline constexpr std::string_view kTuImageButton = "TuImageButton";
inline constexpr std::string_view kTuURLButton = "TuURLButton";
inline constexpr std::string_view kTuStartBtton = "TuStartBtton";
inline constexpr std::string_view kTuMinimizeButton = "TuMinimizeButton";
inline constexpr std::string_view kTuCloseButton = "TuCloseButton";
inline constexpr std::string_view kTuConfigButton = "TuConfigButton";
inline constexpr std::string_view kTuRegisterButton = "TuRegisterButton";
inline constexpr std::string_view kTuChangePassButton = "TuChangePassButton";
inline constexpr std::string_view kTuGetBackPassButton = "TuGetBackPassButton";
inline constexpr std::string_view kTuWebBrowser = "TuWebBrowser";
inline constexpr std::string_view kTuCurProgressBar = "TuCurProgressBar";
inline constexpr std::string_view kTuAllProgressBar = "TuAllProgressBar";
inline constexpr std::string_view kTuLable = "TuLable";
inline constexpr std::string_view kTuInfLable = "TuInfLable";
inline constexpr std::string_view kTuImage = "TuImage";
inline constexpr std::string_view kTuTreeView = "TuTreeView";
inline constexpr std::string_view kTuServerCombobox = "TuServerCombobox";
inline constexpr std::string_view kTuResolutionCombobox = "TuResolutionCombobox";
inline constexpr std::string_view kTuResolutionButton = "TuResolutionButton";
inline constexpr std::string_view kTuRepairButton = "TuRepairButton";
inline constexpr std::string_view kTuMemoryPwCheckBox = "TuMemoryPwCheckBox";
inline constexpr std::string_view kTuDwonDropButton = "TuDwonDropButton";
inline constexpr std::string_view kTuCombobox = "TuCombobox";
inline constexpr std::string_view kTuForm = "TuForm";
inline constexpr std::string_view kTuIDEdit = "TuIDEdit";
inline constexpr std::string_view kTuPWEdit = "TuPWEdit";
inline constexpr std::string_view kTuPhoneBtn = "TuPhoneBtn";
inline constexpr std::string_view kTuPhoneRepairButton = "TuPhoneRepairButton";
inline constexpr std::string_view kTuSwitch = "TuSwitch";
inline constexpr std::string_view kTuPcSwitch = "TuPcSwitch";
// The main window, which reads the skin into itself.
inline constexpr std::string_view kTMainForm = "TMainForm";

enum class PropertyKind {
  Integer,     // vaInt8..vaInt64, within [minValue, maxValue]
  Text,        // vaString, vaLString, vaWString, vaUTF8String; at most maxAnsiBytes if set
  Ident,       // vaIdent, one of allowed (any identifier when allowed is empty)
  Boolean,     // vaTrue, vaFalse
  Set,         // vaSet of allowed identifiers
  Color,       // an integer or a colour constant (clXxx)
  Cursor,      // an integer or a cursor constant (crXxx)
  Charset,     // an integer or a character-set constant (GB2312_CHARSET, ...)
  Picture,     // vaBinary holding an encoded picture (see encodePicture)
  Binary,      // vaBinary, any content
  Collection,  // vaCollection whose items have the properties of `items`
  TextList,    // vaList of texts (the lines of a string list)
  Event,       // vaIdent naming a handler, or vaNil
  Any,         // any value
};

struct CollectionSpec;

// Applies a streamed value to a control; false when the control is not of the kind the
// property belongs to, or the value cannot be used (the control keeps what it had).
using PropertySetter = bool (*)(TControl& control, const Value& value);

// The setter of the properties the launcher reads and leaves alone: designer bookkeeping
// (ExplicitLeft, TextHeight) and looks it draws its own way (Align, BevelKind). Always false.
bool launcherIgnores(TControl& control, const Value& value);

// A name ending in ".*" stands for every sub-property under that prefix.
struct PropertySpec {
  std::string_view name;
  PropertyKind kind;
  PropertySetter apply;  // never null: launcherIgnores when the launcher leaves it alone
  std::span<const std::string_view> allowed = {};
  std::int64_t minValue = INT32_MIN;
  std::int64_t maxValue = INT32_MAX;
  std::size_t maxAnsiBytes = 0;  // 0: no limit beyond the stream's own
  const CollectionSpec* items = nullptr;
};

struct CollectionSpec {
  std::string_view itemClass;
  std::span<const PropertySpec> properties;
};

// A class lists groups of properties (shared groups first); a later group may redefine a name.
struct SkinClassSpec {
  std::string_view name;
  std::string_view base;  // its base class, or the kind of control it specialises
  std::span<const std::span<const PropertySpec>> groups;
  bool rootOnly = false;  // a form class valid only as the root object, never created by name
};

// The 31 registered classes, then the root-only form classes (TMainForm).
std::span<const SkinClassSpec> skinClasses();
constexpr std::size_t kRegisteredSkinClassCount = 31;

const SkinClassSpec* findSkinClass(std::string_view name);
// Registered for creation by name as a child of the main window.
bool isRegisteredSkinClass(std::string_view name);
// A class the root object may name: the skinned form and the main window deriving from it.
bool isSkinRootClass(std::string_view name);

const PropertySpec* findSkinProperty(const SkinClassSpec& cls, std::string_view name);
// Whether the launcher does something with the property, rather than skipping it.
inline bool launcherApplies(const PropertySpec& spec) { return spec.apply != &launcherIgnores; }
const PropertySpec* findCollectionProperty(const CollectionSpec& items, std::string_view name);

// Colour constants a skin may name and the colour they stand for: 0x00BBGGRR, 0xFF0000nn for
// system colour nn, or the special clNone (0x1FFFFFFF) and clDefault (0x20000000).
std::optional<std::uint32_t> colorConstantValue(std::string_view name);

// Why value does not suit the property, or nothing when it does. Collection items are checked
// only for the item properties listed (the launcher skips the others).
std::optional<std::string> checkPropertyValue(const PropertySpec& spec, const Value& value);

// The launcher's rule: every object below the root names a registered class (the root is read
// into the main window, whatever class it names). The message names the object and its class.
Status checkRegisteredClasses(const ObjectNode& root);
// The operator tool's rule: the root names a skin form class (TuForm, TMainForm), every other
// object a registered class, and every property the launcher applies has a value of the
// expected kind (items of collections included), since the launcher would misread any other.
// Properties the launcher skips (outside the table, or inside it with a value of another kind)
// are not errors: each adds a line to warnings, when given.
Status validateSkinTree(const ObjectNode& root, std::vector<std::string>* warnings = nullptr);

// Pictures inside vaBinary: a short string naming the picture class, then the image file's
// bytes unchanged. The class follows the file's signature, never its name.
enum class PictureFormat { Png, Jpeg, Gif, Bmp };

std::optional<PictureFormat> sniffPictureFormat(base::ByteView file);
std::string_view pictureClassName(PictureFormat format);  // "TPngImage", "TJPEGImage", ...
std::string_view pictureExtension(PictureFormat format);  // ".png", ".jpg", ".gif", ".bmp"
base::Bytes encodePicture(PictureFormat format, base::ByteView file);

struct DecodedPicture {
  PictureFormat format;
  base::ByteView file;  // points into the payload that was decoded
};
// The picture in a vaBinary payload, when the class name is one of ours and the bytes carry
// that class's signature.
std::optional<DecodedPicture> decodePicture(base::ByteView payload);

}  // namespace ui
