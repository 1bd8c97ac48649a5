/*
 * Tests the saved-account store: a JSON list of accounts, converted from UTF-8 to the ANSI code
 * page, encrypted to hex by base::DesEncryptHex with base::kSavedAccountKey, and kept as pams
 * under [UerID] in an INI file. pamsOf builds that value and storedJson unwraps it, so tests can
 * plant any store and check exactly what SavLoginInfm, readSavedAccounts and deleteSavedAccount
 * leave in the file. The cases cover the five-account limit, the check modes, repair of broken
 * stores, hostile input, normalisation of field types and code page round trips.
 */
#include "core/saved_accounts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/text_coding.h"
#include "core/ini_file.h"
#include "support/temp_file.h"
#include "platform/code_page.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

std::string pamsOf(const std::string& jsonUtf8) {
  return base::DesEncryptHex(platform::utf8ToAnsi(jsonUtf8), base::kSavedAccountKey);
}

// The node maps onto the stored fields: ResolutionRatio becomes dip, gSrvid stays gSrvid,
// comBoxInfo becomes comBoxId, SrvCoCosPc becomes PcSign and the group index becomes gpId.
TLinkServerNode node(const std::string& srv, std::int32_t group = 1) {
  TLinkServerNode n;
  n.ResolutionRatio = "1920x1080";
  n.gSrvid = srv;
  n.comBoxInfo = 3;
  n.SrvCoCosPc = 4;
  n.index = group;
  return n;
}

class SavedAccounts : public ::testing::Test {
 protected:
  void writeFile(std::string_view bytes) const { m_file.write(bytes); }
  std::string readFile() const { return m_file.read(); }
  void writePams(const std::string& pams) const { writeFile("[UerID]\r\npams=" + pams + "\r\n"); }
  // The stored JSON text, as UTF-8.
  std::string storedJson() const {
    IniFile ini;
    // '<no file>' marks a store that could not be loaded, and it can never equal real JSON.
    if (ini.load(m_path) != IniFile::LoadResult::Loaded) return "<no file>";
    return platform::ansiToUtf8(
        base::DesDecryptHex(ini.readString("UerID", "pams", ""), base::kSavedAccountKey));
  }
  Names names() const { return savedAccountNames(readSavedAccounts(m_path)); }

  testing_support::TempFile m_file{"s.ini"};
  // Members are initialised in declaration order, so m_file exists before this reference binds to
  // its path. Swapping the two lines would bind it to an object not yet built.
  const std::string& m_path = m_file.path();
};

// The existing GBK section survives the save, and applySavedServer copies the stored server fields
// back onto a fresh node.
TEST_F(SavedAccounts, FirstSaveWritesTheCompactStoreBesideTheSettings) {
  writeFile("[\xBF\xCD\xBB\xA7\xB6\xCB]\r\nk=v\r\n");
  ASSERT_TRUE(SavLoginInfm(m_path, "张三", "pw", 1, node("12")));
  EXPECT_EQ(storedJson(),
            R"({"Username":[{"acount":"张三","Pw":"pw","dip":"1920x1080","gSrvid":"12",)"
            R"("comBoxId":3,"PcSign":4,"gpId":1}]})");
  IniFile ini;
  ini.load(m_path);
  EXPECT_EQ(ini.readString("客户端", "k", ""), "v");

  const auto list = readSavedAccounts(m_path);
  const SavedAccount* a = findSavedAccount(list, "张三");
  ASSERT_NE(a, nullptr);
  TLinkServerNode n;
  applySavedServer(*a, n);
  EXPECT_EQ(n.ResolutionRatio, "1920x1080");
  EXPECT_EQ(n.gSrvid, "12");
  EXPECT_EQ(n.comBoxInfo, 3);
  EXPECT_EQ(n.SrvCoCosPc, 4);
  EXPECT_EQ(n.index, 1);
}

// Check 1 stores the password and 2 stores the account with an empty password. Check 0 or 3 stores
// nothing and returns false. An empty account name is refused as well.
TEST_F(SavedAccounts, CheckDecidesWhatIsStored) {
  struct Case {
    int check;
    bool written;
    const char* pw;
  } cases[] = {{1, true, "secret"}, {2, true, ""}, {0, false, ""}, {3, false, ""}};
  for (const Case& c : cases) {
    // Removing the file makes each case start with no store.
    fs::remove(fs::path(std::u8string(m_path.begin(), m_path.end())));
    EXPECT_EQ(SavLoginInfm(m_path, "a", "secret", c.check, node("1")), c.written) << c.check;
    const auto list = readSavedAccounts(m_path);
    if (!c.written) {
      EXPECT_TRUE(list.Username.empty()) << c.check;
      continue;
    }
    ASSERT_EQ(list.Username.size(), 1u);
    EXPECT_EQ(list.Username[0].Pw, c.pw) << c.check;
  }
  EXPECT_FALSE(SavLoginInfm(m_path, "", "x", 1, node("1")));
}

