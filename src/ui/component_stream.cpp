/*
 * Reads and writes the TPF0 component stream that skins are made of, and builds and decodes the
 * Values such a tree holds. Reader walks a shared buffer with a single cursor and builds
 * ObjectNode trees recursively; binary payloads, long strings and the trailer become Blob slices
 * of that buffer instead of copies. Writer turns a tree back into bytes, running once to count and
 * once to write. Both throw StreamFault internally, and the public functions turn it or
 * std::bad_alloc into a failed Result. Depth and element limits bound what a read can allocate.
 */
#include "ui/component_stream.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "base/text.h"
#include "platform/code_page.h"
#include "ui/skin_classes.h"

namespace ui {

// ---------------------------------------------------------------------------------------------
// Blob

Blob::Blob(base::Bytes owned) {
  // The size is taken before the move, because moving leaves owned with an unspecified size.
  m_size = owned.size();
  m_buffer = std::make_shared<const base::Bytes>(std::move(owned));
}

// No bounds check here: the Reader checks offset and size against the buffer in blob() before
// making a slice.
Blob::Blob(std::shared_ptr<const base::Bytes> buffer, std::size_t offset, std::size_t size)
    : m_buffer(std::move(buffer)), m_offset(offset), m_size(size) {}

base::ByteView Blob::view() const {
  // A default Blob has no buffer, so the empty case returns an empty view without touching a null
  // pointer.
  if (!m_buffer || m_size == 0) return {};
  return base::ByteView(m_buffer->data() + m_offset, m_size);
}

bool operator==(const Blob& a, const Blob& b) {
  const base::ByteView x = a.view(), y = b.view();
  // Compares bytes, not buffers, so a slice of a read stream equals an owned copy of the same
  // bytes; memcmp is skipped when empty, where data() may be null.
  return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size()) == 0);
}

// ---------------------------------------------------------------------------------------------
// Values

std::string_view valueTypeName(ValueType type) {
  // Indexed by the enum's numeric value, so the order must follow ValueType from vaNull = 0 to
  // vaDouble = 21.
  static constexpr std::string_view kNames[] = {
      "vaNull",   "vaList",  "vaInt8",       "vaInt16",    "vaInt32", "vaExtended",
      "vaString", "vaIdent", "vaFalse",      "vaTrue",     "vaBinary", "vaSet",
      "vaLString", "vaNil",  "vaCollection", "vaSingle",   "vaCurrency", "vaDate",
      "vaWString", "vaInt64", "vaUTF8String", "vaDouble"};
  const auto i = std::size_t(type);
  // A value outside the table, such as ValueType(22), gives "unknown" instead of reading past the
  // array.
  return i < std::size(kNames) ? kNames[i] : std::string_view("unknown");
}

namespace {

std::uint64_t loadLe64(const std::uint8_t* p) {
  // Low 32-bit word first, matching the little-endian order of the stream.
  return std::uint64_t(base::loadLe32(p)) | std::uint64_t(base::loadLe32(p + 4)) << 32;
}
void storeLe64(std::uint8_t* p, std::uint64_t v) {
  base::storeLe32(p, std::uint32_t(v));
  base::storeLe32(p + 4, std::uint32_t(v >> 32));
}

// The 80-bit extended format: 64-bit mantissa with an explicit integer bit, 15-bit exponent
// biased by 16383, sign. Every double converts exactly.
void doubleToExtended(double d, std::uint8_t* out) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  // The double's sign bit becomes bit 15 of the extended format's top 16-bit word.
  const std::uint16_t sign = (bits >> 63) ? 0x8000 : 0;
  const int exp = int((bits >> 52) & 0x7FF);
  const std::uint64_t frac = bits & ((std::uint64_t(1) << 52) - 1);
  std::uint64_t mant = 0;
  int e = 0;
  // Zero keeps exponent and mantissa at 0; only the sign is carried, so -0.0 survives.
  if (exp == 0 && frac == 0) {
    e = 0;
  } else if (exp == 0x7FF) {
    // Infinity and NaN use the all-ones exponent; infinity has frac 0, so its mantissa is just the
    // integer bit.
    e = 0x7FFF;
    mant = (std::uint64_t(1) << 63) | (frac << 11);
  } else if (exp == 0) {
    // Subnormal: normalises so the highest set bit of frac becomes the integer bit. Example: frac
    // = 1 gives top = 0, mant = 1 << 63 and e = 16383 - 1074 = 15309, which is the same value
    // 2^-1074. The loop ends because frac is nonzero here.
    int top = 51;
    while (!(frac >> top & 1)) --top;
    mant = frac << (63 - top);
    e = top - 1074 + 16383;
  } else {
    // Normal number: rebias the exponent and set the explicit integer bit. Example: 1.0 has exp
    // 1023, which gives e = 16383 and mant = 1 << 63.
    e = exp - 1023 + 16383;
    mant = (std::uint64_t(1) << 63) | (frac << 11);
  }
  storeLe64(out, mant);
  base::storeLe16(out + 8, std::uint16_t(sign | e));
}

