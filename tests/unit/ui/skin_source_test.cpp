#include "ui/skin_source.h"

#include <gtest/gtest.h>

#include "support/demo_paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "ui/component_stream.h"
#include "ui/skin_classes.h"

namespace ui {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

const std::string kPng = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR-png-body"s;
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg-body"s;
const std::string kGif = "GIF89a-gif-body"s;

// Picture files kept in memory: the loader reads them, the saver writes them.
class SkinSourceTest : public ::testing::Test {
 protected:
  // logo.jpg holds PNG bytes, so the format is judged by content rather than extension. notes.txt
  // holds no picture at all, which the error tests rely on.
  std::map<std::string, std::string> files = {
      {"bg.png", kPng}, {"logo.jpg", kPng}, {"anim.gif", kGif}, {"photo.jpg", kJpeg}, {"notes.txt", "hello"}};

  PictureLoader loader() {
    // A name missing from the map yields a failure; the compiler reports this as a missing
    // picture.
    return [this](const std::string& name) -> Result<base::Bytes> {
      auto it = files.find(name);
      if (it == files.end()) return Result<base::Bytes>::failure("no such file");
      return base::Bytes(it->second.begin(), it->second.end());
    };
  }
  PictureSaver saver() {
    // Overwrites any earlier file of the same name and always succeeds. The lambda captures this,
    // so it must not outlive the fixture.
    return [this](const std::string& name, base::ByteView data) {
      files[name] = base::toString(data);
      return Status::success();
    };
  }

  // On failure a test failure is recorded and empty bytes are returned, so callers can go on
  // comparing. checkClasses defaults to on; kEveryForm turns it off because its property names are
  // not in the class table.
  base::Bytes compile(std::string_view source, bool checkClasses = true) {
    CompileOptions options;
    options.checkClasses = checkClasses;
    auto out = compileSkinText(source, "skin.txt", loader(), options);
    EXPECT_TRUE(out.ok()) << out.error();
    return out.ok() ? out.value() : base::Bytes{};
  }

  std::string decompile(const base::Bytes& stream) {
    auto tree = readComponentStream(stream);
    EXPECT_TRUE(tree.ok()) << tree.error();
    if (!tree.ok()) return {};
    auto text = decompileSkinTree(tree.value(), saver());
    EXPECT_TRUE(text.ok()) << text.error();
    return text.ok() ? text.value() : std::string();
  }
};

// One property per text form. The wrapper functions such as int16(...) and single(...) force a
// type, while bare literals get a type chosen from their value. The collection, child position,
// inherited object and nameless object cover the structural forms.
const char* const kEveryForm = R"(// every form the text knows
object Main: TuForm
  Int = -5
  Wide16 = int16(5)
  Big = 5000000000
  SystemColor = $FF00000F
  Real = 1.5
  Sgl = single(0.25)
  Dbl = double(-2)
  Dt = date(45000.5)
  Cur = currency(-12.3456)
  Text = 'It''s'#13#10'two lines' +
    ' and more'
  Chinese = '开始游戏'
  Long = lstring('x')
  Wide = wide('游戏')
  U8 = utf8('游戏')
  Id = alClient
  OddId = ident('two words')
  Flag = True
  Off = false
  Nothing = nil
  Nul = Null
  Bin = {0102 0A0b}
  Pic = picture 'logo.jpg'
  Style = [fsBold, fsItalic]
  Lines = ('a' 'b' (1 2))
  Files = <
    item
      Path = 'p'
    end
    item [int16(2)]
    end>
  object Child: TuLable [3]
  end
  inherited Base: TuImage
    object TuImage
    end
  end
end
)";

