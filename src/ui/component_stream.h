#pragma once
// The "TPF0" component stream: the serialised component tree that a skin is made of. The tree
// here is neutral (it knows no control classes) and keeps everything needed to write the very
// same bytes back: raw single-byte names and texts, the integer width each number was stored
// with, the prefix byte as it was, bytes after the root object.
//
// A skin can carry tens of megabytes of pictures. Reading never copies binary payloads or long
// strings: they stay in the inflated buffer, which the tree shares (Blob), so a loaded skin costs
// little more than its own buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/status.h"

namespace ui {

// Result and Status live in the base layer; the skin code names them unqualified.
using base::Result;
using base::Status;

// base::Bytes held by a tree: a slice of a shared buffer (the stream the tree was read from) or a
// buffer of their own. Copies share the buffer; nothing is ever written through a Blob.
class Blob {
 public:
  Blob() = default;
  explicit Blob(base::Bytes owned);
  Blob(std::shared_ptr<const base::Bytes> buffer, std::size_t offset, std::size_t size);

  base::ByteView view() const;
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  // True when both views point into the same buffer (used to check that reading did not copy).
  bool sharesBufferWith(const base::Bytes& buffer) const { return m_buffer.get() == &buffer; }

  friend bool operator==(const Blob& a, const Blob& b);

 private:
  std::shared_ptr<const base::Bytes> m_buffer;
  std::size_t m_offset = 0;
  std::size_t m_size = 0;
};

// Value type bytes of the stream.
enum class ValueType : std::uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
  vaDouble = 21,
};
constexpr std::uint8_t kLastValueType = 21;

// The name of a value type as the stream format calls it ("vaInt8").
std::string_view valueTypeName(ValueType type);

struct CollectionItem;

// One value. Which member holds the payload depends on the type:
//   integer   vaInt8, vaInt16, vaInt32, vaInt64; vaCurrency (the stored integer, scaled by 10,000)
//   real      vaSingle (4 bytes), vaDate, vaDouble (8), vaExtended (10): stored little-endian bytes
//   text      vaString, vaIdent: raw bytes in the system ANSI code page
//   data      vaBinary; vaLString (ANSI bytes); vaWString (UTF-16LE bytes); vaUTF8String
//   set       vaSet: identifiers, raw bytes
//   list      vaList (never holds vaNull: that byte ends a list)
//   items     vaCollection
struct Value {
  ValueType type = ValueType::vaNull;
  std::int64_t integer = 0;
  std::array<std::uint8_t, 10> real{};
  std::string text;
  Blob data;
  std::vector<std::string> set;
  std::vector<Value> list;
  std::vector<CollectionItem> items;

  // Builders used by code that makes trees. integerValue picks the smallest width that holds v;
  // ansiText picks vaString up to 255 bytes and vaLString above.
  static Value ofType(ValueType type);
  static Value integerValue(std::int64_t v);
  static Value integerOfWidth(ValueType type, std::int64_t v);  // vaInt8/16/32/64, unchecked
  static Value ansiText(std::string ansi);
  static Value identifier(std::string ansi);
  static Value boolean(bool b);
  static Value binary(base::Bytes bytes);
  static Value doubleValue(ValueType type, double v);  // vaSingle, vaDouble, vaDate, vaExtended

  bool isInteger() const;
  bool isText() const;  // vaString, vaLString, vaWString, vaUTF8String
  // The integer of an integer value.
  std::optional<std::int64_t> asInteger() const;
  // vaTrue/vaFalse.
  std::optional<bool> asBoolean() const;
  // vaSingle, vaDouble, vaDate, vaExtended as a double; vaCurrency divided by 10,000.
  std::optional<double> asReal() const;
  // Texts and identifiers as UTF-8 (ANSI ones through the system code page); empty otherwise.
  std::string textUtf8() const;
  // The raw single-byte form of vaString/vaLString/vaIdent, or of the other texts converted to
  // the system code page.
  std::string textAnsi() const;
  // Payload bytes of vaBinary, vaLString, vaWString, vaUTF8String.
  base::ByteView bytes() const { return data.view(); }

  friend bool operator==(const Value& a, const Value& b);
};

// A property as written: Name is raw ANSI bytes, dotted for nested properties ("Font.Name").
struct Property {
  std::string name;
  Value value;

  friend bool operator==(const Property&, const Property&) = default;
};

// One item of a collection: its optional order value (an integer), then its properties.
struct CollectionItem {
  std::optional<Value> order;
  std::vector<Property> properties;

  friend bool operator==(const CollectionItem&, const CollectionItem&) = default;
};

// Filer flags of the optional prefix byte (0xF0 | flags).
constexpr std::uint8_t kFlagInherited = 1;
constexpr std::uint8_t kFlagChildPosition = 2;
constexpr std::uint8_t kFlagInline = 4;

struct ObjectNode {
  // The prefix byte is kept as read: hasPrefix with the low nibble in flags. A writer that builds
  // a node sets hasPrefix when flags is not 0.
  bool hasPrefix = false;
  std::uint8_t flags = 0;
  Value childPosition;  // an integer value; written when flags has kFlagChildPosition
  std::string className;   // raw ANSI bytes
  std::string objectName;  // raw ANSI bytes
  std::vector<Property> properties;
  std::vector<ObjectNode> children;
  std::size_t offset = 0;  // where the object began in the stream it was read from

  // First property with this name (ASCII case-insensitive, as the control library looks it up).
  const Property* findProperty(std::string_view name) const;
  std::string classNameUtf8() const;
  std::string objectNameUtf8() const;

  friend bool operator==(const ObjectNode& a, const ObjectNode& b);
};

struct ComponentTree {
  ObjectNode root;
  Blob trailer;  // bytes after the root object; the launcher ignores them, a rewrite keeps them

  friend bool operator==(const ComponentTree&, const ComponentTree&) = default;
};

constexpr std::size_t kMaxNestingDepth = 256;

struct ReadOptions {
  // Fail the read when an object below the root names a class that is not a registered skinned
  // control (the launcher's rule; the operator tool's inspect leaves it off). The root's class is
  // not looked up: the stream is read into the main window that already exists.
  bool requireRegisteredClasses = false;
  // Objects, lists and collections nested deeper than this fail the read.
  std::size_t maxDepth = kMaxNestingDepth;
  // Values, properties, items, set entries and objects in total; bounds the memory a hostile
  // stream can make the reader allocate (each element costs far more than its bytes).
  std::size_t maxElements = std::size_t(1) << 18;
};

// Reads a whole stream, starting with "TPF0". Binary payloads and long strings of the result
// point into *stream. Errors: "component stream offset N: problem".
Result<ComponentTree> readComponentStream(std::shared_ptr<const base::Bytes> stream,
                                          const ReadOptions& options = {});
Result<ComponentTree> readComponentStream(base::Bytes stream, const ReadOptions& options = {});
// Copies the bytes first; for callers that do not own a buffer.
Result<ComponentTree> readComponentStreamCopy(base::ByteView stream,
                                              const ReadOptions& options = {});

// Writes "TPF0" and the tree. Fails on trees that have no stream form: a name longer than 255
// bytes, an empty property name, an integer that does not fit its width, a child position that
// is not an integer, nesting deeper than kMaxNestingDepth, and the like.
Result<base::Bytes> writeComponentStream(const ComponentTree& tree);

}  // namespace ui
