#include "pack_lib.h"
#include "terminal_text.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include "base/text_coding.h"
#include "core/env_file.h"
#include "platform/code_page.h"
#include "ui/component_stream.h"
#include "ui/skin_classes.h"
#include "ui/skin_data.h"

namespace pack {
namespace {

namespace fs = std::filesystem;
using base::Bytes;
using base::toString;
using Json = nlohmann::ordered_json;

std::string u8(const fs::path& p) {
  const auto s = p.u8string();
  return std::string(s.begin(), s.end());
}
fs::path fromU8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

void writeBytes(const fs::path& p, base::ByteView b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
void writeText(const fs::path& p, std::string_view s) { writeBytes(p, base::asBytes(s)); }
base::Bytes readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return base::Bytes(std::istreambuf_iterator<char>(in), {});
}

base::Bytes inflateAll(const base::Bytes& z) {
  base::Bytes out(1 << 20);
  uLongf size = uLongf(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, z.data(), uLong(z.size())), Z_OK);
  out.resize(size);
  return out;
}

// A compiled skin: the main window with one picture and one status label.
base::Bytes skinStream(const char* childClass = "TuInfLable", const char* property = "Caption",
                       ui::Value value = ui::Value::ansiText("ready")) {
  ui::ComponentTree tree;
  tree.root.className = "TMainForm";
  tree.root.objectName = "MainForm";
  tree.root.properties.push_back({"Width", ui::Value::integerValue(977)});
  ui::ObjectNode image;
  image.className = "TuImage";
  image.objectName = "Image1";
  const base::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};
  image.properties.push_back(
      {"Picture.Data", ui::Value::binary(ui::encodePicture(ui::PictureFormat::Png, png))});
  tree.root.children.push_back(image);
  ui::ObjectNode label;
  label.className = childClass;
  label.objectName = "InfLable1";
  label.properties.push_back({property, std::move(value)});
  tree.root.children.push_back(label);
  auto stream = ui::writeComponentStream(tree);
  EXPECT_TRUE(stream.ok()) << stream.error();
  return stream.value();
}

struct RunResult {
  int code;
  std::string out;
  std::string err;
};

RunResult runTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = run(args, out, err);
  return {code, out.str(), err.str()};
}

class LauncherPack : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("launcher_pack_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(m_dir);
    writeBytes(m_dir / "skin.bin", skinStream());
    writeBytes(m_dir / "extra.bin", base::Bytes{9, 8, 7});
    writeText(m_dir / "files" / "readme.txt", "hello");
    writeText(m_dir / "files" / "launcher.ini", "[Config]\r\nFullScreen=NO\r\n");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  static Json manifest(const char* layout = "current") {
    Json j = {
        {"layout", layout},
        {"sTitle", "奥林传说"},
        {"ServerListURL", "http://127.0.0.1:8080/modlist.json"},
        {"ServerListURL2", "http://127.0.0.1:8080/b1.json"},
        {"ServerListURL3", "http://127.0.0.1:8080/b2.json"},
        {"sAppName", "奥林传说"},
        {"sAppKey", "key"},
        {"Promoter", 7},
        {"appid", 1001},
        {"sGameId", "1001"},
        {"sHotUpdateURL", "http://127.0.0.1:8080/hot.json"},
        {"skin", "skin.bin"},
        {"extra", "extra.bin"},
        {"files",
         {{{"source", "files/readme.txt"}, {"overwrite", true}},
          {{"source", "files/launcher.ini"},
           {"directory", "OrrinTamber\\ini"},
           {"name", "启动.ini"},
           {"compressed", true}}}},
    };
    if (std::string(layout) == "current") {
      j["sSdkAppKey"] = "sdk-key";
      j["sSdkAppId"] = "sdk-id";
      j["sSdkChannel"] = "chan";
    }
    return j;
  }

  std::string writeManifest(const Json& j, const char* name = "manifest.json") {
    writeText(m_dir / name, j.dump());
    return u8(m_dir / name);
  }
  std::string writeManifestText(std::string_view text) {
    writeText(m_dir / "manifest.json", text);
    return u8(m_dir / "manifest.json");
  }
  std::string path(const char* name) const { return u8(m_dir / name); }

  fs::path m_dir;
};

