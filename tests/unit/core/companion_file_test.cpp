/*
 * Exercises the companion data file that sits next to the launcher. The file ends in a fixed-size
 * record of length-prefixed ANSI texts and little-endian integers, and before that record come a
 * skin block, an extra block and a chain of embedded files, each a 408-byte header followed by its
 * data. writeCompanionFile builds such files. loadExeInfo or LoadExeInfo reads the record first
 * and also detects whether it uses the current or the older layout. Later reads of the record, the
 * skin or the embedded files take that record and layout as input. Most reading tests go through
 * MemoryCompanionSource, the rest through a TempFile on disk.
 */
#include "core/companion_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace core {
namespace {

namespace fs = std::filesystem;

// Every text field is filled so that a round trip compares all of them, and Promoter is negative
// to show that its sign survives.
TExecutableStructure sampleRecord() {
  TExecutableStructure r;
  r.sReserved = "reserved";
  r.sTitle = "奥林传说";
  r.ServerListURL = "http://127.0.0.1:8080/modlist.json";
  r.ServerListURL2 = "http://127.0.0.1:8081/modlist.json";
  r.ServerListURL3 = "http://127.0.0.1:8082/modlist.json";
  r.sAppName = "奥林登陆器";
  r.sHomePage = "http://127.0.0.1:8080/";
  r.sConfigAddress = "cfg";
  r.sGameAddress = "game";
  r.sAppKey = "demo-app-key";
  r.Promoter = -3;
  r.appid = 1001;
  r.sGameId = "1001";
  r.sHotUpdateURL = "http://127.0.0.1:8080/hot.json";
  r.sSdkAppKey = "sdk-key";
  r.sSdkAppId = "sdk-id";
  r.sSdkChannel = "channel-7";
  return r;
}

// The older layout has no room for the three account-service fields, and serialize refuses them
// when they are set, so tests of the older layout clear them first.
TExecutableStructure withoutAccountService(TExecutableStructure r) {
  r.sSdkAppKey.clear();
  r.sSdkAppId.clear();
  r.sSdkChannel.clear();
  return r;
}

// Byte i is seed + 7 * i modulo 256. With an odd step the bytes repeat only every 256, and blocks
// with different seeds differ, so a read from the wrong offset shows up as a mismatch.
base::Bytes pattern(std::size_t size, std::uint8_t seed) {
  base::Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = std::uint8_t(seed + i * 7);
  return b;
}

base::Bytes buildFile(const TExecutableStructure& record, RecordLayout layout, const base::Bytes& skin,
                const base::Bytes& extra, const std::vector<EmbeddedFileData>& files = {}) {
  base::Bytes out;
  std::string error;
  // A writer failure is reported here, but out is still returned, possibly empty, and the caller's
  // own checks then fail on it.
  EXPECT_TRUE(writeCompanionFile(record, layout, skin, extra, files, out, error)) << error;
  return out;
}

class TempFile {
 public:
  explicit TempFile(const base::Bytes& content) {
    // The counter keeps names distinct within one run, and the random number keeps them apart
    // across separate test processes.
    static int counter = 0;
    m_path = fs::temp_directory_path() /
             ("companion_file_test_" + std::to_string(std::random_device{}()) + "_" +
              std::to_string(counter++) + ".dat");
    std::ofstream f(m_path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
  }
  ~TempFile() {
    // Removal errors are swallowed so that the destructor does not throw.
    std::error_code ec;
    fs::remove(m_path, ec);
  }
  std::string path() const { return m_path.string(); }

 private:
  fs::path m_path;
};

TEST(CompanionFilePath, ReplacesOnlyLowerCaseExeEverywhere) {
  const struct {
    const char* launcher;
    const char* companion;
  } cases[] = {
      {"C:\\Games\\Login.exe", "C:\\Games\\Login.dat"},
      {"D:\\exe\\Login.exe", "D:\\dat\\Login.dat"},
      {"C:\\Games\\Login.EXE", "C:\\Games\\Login.EXE"},
      {"C:\\Games\\Login.Exe", "C:\\Games\\Login.Exe"},
      {"/opt/execs/Login.exe", "/opt/datcs/Login.dat"},
      {"C:\\exexe.exe", "C:\\datxe.dat"},
      {"", ""},
  };
  // Every lower-case "exe" is replaced, including in directory names and inside words, scanning
  // left to right without overlap: "exexe.exe" matches at its start and at its extension, giving
  // "datxe.dat". Other casings are left alone, and an empty path stays empty.
  for (const auto& c : cases) EXPECT_EQ(CompanionFilePath(c.launcher), c.companion) << c.launcher;
}

// A record laid out by hand at the documented offsets, independent of the writer, so that a
// wrong offset in the field table cannot hide behind a round trip.
TEST(CompanionRecord, ParsesFieldsAtTheirOffsets) {
  // The buffer starts as zeros, so every byte not set below, such as the two unused bytes before
  // SkinDataSize and the three before Promoter, must also be zero in the writer's output for the
  // final comparison to hold.
  base::Bytes raw(kRecordSize, 0);
  // Writes a length byte followed by the text. The distance from one offset to the next is the
  // field's capacity plus one: 101 to 202 gives sTitle 100 bytes, and 202 to 458 gives
  // ServerListURL 255.
  auto putText = [&](std::size_t offset, std::string_view text) {
    raw[offset] = std::uint8_t(text.size());
    std::copy(text.begin(), text.end(), raw.begin() + std::ptrdiff_t(offset + 1));
  };
  putText(0, "r");
  putText(101, "Title");
  putText(202, "http://a/");
  putText(458, "http://b/");
  putText(714, "http://c/");
  base::storeLe32(&raw[972], 12345);
  base::storeLe32(&raw[976], 678);
  putText(980, "Login");
  putText(1001, "home");
  putText(1102, "config");
  putText(1203, "gameaddr");
  putText(1304, "appkey");
  // With all bits set, the value reads back through the signed Promoter field as -1.
  base::storeLe32(&raw[1408], std::uint32_t(-1));
  base::storeLe32(&raw[1412], 1001);
  putText(1416, "1001");
  putText(1437, "http://hot/");
  putText(1693, "sdkkey");
  putText(1794, "sdkid");
  putText(1855, "chan");

  const TExecutableStructure r = TExecutableStructure::parse(raw);
  EXPECT_EQ(r.sReserved, "r");
  EXPECT_EQ(r.sTitle, "Title");
  EXPECT_EQ(r.ServerListURL, "http://a/");
  EXPECT_EQ(r.ServerListURL2, "http://b/");
  EXPECT_EQ(r.ServerListURL3, "http://c/");
  EXPECT_EQ(r.SkinDataSize, 12345);
  EXPECT_EQ(r.ExtraDataSize, 678);
  EXPECT_EQ(r.sAppName, "Login");
  EXPECT_EQ(r.sHomePage, "home");
  EXPECT_EQ(r.sConfigAddress, "config");
  EXPECT_EQ(r.sGameAddress, "gameaddr");
  EXPECT_EQ(r.sAppKey, "appkey");
  EXPECT_EQ(r.Promoter, -1);
  EXPECT_EQ(r.appid, 1001);
  EXPECT_EQ(r.sGameId, "1001");
  EXPECT_EQ(r.sHotUpdateURL, "http://hot/");
  EXPECT_EQ(r.sSdkAppKey, "sdkkey");
  EXPECT_EQ(r.sSdkAppId, "sdkid");
  EXPECT_EQ(r.sSdkChannel, "chan");

  // The writer must produce the same bytes for the same values.
  base::Bytes written;
  std::string error;
  ASSERT_TRUE(r.serialize(RecordLayout::current, written, error)) << error;
  EXPECT_EQ(written, raw);
}

TEST(CompanionRecord, ClampsLengthBytesAboveCapacity) {
  base::Bytes raw(kRecordSize, 'x');
  raw[980] = 255;   // sAppName, text[20]
  raw[1001] = 4;    // sHomePage follows right after the 20 bytes of sAppName
  std::fill(raw.begin() + 1002, raw.begin() + 1006, 'h');
  raw[1416] = 21;   // sGameId, text[20]: one above
  // A length byte above capacity is cut down to the capacity, and the next field is still read at
  // its fixed offset, not after the claimed length. A length of 255 at sAppName yields twenty 'x',
  // while sHomePage still reads its own 4 bytes.
  const TExecutableStructure r = TExecutableStructure::parse(raw);
  EXPECT_EQ(r.sAppName, std::string(20, 'x'));
  EXPECT_EQ(r.sHomePage, "hhhh");
  EXPECT_EQ(r.sGameId, std::string(20, 'x'));

  // Embedded headers clamp the same way. The directory has 200 bytes of room, with its length byte
  // at 0 and the file name's at 201, and dataSize is the little-endian word at 404 of the 408-byte
  // header.
  base::Bytes header(kEmbeddedHeaderSize, 'd');
  header[0] = 250;
  header[201] = 3;
  base::storeLe32(&header[404], 9);
  const TEmbeddedFileHeader h = TEmbeddedFileHeader::parse(header);
  EXPECT_EQ(h.directory, std::string(200, 'd'));
  EXPECT_EQ(h.fileName, "ddd");
  EXPECT_EQ(h.dataSize, 9u);
}

TEST(CompanionRecord, RefusesTextsThatDoNotFit) {
  const struct {
    const char* name;
    std::function<void(TExecutableStructure&)> set;
    RecordLayout layout;
    const char* field;
  } cases[] = {
      // 11 characters, but 22 bytes in the ANSI code page: too long for text[20].
      {"double-byte text counted in bytes", [](auto& r) { r.sAppName = "奥林传说奥林传说奥林传"; },
       RecordLayout::current, "sAppName"},
      {"one byte too long", [](auto& r) { r.ServerListURL = std::string(256, 'u'); },
       RecordLayout::current, "ServerListURL"},
      {"not in the code page", [](auto& r) { r.sTitle = "\xF0\x9F\x98\x80"; },
       RecordLayout::current, "sTitle"},
      {"account service in the older layout", [](auto& r) { r.sSdkAppId = "x"; },
       RecordLayout::old, "sSdkAppId"},
  };
  // Each refusal must name the field at the very start of the error, because rfind(field, 0)
  // matches only a prefix. It must also leave out empty rather than partly written.
  for (const auto& c : cases) {
    TExecutableStructure r;
    c.set(r);
    base::Bytes out;
    std::string error;
    EXPECT_FALSE(r.serialize(c.layout, out, error)) << c.name;
    EXPECT_EQ(error.rfind(c.field, 0), 0u) << c.name << ": " << error;
    EXPECT_TRUE(out.empty()) << c.name;
  }
  // The limits themselves are accepted: 255 bytes for a URL, and ten double-byte characters,
  // exactly 20 bytes, for sAppName.
  TExecutableStructure fits;
  fits.ServerListURL = std::string(255, 'u');
  fits.sAppName = "奥林传说奥林传说奥林";
  base::Bytes out;
  std::string error;
  EXPECT_TRUE(fits.serialize(RecordLayout::current, out, error)) << error;
}

TEST(CompanionRecord, GameIdNumberAcceptsOnlyDecimalIntegers) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {{"1001", 1001}, {"0", 0},     {"-5", -5},         {"+7", 7},          {"", 0},
               {"12a", 0},     {"abc", 0},   {" 12", 0},         {"+-1", 0},         {"0x10", 0},
               {"2147483647", 2147483647},   {"2147483648", 0},  {"99999999999999", 0}};
  // Only a whole decimal text with at most one leading sign converts. Leading spaces, trailing
  // letters, hexadecimal and values above 2147483647 all give 0, the same result as the text "0".
  for (const auto& c : cases) EXPECT_EQ(gameIdNumber(c.text), c.value) << c.text;
}

TEST(CompanionFileRead, RoundTripsBothLayoutsFieldForField) {
  const base::Bytes skin = pattern(3000, 1);
  const base::Bytes extra = pattern(100, 2);
  for (RecordLayout layout : {RecordLayout::current, RecordLayout::old}) {
    const TExecutableStructure written =
        layout == RecordLayout::old ? withoutAccountService(sampleRecord()) : sampleRecord();
    TempFile file(buildFile(written, layout, skin, extra));
    CompanionFile companion(file.path());

    // The writer stores the block sizes in the record, so the expectation takes them from the
    // blocks instead of from sampleRecord.
    TExecutableStructure expected = written;
    expected.SkinDataSize = std::int32_t(skin.size());
    expected.ExtraDataSize = std::int32_t(extra.size());

    TExecutableStructure loaded;
    // LoadExeInfo detects the layout and keeps it. ReadExeInfo then rereads the record with that
    // stored layout.
    ASSERT_EQ(companion.LoadExeInfo(loaded), CompanionStatus::ok);
    EXPECT_EQ(companion.layout(), layout);
    EXPECT_EQ(loaded, expected);

    TExecutableStructure reread;
    ASSERT_EQ(companion.ReadExeInfo(reread), CompanionStatus::ok);
    EXPECT_EQ(reread, expected);

    base::Bytes readSkin;
    // The loaded SkinDataSize tells how many bytes to take from the start of the file.
    ASSERT_EQ(companion.readSkinData(loaded, readSkin), CompanionStatus::ok);
    EXPECT_EQ(readSkin, skin);
  }
}

TEST(CompanionFileRead, LayoutCheck) {
  const struct {
    const char* name;
    RecordLayout written;
    const char* gameId;
    std::size_t extraSize;
    RecordLayout detected;
  } cases[] = {
      {"game id 0 without extra block", RecordLayout::current, "0", 0, RecordLayout::current},
      {"game id text without extra block", RecordLayout::current, "abc", 0, RecordLayout::current},
      {"numeric game id with extra block", RecordLayout::current, "1001", 64, RecordLayout::current},
      {"negative game id with extra block", RecordLayout::current, "-2", 64, RecordLayout::current},
      {"older layout", RecordLayout::old, "1001", 64, RecordLayout::old},
      // Only the garbage from the current tail decides; the older record's own id is not looked at.
      {"older layout with game id 0", RecordLayout::old, "0", 64, RecordLayout::old},
  };
  // With no extra block, even a game id of 0 or a non-numeric one stays current. With an extra
  // block, a game id that parses to a non-zero number, negative included, also stays current. The
  // writer refuses the remaining combination, a current record with an extra block and a game id
  // that parses to 0.
  for (const auto& c : cases) {
    TExecutableStructure r = withoutAccountService(sampleRecord());
    r.sGameId = c.gameId;
    const base::Bytes bytes = buildFile(r, c.written, pattern(2000, 3), pattern(c.extraSize, 4));
    MemoryCompanionSource source(bytes);
    TExecutableStructure loaded;
    RecordLayout layout = RecordLayout::current;
    ASSERT_EQ(loadExeInfo(source, loaded, layout), CompanionStatus::ok) << c.name;
    EXPECT_EQ(layout, c.detected) << c.name;
    EXPECT_EQ(loaded.sGameId, c.gameId) << c.name;
  }
}

TEST(CompanionFileRead, OlderLayoutRereadsTheShortTailWithEmptyAccountFields) {
  TExecutableStructure r = sampleRecord();
  const base::Bytes bytes = buildFile(withoutAccountService(r), RecordLayout::old, pattern(2500, 5),
                                pattern(10, 6));
  MemoryCompanionSource source(bytes);
  TExecutableStructure loaded;
  RecordLayout layout = RecordLayout::current;
  ASSERT_EQ(loadExeInfo(source, loaded, layout), CompanionStatus::ok);
  ASSERT_EQ(layout, RecordLayout::old);

  TExecutableStructure reread;
  // This field is preset to show that rereading in the older layout empties the account fields
  // rather than keeping their earlier values.
  reread.sSdkChannel = "stale";
  ASSERT_EQ(readExeInfo(source, reread, layout), CompanionStatus::ok);
  EXPECT_EQ(reread, loaded);
  EXPECT_EQ(reread.sTitle, r.sTitle);
  EXPECT_TRUE(reread.sSdkAppKey.empty() && reread.sSdkAppId.empty() && reread.sSdkChannel.empty());

  // Re-reading with the current layout instead gives the garbage the check threw away.
  TExecutableStructure wrong;
  ASSERT_EQ(readExeInfo(source, wrong, RecordLayout::current), CompanionStatus::ok);
  // Read as current, the tail starts 260 bytes before the older record, so sTitle is taken from
  // bytes that precede the record.
  EXPECT_NE(wrong.sTitle, r.sTitle);
}

TEST(CompanionFileRead, ShortMissingAndUnreadableFilesFail) {
  TExecutableStructure r;
  r.sTitle = "keep me?";
  CompanionFile missing((fs::temp_directory_path() / "companion_file_test_missing.dat").string());
  // A file that cannot be opened reports unreadable from both reads.
  EXPECT_EQ(missing.LoadExeInfo(r), CompanionStatus::unreadable);
  EXPECT_EQ(missing.ReadExeInfo(r), CompanionStatus::unreadable);

  // kRecordTail is the number of bytes a start-up read takes from the end of the file, so one byte
  // less is too short.
  const base::Bytes justShort(kRecordTail - 1, 0);
  TempFile file(justShort);
  CompanionFile tooShort(file.path());
  EXPECT_EQ(tooShort.LoadExeInfo(r), CompanionStatus::tooShort);

  // A file of exactly the tail's size reads (as garbage): nothing checks the record further.
  const base::Bytes exact(kRecordTail, 0);
  MemoryCompanionSource source(exact);
  RecordLayout layout = RecordLayout::current;
  EXPECT_EQ(loadExeInfo(source, r, layout), CompanionStatus::ok);

  // The older tail needs fewer bytes, but a start-up read always needs the current one.
  const base::Bytes olderSized(kOldRecordTail, 0);
  MemoryCompanionSource olderSource(olderSized);
  EXPECT_EQ(loadExeInfo(olderSource, r, layout), CompanionStatus::tooShort);
  EXPECT_EQ(readExeInfo(olderSource, r, RecordLayout::old), CompanionStatus::ok);
}

TEST(CompanionFileRead, SkinSizeIsCheckedAgainstTheFile) {
  const base::Bytes bytes = buildFile(sampleRecord(), RecordLayout::current, pattern(100, 7), {});
  MemoryCompanionSource source(bytes);
  const struct {
    std::int32_t skinSize;
    CompanionStatus status;
    std::size_t read;
  } cases[] = {
      {100, CompanionStatus::ok, 100},
      {0, CompanionStatus::ok, 0},
      {std::int32_t(bytes.size()), CompanionStatus::ok, bytes.size()},
      {std::int32_t(bytes.size() + 1), CompanionStatus::badSkinSize, 0},
      {-1, CompanionStatus::badSkinSize, 0},
      {std::numeric_limits<std::int32_t>::max(), CompanionStatus::badSkinSize, 0},
  };
  // Valid sizes run from 0 to the file's length, read from the start of the file. Negative sizes
  // and sizes past the end are refused, and the output is then left empty instead of keeping its
  // earlier three bytes.
  for (const auto& c : cases) {
    TExecutableStructure r;
    r.SkinDataSize = c.skinSize;
    base::Bytes skin = {1, 2, 3};
    EXPECT_EQ(readSkinData(source, r, skin), c.status) << c.skinSize;
    EXPECT_EQ(skin.size(), c.read) << c.skinSize;
  }
}

struct WalkResult {
  CompanionStatus status;
  std::vector<EmbeddedEntry> entries;
  std::vector<base::Bytes> data;
};

// Loads the record and checks that the expected layout was detected. It then collects every
// visited header together with its data, and returning true lets the walk continue.
WalkResult walk(const base::Bytes& file, RecordLayout layout) {
  MemoryCompanionSource source(file);
  TExecutableStructure r;
  RecordLayout detected = RecordLayout::current;
  EXPECT_EQ(loadExeInfo(source, r, detected), CompanionStatus::ok);
  EXPECT_EQ(detected, layout);
  WalkResult result;
  result.status = walkEmbeddedFiles(source, r, layout, [&](const EmbeddedEntry& e, CompanionSource& s) {
    base::Bytes data(e.header.dataSize);
    EXPECT_TRUE(s.readAt(e.dataOffset, data));
    result.entries.push_back(e);
    result.data.push_back(std::move(data));
    return true;
  });
  return result;
}

std::vector<EmbeddedFileData> sampleEntries() {
  std::vector<EmbeddedFileData> files(3);
  // The header fields, in order, are directory, file name, compressed, overwrite and data size.
  // The size is given as 0 here, yet the walk reads back 33 bytes for this entry, so the written
  // size follows the data.
  files[0].header = {"$data", "a.txt", false, true, 0};
  files[0].data = pattern(33, 8);
  // This entry has no data, so it is written as a bare header that the walk passes over without a
  // visit.
  files[1].header = {"skipped", "empty.bin", false, false, 0};
  files[2].header = {"OrrinTamber\\ini", "补丁.zip", true, false, 0};
  files[2].data = pattern(5000, 9);
  return files;
}

TEST(CompanionEmbeddedFiles, WalkSkipsEmptyEntriesInBothLayouts) {
  for (RecordLayout layout : {RecordLayout::current, RecordLayout::old}) {
    const auto files = sampleEntries();
    const base::Bytes file = buildFile(withoutAccountService(sampleRecord()), layout, pattern(2100, 1),
                                 pattern(17, 2), files);
    const WalkResult w = walk(file, layout);
    EXPECT_EQ(w.status, CompanionStatus::ok);
    ASSERT_EQ(w.entries.size(), 2u);
    // The embedded area starts right after the skin and extra blocks, at 2100 + 17 = 2117, and
    // each entry's data follows its 408-byte header.
    EXPECT_EQ(w.entries[0].headerOffset, 2117);
    EXPECT_EQ(w.entries[0].dataOffset, 2117 + 408);
    EXPECT_EQ(w.entries[0].header.directory, "$data");
    EXPECT_TRUE(w.entries[0].header.overwrite);
    EXPECT_EQ(w.data[0], files[0].data);
    // The size-0 header in between consumed exactly its 408 bytes.
    EXPECT_EQ(w.entries[1].headerOffset, 2117 + 408 + 33 + 408);
    EXPECT_EQ(w.entries[1].header.fileName, "补丁.zip");
    EXPECT_TRUE(w.entries[1].header.compressed);
    EXPECT_FALSE(w.entries[1].header.overwrite);
    EXPECT_EQ(w.data[1], files[2].data);
  }
}

TEST(CompanionEmbeddedFiles, NoEntriesWhenTheRecordFollowsTheSkippedBlock) {
  for (RecordLayout layout : {RecordLayout::current, RecordLayout::old}) {
    const base::Bytes file =
        buildFile(withoutAccountService(sampleRecord()), layout, pattern(2100, 1), pattern(5, 2));
    const WalkResult w = walk(file, layout);
    EXPECT_EQ(w.status, CompanionStatus::ok);
    EXPECT_TRUE(w.entries.empty());
  }
}

// Rewrites the data size of the header at `offset`.
base::Bytes withDataSize(base::Bytes file, std::size_t headerOffset, std::uint32_t size) {
  base::storeLe32(&file[headerOffset + 404], size);
  return file;
}

TEST(CompanionEmbeddedFiles, SizesRunningIntoTheRecordEndTheWalk) {
  const auto files = sampleEntries();
  const base::Bytes good =
      buildFile(sampleRecord(), RecordLayout::current, pattern(2100, 1), pattern(17, 2), files);
  // The third sample entry's header sits at 2117 + 408 + 33 + 408 = 2966, and its 5000 bytes of
  // data end exactly where the record starts.
  const std::size_t first = 2117;
  const std::size_t last = first + 408 + 33 + 408;
  const std::size_t recordStart = good.size() - kRecordTail;
  const struct {
    const char* name;
    base::Bytes file;
    CompanionStatus status;
    std::size_t visited;
  } cases[] = {
      {"last entry one byte into the record", withDataSize(good, last, 5001),
       CompanionStatus::badEmbeddedArea, 1},
      {"huge size", withDataSize(good, last, 0xFFFFFFFFu), CompanionStatus::badEmbeddedArea, 1},
      {"first entry swallowing the rest exactly",
       withDataSize(good, first, std::uint32_t(recordStart - first - 408)), CompanionStatus::ok, 1},
      // The next header would then start 40 bytes before the record and overlap it.
      {"header overlapping the record",
       withDataSize(good, first, std::uint32_t(recordStart - first - 408 - 40)),
       CompanionStatus::badEmbeddedArea, 1},
  };
  // In every case the first entry has been visited before the walk stops, so a failing case still
  // shows one visit. Even a size of 0xFFFFFFFF ends in badEmbeddedArea.
  for (const auto& c : cases) {
    const WalkResult w = walk(c.file, RecordLayout::current);
    EXPECT_EQ(w.status, c.status) << c.name;
    EXPECT_EQ(w.entries.size(), c.visited) << c.name;
  }
}

TEST(CompanionEmbeddedFiles, VisitorCanStopAndFilesWalkOnDisk) {
  const auto files = sampleEntries();
  TempFile file(buildFile(sampleRecord(), RecordLayout::current, pattern(2100, 1), {}, files));
  CompanionFile companion(file.path());
  TExecutableStructure r;
  ASSERT_EQ(companion.LoadExeInfo(r), CompanionStatus::ok);
  int visits = 0;
  // Returning false after the first entry stops the walk, which still reports ok.
  EXPECT_EQ(companion.walkEmbeddedFiles(r, [&](const EmbeddedEntry& e, CompanionSource& s) {
              base::Bytes data(e.header.dataSize);
              EXPECT_TRUE(s.readAt(e.dataOffset, data));
              EXPECT_EQ(data, files[0].data);
              ++visits;
              return false;
            }),
            CompanionStatus::ok);
  EXPECT_EQ(visits, 1);

  TExecutableStructure negative = r;
  // A negative extra block size is refused as a bad embedded area.
  negative.ExtraDataSize = -1;
  EXPECT_EQ(companion.walkEmbeddedFiles(negative, [](auto&, auto&) { return true; }),
            CompanionStatus::badEmbeddedArea);
}

TEST(CompanionFileWrite, RefusesFilesTheLauncherWouldMisread) {
  const struct {
    const char* name;
    const char* gameId;
    RecordLayout layout;
    std::size_t skin;
    std::size_t extra;
    const char* problem;
  } cases[] = {
      {"current record taken for the older one", "0", RecordLayout::current, 3000, 4, "sGameId"},
      {"non-numeric game id with extra block", "g1", RecordLayout::current, 3000, 4, "sGameId"},
      // An older record needs 260 bytes of skin or files before it to reach the current tail.
      {"older file shorter than the current tail", "1001", RecordLayout::old, 259, 0,
       "companion file of"},
  };
  // A game id that parses to 0, whether "0" or "g1", with an extra block would make a current
  // record be read as the older one. An older record with only 259 bytes before it makes the file
  // one byte shorter than kRecordTail, so a start-up read would fail. Each case is refused, with
  // an error that starts with the problem.
  for (const auto& c : cases) {
    TExecutableStructure r = withoutAccountService(sampleRecord());
    r.sGameId = c.gameId;
    base::Bytes out;
    std::string error;
    EXPECT_FALSE(writeCompanionFile(r, c.layout, pattern(c.skin, 1),
                                    pattern(c.extra, 2), {}, out, error))
        << c.name;
    EXPECT_EQ(error.rfind(c.problem, 0), 0u) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace core
