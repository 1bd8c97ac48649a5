/*
 * Runs the update tools and the update manager against a scripted HTTP client and two real
 * folders: the game home and the temporary download folder. The fixture is itself the event sink,
 * so it records printed lines, progress pairs and file begin/end marks, and each test compares
 * them with what a pass should report. add registers an item and scripts its URL in one step. run
 * builds a fresh manager over the shared server info for a single download pass, so the items
 * added before a run are the ones that run sees. After each pass the tests check what the game
 * folder holds and that the temporary folder is empty again.
 */
#include "update/update_tools.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/bytes.h"
#include "base/crypto.h"
#include "core/shared_state.h"
#include "platform/fake_http.h"
#include "platform/services.h"
#include "../../support/temp_file.h"
#include "support/zip_builder.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using platform::ScriptedHttpClient;
using servers::TupDownKind;
using servers::TutDownType;
using Lines = std::vector<std::string>;

// Windows-style paths of the lists, in the platform's form.
std::string native(std::string path) {
  // Each backslash becomes the platform delimiter, so the expected paths in the tables, written
  // with backslashes, compare equal on any platform; a doubled backslash becomes a doubled
  // delimiter.
  std::replace(path.begin(), path.end(), '\\', platform::pathDelimiter());
  return path;
}

std::string md5Of(const std::string& bytes) {
  // The digest is formatted as upper-case hex, the same form add stores in an item's Code;
  // OutOfDateTest lowers it to show that the comparison ignores letter case.
  const auto d = base::md5(base::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size()));
  return base::hexUpper(base::ByteView(d.data(), d.size()));
}