TEST_F(LauncherPack, BuiltFileReadsBackThroughTheLauncherReaderInBothLayouts) {
  for (const char* layoutName : {"current", "old"}) {
    const Json j = manifest(layoutName);
    const std::string out = path("Login.dat");
    const RunResult r = runTool({"build", writeManifest(j), "-o", out});
    ASSERT_EQ(r.code, 0) << r.err;

    core::CompanionFile companion(out);
    core::TExecutableStructure record;
    ASSERT_EQ(companion.LoadExeInfo(record), core::CompanionStatus::ok) << layoutName;
    EXPECT_EQ(companion.oldLayout(), std::string(layoutName) == "old");
    core::TExecutableStructure expected;
    expected.sTitle = "奥林传说";
    expected.ServerListURL = "http://127.0.0.1:8080/modlist.json";
    expected.ServerListURL2 = "http://127.0.0.1:8080/b1.json";
    expected.ServerListURL3 = "http://127.0.0.1:8080/b2.json";
    expected.sAppName = "奥林传说";
    expected.sAppKey = "key";
    expected.Promoter = 7;
    expected.appid = 1001;
    expected.sGameId = "1001";
    expected.sHotUpdateURL = "http://127.0.0.1:8080/hot.json";
    if (!companion.oldLayout()) {
      expected.sSdkAppKey = "sdk-key";
      expected.sSdkAppId = "sdk-id";
      expected.sSdkChannel = "chan";
    }
    expected.SkinDataSize = record.SkinDataSize;
    expected.ExtraDataSize = 3;
    EXPECT_EQ(record, expected) << layoutName;

    base::Bytes skin;
    ASSERT_EQ(companion.readSkinData(record, skin), core::CompanionStatus::ok);
    const ui::SkinDataResult decoded = ui::decodeSkinData(skin);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_EQ(decoded.stream, skinStream());

    std::vector<core::EmbeddedEntry> entries;
    std::vector<base::Bytes> data;
    ASSERT_EQ(companion.walkEmbeddedFiles(record, [&](const core::EmbeddedEntry& e, auto& s) {
                base::Bytes d(e.header.dataSize);
                EXPECT_TRUE(s.readAt(e.dataOffset, d));
                entries.push_back(e);
                data.push_back(d);
                return true;
              }),
              core::CompanionStatus::ok);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].header, (core::TEmbeddedFileHeader{"", "readme.txt", false, true, 5}));
    EXPECT_EQ(base::toString(data[0]), "hello");
    EXPECT_EQ(entries[1].header.directory, "OrrinTamber\\ini");
    EXPECT_EQ(entries[1].header.fileName, "启动.ini");
    EXPECT_TRUE(entries[1].header.compressed);
    EXPECT_FALSE(entries[1].header.overwrite);
    EXPECT_EQ(base::toString(inflateAll(data[1])), "[Config]\r\nFullScreen=NO\r\n");
  }
}

