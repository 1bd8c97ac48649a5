/*
 * Tests the update planning code. It covers part-wise version comparison, the choice between
 * patch, full and second-client downloads, the version record kept after a pass, the record's JSON
 * text and file, and applying a hot-update list to the server information and the seen-item list.
 * It also covers DoUpdate's fetch with its injected wait, the new-style version check, and the
 * order in which RunUpdatePass calls its steps. Most tests are tables of cases, each naming itself
 * in the failure message; HotUpdateListTest gives every test a fresh server information and seen
 * list.
 */
#include "update/update_plan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/shared_state.h"
#include "platform/fake_http.h"
#include "../../support/temp_file.h"

namespace update {
namespace {

using platform::ScriptedHttpClient;

// One comparison: the local and server version strings, the client-kind flag, and whether an
// update is expected.
struct VersionCase {
  const char* local;
  const char* server;
  bool cocos;
  bool need;
};

TEST(UpdatePlanTest, VersionComparisonIsPartByPart) {
  const VersionCase cases[] = {
      {"2.0", "1.5", false, true},     // a later part is still compared
      {"1.5.1", "1.5", false, false},
      {"1.4", "1.4.2", false, true},   // missing local part counts as 0
      {"", "1.0", false, true},
      {"", "", false, false},
      {"1.0", "", false, false},
      {"1.2", "1.2", false, false},
      {"1.10", "1.9", false, false},   // numbers, not text
      {"1.9", "1.10", false, true},
      {"1.x", "1.1", false, true},     // a part that is not a number is 0
      {"1.5", "1..5", false, true},    // the empty part is skipped; the third meets a missing 0
      {"1.0", "1.0.", false, false},
      {"", "1.0", true, false},        // the second client kind never needs one by this test
      {"1", "99999999999999999999", false, true},
  };
  // Every part is compared at its own position, with no early stop. For example, "2.0" against
  // "1.5" needs an update because 5 > 0, even though 2 > 1. A twenty-digit server part still
  // counts as larger than 1.
  for (const auto& c : cases) {
    EXPECT_EQ(CheckVersionNeedUpate(c.local, c.server, c.cocos), c.need)
        << "local '" << c.local << "' server '" << c.server << "' cocos " << c.cocos;
  }
}

// The inputs of one plan and the expected download flag and URL. The URL is one of the marker
// words set below, or empty.
struct PlanCase {
  const char* name;
  ServerVersions server;
  std::optional<TVersionRecord> record;
  bool cocos;
  bool clientExists;
  bool repair;
  bool download;
  const char* url;
};

TEST(UpdatePlanTest, PlanningOverVersionsAndClientKinds) {
  // The installed record holds version 1.2, second field 3 and second-client version 7.
  const TVersionRecord installed{"1.2", "3", "7"};
  const PlanCase cases[] = {
      {"current classic", {"1.2", "3", ""}, installed, false, true, false, false, ""},
      {"patch newer", {"1.2", "4", ""}, installed, false, true, false, true, "patch"},
      {"full newer takes full", {"1.3", "4", ""}, installed, false, true, false, true, "full"},
      {"client missing", {"1.2", "3", ""}, installed, false, false, false, true, "full"},
      {"missing client never patches", {"1.2", "4", ""}, installed, false, false, false, true,
       "full"},
      {"repair", {"1.2", "3", ""}, installed, false, true, true, true, "full"},
      {"no record", {"1.2", "", ""}, std::nullopt, false, true, false, true, "full"},
      {"nothing offered, client present", {}, installed, false, true, false, false, ""},
      {"nothing offered, client missing", {}, std::nullopt, false, false, false, true, "full"},
      {"cocos same", {"9", "9", "7"}, installed, true, true, false, false, ""},
      {"cocos differs", {"", "", "8"}, installed, true, true, false, true, "cocos"},
      {"cocos older differs too", {"", "", "6"}, installed, true, true, false, true, "cocos"},
      {"cocos missing", {"", "", "7"}, installed, true, false, false, true, "cocos"},
      {"cocos repair", {"", "", "7"}, installed, true, true, true, true, "cocos"},
  };
  for (const auto& c : cases) {
    UpgradeInputs in;
    in.server = c.server;
    in.record = c.record;
    in.CocosClient = c.cocos;
    in.ClientExists = c.clientExists;
    in.Repair = c.repair;
    // Marker words stand in the URL fields, so plan.url shows which source was chosen. For
    // example, "patch newer" (3 to 4 with equal full versions) yields "patch", while "full newer
    // takes full" yields "full" although its patch part is newer as well.
    in.FPathUrl = "patch";
    in.GameClientUrl = "cocos";
    in.FFirstDir = "full";
    // For the classic client, a missing client, a repair or a missing record always leads to
    // "full". For the second client, any difference in the third field, older included, leads to
    // "cocos", as do a missing client and a repair.
    const UpgradePlan plan = PlanUpgrade(in);
    EXPECT_EQ(plan.download, c.download) << c.name;
    EXPECT_EQ(plan.url, c.url) << c.name;
  }
}

TEST(UpdatePlanTest, RecordingKeepsWhatThePassDidNotInstall) {
  struct Case {
    const char* name;
    std::optional<TVersionRecord> old;
    ServerVersions server;
    bool cocos;
    TVersionRecord expected;
  };
  const Case cases[] = {
      {"patch taken", TVersionRecord{"1.2", "3", ""}, {"1.2", "4", ""}, false, {"1.2", "4", ""}},
      {"full taken keeps old patch", TVersionRecord{"1.2", "3", ""}, {"1.3", "4", ""}, false,
       {"1.3", "3", ""}},
      {"no record", std::nullopt, {"1.3", "4", "5"}, false, {"1.3", "4", "5"}},
      {"server older", TVersionRecord{"2.0", "9", "x"}, {"1.0", "1", ""}, false, {"2.0", "9", ""}},
      {"second client", TVersionRecord{"1.2", "3", "6"}, {"1.3", "4", "7"}, true,
       {"1.2", "3", "7"}},
  };
  for (const auto& c : cases) {
    // As the rows show, a full update takes the server's version and keeps the old second field
    // (1.2/3 to 1.3/3). A patch takes the server's second field. No record takes all of the
    // server's values. An older server keeps the old first two fields and clears the third. The
    // second client changes only the third field.
    EXPECT_EQ(RecordVersions(c.old, c.server, c.cocos), c.expected) << c.name;
  }
}

TEST(UpdatePlanTest, VersionRecordReadsMembersByNameAndWritesOneLine) {
  // Members are found by name in any order. An absent member reads as empty, and text that is not
  // a JSON object gives no record.
  EXPECT_EQ(ParseVersionRecord(R"({"cocospcver":"c","version":"1.2"})"),
            (TVersionRecord{"1.2", "", "c"}));
  EXPECT_FALSE(ParseVersionRecord("not json"));
  EXPECT_FALSE(ParseVersionRecord("[1]"));
  const std::string text = VersionRecordText({"1.2", "3", "c"});
  ASSERT_GE(text.size(), 2u);
  // The written text ends in CRLF and parses back to the same record.
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(ParseVersionRecord(text), (TVersionRecord{"1.2", "3", "c"}));

  testing_support::TempFile file(kVersionRecordName);
  // A file that has not been written yet loads as no record.
  EXPECT_FALSE(LoadVersionRecord(file.path()));
  ASSERT_TRUE(SaveVersionRecord(file.path(), {"1", "2", "3"}));
  EXPECT_EQ(LoadVersionRecord(file.path()), (TVersionRecord{"1", "2", "3"}));
}

class HotUpdateListTest : public ::testing::Test {
 protected:
  core::SharedState shared;
  servers::TServerInfo info{shared, nullptr};
  TSeenItemList seen;
};

TEST_F(HotUpdateListTest, StoresHeaderAndAppendsOnlyUnseenItems) {
  // The seen list accepts LF and CRLF endings, and its entries match item hashes regardless of
  // case. So "aaaa" counts as seen, and "cccc" repeats the "CCCC" taken just before it.
  seen = TSeenItemList::Parse("AAAA\r\nbbbb\n");
  const auto r = ApplyHotUpdateList(R"({
    "FirstVer":"1.3","FPathUrl":"http://p","FPathUrlVer":"4",
    "LoginURL":"http://l","LoginVerFile":"Login.exe","LoginVerMD5":"AB","LoginVerZip":1,
    "DatURL":"http://d","DatVerFile":"Login.dat","DatVerMD5":"CD","DatVerZip":"1",
    "UpdateItem":[
      {"Md5":"aaaa","Url":"u0","FileName":"seen.txt"},
      {"Md5":"CCCC","Url":"u1","Path":"$sound","FileName":"a.zip","Zip":1,"DownType":258},
      {"Md5":"cccc","Url":"u2","FileName":"dup.txt"},
      {"Md5":"DDDD","Url":"u3","FileName":"b.txt","Zip":2,"DownType":1}]})",
                                    false, info, seen);
  EXPECT_TRUE(r.completed);
  EXPECT_TRUE(r.writeSeenList);
  EXPECT_EQ(info.FirstVer, "1.3");
  EXPECT_EQ(info.FPathUrlVer, "4");
  EXPECT_TRUE(info.LoginVerZip);
  // For the same reason, LoginVerZip is set by the integer 1, and of the items only Zip 1 gives
  // true, not Zip 2.
  EXPECT_FALSE(info.DatVerZip) << "a string is not the integer 1";
  EXPECT_EQ(info.DatVerMD5, "CD");
  ASSERT_EQ(info.UpdateItems().Count(), 2u);
  const auto* a = info.UpdateItems().GetItem(0);
  EXPECT_EQ(a->Code, "CCCC");
  EXPECT_EQ(a->Path, "$sound");
  EXPECT_TRUE(a->Zip);
  // 258 is 0x102, whose low byte 2 gives dtDownIfNeed.
  EXPECT_EQ(a->DownType, servers::TutDownType::dtDownIfNeed) << "only the low byte counts";
  EXPECT_TRUE(a->Enable);
  const auto* b = info.UpdateItems().GetItem(1);
  EXPECT_FALSE(b->Zip);
  EXPECT_EQ(b->DownType, servers::TutDownType::dtBackground);
  // New hashes are appended in list order, and the whole text is written back with CRLF line
  // endings.
  EXPECT_EQ(seen.Text(), "AAAA\r\nbbbb\r\nCCCC\r\nDDDD\r\n");
}