std::string lowered(std::string s) {
  // std::tolower needs a value representable as unsigned char, so each byte is cast first rather
  // than passed as a possibly negative char.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

using testing_support::storedZip;

// Deriving from UpdateToolEvents lets the fixture hand itself as Events to tools and managers, so
// every callback lands in printed, progress or events.
class UpdateToolsTest : public ::testing::Test, public UpdateToolEvents {
 public:
  UpdateToolsTest() : tmp("x") {
    // Drops the final character of the temporary file's path and appends game and temp, giving two
    // folders beside it, each ending in a delimiter as HomePath and the temporary folder are
    // passed on.
    const std::string root = tmp.path().substr(0, tmp.path().size() - 1);
    game = root + "game" + platform::pathDelimiter();
    temp = root + "temp" + platform::pathDelimiter();
    fs::create_directories(fs::path(game));
    fs::create_directories(fs::path(temp));
  }

  void OnPrint(const servers::TUpdateItem&, const std::string& Value) override {
    printed.push_back(Value);
  }
  void OnProgress(const servers::TUpdateItem&, std::int64_t AllSize,
                  std::int64_t APosition) override {
    progress.emplace_back(AllSize, APosition);
  }
  void OnFileBegin() override { events.push_back("begin"); }
  void OnFileEnd() override { events.push_back("end"); }

  static void write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(fs::path(path), std::ios::binary) << bytes;
  }
  static std::optional<std::string> read(const std::string& path) {
    if (!fs::exists(fs::path(path))) return std::nullopt;
    std::ifstream in(fs::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Files left in the temporary directory, beside what the test put there.
  std::size_t tempEntries() const {
    return std::size_t(std::distance(fs::directory_iterator(fs::path(temp)), {}));
  }
  // Each item has an address of its own, answered with answer or else its body.
  servers::TUpdateItem& add(const std::string& fileName, const std::string& body,
                            TutDownType type = TutDownType::dtSystem,
                            std::optional<ScriptedHttpClient::Answer> answer = {}) {
    auto& item = info.UpdateItems().Add();
    item.FileName = fileName;
    // The counter in the address keeps two items with the same file name on different URLs of the
    // scripted client.
    item.Url = "http://127.0.0.1/" + std::to_string(++added) + "/" + fileName;
    // Code is the MD5 of the intended body, not of the scripted answer, so an answer such as
    // "evil" downloads fine and then fails verification.
    item.Code = md5Of(body);
    item.DownType = type;
    http.script(item.Url, answer ? *answer : ScriptedHttpClient::ok(body));
    return item;
  }
  void run(TutDownType type = TutDownType::dtSystem) {
    // A new manager per call sees the item list as it stands; HomePath and Events are set before
    // DownloadBy, and the tests read files and events right after run returns.
    TUpdateManager manager(info, http, temp);
    manager.HomePath = game;
    manager.Events = this;
    manager.DownloadBy(type);
  }

  testing_support::TempFile tmp;
  std::string game, temp;
  core::SharedState shared;
  servers::TServerInfo info{shared, nullptr};
  ScriptedHttpClient http;
  Lines printed;
  Lines events;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  int added = 0;
};

TEST_F(UpdateToolsTest, FullPathOfItemPaths) {
  struct Case {
    const char* home;
    const char* path;
    const char* resource;
    const char* expected;
  };
  // Rows: an empty Path gives the home itself, a "." path is relative to it, "$" paths go under
  // the resource folder whether or not it ends in a separator, a home without a trailing separator
  // plus doubled separators collapse to single ones, and a network home keeps its leading pair.
  const Case cases[] = {
      {"C:\\Game\\", "", "res", "C:\\Game\\"},
      {"C:\\Game\\", ".\\data", "res", "C:\\Game\\data\\"},
      {"C:\\Game\\", "$sound", "res", "C:\\Game\\res\\sound\\"},
      {"C:\\Game\\", "$sound", "OrrinResource\\", "C:\\Game\\OrrinResource\\sound\\"},
      {"C:\\Game", "\\a\\\\b", "res", "C:\\Game\\a\\b\\"},
      // The pair that opens a network path stays.
      {"\\\\server\\share\\", "x", "res", "\\\\server\\share\\x\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.home) + " + " + c.path);
    servers::TUpdateItem item;
    item.Path = c.path;
    item.FileName = "f.bin";
    // Each tool is given the temporary folder; the check after the loop shows that by then no tool
    // has left a file there.
    auto tool = TUpdateTool::CreateTool(item, http, temp);
    ASSERT_TRUE(tool);
    tool->HomePath = c.home;
    tool->ResourcePath = c.resource;
    EXPECT_EQ(tool->FullPath(), native(c.expected));
    EXPECT_EQ(tool->FullName(), native(c.expected) + "f.bin");
  }
  EXPECT_EQ(tempEntries(), 0u) << "every tool deletes its temporary file";
}

TEST_F(UpdateToolsTest, OutOfDateTest) {
  struct Case {
    const char* name;
    std::optional<std::string> onDisk;
    std::string code;
    bool need;
  };
  // With no Code, presence on disk is the only test; with a Code, a file whose MD5 differs in
  // value needs an update, while one differing only in letter case does not.
  const Case cases[] = {
      {"missing file", std::nullopt, md5Of("a"), true},
      {"same MD5 in lower case", "a", lowered(md5Of("a")), false},
      {"other MD5", "b", md5Of("a"), true},
      {"no code, file present", "b", "", false},
      {"no code, file missing", std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed first so that a row without a file on disk is not affected by the
    // previous row's file.
    fs::remove(fs::path(game + "f.bin"));
    if (c.onDisk) write(game + "f.bin", *c.onDisk);
    servers::TUpdateItem item;
    item.FileName = "f.bin";
    item.Code = c.code;
    auto tool = TUpdateTool::CreateTool(item, http, temp);
    tool->HomePath = game;
    tool->Events = this;
    printed.clear();
    EXPECT_EQ(tool->CheckNeedUpdate(), c.need);
    // Each call prints exactly one checking line, made from the item's file name.
    EXPECT_EQ(printed, Lines{kTextChecking + std::string("f.bin")});
    // The handler's answer is inverted on purpose, so a match can only come from the handler and
    // not from the built-in comparison.
    tool->OnCheckNeedUpdateEvent = [&](const servers::TUpdateItem&) { return !c.need; };
    EXPECT_EQ(tool->CheckNeedUpdate(), !c.need) << "the handler replaces the built-in test";
  }
}

TEST_F(UpdateToolsTest, ItemPassInstallsVerifiedFilesAndLeavesOldOnesOnFailure) {
  // Body "ne" announced as 3 bytes: the transfer ends one byte short of its own Content-Length.
  auto cut = ScriptedHttpClient::ok("ne");
  cut.headers.push_back({"Content-Length", "3"});
  struct Case {
    const char* name;
    std::optional<ScriptedHttpClient::Answer> answer;
    std::string path;
    bool installed;
  };
  // Every failing row must keep "old" on disk, whether the failure is the status, an empty or
  // short body, a lost connection, an MD5 mismatch, or a Path of "..\\.." that would place the
  // file above the game folder.
  const Case cases[] = {
      {"plain item", std::nullopt, "", true},
      {"error status", ScriptedHttpClient::ok("new", 404), "", false},
      {"empty body", ScriptedHttpClient::ok(""), "", false},
      {"body cut short", cut, "", false},
      {"connection lost", ScriptedHttpClient::fails(platform::HttpError::ConnectFailed), "", false},
      {"body that is not the item", ScriptedHttpClient::ok("evil"), "", false},
      {"name leaving the game directory", std::nullopt, "..\\..", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    info.UpdateItems().Clear();
    printed.clear();
    write(game + "f.bin", "old");
    // Clearing the list and rewriting "old" each time starts every row from the same state; a
    // row's answer replaces the default 200 response carrying "new".
    add("f.bin", "new", TutDownType::dtSystem, c.answer).Path = c.path;
    run();
    EXPECT_EQ(read(game + "f.bin"), c.installed ? "new" : "old");
    const Lines expected = {kTextChecking + std::string("f.bin"), kTextUpdating + std::string("f.bin"),
                            c.installed ? kTextUpdated + std::string("f.bin")
                                        : kTextUpdateFailed + std::string("f.bin")};
    // Only the first two lines and the last are compared, so lines printed between updating and
    // the final verdict do not matter.
    EXPECT_EQ(std::vector<std::string>(printed.begin(), printed.begin() + 2),
              Lines(expected.begin(), expected.begin() + 2));
    EXPECT_EQ(printed.back(), expected.back());
    EXPECT_EQ(tempEntries(), 0u);
    // Exactly one entry in the game folder: an item that failed or was refused leaves no partial
    // or renamed copy beside f.bin.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(game)), {}), 1)
        << "nothing left beside the target";
  }
}

TEST_F(UpdateToolsTest, ZipItemInstallsMembersBelowItsPathAndRemovesTheExtraction) {
  // With resource folder "res" and Path "$sound", the members go under game/res/sound by the rule
  // of FullPathOfItemPaths; the old top.txt there is overwritten, and the downloaded archive does
  // not remain in temp.
  info.SetResFolder("res");
  auto& item = add("pack.zip", storedZip({{"top.txt", "t"}, {"sub/inner.txt", "i"}}));
  item.Zip = true;
  item.Path = "$sound";
  write(game + native("res\\sound\\top.txt"), "old");
  run();
  EXPECT_EQ(read(game + native("res\\sound\\top.txt")), "t");
  EXPECT_EQ(read(game + native("res\\sound\\sub\\inner.txt")), "i");
  EXPECT_EQ(tempEntries(), 0u);
}

TEST_F(UpdateToolsTest, PassTakesOnlyEnabledItemsOfItsTypeInOrderWithProgress) {
  // a and d are the only enabled system items; b is disabled and c belongs to the background pass,
  // so the first run gives two begin/end pairs.
  add("a.bin", "aaaa");
  add("b.bin", "bb").Enable = false;
  add("c.bin", "c", TutDownType::dtBackground);
  add("d.bin", "dd");
  run(TutDownType::dtSystem);
  EXPECT_EQ(events, (Lines{"begin", "end", "begin", "end"}));
  EXPECT_TRUE(read(game + "a.bin"));
  EXPECT_FALSE(read(game + "b.bin"));
  EXPECT_FALSE(read(game + "c.bin"));
  EXPECT_TRUE(read(game + "d.bin"));
  // The last progress report is (2, 2), the two items of the pass, not the 4 + 2 bytes of their
  // bodies.
  EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>(2, 2)));
  events.clear();
  // A second manager over the same list picks up only c for the background pass.
  run(TutDownType::dtBackground);
  EXPECT_EQ(events, (Lines{"begin", "end"}));
  EXPECT_EQ(read(game + "c.bin"), "c");
}

TEST_F(UpdateToolsTest, KindWithoutAToolIsSkipped) {
  // An FTP item gets no tool, yet the pass still brackets it with begin and end; no request is
  // made and nothing is written.
  add("a.bin", "a").DownKind = TupDownKind::dkFtp;
  run();
  EXPECT_EQ(events, (Lines{"begin", "end"}));
  EXPECT_FALSE(read(game + "a.bin"));
  EXPECT_TRUE(http.requests().empty());
}

}  // namespace
}  // namespace update