TEST_F(LauncherPack, InspectDescribesAndExtractsSafely) {
  Json j = manifest();
  writeText(m_dir / "files" / "evil.txt", "contained");
  j["files"].push_back({{"source", "files/evil.txt"},
                        {"directory", "..\\..\\C:\\Windows"},
                        {"name", "x\\..\\CON.txt"},
                        {"compressed", true}});
  const std::string dat = path("Login.dat");
  ASSERT_EQ(runTool({"build", writeManifest(j), "-o", dat}).code, 0);

  const std::string dir = path("out");
  const RunResult r = runTool({"inspect", dat, "--extract", dir, "--skin-tree"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream in(r.out);
  Json info;
  in >> info;  // the JSON document comes first, the skin tree after it
  EXPECT_EQ(info["layout"], "current");
  EXPECT_EQ(info["record"]["sTitle"], "奥林传说");
  EXPECT_EQ(info["record"]["appid"], 1001);
  EXPECT_EQ(info["skin"]["root"], "MainForm: TMainForm");
  EXPECT_EQ(info["skin"]["objects"], 3);
  EXPECT_EQ(info["extra"]["size"], 3);
  ASSERT_EQ(info["embedded"].size(), 3u);
  EXPECT_EQ(info["embedded"][1]["name"], "启动.ini");
  EXPECT_EQ(info["embedded"][1]["compressed"], true);
  EXPECT_NE(r.out.find("InfLable1"), std::string::npos);

  EXPECT_EQ(base::toString(readBytes(m_dir / "out" / "readme.txt")), "hello");
  EXPECT_EQ(base::toString(readBytes(m_dir / "out" / "OrrinTamber" / "ini" / fromU8("启动.ini"))),
            "[Config]\r\nFullScreen=NO\r\n");
  EXPECT_EQ(base::toString(readBytes(m_dir / "out" / "C_" / "Windows" / "_CON.txt")), "contained");
  std::size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(m_dir / "out"))
    count += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(count, 3u);
}

TEST(LauncherPackPaths, ExtractionPathsStayInside) {
  const struct {
    const char* directory;
    const char* name;
    const char* expected;
  } cases[] = {
      {"OrrinTamber\\ini", "launcher.ini", "OrrinTamber/ini/launcher.ini"},
      {"$data", "a/b\\c.txt", "$data/c.txt"},
      {"", "", "entry-4"},
      {"..\\..", "..", "entry-4"},
      {"/etc", "passwd", "etc/passwd"},
      {"C:\\Windows", "file.txt:stream", "C_/Windows/file.txt_stream"},
      {"a. ", "nul.txt", "a/_nul.txt"},
      {"com1", "LPT9", "_com1/_LPT9"},
      {"com10", "aux ", "com10/_aux"},
      {"x\x01y", "q?.txt", "x_y/q_.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(safeRelativePath(c.directory, c.name, 4), c.expected) << c.directory << " " << c.name;
}

TEST_F(LauncherPack, BadInputIsOneLineAndANonZeroExit) {
  const std::string manifestPath = path("manifest.json");
  const std::string missing = path("files/none.txt");
  auto withKey = [](const char* key, Json value) {
    Json j = manifest();
    j[key] = std::move(value);
    return j;
  };
  auto edit = [](std::function<void(Json&)> f) {
    Json j = manifest();
    f(j);
    return j;
  };
  const struct {
    const char* name;
    std::optional<Json> manifest;  // none: the raw text below
    const char* raw;
    std::string expected;  // the whole stderr line up to its end or the given prefix
  } cases[] = {
      {"text too long", withKey("sAppName", "奥林传说奥林传说奥林传"), nullptr,
       manifestPath + ": sAppName: text of 22 bytes does not fit its field of 20 bytes"},
      {"text outside the code page", withKey("sTitle", "\xF0\x9F\x98\x80"), nullptr,
       manifestPath + ": sTitle: text cannot be written in the ANSI code page"},
      {"unknown key", withKey("sTitel", "x"), nullptr, manifestPath + ": sTitel: unknown key"},
      {"wrong type", withKey("appid", "1001"), nullptr,
       manifestPath + ": appid: must be an integer, not string"},
      {"integer out of range", withKey("Promoter", 4294967296LL), nullptr,
       manifestPath + ": Promoter: integer outside the 32-bit range"},
      {"computed field", withKey("SkinDataSize", 5), nullptr,
       manifestPath + ": SkinDataSize: computed from the skin and extra block; leave it out"},
      {"bad layout", withKey("layout", "new"), nullptr,
       manifestPath + ": layout: must be \"current\" or \"old\", not \"new\""},
      {"account fields in the older layout", withKey("layout", "old"), nullptr,
       manifestPath + ": sSdkAppKey: the older layout has no such field"},
      {"game id the launcher would misread", withKey("sGameId", "abc"), nullptr,
       manifestPath + ": sGameId: must be a non-zero number"},
      {"no skin", edit([](Json& j) { j.erase("skin"); }), nullptr, manifestPath + ": skin: missing"},
      {"files not an array", withKey("files", Json::object()), nullptr,
       manifestPath + ": files: must be an array, not object"},
      {"file entry with an unknown key",
       edit([](Json& j) { j["files"][0]["compress"] = true; }), nullptr,
       manifestPath + ": files[0].compress: unknown key"},
      {"file entry flag of the wrong type",
       edit([](Json& j) { j["files"][1]["overwrite"] = 1; }), nullptr,
       manifestPath + ": files[1].overwrite: must be true or false, not number"},
      {"file entry directory too long",
       edit([](Json& j) { j["files"][0]["directory"] = std::string(201, 'd'); }), nullptr,
       manifestPath + ": files[0].directory: text of 201 bytes does not fit its field of 200 bytes"},
      {"missing embedded file",
       edit([](Json& j) { j["files"][0]["source"] = "files/none.txt"; }), nullptr,
       missing + ": embedded file is missing or cannot be read"},
      {"missing skin", withKey("skin", "none.skin"), nullptr,
       path("none.skin") + ": skin is missing or cannot be read"},
      {"not an object", std::nullopt, "[1, 2]", manifestPath + ": the manifest must be a JSON object"},
      {"malformed JSON", std::nullopt, "{\"sTitle\": ", manifestPath + ": malformed JSON: "},
  };
  for (const auto& c : cases) {
    const std::string m = c.manifest ? writeManifest(*c.manifest) : writeManifestText(c.raw);
    const RunResult r = runTool({"build", m, "-o", path("out.dat")});
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.err.rfind("launcher-pack: " + c.expected, 0), 0u) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(m_dir / "out.dat")) << c.name;
  }
}

TEST_F(LauncherPack, SkinChecksRejectUnknownClassesMisreadValuesAndMissingPictures) {
  const std::string source = "object MainForm: TuForm\n"
                             "  object Image1: TuImage\n"
                             "    Picture.Data = picture 'absent.png'\n"
                             "  end\n"
                             "end\n";
  const struct {
    const char* name;
    const char* file;
    base::Bytes content;
    const char* mentioned;
  } cases[] = {
      {"unknown control class", "bad.bin", skinStream("TuNoSuchControl", "Caption"),
       "TuNoSuchControl"},
      {"value the launcher would misread", "bad.bin",
       skinStream("TuInfLable", "Font.Height", ui::Value::ansiText("12")), "Font.Height"},
      {"picture the launcher would not show", "bad.bin",
       skinStream("TuImage", "Picture.Data", ui::Value::binary(base::Bytes{3, 'B', 'A', 'D'})),
       "Picture.Data"},
      {"missing picture", "bad.skin", base::Bytes(source.begin(), source.end()), "absent.png"},
  };
  for (const auto& c : cases) {
    writeBytes(m_dir / c.file, c.content);
    Json j = manifest();
    j["skin"] = c.file;
    const RunResult r = runTool({"build", writeManifest(j), "-o", path("out.dat")});
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.err.rfind("launcher-pack: " + path(c.file) + ":", 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.mentioned), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(m_dir / "out.dat")) << c.name;
  }
}

