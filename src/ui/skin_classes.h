#pragma once
// The skinned control classes a skin may contain and the published properties each may set,
// as plain data. The operator tool rejects anything not listed here; the launcher's control
// factory creates the listed classes and skips properties it does not know.
//
// Names are matched ASCII case-insensitively, the way the control library finds classes and
// properties by name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "ui/component_stream.h"

namespace ui {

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

// A name ending in ".*" stands for every sub-property under that prefix.
struct PropertySpec {
  std::string_view name;
  PropertyKind kind;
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
const PropertySpec* findCollectionProperty(const CollectionSpec& items, std::string_view name);

// Colour constants a skin may name and the colour they stand for: 0x00BBGGRR, 0xFF0000nn for
// system colour nn, or the special clNone (0x1FFFFFFF) and clDefault (0x20000000).
std::optional<std::uint32_t> colorConstantValue(std::string_view name);

// Why value does not suit the property, or nothing when it does.
std::optional<std::string> checkPropertyValue(const PropertySpec& spec, const Value& value);

// The launcher's rule: every object below the root names a registered class (the root is read
// into the main window, whatever class it names). The message names the object and its class.
Status checkRegisteredClasses(const ObjectNode& root);
// The operator tool's rule: the root names a skin form class (TuForm, TMainForm), every other
// object a registered class, and every property is known to its class with a value of the
// expected kind (items of collections included).
Status validateSkinTree(const ObjectNode& root);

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