double extendedToDouble(const std::uint8_t* in) {
  const std::uint64_t mant = loadLe64(in);
  const std::uint16_t se = base::loadLe16(in + 8);
  const bool negative = se & 0x8000;
  const int e = se & 0x7FFF;
  double d;
  if (e == 0x7FFF) {
    // Shifting out the integer bit leaves the fraction: zero means infinity, anything else NaN.
    d = (mant << 1) == 0 ? std::numeric_limits<double>::infinity()
                         : std::numeric_limits<double>::quiet_NaN();
  } else if (mant == 0) {
    d = 0.0;
  } else {
    // value = mant × 2^(e − 16383 − 63), with exponent 0 read as 1. Example: mant = 2^63 and e =
    // 16383 give 1.0. Rounding to 53 bits and out-of-range exponents follow double(…) and
    // std::ldexp.
    d = std::ldexp(double(mant), (e == 0 ? 1 : e) - 16383 - 63);
  }
  return negative ? -d : d;
}

}  // namespace

Value Value::ofType(ValueType type) {
  Value v;
  v.type = type;
  return v;
}

Value Value::integerValue(std::int64_t v) {
  // Smallest width that holds v. Example: 100 becomes vaInt8, 200 becomes vaInt16, 70000 becomes
  // vaInt32.
  if (v >= INT8_MIN && v <= INT8_MAX) return integerOfWidth(ValueType::vaInt8, v);
  if (v >= INT16_MIN && v <= INT16_MAX) return integerOfWidth(ValueType::vaInt16, v);
  if (v >= INT32_MIN && v <= INT32_MAX) return integerOfWidth(ValueType::vaInt32, v);
  return integerOfWidth(ValueType::vaInt64, v);
}

// The width is not checked against v; the Writer rejects a value that does not fit when the tree
// is written.
Value Value::integerOfWidth(ValueType type, std::int64_t v) {
  Value r = ofType(type);
  r.integer = v;
  return r;
}

Value Value::ansiText(std::string ansi) {
  // vaString's length is a single byte, so 255 is the most it can hold; longer text becomes a
  // vaLString with an owned Blob.
  if (ansi.size() <= 255) {
    Value r = ofType(ValueType::vaString);
    r.text = std::move(ansi);
    return r;
  }
  Value r = ofType(ValueType::vaLString);
  r.data = Blob(base::Bytes(ansi.begin(), ansi.end()));
  return r;
}

Value Value::identifier(std::string ansi) {
  Value r = ofType(ValueType::vaIdent);
  r.text = std::move(ansi);
  return r;
}

Value Value::boolean(bool b) { return ofType(b ? ValueType::vaTrue : ValueType::vaFalse); }

Value Value::binary(base::Bytes bytes) {
  Value r = ofType(ValueType::vaBinary);
  r.data = Blob(std::move(bytes));
  return r;
}