TEST_F(HotUpdateListTest, HeaderOnlyEmptyArrayAndErrors) {
  const char* list = R"({"FirstVer":"2","UpdateItem":[{"Md5":"X"}]})";
  // With the header only, the header fields are stored but items are skipped, so the seen list
  // needs no rewrite.
  auto r = ApplyHotUpdateList(list, true, info, seen);
  EXPECT_TRUE(r.completed);
  EXPECT_FALSE(r.writeSeenList);
  EXPECT_EQ(info.FirstVer, "2");
  EXPECT_EQ(info.UpdateItems().Count(), 0u);

  r = ApplyHotUpdateList(R"({"UpdateItem":[]})", false, info, seen);
  EXPECT_TRUE(r.completed);
  EXPECT_FALSE(r.writeSeenList) << "an empty array does not rewrite the list";

  // The non-object element 5 stops the pass, leaving completed false. The item "Y" read before it
  // stays appended.
  r = ApplyHotUpdateList(R"({"UpdateItem":[{"Md5":"Y"}, 5]})", false, info, seen);
  EXPECT_FALSE(r.completed);
  EXPECT_FALSE(r.writeSeenList);
  EXPECT_EQ(info.UpdateItems().Count(), 1u) << "items appended before the error stay";

  info.FirstVer = "kept";
  // A body that is not JSON leaves the server information as it was.
  r = ApplyHotUpdateList("<html>", false, info, seen);
  EXPECT_FALSE(r.parsed);
  EXPECT_EQ(info.FirstVer, "kept");
}

