// Releasing the companion file's embedded files into a real folder: the overwrite flag, the
// resource-folder rule, compressed entries, archives unpacked by their exact extension, and
// entries that must not reach the disk (hostile names, damaged data) while the walk goes on.

#include "update/embedded_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/factory.h"
#include "support/temp_file.h"
#include "support/trace_recorder.h"
#include "support/zip_builder.h"

namespace update {
namespace {

namespace fs = std::filesystem;

// One embedded file as the tests describe it; companionWith copies each field into the header and
// data of a core::EmbeddedFileData.
struct Entry {
  std::string directory;
  std::string fileName;
  std::string data;
  bool overwrite = false;
  bool compressed = false;  // data is taken as it is: deflate it with zlibOf first
};

// Deflates with zlib's compress into a buffer sized by compressBound; a result other than Z_OK
// fails the running test, but the buffer is still returned.
std::string zlibOf(const std::string& plain) {
  uLongf size = compressBound(uLong(plain.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(plain.data()), uLong(plain.size())),
            Z_OK);
  // compressBound is only an upper bound, so the buffer is cut to the length compress reported;
  // otherwise zero bytes would trail the stream.
  out.resize(size);
  return out;
}

// Writes a companion file in the current layout holding the given entries after a 100-byte skin
// block and a 13-byte extra block, and fills the record that release later reads it with.
base::Bytes companionWith(const std::vector<Entry>& entries, core::TExecutableStructure& record) {
  record.sGameId = "1001";
  record.sTitle = "测试";
  std::vector<core::EmbeddedFileData> files;
  for (const Entry& e : entries) {
    core::EmbeddedFileData f;
    f.header.directory = e.directory;
    f.header.fileName = e.fileName;
    f.header.overwrite = e.overwrite;
    f.header.compressed = e.compressed;
    f.data.assign(e.data.begin(), e.data.end());
    files.push_back(std::move(f));
  }
  base::Bytes out;
  std::string error;
  const base::Bytes skin(100, 7), extra(13, 9);
  EXPECT_TRUE(core::writeCompanionFile(record, core::RecordLayout::current, skin, extra, files, out,
                                       error))
      << error;
  // These sizes match the skin and extra blocks written above, so the record describes the same
  // block lengths that are in the bytes.
  record.SkinDataSize = 100;
  record.ExtraDataSize = 13;
  return out;
}

class EmbeddedFiles : public ::testing::Test {
 protected:
  // The game folder as a UTF-8 string ending in the platform delimiter; u8string is copied by
  // iterators so it also builds where its characters are char8_t.
  std::string game() const {
    const auto u8 = (m_temp.dir() / "game").u8string();
    return std::string(u8.begin(), u8.end()) + platform::pathDelimiter();
  }
  fs::path at(const std::string& relative) const { return m_temp.dir() / "game" / relative; }
  void put(const std::string& relative, const std::string& contents) const {
    fs::create_directories(at(relative).parent_path());
    std::ofstream(at(relative), std::ios::binary) << contents;
  }
  // A file that cannot be opened gives nullopt, so a missing file never equals the expected
  // contents.
  std::optional<std::string> read(const std::string& relative) const {
    std::ifstream in(at(relative), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every file below the temporary folder, relative to it, so a test sees strays too.
  std::vector<std::string> allFiles() const {
    // Paths are relative to the temporary folder, not the game folder, so expected names start
    // with "game/" and a file written beside the game folder is listed too; generic_string gives
    // forward slashes on every platform.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(m_temp.dir()))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), m_temp.dir()).generic_string());
    // Sorted so the list compares equal to the expected list, which each case writes in sorted
    // order.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Builds the companion bytes, checks that HasEmbeddedFiles reports entries exactly when the list
  // is non-empty, then releases into the game folder with resFolder as the resource folder.
  EmbeddedFilesResult release(const std::vector<Entry>& entries,
                              const std::string& resFolder = "OrrinResource\\") {
    core::TExecutableStructure record;
    const base::Bytes bytes = companionWith(entries, record);
    core::MemoryCompanionSource source(bytes);
    EXPECT_EQ(HasEmbeddedFiles(source, record), !entries.empty());
    return ReleaseEmbeddedFiles(source, record, core::RecordLayout::current, {game(), resFolder},
                                *m_files);
  }

  testing_support::TempFile m_temp{"unused"};
  std::unique_ptr<platform::Files> m_files = platform::makeFiles();
};

TEST_F(EmbeddedFiles, AnEmptyAreaReleasesNothing) {
  const EmbeddedFilesResult r = release({});
  // With no entries, every counter stays zero and the walk still ends ok.
  EXPECT_EQ(r.written + r.kept + r.refused + r.failed, 0u);
  EXPECT_EQ(r.walk, core::CompanionStatus::ok);
  EXPECT_TRUE(allFiles().empty());
}

TEST_F(EmbeddedFiles, EntriesLandWhereTheirHeadersSay) {
  const std::string zip = testing_support::storedZip({{"inner.txt", "in"}, {"sub/deep.txt", "deep"}});
  const struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;  // files present beforehand
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, std::string>> after;  // every file afterwards
    // The counts the result must report for the case's entries.
    std::size_t written, kept, unpacked;
  } cases[] = {
      {"overwrite flag 0 keeps an existing file and the next header is read",
       {{"a.txt", "old"}},
       {{"", "a.txt", "new"}, {"", "b.txt", "bee"}},
       {{"a.txt", "old"}, {"b.txt", "bee"}}, 1, 1, 0},
      {"overwrite flag 1 replaces it",
       {{"a.txt", "old"}},
       {{"", "a.txt", "new", true}},
       {{"a.txt", "new"}}, 1, 0, 0},
      {"$ puts the resource folder in front; doubled and leading delimiters collapse",
       {},
       {{"$data", "x.txt", "x"}, {"\\cfg\\\\ini", "y.ini", "y"}},
       {{"OrrinResource/data/x.txt", "x"}, {"cfg/ini/y.ini", "y"}}, 2, 0, 0},
      {"$ with a resource folder that has no trailing delimiter",
       {},
       {{"$data", "x.txt", "x"}},
       {{"OrrinResource/data/x.txt", "x"}}, 1, 0, 0},
      {"only the last part of the file name is used",
       {},
       {{"bin", "..\\..\\sub/name.dll", "n"}},
       {{"bin/name.dll", "n"}}, 1, 0, 0},
      {"a compressed entry is inflated",
       {},
       {{"", "big.txt", zlibOf(std::string(300000, 'z') + "end"), false, true}},
       {{"big.txt", std::string(300000, 'z') + "end"}}, 1, 0, 0},
      {"patch.zip is unpacked into its own folder, patch.ZIP is not",
       {},
       {{"p", "patch.zip", zip}, {"q", "patch.ZIP", zip}},
       {{"p/inner.txt", "in"}, {"p/patch.zip", zip}, {"p/sub/deep.txt", "deep"}, {"q/patch.ZIP", zip}},
       2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // at("") is the game folder itself; removing it clears what the previous case left.
    fs::remove_all(at(""));
    for (const auto& [path, contents] : c.before) put(path, contents);
    // Only the case whose description contains "no trailing" passes the resource folder without
    // its backslash.
    const bool noTrailing = std::string(c.what).find("no trailing") != std::string::npos;
    const EmbeddedFilesResult r = release(c.entries, noTrailing ? "OrrinResource" : "OrrinResource\\");
    EXPECT_EQ(r.written, c.written);
    EXPECT_EQ(r.kept, c.kept);
    EXPECT_EQ(r.unpacked, c.unpacked);
    EXPECT_EQ(r.refused + r.failed, 0u);
    std::vector<std::string> expected;
    for (const auto& [path, contents] : c.after) {
      // Besides building the expected list, each listed file must hold exactly the given contents.
      expected.push_back("game/" + path);
      EXPECT_EQ(read(path), contents) << path;
    }
    // Comparing the whole list catches strays; in the archive case, patch.zip stays beside its
    // unpacked files, and patch.ZIP is only written.
    EXPECT_EQ(allFiles(), expected);
  }
}

TEST_F(EmbeddedFiles, HostileNamesAreRefusedAndTheWalkGoesOn) {
  testing_support::TraceRecorder trace;
  const std::vector<Entry> hostile = {
      {"..\\outside", "a.txt", "x"},          {"ok\\..\\..\\outside", "a.txt", "x"},
      {"C:\\Windows", "a.txt", "x"},          {"D:rel", "a.txt", "x"},
      {"$..\\..\\outside", "a.txt", "x"},
      {"sub", "CON", "x"},                    {"sub\\aux.txt", "a.txt", "x"},
      {"sub", "..", "x"},                     {"sub", "name\\", "x"},
      {"sub", "stream.txt:hidden", "x"},      {"sub", "dot.", "x"},
  };
  // Each hostile entry is followed by a harmless one, so the counts show that the walk went on
  // past the refusal.
  for (const Entry& bad : hostile) {
    SCOPED_TRACE(bad.directory + " | " + bad.fileName);
    fs::remove_all(m_temp.dir() / "game");
    // The outside folder is cleared too, so a file escaping upward in one entry cannot hide in the
    // next check.
    fs::remove_all(m_temp.dir() / "outside");
    const EmbeddedFilesResult r = release({bad, {"", "after.txt", "fine"}});
    EXPECT_EQ(r.refused, 1u);
    EXPECT_EQ(r.written, 1u);
    // Only after.txt exists, so the refused entry left nothing inside or outside the game folder.
    EXPECT_EQ(allFiles(), std::vector<std::string>{"game/after.txt"});
  }
  // A resource folder from the server list is checked like the rest.
  const EmbeddedFilesResult r = release({{"$x", "a.txt", "x"}}, "..\\..\\");
  EXPECT_EQ(r.refused, 1u);
  // The refusal must also leave at least one failure in the recorded trace.
  EXPECT_FALSE(trace.failures().empty());
}

// Each damaged stream is offered twice: new.txt, which does not exist yet, and kept.txt, which
// exists and has the overwrite flag set; a good entry follows both.
TEST_F(EmbeddedFiles, ADamagedCompressedEntryLeavesNoTargetAndKeepsTheOldOne) {
  const std::string good = zlibOf("the whole text");
  const struct {
    const char* what;
    std::string data;
  } damaged[] = {
      {"not a zlib stream", "definitely not zlib"},
      {"a stream cut short", good.substr(0, good.size() - 6)},
      {"a stream with a wrong check value", good.substr(0, good.size() - 1) + char(good.back() ^ 1)},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.what);
    fs::remove_all(at(""));
    put("kept.txt", "old contents");
    const EmbeddedFilesResult r = release({{"", "new.txt", d.data, true, true},
                                           {"", "kept.txt", d.data, true, true},
                                           {"", "after.txt", good, false, true}});
    // Both damaged entries count as failed, and the good one after them is still written.
    EXPECT_EQ(r.failed, 2u);
    EXPECT_EQ(r.written, 1u);
    EXPECT_EQ(read("after.txt"), "the whole text");
    EXPECT_EQ(read("kept.txt"), "old contents");
    // Neither new.txt nor any leftover from the failed writes remains.
    EXPECT_EQ(allFiles(), (std::vector<std::string>{"game/after.txt", "game/kept.txt"}));
  }
}

// Bytes that are not a real zip archive are still written under their name, but nothing is
// unpacked from them.
TEST_F(EmbeddedFiles, ADamagedArchiveIsWrittenButNotUnpacked) {
  const EmbeddedFilesResult r = release({{"", "broken.zip", "PK not really"}});
  EXPECT_EQ(r.written, 1u);
  EXPECT_EQ(r.unpacked, 0u);
  EXPECT_EQ(allFiles(), std::vector<std::string>{"game/broken.zip"});
}

}  // namespace
}  // namespace update