// A compiled skin as the launcher reads it packs, whatever it carries that the launcher skips:
// each such property is one warning line naming the file, and the exit code stays 0.
TEST_F(LauncherPack, PropertiesTheLauncherSkipsAreWarningsNotErrors) {
  const struct {
    const char* name;
    base::Bytes content;
    const char* mentioned;
  } cases[] = {
      {"property outside the table", skinStream("TuTreeView", "PopupMenu", ui::Value::identifier("PopupMenu1")),
       "PopupMenu"},
      {"skipped property with a value of another kind",
       skinStream("TuInfLable", "Alignment", ui::Value::integerValue(2)), "Alignment"},
  };
  for (const auto& c : cases) {
    writeBytes(m_dir / "skipped.bin", c.content);
    Json j = manifest();
    j["skin"] = "skipped.bin";
    const RunResult r = runTool({"build", writeManifest(j), "-o", path("out.dat")});
    EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.rfind("launcher-pack: " + path("skipped.bin") + ": warning: ", 0), 0u)
        << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.mentioned), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    ASSERT_TRUE(fs::exists(m_dir / "out.dat")) << c.name;
    // The stream goes in as it was: repacking keeps what the launcher skips.
    {
      core::CompanionFile companion(path("out.dat"));
      core::TExecutableStructure record;
      ASSERT_EQ(companion.LoadExeInfo(record), core::CompanionStatus::ok) << c.name;
      base::Bytes skin;
      ASSERT_EQ(companion.readSkinData(record, skin), core::CompanionStatus::ok) << c.name;
      const ui::SkinDataResult decoded = ui::decodeSkinData(skin);
      ASSERT_TRUE(decoded.ok()) << decoded.error;
      EXPECT_EQ(decoded.stream, c.content) << c.name;
    }
    fs::remove(m_dir / "out.dat");
  }
  const RunResult clean = runTool({"build", writeManifest(manifest()), "-o", path("out.dat")});
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.err, "") << "a skin with nothing skipped packs silently";
}