// Seven saves keep the newest five in the order they were saved, so a1 and a2 are dropped.
TEST_F(SavedAccounts, SixthAccountDropsTheOldest) {
  for (const char* a : {"a1", "a2", "a3", "a4", "a5", "a6", "a7"})
    ASSERT_TRUE(SavLoginInfm(m_path, a, "", 2, node("1")));
  EXPECT_EQ(names(), (Names{"a3", "a4", "a5", "a6", "a7"}));
}

// A read keeps all eight entries, because the limit applies only on save. Saving u7, which is
// already last, trims the list to the five newest, and the next new name drops u3.
TEST_F(SavedAccounts, OverlongForeignStoreIsCutToFiveOnTheNextSave) {
  std::string json = R"({"Username":[)";
  for (int i = 0; i < 8; ++i) json += (i ? "," : "") + std::string(R"({"acount":"u)") + std::to_string(i) + "\"}";
  writePams(pamsOf(json + "]}"));
  EXPECT_EQ(names().size(), 8u);  // a read loses nothing
  ASSERT_TRUE(SavLoginInfm(m_path, "u7", "", 2, node("1")));
  EXPECT_EQ(names(), (Names{"u3", "u4", "u5", "u6", "u7"}));
  ASSERT_TRUE(SavLoginInfm(m_path, "new", "", 2, node("1")));
  EXPECT_EQ(names(), (Names{"u4", "u5", "u6", "u7", "new"}));
}