TEST_F(SkinSourceTest, EveryFormOfTheTextCompilesToItsValue) {
  auto tree = parseSkinText(kEveryForm, "skin.txt", loader(), CompileOptions{false});
  ASSERT_TRUE(tree.ok()) << tree.error();
  const ObjectNode& root = tree.value().root;
  // A missing property yields a static default Value, so the remaining checks still run after the
  // recorded failure.
  const auto value = [&](const char* name) -> const Value& {
    const Property* p = root.findProperty(name);
    EXPECT_NE(p, nullptr) << name;
    static const Value none;
    return p ? p->value : none;
  };
  struct Case {
    const char* name;
    ValueType type;
  };
  // Bare literals take their type from the value: -5 fits vaInt8, 5000000000 needs vaInt64, 1.5
  // becomes vaExtended, and a quoted text, Chinese included, becomes vaString.
  const Case types[] = {
      {"Int", ValueType::vaInt8},         {"Wide16", ValueType::vaInt16},
      {"Big", ValueType::vaInt64},        {"SystemColor", ValueType::vaInt32},
      {"Real", ValueType::vaExtended},    {"Sgl", ValueType::vaSingle},
      {"Dbl", ValueType::vaDouble},       {"Dt", ValueType::vaDate},
      {"Cur", ValueType::vaCurrency},     {"Text", ValueType::vaString},
      {"Chinese", ValueType::vaString},   {"Long", ValueType::vaLString},
      {"Wide", ValueType::vaWString},     {"U8", ValueType::vaUTF8String},
      {"Id", ValueType::vaIdent},         {"OddId", ValueType::vaIdent},
      {"Flag", ValueType::vaTrue},        {"Off", ValueType::vaFalse},
      {"Nothing", ValueType::vaNil},      {"Nul", ValueType::vaNull},
      {"Bin", ValueType::vaBinary},       {"Pic", ValueType::vaBinary},
      {"Style", ValueType::vaSet},        {"Lines", ValueType::vaList},
      {"Files", ValueType::vaCollection},
  };
  for (const auto& c : types) EXPECT_EQ(value(c.name).type, c.type) << c.name;

  // $FF00000F is kept as a signed 32-bit value: 4278190095 - 4294967296 = -16777201.
  EXPECT_EQ(value("SystemColor").integer, -16777201);
  // Currency is stored scaled by 10000: -12.3456 x 10000 = -123456.
  EXPECT_EQ(value("Cur").integer, -123456);
  EXPECT_EQ(value("Dt").asReal(), 45000.5);
  // A doubled quote gives one quote, #13#10 inserts the two character codes, and + joins pieces
  // across lines.
  EXPECT_EQ(value("Text").textUtf8(), "It's\r\ntwo lines and more");
  EXPECT_EQ(value("Chinese").textUtf8(), "开始游戏");
  EXPECT_EQ(value("Chinese").text.size(), 8u) << "four characters of two bytes in the code page";
  EXPECT_EQ(value("Wide").textUtf8(), "游戏");
  EXPECT_EQ(value("OddId").text, "two words");
  EXPECT_EQ(base::toString(value("Bin").bytes()), "\x01\x02\x0A\x0B"s);
  // The stored binary is a length byte (9, the length of TPngImage), that class name, then the
  // file bytes unchanged.
  EXPECT_EQ(base::toString(value("Pic").bytes()), "\x09TPngImage"s + kPng) << "class from the signature";
  EXPECT_EQ(value("Lines").list.size(), 3u);
  ASSERT_EQ(value("Files").items.size(), 2u);
  // An item's bracketed order keeps the type it was written with, here int16.
  EXPECT_EQ(value("Files").items[1].order->type, ValueType::vaInt16);

  ASSERT_EQ(root.children.size(), 2u);
  // A bracketed number after the class sets the child-position flag. The inherited keyword sets
  // kFlagInherited, and an object written with only a class gets an empty objectName.
  EXPECT_EQ(root.children[0].flags, kFlagChildPosition);
  EXPECT_EQ(root.children[0].childPosition.integer, 3);
  EXPECT_EQ(root.children[1].flags, kFlagInherited);
  ASSERT_EQ(root.children[1].children.size(), 1u);
  EXPECT_EQ(root.children[1].children[0].objectName, "");
}

TEST_F(SkinSourceTest, SourceToStreamToSourceIsStable) {
  const base::Bytes first = compile(kEveryForm, false);
  const std::string normalised = decompile(first);
  EXPECT_EQ(compile(normalised, false), first);
  EXPECT_EQ(decompile(compile(normalised, false)), normalised);
  // Pictures are written out as object name, underscore, property name, with an extension taken
  // from the detected format.
  EXPECT_NE(normalised.find("picture 'Main_Pic.png'"), std::string::npos) << normalised;
  EXPECT_EQ(files["Main_Pic.png"], kPng);
}