Value Value::doubleValue(ValueType type, double v) {
  Value r = ofType(type);
  switch (type) {
    case ValueType::vaSingle: {
      // vaSingle rounds the double to float before storing its 4 bytes.
      const float f = float(v);
      std::uint32_t bits;
      std::memcpy(&bits, &f, 4);
      base::storeLe32(r.real.data(), bits);
      break;
    }
    case ValueType::vaExtended:
      doubleToExtended(v, r.real.data());
      break;
    // The 8-byte IEEE form used for vaDouble and vaDate.
    default: {
      std::uint64_t bits;
      std::memcpy(&bits, &v, 8);
      storeLe64(r.real.data(), bits);
      break;
    }
  }
  return r;
}

bool Value::isInteger() const {
  return type == ValueType::vaInt8 || type == ValueType::vaInt16 || type == ValueType::vaInt32 ||
         type == ValueType::vaInt64;
}

bool Value::isText() const {
  return type == ValueType::vaString || type == ValueType::vaLString ||
         type == ValueType::vaWString || type == ValueType::vaUTF8String;
}

std::optional<std::int64_t> Value::asInteger() const {
  if (isInteger()) return integer;
  return std::nullopt;
}

std::optional<bool> Value::asBoolean() const {
  if (type == ValueType::vaTrue) return true;
  if (type == ValueType::vaFalse) return false;
  return std::nullopt;
}

std::optional<double> Value::asReal() const {
  switch (type) {
    case ValueType::vaSingle: {
      const std::uint32_t bits = base::loadLe32(real.data());
      float f;
      std::memcpy(&f, &bits, 4);
      return double(f);
    }
    case ValueType::vaDouble:
    case ValueType::vaDate: {
      const std::uint64_t bits = loadLe64(real.data());
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    case ValueType::vaExtended:
      return extendedToDouble(real.data());
    case ValueType::vaCurrency:
      // vaCurrency keeps a scaled integer. Example: 12345 gives 1.2345.
      return double(integer) / 10000.0;
    default:
      return std::nullopt;
  }
}

std::string Value::textUtf8() const {
  switch (type) {
    case ValueType::vaString:
    case ValueType::vaIdent:
      // vaIdent is converted as well, although isText does not count it as text.
      return platform::ansiToUtf8(text);
    case ValueType::vaLString:
      return platform::ansiToUtf8(base::toString(data.view()));
    case ValueType::vaWString:
      // The Blob holds UTF-16LE bytes, which are decoded to UTF-16 and then to UTF-8.
      return base::utf16ToUtf8(base::utf16FromLeBytes(data.view()));
    case ValueType::vaUTF8String:
      return base::toString(data.view());
    default:
      return {};
  }
}

std::string Value::textAnsi() const {
  switch (type) {
    case ValueType::vaString:
    case ValueType::vaIdent:
      return text;
    case ValueType::vaLString:
      return base::toString(data.view());
    case ValueType::vaWString:
    case ValueType::vaUTF8String:
      // Goes through UTF-8 to reach the system code page.
      return platform::utf8ToAnsi(textUtf8());
    default:
      return {};
  }
}

// Only the member that holds the payload for the type is compared, so stray values left in other
// members do not affect equality.
bool operator==(const Value& a, const Value& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case ValueType::vaInt8:
    case ValueType::vaInt16:
    case ValueType::vaInt32:
    case ValueType::vaInt64:
    case ValueType::vaCurrency:
      return a.integer == b.integer;
    case ValueType::vaSingle:
      // Reals compare by their stored bytes, so 0.0 and -0.0 differ and a NaN equals only the same
      // NaN bytes.
      return std::memcmp(a.real.data(), b.real.data(), 4) == 0;
    case ValueType::vaDouble:
    case ValueType::vaDate:
      return std::memcmp(a.real.data(), b.real.data(), 8) == 0;
    case ValueType::vaExtended:
      return a.real == b.real;
    case ValueType::vaString:
    case ValueType::vaIdent:
      return a.text == b.text;
    case ValueType::vaBinary:
    case ValueType::vaLString:
    case ValueType::vaWString:
    case ValueType::vaUTF8String:
      return a.data == b.data;
    case ValueType::vaSet:
      return a.set == b.set;
    case ValueType::vaList:
      return a.list == b.list;
    case ValueType::vaCollection:
      return a.items == b.items;
    // vaNull, vaNil, vaFalse and vaTrue carry no payload, so a matching type is enough.
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------------------------
// Objects

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  return base::equalsIgnoringAsciiCase(a, b);
}

}  // namespace