TEST_F(LauncherPack, InspectRefusesFilesThatAreNotCompanionFiles) {
  base::Bytes noise(5000);
  std::mt19937 rng(7);
  for (auto& b : noise) b = std::uint8_t(rng());
  writeBytes(m_dir / "noise.dat", noise);
  writeBytes(m_dir / "short.dat", base::Bytes(100, 0));
  const struct {
    const char* file;
    const char* problem;
  } cases[] = {
      {"noise.dat", "not a companion file: its record does not decipher to sizes that fit"},
      {"short.dat", "not a companion file: shorter than the 1980-byte record at its end"},
      {"absent.dat", "is missing or cannot be read"},
  };
  for (const auto& c : cases) {
    const RunResult r = runTool({"inspect", path(c.file)});
    EXPECT_EQ(r.code, 1) << c.file;
    EXPECT_EQ(r.err.rfind("launcher-pack: " + path(c.file) + ": " + c.problem, 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << c.file;
  }
}

TEST_F(LauncherPack, DecodesEnvironmentAndSavedAccounts) {
  writeBytes(m_dir / "env.json", core::EncipherEnvironment(R"({"appid":1001,"token":"t"})"));
  RunResult r = runTool({"decode-env", path("env.json")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), Json::parse(R"({"appid":1001,"token":"t"})"));
  EXPECT_LT(r.out.find("appid"), r.out.find("token"));  // order as written

  const std::string accounts = R"({"Username":[{"acount":"玩家一","Pw":"","gpId":2}]})";
  const std::string hex =
      base::DesEncryptHex(platform::utf8ToAnsi(accounts), base::kSavedAccountKey);
  writeText(m_dir / "settings.ini", "[客户端]\r\n默认账号=x\r\n[UerID]\r\npams=" + hex + "\r\n");
  for (const std::string& arg : {path("settings.ini"), hex}) {
    r = runTool({"decode-pams", arg});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out), Json::parse(accounts));
  }

  writeText(m_dir / "plain.json", "{}");
  writeText(m_dir / "empty.ini", "[客户端]\r\n");
  const struct {
    std::vector<std::string> args;
    std::string expected;
  } errors[] = {
      {{"decode-env", path("plain.json")}, path("plain.json") + ": not an environment file"},
      {{"decode-pams", path("empty.ini")}, path("empty.ini") + ": holds no saved accounts"},
      {{"decode-pams", "not-hex"}, "not-hex: neither a settings file nor a hexadecimal text"},
      {{"decode-pams", "00112233"}, "pams value: the saved-account text is not JSON"},
  };
  for (const auto& c : errors) {
    r = runTool(c.args);
    EXPECT_EQ(r.code, 1) << c.expected;
    EXPECT_EQ(r.err.rfind("launcher-pack: " + c.expected, 0), 0u) << r.err;
  }
}

TEST(LauncherPackCommandLine, UsageErrorsExitWithTwo) {
  const std::vector<std::string> cases[] = {
      {}, {"pack"}, {"build", "m.json"}, {"build", "m.json", "-o"},
      {"inspect", "a.dat", "--bogus"}, {"skin", "compile", "a.skin"}, {"skin", "melt", "-o", "x"},
  };
  for (const auto& args : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(run(args, out, err), 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(err.str().rfind("launcher-pack: ", 0), 0u);
  }
  std::ostringstream out, err;
  EXPECT_EQ(run({"--help"}, out, err), 0);
  EXPECT_NE(out.str().find("decode-pams"), std::string::npos);
}


// Bytes a terminal would act on rather than show.
bool holdsTerminalControls(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = std::uint8_t(s[i]);
    if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < s.size() && std::uint8_t(s[i + 1]) <= 0x9F) return true;
    if (b >= 0x80 && b <= 0x9F && (i == 0 || std::uint8_t(s[i - 1]) < 0xC0)) {
      // A lone C1 byte (continuation bytes follow a lead or another continuation byte).
      std::size_t lead = i;
      while (lead > 0 && (std::uint8_t(s[lead]) & 0xC0) == 0x80) --lead;
      if ((std::uint8_t(s[lead]) & 0xC0) != 0xC0) return true;
    }
  }
  return false;
}