// Saving b again keeps its position and replaces its server fields. Check 2 clears its stored
// password and ignores the one passed in.
TEST_F(SavedAccounts, SavingAKnownAccountUpdatesItInPlace) {
  ASSERT_TRUE(SavLoginInfm(m_path, "a", "pa", 1, node("1")));
  ASSERT_TRUE(SavLoginInfm(m_path, "b", "pb", 1, node("2")));
  ASSERT_TRUE(SavLoginInfm(m_path, "c", "pc", 1, node("3")));
  ASSERT_TRUE(SavLoginInfm(m_path, "b", "ignored", 2, node("9", 7)));
  const auto list = readSavedAccounts(m_path);
  EXPECT_EQ(savedAccountNames(list), (Names{"a", "b", "c"}));
  const SavedAccount* b = findSavedAccount(list, "b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Pw, "");  // saved unchecked: the password is forgotten
  EXPECT_EQ(b->gSrvid, "9");
  EXPECT_EQ(b->gpId, 7);
  EXPECT_EQ(findSavedAccount(list, "a")->Pw, "pa");
}

// A delete that finds nothing leaves the file byte for byte unchanged. A delete against a missing
// file does not create it.
TEST_F(SavedAccounts, DeleteRemovesOnlyTheNamedAccount) {
  for (const char* a : {"a", "b", "c"}) ASSERT_TRUE(SavLoginInfm(m_path, a, "", 2, node("1")));
  EXPECT_TRUE(deleteSavedAccount(m_path, "b"));
  EXPECT_EQ(names(), (Names{"a", "c"}));

  const std::string before = readFile();
  EXPECT_FALSE(deleteSavedAccount(m_path, "missing"));
  EXPECT_EQ(readFile(), before);

  EXPECT_FALSE(deleteSavedAccount(m_path + ".none", "a"));
  EXPECT_FALSE(fs::exists(fs::path(std::u8string(m_path.begin(), m_path.end())).concat(".none")));
}

// With no pams, an empty pams, or pams outside [UerID], a read gives no accounts and leaves the
// file as it was.
TEST_F(SavedAccounts, NoStoreMeansNoAccountsAndNoWrite) {
  EXPECT_TRUE(names().empty());  // no file
  EXPECT_FALSE(fs::exists(fs::path(std::u8string(m_path.begin(), m_path.end()))));
  for (const char* file : {"[UerID]\r\n", "[UerID]\r\npams=\r\n", "[other]\r\npams=00\r\n"}) {
    writeFile(file);
    EXPECT_TRUE(names().empty()) << file;
    EXPECT_EQ(readFile(), file);
  }
}

// Complete entries with every field, used to build stores that either parse or are cut off after
// them.
const char kA[] = R"({"acount":"a","Pw":"","dip":"","gSrvid":"1","comBoxId":0,"PcSign":0,"gpId":0})";
const char kB[] = R"({"acount":"b","Pw":"","dip":"","gSrvid":"2","comBoxId":0,"PcSign":0,"gpId":0})";

// Each entry holds only acount and gSrvid. The tail closes the array and the object, or leaves
// both open when it is empty.
std::string accountsJson(int count, const char* tail) {
  std::string json = R"({"Username":[)";
  for (int i = 0; i < count; ++i)
    json += (i ? "," : "") + std::string(R"({"acount":"a)") + std::to_string(i) + R"(","gSrvid":"1"})";
  return json + tail;
}

// Reading a store that fails to parse recovers its leading complete accounts, at most five, and
// writes the result back. The second row lacks only the fifth entry's closing brace and still
// keeps a4, while the last row drops c, whose fields were cut.
TEST_F(SavedAccounts, UnparsableStoreIsRepairedOnceAndWrittenBack) {
  struct Case {
    const char* what;
    std::string json;
    Names expected;
  } cases[] = {
      {"five accounts with junk after them", accountsJson(5, "]}garbage"),
       {"a0", "a1", "a2", "a3", "a4"}},
      {"cut before the fifth account's end", accountsJson(5, "").substr(0, accountsJson(5, "").size() - 1),
       {"a0", "a1", "a2", "a3", "a4"}},
      {"seven accounts, broken end", accountsJson(7, "],"), {"a0", "a1", "a2", "a3", "a4"}},
      {"cut inside the third account", std::string(R"({"Username":[)") + kA + "," + kB + R"(,{"acount":"c","Pw)",
       {"a", "b"}},
  };
  for (const Case& c : cases) {
    writePams(pamsOf(c.json));
    EXPECT_EQ(names(), c.expected) << c.what;
    // The repaired store now parses as it is.
    const std::string stored = storedJson();
    // The stored text differs from the broken input, which shows the read rewrote it.
    EXPECT_NE(stored, c.json) << c.what;
    IniFile ini;
    ini.load(m_path);
    const auto direct = decodeSavedAccounts(ini.readString("UerID", "pams", ""));
    ASSERT_TRUE(direct) << c.what;
    EXPECT_EQ(savedAccountNames(*direct), c.expected) << c.what;
  }
}

// Nothing here may crash, and no read rewrites a store it cannot repair.
TEST_F(SavedAccounts, HostileStoresAreIgnoredOrNormalised) {
  // Every row leaves the file byte for byte unchanged, even rows that still yield accounts. Hex
  // may be upper case and an odd last digit is dropped. A wrong key, a store over kMaxPamsLength,
  // a root that is not an object, or a Username that is not an array gives nothing. Entries that
  // are not objects or have no name are skipped, and 100000 levels of nesting inside an entry
  // still leave that entry readable.
  const std::string valid = pamsOf(std::string(R"({"Username":[)") + kA + "," + kB + "]}");
  std::string deep = R"({"Username":[{"acount":"a","x":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}]}";
  struct Case {
    const char* what;
    std::string pams;
    Names expected;
  } cases[] = {
      {"not hexadecimal", "zz" + valid, {}},
      {"odd length: last digit ignored", valid + "7", {"a", "b"}},
      {"upper-case digits", [&] {
         std::string s = valid;
         for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
         return s;
       }(), {"a", "b"}},
      {"truncated hex", valid.substr(0, 40), {}},
      {"wrong key", base::DesEncryptHex(R"({"Username":[{"acount":"a"}]})", "other"), {}},
      {"random hex", std::string(64, 'a'), {}},
      {"over the size cap", std::string(kMaxPamsLength + 16, '0'), {}},
      {"JSON array", pamsOf("[1,2]"), {}},
      {"Username not an array", pamsOf(R"({"Username":{"acount":"a"}})"), {}},
      {"entries that are not objects or lack a name",
       pamsOf(std::string(R"({"Username":[1,"x",null,{"Pw":"p"},{"acount":""},)") + kA + "]}"), {"a"}},
      {"deep nesting inside an entry", pamsOf(deep), {"a"}},
      {"cut before any account", pamsOf(R"({"Username":[)"), {}},
  };
  for (const Case& c : cases) {
    writePams(c.pams);
    const std::string before = readFile();
    EXPECT_EQ(names(), c.expected) << c.what;
    EXPECT_EQ(readFile(), before) << c.what;
  }
}

// A number in acount or gSrvid becomes its text, and a non-string Pw or dip becomes empty. A
// numeric string becomes its integer and any other string becomes 0. For gpId, 1e20 gives 0, while
// -9999999999 in comBoxId gives INT32_MIN, and 2.9 is cut to 2.
TEST_F(SavedAccounts, FieldsOfTheWrongTypeAreNormalised) {
  writePams(pamsOf(
      R"({"Username":[{"acount":5,"Pw":true,"dip":null,"gSrvid":7,"comBoxId":"3","PcSign":"x","gpId":1e20},)"
      R"({"acount":"b","gSrvid":"abc","comBoxId":-9999999999,"PcSign":2.9}]})"));
  const auto list = readSavedAccounts(m_path);
  ASSERT_EQ(list.Username.size(), 2u);
  const SavedAccount& n = list.Username[0];
  EXPECT_EQ(n.acount, "5");
  EXPECT_EQ(n.Pw, "");
  EXPECT_EQ(n.dip, "");
  EXPECT_EQ(n.gSrvid, "7");
  EXPECT_EQ(n.comBoxId, 3);
  EXPECT_EQ(n.PcSign, 0);
  EXPECT_EQ(n.gpId, 0);
  const SavedAccount& b = list.Username[1];
  EXPECT_EQ(b.comBoxId, INT32_MIN);
  EXPECT_EQ(b.PcSign, 2);
  // A server id that is not a number spoils only that account's server choice.
  EXPECT_EQ(savedServerId(n), 7);
  EXPECT_EQ(savedServerId(b), std::nullopt);
}

// savedServerId accepts only a whole decimal text, with an optional sign, that fits in 32 bits. A
// leading blank, a bare sign or 2147483648 (INT32_MAX + 1) gives nullopt.
TEST(SavedServerId, DecimalWithin32Bits) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> id;
  } cases[] = {{"12", 12},         {"-3", -3},         {"+4", 4},
               {"", std::nullopt}, {"12a", std::nullopt}, {" 1", std::nullopt},
               {"-", std::nullopt}, {"2147483647", INT32_MAX}, {"2147483648", std::nullopt},
               {"-2147483648", INT32_MIN}, {"99999999999999999999", std::nullopt}};
  for (const Case& c : cases) {
    SavedAccount a;
    a.gSrvid = c.text;
    EXPECT_EQ(savedServerId(a), c.id) << c.text;
  }
}