// Returns the first match; the pointer stays valid only while properties is not changed.
const Property* ObjectNode::findProperty(std::string_view name) const {
  for (const auto& p : properties)
    if (equalsNoCase(p.name, name)) return &p;
  return nullptr;
}

std::string ObjectNode::classNameUtf8() const { return platform::ansiToUtf8(className); }
std::string ObjectNode::objectNameUtf8() const { return platform::ansiToUtf8(objectName); }

bool operator==(const ObjectNode& a, const ObjectNode& b) {
  // offset is left out, so a parsed tree equals one built in memory whose content matches.
  return a.hasPrefix == b.hasPrefix && a.flags == b.flags && a.childPosition == b.childPosition &&
         a.className == b.className && a.objectName == b.objectName &&
         a.properties == b.properties && a.children == b.children;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

constexpr std::uint8_t kSignature[4] = {'T', 'P', 'F', '0'};

// Thrown inside the reader and writer only; the public functions turn it into a failure.
struct StreamFault {
  std::string message;
};

// The only widths accepted for a child position and a collection item's order, on read and write
// alike.
bool isSmallInteger(std::uint8_t type) {
  return type == std::uint8_t(ValueType::vaInt8) || type == std::uint8_t(ValueType::vaInt16) ||
         type == std::uint8_t(ValueType::vaInt32);
}

class Reader {
 public:
  // The shared buffer is kept so that Blob slices outlive the Reader. options is held by reference
  // and must outlive the read.
  Reader(std::shared_ptr<const base::Bytes> buffer, const ReadOptions& options)
      : m_buffer(std::move(buffer)),
        m_data(m_buffer->data()),
        m_size(m_buffer->size()),
        m_options(options) {}

  // The root is read at depth 1; any bytes left after it become the trailer, a slice of the same
  // buffer.
  ComponentTree read() {
    need(4, "signature");
    if (std::memcmp(m_data, kSignature, 4) != 0) fail(0, "not a component stream (no TPF0 signature)");
    m_pos = 4;
    ComponentTree tree;
    tree.root = readObject(1, true);
    if (m_pos < m_size) tree.trailer = Blob(m_buffer, m_pos, m_size - m_pos);
    return tree;
  }

 private:
  [[noreturn]] void fail(std::size_t at, const std::string& problem) {
    throw StreamFault{"component stream offset " + std::to_string(at) + ": " + problem};
  }

  // Compares against the bytes remaining instead of computing m_pos + n, which cannot overflow;
  // m_pos never passes m_size.
  void need(std::size_t n, const char* what) {
    if (n > m_size - m_pos)
      fail(m_pos, std::string("truncated ") + what + " (" + std::to_string(n) + " bytes needed, " +
                      std::to_string(m_size - m_pos) + " left)");
  }

  // Fails at the end of the data, so each loop of the form while (peek() != 0) stops with an error
  // on truncated input instead of running past the buffer.
  std::uint8_t peek() {
    need(1, "stream");
    return m_data[m_pos];
  }

  std::uint8_t byte(const char* what) {
    need(1, what);
    return m_data[m_pos++];
  }

  // One counter for the whole read, compared with maxElements after each increment.
  void countElement() {
    if (++m_elements > m_options.maxElements)
      fail(m_pos, "more than " + std::to_string(m_options.maxElements) + " elements");
  }

  void enter(std::size_t depth) {
    if (depth > m_options.maxDepth)
      fail(m_pos, "nested deeper than " + std::to_string(m_options.maxDepth) + " levels");
  }

  // A length byte followed by that many raw bytes; a length of 0 gives an empty string.
  std::string shortString(const char* what) {
    const std::uint8_t n = byte(what);
    need(n, what);
    std::string s(reinterpret_cast<const char*>(m_data + m_pos), n);
    m_pos += n;
    return s;
  }

  // n is 64-bit so that a vaWString byte count cannot wrap before it is checked.
  Blob blob(std::uint64_t n, const char* what) {
    if (n > m_size - m_pos)
      fail(m_pos, std::string(what) + " length " + std::to_string(n) + " exceeds the " +
                      std::to_string(m_size - m_pos) + " bytes left");
    Blob b(m_buffer, m_pos, std::size_t(n));
    m_pos += std::size_t(n);
    return b;
  }

  // The type byte is checked before it is consumed, so an error reports the offset of the value.
  Value readSmallInteger(const char* what) {
    const std::size_t at = m_pos;
    if (!isSmallInteger(peek())) fail(at, std::string(what) + " is not an integer");
    return readValue(1);
  }

  ObjectNode readObject(std::size_t depth, bool isRoot) {
    enter(depth);
    countElement();
    ObjectNode node;
    node.offset = m_pos;
    const std::uint8_t first = peek();
    // A high nibble of 0xF marks a prefix byte. Example: 0xF2 gives flags 2, which is
    // kFlagChildPosition, so a child position integer follows.
    if ((first & 0xF0) == 0xF0) {
      ++m_pos;
      node.hasPrefix = true;
      node.flags = first & 0x0F;
      if (node.flags & kFlagChildPosition) node.childPosition = readSmallInteger("child position");
    }
    node.className = shortString("class name");
    // The root is read into the existing main window, so only the children are created by name.
    if (m_options.requireRegisteredClasses && !isRoot && !isRegisteredSkinClass(node.className))
      fail(node.offset, "class \"" + platform::ansiToUtf8(node.className) + "\" is not registered");
    node.objectName = shortString("object name");
    readProperties(node.properties, depth);
    while (peek() != 0) node.children.push_back(readObject(depth + 1, false));
    // Consumes the zero byte that ends the child list.
    ++m_pos;
    return node;
  }

  void readProperties(std::vector<Property>& out, std::size_t depth) {
    while (peek() != 0) {
      countElement();
      Property p;
      p.name = shortString("property name");
      p.value = readValue(depth);
      out.push_back(std::move(p));
    }
    // Consumes the zero byte that ends the property list.
    ++m_pos;
  }

  Value readValue(std::size_t depth) {
    const std::size_t at = m_pos;
    const std::uint8_t t = byte("value type");
    // The type is checked before counting, and each value counts as one element.
    if (t > kLastValueType) fail(at, "unknown value type " + std::to_string(t));
    countElement();
    Value v;
    v.type = ValueType(t);
    switch (v.type) {
      case ValueType::vaNull:
      case ValueType::vaNil:
      case ValueType::vaFalse:
      case ValueType::vaTrue:
        break;
      case ValueType::vaList:
        // List elements are one level deeper; a 0 byte ends the list, so vaNull cannot be an
        // element.
        enter(depth + 1);
        while (peek() != 0) v.list.push_back(readValue(depth + 1));
        ++m_pos;
        break;
      case ValueType::vaInt8:
        need(1, "vaInt8");
        // The casts sign-extend. Example: byte 0xFF gives -1.
        v.integer = std::int8_t(m_data[m_pos]);
        m_pos += 1;
        break;
      case ValueType::vaInt16:
        need(2, "vaInt16");
        v.integer = std::int16_t(base::loadLe16(m_data + m_pos));
        m_pos += 2;
        break;
      case ValueType::vaInt32:
        need(4, "vaInt32");
        v.integer = std::int32_t(base::loadLe32(m_data + m_pos));
        m_pos += 4;
        break;
      case ValueType::vaInt64:
      case ValueType::vaCurrency:
        need(8, "64-bit value");
        // vaCurrency keeps its raw scaled integer, and asReal divides it.
        v.integer = std::int64_t(loadLe64(m_data + m_pos));
        m_pos += 8;
        break;
      case ValueType::vaSingle:
        need(4, "vaSingle");
        // Real bytes are copied as stored and decoded only by asReal, so rewriting them gives back
        // identical bytes.
        std::memcpy(v.real.data(), m_data + m_pos, 4);
        m_pos += 4;
        break;
      case ValueType::vaDate:
      case ValueType::vaDouble:
        need(8, "double");
        std::memcpy(v.real.data(), m_data + m_pos, 8);
        m_pos += 8;
        break;
      case ValueType::vaExtended:
        need(10, "vaExtended");
        std::memcpy(v.real.data(), m_data + m_pos, 10);
        m_pos += 10;
        break;
      case ValueType::vaString:
      case ValueType::vaIdent:
        v.text = shortString(t == std::uint8_t(ValueType::vaString) ? "vaString" : "vaIdent");
        break;
      case ValueType::vaBinary:
      case ValueType::vaLString:
      case ValueType::vaUTF8String: {
        need(4, "length");
        // A 32-bit byte length, then a slice of the buffer with no copy.
        const std::uint32_t n = base::loadLe32(m_data + m_pos);
        m_pos += 4;
        v.data = blob(n, std::string(valueTypeName(v.type)).c_str());
        break;
      }
      case ValueType::vaWString: {
        need(4, "length");
        // The length counts UTF-16 units. Example: 0xFFFFFFFF units is 8589934590 bytes, which
        // blob() rejects because the value is computed in 64 bits.
        const std::uint64_t units = base::loadLe32(m_data + m_pos);
        m_pos += 4;
        v.data = blob(units * 2, "vaWString");
        break;
      }
      case ValueType::vaSet:
        for (;;) {
          std::string item = shortString("set item");
          // An empty name ends the set, which is why the Writer rejects empty items.
          if (item.empty()) break;
          countElement();
          v.set.push_back(std::move(item));
        }
        break;
      case ValueType::vaCollection:
        enter(depth + 1);
        while (peek() != 0) {
          countElement();
          CollectionItem item;
          // Each item may start with a small integer order, then must have a vaList byte, then
          // properties ending with zero; a final zero ends the collection.
          if (isSmallInteger(peek())) item.order = readValue(depth + 1);
          const std::size_t listAt = m_pos;
          if (byte("collection item") != std::uint8_t(ValueType::vaList))
            fail(listAt, "collection item does not start with vaList");
          readProperties(item.properties, depth + 1);
          v.items.push_back(std::move(item));
        }
        ++m_pos;
        break;
    }
    return v;
  }

  std::shared_ptr<const base::Bytes> m_buffer;
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
  std::size_t m_elements = 0;
  const ReadOptions& m_options;
};

}  // namespace