TEST(LauncherPackTerminal, ControlCharactersAreShownNotObeyed) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain 奥林 text\n\tindented", "plain 奥林 text\n\tindented"},
      {"\x1b]0;owned\x07", "\\u001b]0;owned\\u0007"},
      {"a\rb\x7f", "a\\u000db\\u007f"},
      {"\xc2\x9b" "2J", "\\u009b2J"},                  // C1 CSI as UTF-8
      {"\x9b" "2J", "\\x9B2J"},                          // C1 CSI as a raw byte
      {"\xe5\xa5", "\\xE5\\xA5"},                        // a sequence cut short
      {"\xe5\xa5" "x", "\\xE5\\xA5x"},
      {"\xc0\xaf", "\\xC0\\xAF"},                        // overlong '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},               // a surrogate
      {"\xc2\xa0\xf0\x9f\x98\x80", "\xc2\xa0\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminalSafe(c.in), c.out) << c.in;
    // Byte by byte through a stream: a sequence split across writes reads the same.
    std::ostringstream sink;
    {
      TerminalSafeBuf buf(sink.rdbuf());
      for (char ch : c.in) buf.sputc(ch);
    }
    EXPECT_EQ(sink.str(), c.out) << c.in;
  }
}

TEST_F(LauncherPack, HostileTextNeverReachesTheTerminalRaw) {
  // A control class named to retitle the terminal and clear the screen, and a saved-account
  // text that is not JSON and carries the same.
  writeBytes(m_dir / "evil.bin", skinStream("\x1b]0;owned\x07\x1b[2JTu\xc2\x9b", "Caption"));
  Json j = manifest();
  j["skin"] = "evil.bin";
  const std::string hostile = "\x1b[2J\x1b]0;owned\x07 not json \x7f";
  const std::string hex = base::DesEncryptHex(hostile, base::kSavedAccountKey);
  const std::vector<std::string> commands[] = {
      {"build", writeManifest(j), "-o", path("out.dat")},
      {"decode-pams", hex},
      {"inspect", path("\x1b[31mabsent.dat")},
  };
  for (const auto& args : commands) {
    const RunResult r = runTool(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_FALSE(holdsTerminalControls(r.out)) << args[0] << ": " << r.out;
    EXPECT_FALSE(holdsTerminalControls(r.err)) << args[0] << ": " << r.err;
    EXPECT_NE((r.out + r.err).find("\\u001b"), std::string::npos) << args[0];
  }
}

TEST_F(LauncherPack, DeeplyNestedJsonIsRefusedWithoutExhaustingTheStack) {
  const std::string deep(200000, '[');
  const std::string deepObject = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "{\"a\":";
    return s;
  }();
  writeBytes(m_dir / "env.json", core::EncipherEnvironment(deep));
  writeBytes(m_dir / "env2.json", core::EncipherEnvironment(deepObject));
  writeText(m_dir / "deep.json", deep);
  // Deep, but within the limit and complete: still read and printed.
  std::string fine;
  for (int i = 0; i < kMaxJsonDepth - 1; ++i) fine += "{\"a\":";
  fine += "1" + std::string(kMaxJsonDepth - 1, '}');
  writeBytes(m_dir / "fine.json", core::EncipherEnvironment(fine));
  const std::string hex = base::DesEncryptHex(deepObject, base::kSavedAccountKey);
  const struct {
    std::vector<std::string> args;
    std::string label;
  } cases[] = {
      {{"decode-env", path("env.json")}, path("env.json")},
      {{"decode-env", path("env2.json")}, path("env2.json")},
      {{"decode-pams", hex}, "pams value"},
      {{"build", path("deep.json"), "-o", path("out.dat")}, path("deep.json")},
  };
  for (const auto& c : cases) {
    const RunResult r = runTool(c.args);
    EXPECT_EQ(r.code, 1) << c.label;
    EXPECT_EQ(r.err, "launcher-pack: " + c.label + ": JSON nested deeper than " +
                         std::to_string(kMaxJsonDepth) + " levels\n");
  }
  const RunResult r = runTool({"decode-env", path("fine.json")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), Json::parse(fine));
}