TEST_F(HotUpdateListTest, DoUpdateWritesTheSeenListAndDropsALateAnswer) {
  testing_support::TempFile seenFile(kSeenItemListName);
  auto http = std::make_shared<ScriptedHttpClient>();
  http->script("http://127.0.0.1/hot", ScriptedHttpClient::ok(
                                           R"({"FirstVer":"1","UpdateItem":[{"Md5":"E1"}]})"));
  int waits = 0;
  auto wait = [&](const std::function<bool()>&) {
    ++waits;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // The arguments are the client, the list URL, header-only, the server information, the seen-list
  // file and the wait used while the answer is outstanding.
  auto r = DoUpdate(http, "http://127.0.0.1/hot", false, info, seenFile.path(), wait);
  EXPECT_FALSE(r.fetchFailed);
  EXPECT_EQ(info.UpdateItems().Count(), 1u);
  EXPECT_EQ(seenFile.read(), "E1\r\n");
  // The second time the item is known from the file.
  r = DoUpdate(http, "http://127.0.0.1/hot", false, info, seenFile.path(), wait);
  EXPECT_EQ(info.UpdateItems().Count(), 1u);

  http->script("http://127.0.0.1/down", ScriptedHttpClient::ok("gone", 404));
  r = DoUpdate(http, "http://127.0.0.1/down", false, info, seenFile.path(), wait);
  EXPECT_TRUE(r.fetchFailed);

  // An answer that comes after the wait never reaches the server information.
  std::atomic<bool> release{false};
  auto late = ScriptedHttpClient::ok(R"({"FirstVer":"late"})");
  // The scripted answer is held back until release is set, which outlasts every wait.
  late.before = [&](const platform::HttpRequest&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  http->script("http://127.0.0.1/slow", late);
  waits = 0;
  info.FirstVer = "before";
  r = DoUpdate(http, "http://127.0.0.1/slow", false, info, seenFile.path(), wait);
  // DoUpdate calls the wait kHotUpdatePolls times and then gives up with received false.
  EXPECT_EQ(waits, kHotUpdatePolls);
  EXPECT_FALSE(r.received);
  release = true;
  // The pause lets the released request finish. FirstVer still reads "before", so the late answer
  // was dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(info.FirstVer, "before");
}

TEST_F(HotUpdateListTest, TheWaitHearsWhenTheListHasArrived) {
  testing_support::TempFile seenFile(kSeenItemListName);
  auto http = std::make_shared<ScriptedHttpClient>();
  http->script("http://127.0.0.1/hot", ScriptedHttpClient::ok(R"({"FirstVer":"2"})"));
  // A waiter that returns only once told the answer is in: one wait, not a pause per poll.
  int waits = 0;
  // The wait receives a predicate that turns true once the answer is in, so a single wait may
  // block until then.
  auto wait = [&](const std::function<bool()>& arrived) {
    ++waits;
    while (!arrived()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const auto r = DoUpdate(http, "http://127.0.0.1/hot", true, info, seenFile.path(), wait);
  EXPECT_TRUE(r.received);
  EXPECT_LE(waits, 1);
  EXPECT_EQ(info.FirstVer, "2");
}

TEST_F(HotUpdateListTest, NewStyleVersionCheck) {
  ScriptedHttpClient http;
  // Nothing is fetched for the classic client or for the suffix "null".
  EXPECT_FALSE(ClinetVersionMd5(http, info, false).called);
  info.InnercocosPcUrlsuffix = "null";
  EXPECT_FALSE(ClinetVersionMd5(http, info, true).called);
  EXPECT_TRUE(http.requests().empty());

  info.InnercocosPcUrlsuffix = "s1";
  // The list address is built from the mod information and the suffix, ending in "s1/md5.txt".
  const std::string listUrl = NewStyleVersionListUrl(info.Modinfo(), "s1");
  EXPECT_NE(listUrl.find("s1/md5.txt"), std::string::npos);
  http.script(listUrl, ScriptedHttpClient::ok(R"({"cocospcver":"12"})"));
  auto r = ClinetVersionMd5(http, info, true);
  EXPECT_TRUE(r.called);
  EXPECT_FALSE(r.fetchFailed);
  // The list's "cocospcver" is stored in the mod information, and the package URL is built from
  // the same suffix.
  EXPECT_EQ(info.Modinfo().CoCosPcFristZipVerion(), "12");
  EXPECT_EQ(r.GameClientUrl, NewStylePackageUrl(info.Modinfo(), "s1"));

  ScriptedHttpClient down;
  down.script(listUrl, ScriptedHttpClient::fails(platform::HttpError::ConnectFailed));
  // A connection failure still counts as called, with fetchFailed set.
  r = ClinetVersionMd5(down, info, true);
  EXPECT_TRUE(r.fetchFailed);
  EXPECT_TRUE(r.called);
}

// Records the steps the pass takes.
class RecordingSteps final : public UpdatePassSteps {
 public:
  // Every step override appends its token to log. cocos, datScript and selfScript choose the
  // answers of CocosClient, UpdateDatFile and UpdateMySelf.
  bool cocos = false;
  std::string hotUrl = "http://127.0.0.1/hot";
  bool datScript = false;
  bool selfScript = false;
  servers::TUpdateItems items;
  std::string log;

  bool CocosClient() override { return cocos; }
  std::string HotUpdateURL() override { return hotUrl; }
  void DoUpdate(bool HeaderOnly) override { log += HeaderOnly ? "head " : "items "; }
  void ClinetVersionMd5() override { log += "cocos "; }
  void DoHttp() override { log += "window "; }
  bool UpdateDatFile() override { log += "dat "; return datScript; }
  bool UpdateMySelf() override { log += "self "; return selfScript; }
  void RequestTermination() override { log += "end "; }
  void ReleaseEmbeddedFilesAndShortcut() override { log += "release "; }
  // The list is returned by reference, so the pass reads the items each case adds.
  servers::TUpdateItems& UpdateItems() override { return items; }
  void AddOnDemandFile(const servers::TUpdateItem& item) override { log += "add:" + item.FileName + " "; }
  void UpdateSysFiles() override { log += "sys "; }
  void UpdateBgFiles() override { log += "bg "; }
  void SetUpdateFinished() override { log += "finished "; }
};

TEST(UpdatePassTest, RunsItsStepsInOrder) {
  auto add = [](servers::TUpdateItems& items, const char* name, servers::TutDownType type,
                bool enable = true) {
    auto& item = items.Add();
    item.FileName = name;
    item.DownType = type;
    item.Enable = enable;
  };
  struct Case {
    const char* name;
    bool cocos;
    const char* hotUrl;
    bool dat, self;
    std::vector<std::pair<const char*, servers::TutDownType>> items;
    const char* log;
  };
  using T = servers::TutDownType;
  // As the logs show, "head" and "items" run only with a hot-list address and the classic client.
  // A configuration or launcher script ends the pass at once. After "release", each enabled
  // on-demand item is added, then "sys" and "bg" run when such items exist. "finished" appears
  // only when neither runs and the client is classic.
  const Case cases[] = {
      {"classic with items", false, "h", false, false,
       {{"s", T::dtSystem}, {"n", T::dtDownIfNeed}, {"b", T::dtBackground}},
       "head cocos window items dat self release add:n sys bg "},
      {"no hot list, no items", false, "", false, false, {},
       "cocos window dat self release finished "},
      {"on-demand only", false, "h", false, false, {{"n", T::dtDownIfNeed}},
       "head cocos window items dat self release add:n finished "},
      {"second client skips item passes", true, "h", false, false, {{"s", T::dtSystem}},
       "cocos window dat self release "},
      {"configuration script ends the pass", false, "h", true, false, {{"s", T::dtSystem}},
       "head cocos window items dat end "},
      {"launcher script ends the pass", false, "h", false, true, {},
       "head cocos window items dat self end "},
  };
  for (const auto& c : cases) {
    RecordingSteps steps;
    steps.cocos = c.cocos;
    steps.hotUrl = c.hotUrl;
    steps.datScript = c.dat;
    steps.selfScript = c.self;
    for (const auto& [n, t] : c.items) add(steps.items, n, t);
    RunUpdatePass(steps);
    EXPECT_EQ(steps.log, c.log) << c.name;
  }
  RecordingSteps disabled;
  add(disabled.items, "n", T::dtDownIfNeed, false);
  add(disabled.items, "s", T::dtSystem, false);
  RunUpdatePass(disabled);
  // No "finished" here either, because the disabled system item still counts as a system item.
  EXPECT_EQ(disabled.log, "head cocos window items dat self release sys ")
      << "a disabled item is not registered, but a disabled system item still runs the pass";
}

}  // namespace
}  // namespace update