Result<ComponentTree> readComponentStream(std::shared_ptr<const base::Bytes> stream,
                                          const ReadOptions& options) {
  // A null pointer fails before any Reader is made. On success, the tree's Blobs share *stream.
  if (!stream) return Result<ComponentTree>::failure("component stream: no data");
  try {
    return Reader(std::move(stream), options).read();
  } catch (const StreamFault& f) {
    return Result<ComponentTree>::failure(f.message);
  } catch (const std::bad_alloc&) {
    return Result<ComponentTree>::failure("component stream: out of memory");
  }
}

Result<ComponentTree> readComponentStream(base::Bytes stream, const ReadOptions& options) {
  // Takes ownership of the bytes without copying them, so the tree can slice them.
  return readComponentStream(std::make_shared<const base::Bytes>(std::move(stream)), options);
}

Result<ComponentTree> readComponentStreamCopy(base::ByteView stream, const ReadOptions& options) {
  // The one reader that copies its input, because a view gives no ownership to share.
  return readComponentStream(base::Bytes(stream.begin(), stream.end()), options);
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// Runs twice: once counting, to reserve the output exactly (a skin's pictures would otherwise
// be copied again on every growth of the buffer), then writing.
class Writer {
 public:
  // A null out makes a counting pass that only adds up m_size.
  explicit Writer(base::Bytes* out) : m_out(out) {}

  void tree(const ComponentTree& t) {
    put(kSignature, 4);
    object(t.root, 1, "root");
    put(t.trailer.view());
  }

  std::size_t size() const { return m_size; }

 private:
  [[noreturn]] static void fail(const std::string& where, const std::string& problem) {
    throw StreamFault{"cannot write " + where + ": " + problem};
  }

  // The size is counted in both passes, so the counting pass reports exactly the size the writing
  // pass fills.
  void put(const std::uint8_t* p, std::size_t n) {
    m_size += n;
    if (m_out) m_out->insert(m_out->end(), p, p + n);
  }
  void put(base::ByteView v) { put(v.data(), v.size()); }
  void putByte(std::uint8_t b) { put(&b, 1); }

  void shortString(std::string_view s, const std::string& where) {
    if (s.size() > 255) fail(where, "longer than 255 bytes");
    putByte(std::uint8_t(s.size()));
    put(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }

  void length32(std::size_t n, const std::string& where) {
    if constexpr (sizeof(std::size_t) > 4) {
      // Only checked where size_t is wider than 32 bits; a narrower size_t cannot exceed the
      // limit.
      if (n > std::size_t(0xFFFFFFFFu)) fail(where, "longer than 4 GB");
    }
    std::uint8_t b[4];
    base::storeLe32(b, std::uint32_t(n));
    put(b, 4);
  }

  static void depthCheck(std::size_t depth, const std::string& where) {
    if (depth > kMaxNestingDepth) fail(where, "nested too deeply");
  }

  void object(const ObjectNode& node, std::size_t depth, const std::string& where) {
    depthCheck(depth, where);
    // Flags must fit the low nibble of the 0xF0 prefix byte.
    if (node.flags > 0x0F) fail(where, "prefix flags above 15");
    // hasPrefix with flags 0 writes 0xF0, so a prefix read from a stream is kept byte for byte.
    if (node.hasPrefix || node.flags != 0) {
      putByte(std::uint8_t(0xF0 | node.flags));
      if (node.flags & kFlagChildPosition) {
        if (!isSmallInteger(std::uint8_t(node.childPosition.type)))
          fail(where, "child position is not an 8, 16 or 32-bit integer");
        value(node.childPosition, depth, where + " child position");
      }
    } else if (node.className.size() >= 0xF0) {
      // Without a prefix the length byte would read as one.
      fail(where, "class name of 240 bytes or more needs a prefix byte");
    } else if (depth > 1 && node.className.empty()) {
      fail(where, "empty class name would end the child list");
    }
    shortString(node.className, where + " class name");
    shortString(node.objectName, where + " object name");
    const std::string name = platform::ansiToUtf8(node.objectName);
    // Error paths start as object "Name" at the root and extend as parent/Name. Example: object
    // "Main"/Panel1.Caption.
    const std::string self = where == "root" ? "object \"" + name + "\"" : where + "/" + name;
    properties(node.properties, depth, self);
    for (const auto& child : node.children) object(child, depth + 1, self);
    putByte(0);
  }

  void properties(const std::vector<Property>& props, std::size_t depth, const std::string& where) {
    for (const auto& p : props) {
      const std::string at = where + "." + p.name;
      // A zero-length name would write the zero byte that ends the property list.
      if (p.name.empty()) fail(at, "empty property name");
      shortString(p.name, at);
      value(p.value, depth, at);
    }
    putByte(0);
  }

  void integer(std::int64_t v, std::int64_t lo, std::int64_t hi, std::size_t bytes,
               const std::string& where) {
    // Range check, then the low bytes of the little-endian 64-bit form. Example: -1 as vaInt16
    // writes FF FF.
    if (v < lo || v > hi) fail(where, std::to_string(v) + " does not fit its width");
    std::uint8_t b[8];
    storeLe64(b, std::uint64_t(v));
    put(b, bytes);
  }

  void value(const Value& v, std::size_t depth, const std::string& where) {
    if (std::uint8_t(v.type) > kLastValueType) fail(where, "unknown value type");
    // The type byte comes before the payload, as the Reader expects.
    putByte(std::uint8_t(v.type));
    switch (v.type) {
      case ValueType::vaNull:
      case ValueType::vaNil:
      case ValueType::vaFalse:
      case ValueType::vaTrue:
        break;
      case ValueType::vaList:
        depthCheck(depth + 1, where);
        for (const auto& e : v.list) {
          if (e.type == ValueType::vaNull) fail(where, "vaNull inside a list would end it");
          value(e, depth + 1, where);
        }
        putByte(0);
        break;
      case ValueType::vaInt8:
        integer(v.integer, INT8_MIN, INT8_MAX, 1, where);
        break;
      case ValueType::vaInt16:
        integer(v.integer, INT16_MIN, INT16_MAX, 2, where);
        break;
      case ValueType::vaInt32:
        integer(v.integer, INT32_MIN, INT32_MAX, 4, where);
        break;
      case ValueType::vaInt64:
      case ValueType::vaCurrency:
        integer(v.integer, INT64_MIN, INT64_MAX, 8, where);
        break;
      case ValueType::vaSingle:
        put(v.real.data(), 4);
        break;
      case ValueType::vaDate:
      case ValueType::vaDouble:
        put(v.real.data(), 8);
        break;
      case ValueType::vaExtended:
        put(v.real.data(), 10);
        break;
      case ValueType::vaString:
      case ValueType::vaIdent:
        shortString(v.text, where);
        break;
      case ValueType::vaBinary:
      case ValueType::vaLString:
      case ValueType::vaUTF8String:
        length32(v.data.size(), where);
        put(v.data.view());
        break;
      case ValueType::vaWString:
        // A UTF-16 text must have an even byte count, because the length field counts 2-byte
        // units.
        if (v.data.size() % 2) fail(where, "vaWString with an odd number of bytes");
        length32(v.data.size() / 2, where);
        put(v.data.view());
        break;
      case ValueType::vaSet:
        for (const auto& item : v.set) {
          if (item.empty()) fail(where, "empty set item would end the set");
          shortString(item, where);
        }
        putByte(0);
        break;
      case ValueType::vaCollection:
        depthCheck(depth + 1, where);
        for (const auto& item : v.items) {
          // The order is written only when present; the Reader takes a leading small integer as
          // the order.
          if (item.order) {
            if (!isSmallInteger(std::uint8_t(item.order->type)))
              fail(where, "collection item order is not an 8, 16 or 32-bit integer");
            value(*item.order, depth + 1, where);
          }
          putByte(std::uint8_t(ValueType::vaList));
          properties(item.properties, depth + 1, where);
        }
        putByte(0);
        break;
    }
  }

  base::Bytes* m_out;
  std::size_t m_size = 0;
};

}  // namespace

Result<base::Bytes> writeComponentStream(const ComponentTree& tree) {
  try {
    // A tree without a stream form fails in this counting pass, before any output is allocated.
    Writer counter(nullptr);
    counter.tree(tree);
    base::Bytes out;
    // Reserving the exact size keeps large pictures from being copied again as the buffer grows.
    out.reserve(counter.size());
    Writer writer(&out);
    writer.tree(tree);
    return out;
  } catch (const StreamFault& f) {
    return Result<base::Bytes>::failure(f.message);
  } catch (const std::bad_alloc&) {
    return Result<base::Bytes>::failure("cannot write component stream: out of memory");
  }
}

}  // namespace ui