TEST_F(LauncherPack, InputsLargerThanAnyRealOneAreRefused) {
  Limits limits;
  limits.maxTextInputSize = 1 << 20;
  limits.maxInputSize = 2 << 20;
  writeBytes(m_dir / "big.json", core::EncipherEnvironment(std::string((1 << 20) + 1, ' ')));
  writeText(m_dir / "big-manifest.json", std::string((1 << 20) + 1, ' '));
  writeBytes(m_dir / "big.bin", base::Bytes((2 << 20) + 1, 0));
  Json j = manifest();
  j["extra"] = "big.bin";
  const std::string bigExtra = writeManifest(j, "big-extra.json");
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  std::vector<Case> cases = {
      {{"decode-env", path("big.json")},
       path("big.json") + ": environment file is larger than 1 MiB, more than any real one\n"},
      {{"build", path("big-manifest.json"), "-o", path("out.dat")},
       path("big-manifest.json") + ": manifest is larger than 1 MiB, more than any real one\n"},
      {{"build", bigExtra, "-o", path("out.dat")},
       path("big.bin") + ": extra block is larger than 2 MiB, more than any real one\n"},
      {{"skin", "decompile", path("big.bin"), "-o", path("dec")},
       path("big.bin") + ": input is larger than 2 MiB, more than any real one\n"},
  };
#ifndef _WIN32
  // A device that never ends: the cap must hold while reading, not from a size asked first.
  cases.push_back({{"decode-env", "/dev/zero"},
                   "/dev/zero: environment file is larger than 1 MiB, more than any real one\n"});
#endif
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(run(c.args, out, err, limits), 1) << c.expected;
    EXPECT_EQ(err.str(), "launcher-pack: " + c.expected);
  }
}

TEST_F(LauncherPack, ExtractionNeverOverwritesWhatItWroteItself) {
  Json j = manifest();
  // Pairs that clean to one target each: a stream name and its cleaned form, a device name
  // and its cleaned form, a name behind "..\" and the plain name, and names differing in case.
  const std::pair<const char*, const char*> entries[] = {
      {"", "a:b.txt"}, {"", "a_b.txt"}, {"", "CON"}, {"", "_CON"},
      {"..\\", "x"},   {"", "x"},       {"d", "Y"},  {"D", "y"},
  };
  j["files"] = Json::array();
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    const std::string source = "files/" + std::to_string(i) + ".txt";
    writeText(m_dir / fromU8(source), "content " + std::to_string(i));
    j["files"].push_back({{"source", source},
                          {"directory", entries[i].first},
                          {"name", entries[i].second},
                          {"compressed", i % 2 == 1}});
  }
  const std::string dat = path("Login.dat");
  ASSERT_EQ(runTool({"build", writeManifest(j), "-o", dat}).code, 0);

  const RunResult r = runTool({"inspect", dat, "--extract", path("out")});
  EXPECT_EQ(r.code, 1);
  std::set<std::string> contents;
  for (const auto& e : fs::recursive_directory_iterator(m_dir / "out"))
    if (e.is_regular_file()) contents.insert(base::toString(readBytes(e.path())));
  EXPECT_EQ(contents.size(), std::size(entries)) << r.err;
  // Each renamed entry is reported, naming where it went.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
  EXPECT_NE(r.err.find("written as " + u8(m_dir / "out" / "a_b~2.txt") + " instead"), std::string::npos)
      << r.err;
  EXPECT_EQ(base::toString(readBytes(m_dir / "out" / "a_b.txt")), "content 0");
  EXPECT_EQ(base::toString(readBytes(m_dir / "out" / "a_b~2.txt")), "content 1");
}

