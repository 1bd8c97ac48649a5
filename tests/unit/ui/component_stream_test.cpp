/*
 * Tests the component stream reader and writer on streams built byte by byte: each starts with the
 * TPF0 signature and a root TuForm named Main, then its properties, a zero byte, its children and
 * another zero byte. Most tests read a stream, inspect the tree, then write it back and expect
 * identical bytes, so reader and writer must agree on every value type, prefix form and trailer.
 * Other tests cut or corrupt streams and expect errors naming an offset or a cause. They also cap
 * the element count through ReadOptions, require registered class names, check that the writer
 * refuses trees with no byte form, and check that built values pick the narrowest type.
 */
#include "ui/component_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "ui/skin_classes.h"

namespace ui {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Copies every character, embedded zero bytes included, since the view carries its own length.
base::Bytes bytesOf(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

// One length byte, then the text: shortStr("Main") gives "\x04Main". The length byte holds the
// size, so it is meant for texts of at most 255 bytes.
std::string shortStr(std::string_view s) { return std::string(1, char(s.size())) + std::string(s); }

// "TPF0", a root TuForm named Main with the given property and child bytes.
base::Bytes formStream(std::string_view properties, std::string_view children = "") {
  // The first zero byte ends the root's property list and the second ends its child list.
  return bytesOf("TPF0" + shortStr("TuForm") + shortStr("Main") + std::string(properties) + '\0' +
                 std::string(children) + '\0');
}

// One property named Prop with the given value bytes (type byte and payload).
base::Bytes oneValueStream(std::string_view value) {
  // The value bytes start with the type byte, so "\x09" alone gives a vaTrue property.
  return formStream(shortStr("Prop") + std::string(value));
}

// A passing round trip means the tree kept everything needed to rebuild the bytes, including
// prefixes and any trailer. The ASSERTs here only return from this helper, not from the calling
// test.
void expectRoundTrip(const base::Bytes& stream) {
  auto tree = readComponentStream(stream);
  ASSERT_TRUE(tree.ok()) << tree.error();
  auto written = writeComponentStream(tree.value());
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written.value(), stream);
}

// One case per ValueType: the type byte and payload as stored after the property name, the type
// the reader must report, and a check of the decoded value.
TEST(ComponentStream, EveryValueTypeReadsAndWritesBackByteForByte) {
  struct Case {
    const char* label;
    std::string_view bytes;
    ValueType type;
    std::function<void(const Value&)> check;
  };
  // Multibyte payloads are little-endian: int16 "\x34\x12" reads as 0x1234, and int32
  // "\x00\x00\x00\x80" is INT32_MIN.
  const Case cases[] = {
      {"null", "\x00"sv, ValueType::vaNull, [](const Value&) {}},
      {"list", "\x01\x02\x05\x06\x01" "a\x00"sv, ValueType::vaList,
       [](const Value& v) {
         // The list bytes are an int8 5 (02 05), a one-byte string "a" (06 01 61) and the 0 that
         // ends the list.
         ASSERT_EQ(v.list.size(), 2u);
         EXPECT_EQ(v.list[0].asInteger(), 5);
         EXPECT_EQ(v.list[1].textUtf8(), "a");
       }},
      {"int8", "\x02\xFB"sv, ValueType::vaInt8, [](const Value& v) { EXPECT_EQ(v.asInteger(), -5); }},
      {"int16", "\x03\x34\x12"sv, ValueType::vaInt16,
       [](const Value& v) { EXPECT_EQ(v.asInteger(), 0x1234); }},
      {"int32", "\x04\x00\x00\x00\x80"sv, ValueType::vaInt32,
       [](const Value& v) { EXPECT_EQ(v.asInteger(), INT32_MIN); }},
      {"int32 holding a small number", "\x04\x05\x00\x00\x00"sv, ValueType::vaInt32,
       [](const Value& v) { EXPECT_EQ(v.asInteger(), 5); }},
      {"extended", "\x05\x00\x00\x00\x00\x00\x00\x00\xC0\xFF\x3F"sv, ValueType::vaExtended,
       [](const Value& v) { EXPECT_EQ(v.asReal(), 1.5); }},
      {"string", "\x06\x03" "abc"sv, ValueType::vaString,
       [](const Value& v) { EXPECT_EQ(v.textUtf8(), "abc"); }},
      {"ident", "\x07\x08" "alClient"sv, ValueType::vaIdent,
       [](const Value& v) { EXPECT_EQ(v.text, "alClient"); }},
      {"false", "\x08"sv, ValueType::vaFalse, [](const Value& v) { EXPECT_EQ(v.asBoolean(), false); }},
      {"true", "\x09"sv, ValueType::vaTrue, [](const Value& v) { EXPECT_EQ(v.asBoolean(), true); }},
      {"binary", "\x0A\x03\x00\x00\x00\x01\x02\x03"sv, ValueType::vaBinary,
       [](const Value& v) { EXPECT_EQ(base::Bytes(v.bytes().begin(), v.bytes().end()), base::Bytes({1, 2, 3})); }},
      {"set", "\x0B\x06" "fsBold\x08" "fsItalic\x00"sv, ValueType::vaSet,
       [](const Value& v) { EXPECT_EQ(v.set, (std::vector<std::string>{"fsBold", "fsItalic"})); }},
      {"empty set", "\x0B\x00"sv, ValueType::vaSet, [](const Value& v) { EXPECT_TRUE(v.set.empty()); }},
      {"long string", "\x0C\x02\x00\x00\x00hi"sv, ValueType::vaLString,
       [](const Value& v) { EXPECT_EQ(v.textUtf8(), "hi"); }},
      {"nil", "\x0D"sv, ValueType::vaNil, [](const Value&) {}},
      {"collection", "\x0E\x02\x00\x01\x04Path\x06\x01x\x00\x01\x00\x00"sv, ValueType::vaCollection,
       [](const Value& v) {
         // The first item starts with an int8 order value 0 (bytes 02 00) before the vaList byte
         // 01 that opens its properties. The second item starts with 01 directly, so it has no
         // order, and the final 0 ends the collection.
         ASSERT_EQ(v.items.size(), 2u);
         ASSERT_TRUE(v.items[0].order.has_value());
         EXPECT_EQ(v.items[0].order->asInteger(), 0);
         ASSERT_EQ(v.items[0].properties.size(), 1u);
         EXPECT_EQ(v.items[0].properties[0].name, "Path");
         EXPECT_FALSE(v.items[1].order.has_value());
         EXPECT_TRUE(v.items[1].properties.empty());
       }},
      {"single", "\x0F\x00\x00\xC0\x3F"sv, ValueType::vaSingle,
       [](const Value& v) { EXPECT_EQ(v.asReal(), 1.5); }},
      {"currency", "\x10\x98\x3A\x00\x00\x00\x00\x00\x00"sv, ValueType::vaCurrency,
       [](const Value& v) { EXPECT_EQ(v.asReal(), 1.5); }},
      {"date", "\x11\x00\x00\x00\x00\x00\x00\xF8\x3F"sv, ValueType::vaDate,
       [](const Value& v) { EXPECT_EQ(v.asReal(), 1.5); }},
      {"wide string", "\x12\x02\x00\x00\x00\x38\x6E\x0F\x62"sv, ValueType::vaWString,
       [](const Value& v) { EXPECT_EQ(v.textUtf8(), "游戏"); }},
      {"int64", "\x13\x00\x00\x00\x00\x01\x00\x00\x00"sv, ValueType::vaInt64,
       [](const Value& v) { EXPECT_EQ(v.asInteger(), std::int64_t(1) << 32); }},
      {"utf-8 string", "\x14\x06\x00\x00\x00游戏"sv, ValueType::vaUTF8String,
       [](const Value& v) { EXPECT_EQ(v.textUtf8(), "游戏"); }},
      {"double", "\x15\x00\x00\x00\x00\x00\x00\xF8\xBF"sv, ValueType::vaDouble,
       [](const Value& v) { EXPECT_EQ(v.asReal(), -1.5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const base::Bytes stream = oneValueStream(c.bytes);
    auto tree = readComponentStream(stream);
    ASSERT_TRUE(tree.ok()) << tree.error();
    // Each case is the form's only property, so exactly one property must come back.
    ASSERT_EQ(tree.value().root.properties.size(), 1u);
    const Value& v = tree.value().root.properties[0].value;
    EXPECT_EQ(v.type, c.type);
    c.check(v);
    // The round trip also checks that the writer keeps the stored width: the int32 holding 5 must
    // stay five bytes and not shrink to an int8.
    expectRoundTrip(stream);
  }
}

TEST(ComponentStream, ObjectStructureIsKeptAsWritten) {
  // A child with prefix flags inherited + child position (an int16 position), a grandchild, a
  // child with a bare 0xF0 prefix, dotted property names, and bytes after the root.
  const std::string label = shortStr("TuLable") + shortStr("Title") + shortStr("Font.Name") +
                            "\x06" + shortStr("Arial") + shortStr("Left") + "\x02\x0A" + '\0' +
                            shortStr("TuImage") + shortStr("Icon") + '\0' + '\0' + '\0';
  // The flags come from the prefix byte (3 from 0xF3, 0 from a bare 0xF0). Because the
  // child-position flag is set, an int16 position 7 (bytes 03 07 00) follows before the class
  // name.
  const std::string prefixed = "\xF3\x03\x07\x00"s + label;
  // shortStr("") is a single 0 byte, the empty object name, followed by the ends of its property
  // and child lists.
  const std::string bare = "\xF0"s + shortStr("TuImage") + shortStr("") + '\0' + '\0';
  base::Bytes stream = formStream(shortStr("Caption") + "\x06" + shortStr("x"), prefixed + bare);
  // A byte after the root's closing zero: the reader keeps it as the trailer instead of refusing
  // the stream, and the writer must append it again.
  stream.push_back(0xEE);

  auto tree = readComponentStream(stream);
  ASSERT_TRUE(tree.ok()) << tree.error();
  const ObjectNode& root = tree.value().root;
  // The root was written without a prefix byte, so none is recorded.
  EXPECT_FALSE(root.hasPrefix);
  EXPECT_EQ(root.className, "TuForm");
  ASSERT_EQ(root.children.size(), 2u);

  const ObjectNode& title = root.children[0];
  EXPECT_TRUE(title.hasPrefix);
  EXPECT_EQ(title.flags, kFlagInherited | kFlagChildPosition);
  EXPECT_EQ(title.childPosition.type, ValueType::vaInt16);
  EXPECT_EQ(title.childPosition.integer, 7);
  EXPECT_EQ(title.objectName, "Title");
  // Property lookup ignores case, so the lowercase name finds Font.Name.
  ASSERT_NE(title.findProperty("font.name"), nullptr);
  EXPECT_EQ(title.findProperty("Font.Name")->value.textUtf8(), "Arial");
  ASSERT_EQ(title.children.size(), 1u);
  EXPECT_EQ(title.children[0].objectName, "Icon");

  const ObjectNode& unnamed = root.children[1];
  EXPECT_TRUE(unnamed.hasPrefix);
  EXPECT_EQ(unnamed.flags, 0);
  EXPECT_EQ(unnamed.objectName, "");

  EXPECT_EQ(tree.value().trailer.size(), 1u);
  expectRoundTrip(stream);
}

TEST(ComponentStream, BinaryPayloadsPointIntoTheSourceBuffer) {
  const std::string picture(100000, '\x5A');
  std::string value = "\x0A"s + "\xA0\x86\x01\x00"s + picture;  // 100,000 bytes
  auto source = std::make_shared<const base::Bytes>(oneValueStream(value));
  // Reading from a shared_ptr lets the binary value refer into that same buffer, as
  // sharesBufferWith checks, instead of holding its own 100,000 bytes.
  auto tree = readComponentStream(source);
  ASSERT_TRUE(tree.ok()) << tree.error();
  const Value& v = tree.value().root.properties[0].value;
  EXPECT_EQ(v.bytes().size(), picture.size());
  EXPECT_TRUE(v.data.sharesBufferWith(*source));
}

TEST(ComponentStream, EveryTruncationFailsWithAnOffset) {
  // Property A is a two-byte binary. B is a collection whose one item has an int8 order 1 and
  // holds property C = true. The child has a 0xF2 prefix carrying an int8 child position 1, and
  // its property D is a one-unit wide string.
  const base::Bytes full = formStream(
      shortStr("A") + "\x0A\x02\x00\x00\x00\x01\x02"s + shortStr("B") + "\x0E\x02\x01\x01" +
          shortStr("C") + "\x09\x00\x00"s,
      "\xF2\x02\x01"s + shortStr("TuImage") + shortStr("I") + shortStr("D") + "\x12\x01\x00\x00\x00\x41\x00"s + '\0' + '\0');
  expectRoundTrip(full);
  // Every strict prefix, from zero bytes to one short of the whole, must fail, and each error must
  // name the offset where reading stopped.
  for (std::size_t n = 0; n < full.size(); ++n) {
    const base::Bytes cut(full.begin(), full.begin() + std::ptrdiff_t(n));
    auto tree = readComponentStream(cut);
    ASSERT_FALSE(tree.ok()) << "prefix of " << n << " bytes was accepted";
    EXPECT_NE(tree.error().find("offset"), std::string::npos) << tree.error();
  }
}

TEST(ComponentStream, HostileStreamsFailWithoutCrashing) {
  // P followed by 300 vaList bytes opens 300 nested lists.
  std::string deepList = shortStr("P");
  for (int i = 0; i < 300; ++i) deepList += '\x01';
  std::string deepObjects;
  // Each object ends only its property list, so the next object reads as its child, 300 levels
  // down.
  for (int i = 0; i < 300; ++i) deepObjects += shortStr("TuImage") + shortStr("x") + '\0';
  struct Case {
    const char* label;
    base::Bytes stream;
    const char* expected;
  };
  // Each case pairs a stream with a piece of text the error must contain.
  const Case cases[] = {
      {"empty", {}, "truncated"},
      {"wrong signature", bytesOf("TPF1\x06TuForm\x00\x00\x00"sv), "TPF0"},
      {"unknown value type", oneValueStream("\x16"sv), "unknown value type 22"},
      {"binary longer than the stream", oneValueStream("\x0A\xFF\xFF\xFF\xFF\x00"sv), "exceeds"},
      {"long string longer than the stream", oneValueStream("\x0C\x10\x00\x00\x00" "abc"sv), "exceeds"},
      // 0x80000000 units would be 4 GB of bytes: the doubling must not wrap on 32-bit systems.
      {"wide string count that doubles past 32 bits", oneValueStream("\x12\x00\x00\x00\x80" "ab"sv), "exceeds"},
      {"short string past the end", oneValueStream("\x06\xFF" "abc"sv), "truncated"},
      {"collection item without a list", oneValueStream("\x0E\x02\x00\x06\x00"sv), "vaList"},
      {"child position that is not an integer", formStream("", "\xF2\x06\x01x"s + shortStr("TuImage")), "child position"},
      {"lists nested 300 deep", formStream(deepList), "nested deeper"},
      {"objects nested 300 deep", formStream("", deepObjects), "nested deeper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto tree = readComponentStream(c.stream);
    ASSERT_FALSE(tree.ok());
    EXPECT_NE(tree.error().find(c.expected), std::string::npos) << tree.error();
  }
}

TEST(ComponentStream, ElementCapBoundsWhatAStreamCanMakeUsAllocate) {
  // Property P holding a list of 5000 vaNil bytes and the 0 that ends the list.
  std::string manyNils = shortStr("P") + "\x01" + std::string(5000, '\x0D') + '\0';
  ReadOptions options;
  options.maxElements = 1000;
  auto tree = readComponentStream(formStream(manyNils), options);
  ASSERT_FALSE(tree.ok());
  EXPECT_NE(tree.error().find("elements"), std::string::npos) << tree.error();
  // The same stream reads with default options, so the failure comes only from the 1000 cap.
  EXPECT_TRUE(readComponentStream(formStream(manyNils)).ok());
}

TEST(ComponentStream, UnregisteredClassFailsTheLauncherRead) {
  ReadOptions strict;
  strict.requireRegisteredClasses = true;
  const base::Bytes good = formStream("", shortStr("TuLable") + shortStr("L") + '\0' + '\0');
  const base::Bytes foreignChild = formStream("", shortStr("TButton") + shortStr("B") + '\0' + '\0');
  // A root of class TuLable. Roots are not checked against registered classes, so strict reading
  // accepts it.
  const base::Bytes labelRoot = bytesOf("TPF0" + shortStr("TuLable") + shortStr("L") + '\0' + '\0');
  const base::Bytes mainFormRoot = bytesOf("TPF0" + shortStr("TMainForm") + shortStr("M") + '\0' + '\0');
  // TMainForm is accepted as the root above but refused as a child here.
  const base::Bytes mainFormChild = formStream("", shortStr("TMainForm") + shortStr("M") + '\0' + '\0');

  EXPECT_TRUE(readComponentStream(good, strict).ok());
  EXPECT_TRUE(readComponentStream(mainFormRoot, strict).ok());
  // The root is read into the existing main window: its class is never created by name.
  auto label = readComponentStream(labelRoot, strict);
  ASSERT_TRUE(label.ok()) << label.error();
  // checkRegisteredClasses lets the TuLable root pass too, while validateSkinTree also wants a
  // form class at the root.
  EXPECT_TRUE(checkRegisteredClasses(label.value().root).ok());
  EXPECT_FALSE(validateSkinTree(label.value().root).ok()) << "the operator tool wants a form root";
  for (const auto* stream : {&foreignChild, &mainFormChild}) {
    auto tree = readComponentStream(*stream, strict);
    ASSERT_FALSE(tree.ok());
    EXPECT_NE(tree.error().find("class"), std::string::npos) << tree.error();
    // Without the option the same stream reads, and the separate check refuses it.
    auto lenient = readComponentStream(*stream);
    ASSERT_TRUE(lenient.ok()) << lenient.error();
    EXPECT_FALSE(checkRegisteredClasses(lenient.value().root).ok());
  }
  auto foreign = readComponentStream(foreignChild, strict);
  // The error names the offending class.
  EXPECT_NE(foreign.error().find("TButton"), std::string::npos) << foreign.error();
}

TEST(ComponentStream, WriterRefusesTreesWithoutAStreamForm) {
  const auto withProperty = [](std::string name, Value v) {
    ComponentTree t;
    t.root.className = "TuForm";
    t.root.properties.push_back({std::move(name), std::move(v)});
    return t;
  };
  // vaNull is the 0 byte that ends a list, so a list element of that type has no byte form.
  Value listWithNull = Value::ofType(ValueType::vaList);
  listWithNull.list.push_back(Value::ofType(ValueType::vaNull));
  Value setWithEmpty = Value::ofType(ValueType::vaSet);
  // An empty set item would be written as a 0 length byte, the same byte that ends a set.
  setWithEmpty.set.push_back("");
  ComponentTree emptyChildClass;
  emptyChildClass.root.className = "TuForm";
  // A default-constructed child, whose class name is empty.
  emptyChildClass.root.children.emplace_back();
  ComponentTree longClassNoPrefix;
  // A 240-byte class name without a prefix would start with the length byte 240, which is 0xF0 and
  // would read back as a prefix byte.
  longClassNoPrefix.root.className = std::string(240, 'T');
  ComponentTree badPosition;
  badPosition.root.className = "TuForm";
  badPosition.root.flags = kFlagChildPosition;
  // The child-position flag requires an integer position, and here it is a text.
  badPosition.root.childPosition = Value::ansiText("x");

  struct Case {
    const char* label;
    ComponentTree tree;
  };
  // Names carry a one-byte length, so 256 bytes is the first size refused. An int8 holding 300 is
  // outside its range of -128 to 127.
  const Case cases[] = {
      {"name over 255 bytes", withProperty(std::string(256, 'a'), Value::boolean(true))},
      {"empty property name", withProperty("", Value::boolean(true))},
      {"int8 out of range", withProperty("P", Value::integerOfWidth(ValueType::vaInt8, 300))},
      {"vaNull inside a list", withProperty("P", listWithNull)},
      {"empty set item", withProperty("P", setWithEmpty)},
      {"child with an empty class name", emptyChildClass},
      {"class name that reads as a prefix", longClassNoPrefix},
      {"child position that is a text", badPosition},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto out = writeComponentStream(c.tree);
    EXPECT_FALSE(out.ok());
    EXPECT_FALSE(out.error().empty());
  }
}

// 127 is the int8 maximum, -129 is just below the int8 minimum, 40000 is above the int16 maximum
// of 32767, and 2^40 needs int64. Texts of up to 255 bytes fit vaString's one-byte length.
TEST(ComponentStream, BuiltValuesChooseTheNarrowestForm) {
  EXPECT_EQ(Value::integerValue(127).type, ValueType::vaInt8);
  EXPECT_EQ(Value::integerValue(-129).type, ValueType::vaInt16);
  EXPECT_EQ(Value::integerValue(40000).type, ValueType::vaInt32);
  EXPECT_EQ(Value::integerValue(std::int64_t(1) << 40).type, ValueType::vaInt64);
  EXPECT_EQ(Value::ansiText(std::string(255, 'a')).type, ValueType::vaString);
  EXPECT_EQ(Value::ansiText(std::string(256, 'a')).type, ValueType::vaLString);
  // Every double is exact in the 80-bit format, subnormals included.
  for (double d : {0.1, -2.5e-310, 1e300, 0.0}) EXPECT_EQ(Value::doubleValue(ValueType::vaExtended, d).asReal(), d);
}

}  // namespace
}  // namespace ui
