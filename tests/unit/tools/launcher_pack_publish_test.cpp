/*
 * Runs the pack tool's publish and unzip commands on files inside a temporary folder and checks
 * the results with the launcher's own code. The hotupdate.json that publish writes is read back
 * through ApplyHotUpdateList into a TServerInfo, and its version, launcher, config and update-item
 * fields are compared with the inputs. Refused inputs must end with code 1, bad options with code
 * 2, and a message on err. Unzip is checked against escaping member names, an extraction size
 * limit and usage errors.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/bytes.h"
#include "base/crypto.h"
#include "core/shared_state.h"
#include "publish.h"
#include "servers/server_info.h"
#include "unzip_command.h"
#include "update/update_plan.h"
#include "../../support/temp_file.h"
#include "support/zip_builder.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

// Gives the upper-case hex MD5 of a byte string, the form in which the Code and MD5 fields are
// compared.
std::string md5Of(const std::string& bytes) {
  const auto d = base::md5(base::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size()));
  return base::hexUpper(base::ByteView(d.data(), d.size()));
}

using testing_support::storedZip;

class LauncherPackPublishTest : public ::testing::Test {
 public:
  // tmp is declared before root, so it is constructed first; root needs tmp.dir().
  LauncherPackPublishTest() : tmp("x"), root(tmp.dir()) {}

  // Creates any missing parent folders first, so a nested relative path can be written directly.
  void write(const fs::path& relative, const std::string& bytes) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << bytes;
  }
  std::string read(const fs::path& relative) {
    std::ifstream in(root / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Clears both streams before each call, so err.str() holds only this command's messages.
  int run(int (*command)(const std::vector<std::string>&, std::ostream&, std::ostream&),
          std::vector<std::string> args) {
    out.str("");
    err.str("");
    return command(args, out, err);
  }
  std::string p(const char* relative) { return (root / relative).string(); }

  testing_support::TempFile tmp;
  fs::path root;
  std::ostringstream out, err;
};

// Each top-level input folder becomes a different part of the list: package, patch, launcher,
// config, system, background, ondemand and cocos, with versions given by flags.
TEST_F(LauncherPackPublishTest, PublishedListReadsBackThroughTheLaunchersReader) {
  const std::string launcherZip = storedZip({{"Login.exe", "new launcher"}, {"readme.txt", "r"}});
  write("in/package/mod_vrak.zip", storedZip({{"a.txt", "a"}}));
  write("in/patch/patch1.zip", storedZip({{"b.txt", "b"}}));
  write("in/launcher/Login.zip", launcherZip);
  write("in/config/Login.dat", "new config");
  write("in/system/sys.bin", "system file");
  write("in/system/$sound/voice pack.zip", storedZip({{"v.ogg", "v"}}));
  write("in/background/data/bg.bin", "background");
  write("in/ondemand/maps/m1.bin", "map");
  write("in/cocos/s1/Orrincocos.zip", storedZip({{"c.txt", "c"}}));
  ASSERT_EQ(run(runPublish, {"publish", p("in"), "-o", p("tree"), "--base-url",
                             "http://127.0.0.1:8080/up/", "--first-ver", "1.2", "--patch-ver",
                             "4", "--cocos-ver", "7"}),
            0)
      << err.str();

  core::SharedState shared;
  servers::TServerInfo info{shared, nullptr};
  update::TSeenItemList seen;
  const auto applied = update::ApplyHotUpdateList(read("tree/hotupdate.json"), false, info, seen);
  ASSERT_TRUE(applied.completed) << applied.error;
  EXPECT_EQ(info.FirstVer, "1.2");
  EXPECT_EQ(info.FPathUrl, "http://127.0.0.1:8080/up/patch/patch1.zip");
  EXPECT_EQ(info.FPathUrlVer, "4");
  EXPECT_EQ(info.LoginVerURL, "http://127.0.0.1:8080/up/launcher/Login.zip");
  EXPECT_EQ(info.LoginVerFile, "Login.zip");
  EXPECT_TRUE(info.LoginVerZip);
  EXPECT_EQ(info.LoginVerMD5, md5Of("new launcher")) << "the program's MD5, not the archive's";
  EXPECT_EQ(info.DatVerURL, "http://127.0.0.1:8080/up/config/Login.dat");
  EXPECT_FALSE(info.DatVerZip);
  EXPECT_EQ(info.DatVerMD5, md5Of("new config"));

  struct Expected {
    std::string fileName, path, url;
    bool zip;
    servers::TutDownType type;
    std::string md5;
  };
  // Only system, background and ondemand files become update items. They are ordered with system's
  // subfolder entry before its loose file, and the URLs percent-encode "$" as %24 and spaces as
  // %20. Path is the folder below the type folder, and Zip is true only for the .zip file.
  const Expected expected[] = {
      {"voice pack.zip", "$sound", "http://127.0.0.1:8080/up/system/%24sound/voice%20pack.zip",
       true, servers::TutDownType::dtSystem, md5Of(read("in/system/$sound/voice pack.zip"))},
      {"sys.bin", "", "http://127.0.0.1:8080/up/system/sys.bin", false,
       servers::TutDownType::dtSystem, md5Of("system file")},
      {"bg.bin", "data", "http://127.0.0.1:8080/up/background/data/bg.bin", false,
       servers::TutDownType::dtBackground, md5Of("background")},
      {"m1.bin", "maps", "http://127.0.0.1:8080/up/ondemand/maps/m1.bin", false,
       servers::TutDownType::dtDownIfNeed, md5Of("map")},
  };
  // Four items: the package, patch, launcher, config and cocos inputs produce none.
  ASSERT_EQ(info.UpdateItems().Count(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = expected[i];
    const auto* item = info.UpdateItems().GetItem(i);
    SCOPED_TRACE(e.fileName);
    EXPECT_EQ(item->FileName, e.fileName);
    EXPECT_EQ(item->Path, e.path);
    EXPECT_EQ(item->Url, e.url);
    EXPECT_EQ(item->Zip, e.zip);
    EXPECT_EQ(item->DownType, e.type);
    EXPECT_EQ(item->Code, e.md5);
  }
  // Inputs are copied byte for byte into the tree. The cocos folder also gets an md5.txt holding
  // the --cocos-ver value.
  EXPECT_EQ(read("tree/system/$sound/voice pack.zip"), read("in/system/$sound/voice pack.zip"));
  EXPECT_EQ(read("tree/package/mod_vrak.zip"), read("in/package/mod_vrak.zip"));
  EXPECT_EQ(read("tree/cocos/s1/md5.txt"), "{\"cocospcver\":\"7\"}\n");
  EXPECT_TRUE(fs::exists(root / "tree/cocos/s1/Orrincocos.zip"));
}

// Content the launcher cannot use ends with code 1; a --base-url that is not http ends with code
// 2. Every refusal writes to err.
TEST_F(LauncherPackPublishTest, PublishRefusesWhatTheLauncherCouldNotUse) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> extra;
    int code;
  };
  const Case cases[] = {
      {"package without its version", {{"package/m.zip", "z"}}, {}, 1},
      {"two launchers", {{"launcher/a.exe", "a"}, {"launcher/b.exe", "b"}}, {}, 1},
      {"ZIP launcher without a program", {{"launcher/L.zip", storedZip({{"x.txt", "x"}})}}, {}, 1},
      {"address that is not http", {{"system/a.bin", "a"}}, {"--base-url", "ftp://x/"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The input folder is rebuilt for each case, so files from the previous case cannot trigger a
    // refusal.
    fs::remove_all(root / "in");
    fs::create_directories(root / "in");
    for (const auto& [name, bytes] : c.files) write(fs::path("in") / name, bytes);
    std::vector<std::string> args = {"publish", p("in"), "-o", p("tree"), "--base-url",
                                     "http://127.0.0.1/"};
    // The extra --base-url comes after the default one, and the expected code 2 shows that the
    // later flag is the one read.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(run(runPublish, args), c.code);
    EXPECT_FALSE(err.str().empty());
  }
}

// The good archive extracts with its nested folder. Of the 2048-byte member, 1K is refused and 2K
// accepted, so K counts 1024 bytes. Missing -d and an unreadable size are usage errors with code
// 2; a missing archive is code 1.
TEST_F(LauncherPackPublishTest, UnzipUsesTheLaunchersRules) {
  write("good.zip", storedZip({{"a.txt", "a"}, {"d/b.txt", "bb"}}));
  write("evil.zip", storedZip({{"ok.txt", "o"}, {"../escaped.txt", "x"}}));
  write("big.zip", storedZip({{"a.bin", std::string(2048, 'a')}}));
  EXPECT_EQ(run(runUnzip, {"unzip", p("good.zip"), "-d", p("out")}), 0) << err.str();
  EXPECT_EQ(read("out/d/b.txt"), "bb");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {"member leaving the folder", {"unzip", p("evil.zip"), "-d", p("out2")}, 1},
      {"more than allowed", {"unzip", p("big.zip"), "-d", p("out3"), "--max-extract", "1K"}, 1},
      {"allowed with a suffix", {"unzip", p("big.zip"), "-d", p("out4"), "--max-extract", "2K"}, 0},
      {"no folder", {"unzip", p("good.zip")}, 2},
      {"bad size", {"unzip", p("good.zip"), "-d", p("o"), "--max-extract", "lots"}, 2},
      {"missing archive", {"unzip", p("none.zip"), "-d", p("o")}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(runUnzip, c.args), c.code) << err.str();
  }
  EXPECT_FALSE(fs::exists(root / "escaped.txt"));
  // ok.txt comes before the escaping member, yet it is not written, so names are checked before
  // any extraction starts.
  EXPECT_FALSE(fs::exists(root / "out2/ok.txt")) << "a refused name is found before writing";
}

}  // namespace
}  // namespace pack