TEST_F(LauncherPack, FailedExtractionLeavesTargetsAsTheyWere) {
  writeText(m_dir / "files" / "zeros.bin", std::string(3 << 20, '\0'));
  writeText(m_dir / "files" / "part.bin", std::string(700 << 10, 'p'));
  const auto build = [&](Json files, bool damageFirst) {
    Json j = manifest();
    j["files"] = std::move(files);
    const std::string dat = path("Login.dat");
    EXPECT_EQ(runTool({"build", writeManifest(j), "-o", dat}).code, 0);
    if (damageFirst) {
      const RunResult info = runTool({"inspect", dat});
      const std::int64_t offset = Json::parse(info.out)["embedded"][0]["offset"];
      std::fstream f(fromU8(dat), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(offset + 2);
      f.write("\xff\xff\xff\xff", 4);  // a block type deflate does not have
    }
    return dat;
  };
  const struct {
    const char* name;
    Json files;
    bool damageFirst;
    std::vector<std::string> extraArgs;
    std::vector<std::string> expectedFiles;  // besides the untouched old readme.txt
    const char* problem;
  } cases[] = {
      {"damaged compressed entry",
       Json::array({{{"source", "files/readme.txt"}, {"compressed", true}}}), true, {}, {},
       "broken zlib stream"},
      {"bomb over the run's limit",
       Json::array({{{"source", "files/zeros.bin"}, {"name", "readme.txt"}, {"compressed", true}}}),
       false, {"--max-extract", "1M"}, {}, "extraction stopped"},
      {"entries that add up past the limit",
       Json::array({{{"source", "files/part.bin"}, {"name", "first.bin"}},
                    {{"source", "files/part.bin"}, {"name", "readme.txt"}, {"compressed", true}}}),
       false, {"--max-extract", "1M"}, {"first.bin"}, "extraction stopped"},
  };
  for (const auto& c : cases) {
    const std::string dat = build(c.files, c.damageFirst);
    fs::remove_all(m_dir / "out");
    writeText(m_dir / "out" / "readme.txt", "precious");
    std::vector<std::string> args = {"inspect", dat, "--extract", path("out")};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const RunResult r = runTool(args);
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_NE(r.err.find(c.problem), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(base::toString(readBytes(m_dir / "out" / "readme.txt")), "precious") << c.name;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(m_dir / "out")) names.insert(u8(e.path().filename()));
    std::set<std::string> expected(c.expectedFiles.begin(), c.expectedFiles.end());
    expected.insert("readme.txt");
    EXPECT_EQ(names, expected) << c.name;
  }
  const RunResult bad = runTool({"inspect", path("Login.dat"), "--extract", path("out"),
                                 "--max-extract", "lots"});
  EXPECT_EQ(bad.code, 2);
}


TEST_F(LauncherPack, DecompileWritesLargeBinariesToFilesOfTheirOwn) {
  ui::ComponentTree tree;
  tree.root.className = "TMainForm";
  tree.root.objectName = "MainForm";
  ui::ObjectNode page;
  page.className = "TuWebBrowser";
  page.objectName = "Web1";
  base::Bytes data(1 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7);
  page.properties.push_back({"ControlData", ui::Value::binary(data)});
  tree.root.children.push_back(page);
  const auto stream = ui::writeComponentStream(tree);
  ASSERT_TRUE(stream.ok()) << stream.error();
  writeBytes(m_dir / "big.bin", stream.value());

  RunResult r = runTool({"skin", "decompile", path("big.bin"), "-o", path("dec")});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string source = base::toString(readBytes(m_dir / "dec" / "big.skin"));
  EXPECT_LT(source.size(), 1024u) << "the binary went into the text";
  EXPECT_NE(source.find("binary 'Web1_ControlData.bin'"), std::string::npos) << source;
  EXPECT_EQ(readBytes(m_dir / "dec" / "Web1_ControlData.bin"), data);

  // And it compiles back to the same stream.
  r = runTool({"skin", "compile", path("dec/big.skin"), "-o", path("again.bin")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(readBytes(m_dir / "again.bin"), stream.value());
}

}  // namespace
}  // namespace pack