// Streams whose bytes are not what the text form would choose by itself must still come back
// byte for byte: foreign skins are decompiled, edited and compiled again.
TEST_F(SkinSourceTest, UnusualStreamsSurviveDecompileAndCompile) {
  // s gives a one-byte length prefix followed by the characters, so it only fits names up to 255
  // bytes. form lays out the TPF0 header, class, name, properties, a zero byte, children and a
  // closing zero byte.
  const auto s = [](std::string_view v) { return std::string(1, char(v.size())) + std::string(v); };
  const auto form = [&](const std::string& props, const std::string& children = "") {
    const std::string b = "TPF0" + s("TuForm") + s("Main") + props + '\0' + children + '\0';
    return base::Bytes(b.begin(), b.end());
  };
  const auto prop = [&](const std::string& value) { return form(s("P") + value); };
  struct Case {
    const char* label;
    base::Bytes stream;
  };
  const Case cases[] = {
      {"string bytes the code page cannot decode", prop("\x06\x02\xFF\x80"s)},
      {"string with a NUL and control characters", prop("\x06\x03\x00\x01\x7F"s)},
      {"identifier spelled like True", prop("\x07\x04True"s)},
      {"identifier with a blank", prop("\x07\x03" "a b"s)},
      {"identifier that is empty", prop("\x07\x00"s)},
      {"set item with a blank", prop("\x0B\x03" "a b\x00"s)},
      {"int32 holding 5", prop("\x04\x05\x00\x00\x00"s)},
      {"int64 holding 1", prop("\x13\x01\x00\x00\x00\x00\x00\x00\x00"s)},
      {"short text stored long", prop("\x0C\x01\x00\x00\x00x"s)},
      {"wide string with a lone surrogate", prop("\x12\x01\x00\x00\x00\x00\xD8"s)},
      {"utf-8 string that is not UTF-8", prop("\x14\x01\x00\x00\x00\xFF"s)},
      {"NaN double", prop("\x15\x01\x00\x00\x00\x00\x00\xF8\x7F"s)},
      {"negative zero single", prop("\x0F\x00\x00\x00\x80"s)},
      {"extended that is no double", prop("\x05\x01\x00\x00\x00\x00\x00\x00\xC0\xFF\x3F"s)},
      {"smallest currency", prop("\x10\x00\x00\x00\x00\x00\x00\x00\x80"s)},
      {"binary that looks like a picture of another class",
       prop("\x0A\x0E\x00\x00\x00\x07TBitmap"s + "\x89PNG\r\n"s)},
      {"empty binary, list and collection",
       form(s("A") + "\x0A\x00\x00\x00\x00"s + s("B") + "\x01\x00"s + s("C") + "\x0E\x00"s)},
      {"collection with an int32 order", prop("\x0E\x04\x01\x00\x00\x00\x01\x00\x00"s)},
      {"property named end", form(s("end") + "\x09"s)},
      {"property name with a blank", form(s("a b") + "\x09"s)},
      {"prefix byte without flags", form("", "\xF0"s + s("TuImage") + s("") + '\0' + '\0')},
      {"flag 8 and inherited with inline", form("", "\xFF\x02\x01"s + s("TuImage") + s("x") + '\0' + '\0')},
      {"child named object", form("", s("TuImage") + s("object") + '\0' + '\0')},
      {"root without a class name", base::Bytes({'T', 'P', 'F', '0', 0, 0, 0, 0})},
      {"bytes after the root", [&] { auto b = form(""); b.push_back(0x42); return b; }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = decompile(c.stream);
    auto again = compileSkinText(text, "skin.txt", loader(), CompileOptions{false});
    ASSERT_TRUE(again.ok()) << again.error() << "\n" << text;
    EXPECT_EQ(again.value(), c.stream) << text;
  }
}

TEST_F(SkinSourceTest, ErrorsNameTheLineAndTheProblem) {
  struct Case {
    const char* label;
    std::string source;
    int line;
    const char* expected;
  };
  // One character past the 200-character limit of an embedded file path.
  const std::string tooLongPath(201, 'p');
  const Case cases[] = {
      {"unknown class", "object M: TuForm\n  object B: TButton\n  end\nend\n", 2, "unknown class TButton"},
      {"root that is no form", "object M: TuLable\nend\n", 1, "cannot be the root"},
      {"unknown property", "object M: TuForm\n  object L: TuLable\n    Colour = 1\n  end\nend\n", 3,
       "unknown property Colour"},
      {"value of the wrong kind", "object M: TuForm\n  Visible = 5\nend\n", 2, "expected True or False"},
      {"enumeration value not allowed", "object M: TuForm\n  object L: TuLable\n    Align = alMiddle\n  end\nend\n", 3,
       "alMiddle is not one of"},
      {"integer outside its range", "object M: TuForm\n  AlphaBlendValue = 256\nend\n", 2, "outside 0..255"},
      {"text longer than its field",
       "object M: TuForm\n  EmbeddedFiles = <\n    item\n      Path = '" + tooLongPath + "'\n    end>\nend\n", 4,
       "longer than the 200"},
      {"missing picture", "object M: TuForm\n  object I: TuImage\n    Picture.Data = picture 'none.png'\n  end\nend\n", 3,
       "missing picture 'none.png'"},
      {"file that is no picture", "object M: TuForm\n  object I: TuImage\n    Picture.Data = picture 'notes.txt'\n  end\nend\n", 3,
       "not a PNG, JPEG, GIF or BMP"},
      {"binary data that is no picture", "object M: TuForm\n  object I: TuImage\n    Picture.Data = {0102}\n  end\nend\n", 3,
       "not a picture"},
      {"text the code page cannot hold", "object M: TuForm\n  Caption = '\xF0\x9F\x98\x80'\nend\n", 2,
       "code page cannot hold"},
      {"unterminated string", "object M: TuForm\n  Caption = 'abc\nend\n", 2, "unterminated string"},
      {"missing end", "object M: TuForm\n  Left = 1\n", 3, "missing 'end'"},
      {"stray character", "object M: TuForm\n  Left = @\nend\n", 2, "unexpected character"},
      {"odd hexadecimal digits", "object M: TuForm\n  X = {123}\nend\n", 2, "odd number"},
      {"integer too large", "object M: TuForm\n  Left = 99999999999999999999\nend\n", 2, "out of range"},
      {"lists nested too deep",
       "object M: TuForm\n  object C: TuCombobox\n    Items.Strings = " + std::string(300, '(') + "\nend\n", 3,
       "nested deeper"},
      {"text after the root", "object M: TuForm\nend\nobject N: TuForm\nend\n", 3, "after the end of the root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Default options are used here, so class and property checks are on.
    auto out = compileSkinText(c.source, "skin.txt", loader());
    ASSERT_FALSE(out.ok());
    // Each error must start with the file name and line, as in "skin.txt:3: ".
    EXPECT_EQ(out.error().rfind("skin.txt:" + std::to_string(c.line) + ": ", 0), 0u) << out.error();
    EXPECT_NE(out.error().find(c.expected), std::string::npos) << out.error();
    EXPECT_EQ(out.error().find('\n'), std::string::npos) << "one line";
  }
}

TEST_F(SkinSourceTest, PicturesTakeTheirClassFromTheSignatureAndComeBackAsFiles) {
  // Two children share the name Btn, and the PictureHot file is a PNG stored under a .jpg name.
  const base::Bytes stream = compile(R"(object M: TuForm
  object Logo: TuImage
    Picture.Data = picture 'photo.jpg'
  end
  object Spinner: TuImage
    Picture.Data = picture 'anim.gif'
  end
  object Btn: TuImageButton
    Picture.Data = picture 'bg.png'
    PictureHot.Data = picture 'logo.jpg'
  end
  object Btn: TuImageButton
    Picture.Data = picture 'bg.png'
  end
end
)");
  auto tree = readComponentStream(stream);
  ASSERT_TRUE(tree.ok()) << tree.error();
  // Decodes the first property of the given child, which here is always its only picture.
  const auto pictureOf = [&](std::size_t child) {
    return decodePicture(tree.value().root.children[child].properties[0].value.bytes());
  };
  EXPECT_EQ(pictureOf(0)->format, PictureFormat::Jpeg);
  EXPECT_EQ(pictureOf(1)->format, PictureFormat::Gif);
  EXPECT_EQ(pictureOf(2)->format, PictureFormat::Png);

  files.clear();
  const std::string text = decompile(stream);
  EXPECT_EQ(files["Logo_Picture.jpg"], kJpeg);
  EXPECT_EQ(files["Spinner_Picture.gif"], kGif);
  EXPECT_EQ(files["Btn_Picture.png"], kPng);
  EXPECT_EQ(files["Btn_PictureHot.png"], kPng) << "a PNG named .jpg comes back as .png";
  // The second Btn's picture gets a _2 suffix instead of overwriting the first one's file.
  EXPECT_EQ(files["Btn_Picture_2.png"], kPng) << "a second object of the same name";
  EXPECT_EQ(compile(text), stream);

  // renderSkinTree shows a picture as its class and size rather than writing a file.
  const std::string shown = renderSkinTree(tree.value());
  EXPECT_NE(shown.find("picture <TGIFImage, " + std::to_string(kGif.size()) + " bytes>"), std::string::npos)
      << shown;
}

using testing_support::demoSkinPath;

TEST(DemoSkin, CompilesAndPassesTheLauncherChecks) {
  // The demo skin must compile, read back with registered classes required, and pass
  // validateSkinTree.
  auto stream = compileSkinSource(demoSkinPath());
  ASSERT_TRUE(stream.ok()) << stream.error();
  ReadOptions strict;
  strict.requireRegisteredClasses = true;
  auto tree = readComponentStream(stream.value(), strict);
  ASSERT_TRUE(tree.ok()) << tree.error();
  EXPECT_TRUE(validateSkinTree(tree.value().root).ok());

  // Counts children by class name; operator[] creates a zero count for any needed class that is
  // absent.
  std::map<std::string, int> classes;
  for (const auto& child : tree.value().root.children) ++classes[child.className];
  for (const char* needed : {"TuImage", "TuLable", "TuCloseButton", "TuMinimizeButton", "TuIDEdit", "TuPWEdit",
                             "TuMemoryPwCheckBox", "TuTreeView", "TuStartBtton", "TuRegisterButton",
                             "TuConfigButton", "TuRepairButton", "TuCurProgressBar", "TuAllProgressBar",
                             "TuInfLable"})
    EXPECT_GE(classes[needed], 1) << needed;

  // The backdrop: a TuImage holding a PNG, and an animated GIF elsewhere.
  bool png = false, gif = false;
  for (const auto& child : tree.value().root.children) {
    if (child.className != "TuImage") continue;
    const Property* p = child.findProperty("Picture.Data");
    ASSERT_NE(p, nullptr);
    const auto picture = decodePicture(p->value.bytes());
    ASSERT_TRUE(picture.has_value());
    png |= picture->format == PictureFormat::Png;
    gif |= picture->format == PictureFormat::Gif;
  }
  EXPECT_TRUE(png);
  EXPECT_TRUE(gif);

  // Out to files and back, under a directory whose name is not ASCII (UTF-8 paths everywhere).
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / u8"皮肤_decompiled";
  // Clears whatever a previous run left in the temporary directory.
  std::filesystem::remove_all(dir);
  const std::u8string dirU8 = dir.u8string();
  const std::string dirUtf8(dirU8.begin(), dirU8.end());
  auto text = decompileSkin(stream.value(), dirUtf8);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_TRUE(std::filesystem::exists(dir / "Backdrop_Picture.png"));
  std::ofstream(dir / "main.skin", std::ios::binary) << text.value();
  // main.skin is written in the same directory as the picture files, and the recompile must give
  // back the original stream byte for byte.
  auto again = compileSkinSource(dirUtf8 + "/main.skin");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), stream.value());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ui