// A pams that cannot be decoded is replaced by a store holding just the new account.
TEST_F(SavedAccounts, UnreadableStoreDoesNotBlockLaterSaves) {
  writePams("not a store");
  ASSERT_TRUE(SavLoginInfm(m_path, "a", "", 2, node("1")));
  EXPECT_EQ(names(), (Names{"a"}));
}

// The password mixes a four-byte UTF-8 character with a closing brace, a quote and a backslash,
// and all of them must come back unchanged.
TEST_F(SavedAccounts, TextsSurviveTheCodePage) {
  // A password character GBK lacks must not turn into '?'.
  ASSERT_TRUE(SavLoginInfm(m_path, "张三", "p\xF0\x9F\x98\x80}\"\\", 1, node("1")));
  auto list = readSavedAccounts(m_path);
  ASSERT_EQ(list.Username.size(), 1u);
  EXPECT_EQ(list.Username[0].acount, "张三");
  EXPECT_EQ(list.Username[0].Pw, "p\xF0\x9F\x98\x80}\"\\");

  // Chinese texts stay plain code-page text when the code page has them.
  fs::remove(fs::path(std::u8string(m_path.begin(), m_path.end())));
  // Names the code page can hold are stored as plain text in the JSON rather than as escapes.
  ASSERT_TRUE(SavLoginInfm(m_path, "李四", "", 2, node("1")));
  EXPECT_NE(storedJson().find(R"("acount":"李四")"), std::string::npos);
}

// A top-level "Pw":"1" turns on rememberPasswords and survives a later save. An empty value reads
// as false.
TEST_F(SavedAccounts, ObjectLevelPasswordFlagIsReadAndKept) {
  writePams(pamsOf(std::string(R"({"Username":[)") + kA + R"(],"Pw":"1"})"));
  EXPECT_TRUE(readSavedAccounts(m_path).rememberPasswords());
  ASSERT_TRUE(SavLoginInfm(m_path, "b", "", 2, node("1")));
  const auto list = readSavedAccounts(m_path);
  EXPECT_TRUE(list.rememberPasswords());
  EXPECT_EQ(savedAccountNames(list), (Names{"a", "b"}));

  writePams(pamsOf(std::string(R"({"Username":[)") + kA + R"(],"Pw":""})"));
  EXPECT_FALSE(readSavedAccounts(m_path).rememberPasswords());
}

}  // namespace
}  // namespace core
