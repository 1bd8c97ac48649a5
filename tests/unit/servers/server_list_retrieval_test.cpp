// Fetching the mod list with its fallback addresses, the server list on a worker, and what the
// player reads on the status line along the way.

#include "servers/server_list_retrieval.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fake_event_loop.h"
#include "platform/fake_http.h"

namespace servers {
namespace {

using platform::HttpError;
using platform::ScriptedHttpClient;

// The three mod-list addresses are tried in this order. kSrvList is the server-list address each
// generated mod list points to, and kIpPage is the page the public address is read from.
constexpr char kMain[] = "http://127.0.0.1:8080/modlist.json";
constexpr char kSpare1[] = "http://127.0.0.1:8080/backup1/modlist.json";
constexpr char kSpare2[] = "http://127.0.0.1:8080/backup2/modlist.json";
constexpr char kSrvList[] = "http://127.0.0.1:8080/serverlist.json";
constexpr char kIpPage[] = "http://127.0.0.1:8080/static/customercare/yourIP.asp";

// Builds a mod list with one modData entry. srvlist, gameid and cocospc are the values the
// retrieval reads, and an empty srvlist leaves nothing to download.
std::string modList(const std::string& srvlist = kSrvList, const std::string& gameid = "1001",
                    int cocospc = 0) {
  return R"({"cocospc":)" + std::to_string(cocospc) + R"(,"modData":[{"srvlist":")" + srvlist +
         R"(","gameid":")" + gameid + R"(","subMod":[]}]})";
}

constexpr char kServerList[] = R"({"srvRoot":"demo.localhost",
  "serverGroup":[{"tag":1,"name":"一区"},{"tag":2,"name":"二区"}],
  "whitelist":[" 127.0.0.5 "],
  "serverData":[
    {"tag":1,"mainsrvid":1,"srvid":"1","srvname":"一服","port":"7000","state":"2"},
    {"tag":2,"mainsrvid":4,"srvid":"4","srvname":"白名单服","port":"7004","state":"5"}]})";

// One status call as recorded: its kind and its text.
struct Printed {
  StatusKind kind;
  std::string text;
  bool operator==(const Printed&) const = default;
};

// Wires a ServerListRetrieval to a manual loop, a scripted HTTP client and an inline job runner.
// Worker jobs run in place, while results posted to the loop wait for runPending. The record's
// three addresses form the chain under test. The callbacks copy the fixture's record on a fresh
// read, log status lines, and count settings reads, tree loads, timer starts and account-client
// updates.
struct RetrievalFixture {
  RetrievalFixture() {
    record.ServerListURL = kMain;
    record.ServerListURL2 = kSpare1;
    record.ServerListURL3 = kSpare2;
    record.appid = 7;
    record.sAppKey = "demo-key";
    record.Promoter = 3;
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& p : printed) out.push_back(p.text);
    return out;
  }

  platform::ManualEventLoop loop;
  ScriptedHttpClient http;
  base::InlineJobRunner jobs;
  PublicIpPage publicIp{http, kIpPage};
  core::SharedState state;
  // TServerInfo's lookup reads only the page's cache and never fetches, so only the worker's GetIp
  // requests the page.
  TServerInfo info{state, [this] { return publicIp.cached(); }};
  core::TExecutableStructure record;
  std::vector<Printed> printed;
  int treeLoads = 0;
  int settingsReads = 0;
  int timerStarts = 0;
  std::vector<AccountClientValues> accountClients;
  // Declared last so the members it refers to are already constructed, since members are
  // initialised in declaration order.
  ServerListRetrieval retrieval{
      {loop, http, jobs, publicIp}, info, state, record,
      {[this](core::TExecutableStructure& r) {
         // The fresh read hands back the fixture's own record, so changes a test makes to f.record
         // are what CheckServerInfo uses.
         r = record;
         return true;
       },
       [this](StatusKind k, const std::string& t) { printed.push_back({k, t}); },
       [this] { ++settingsReads; }, [this] { ++treeLoads; }, [this] { ++timerStarts; },
       [this](const AccountClientValues& v) { accountClients.push_back(v); }}};
};

// Each row: what the three mod-list addresses answer, then the texts shown in order (the
// server-list worker's texts come after, once the loop runs) and the result.
TEST(ServerListRetrieval, FallbackChainShowsItsTextsInOrder) {
  using Answer = ScriptedHttpClient::Answer;
  const std::string oversized(kMaxDocumentBytes + 1, ' ');
  // A connection failure, an error status, an oversized body or a document without modData moves
  // on to the next address. Text that is not JSON ends the chain at once, and an empty srvlist
  // fails without any download.
  const struct Case {
    const char* name;
    std::vector<std::pair<const char*, Answer>> answers;
    std::vector<std::string> shown;
    bool result;
    std::size_t srvListRequests;
  } cases[] = {
      {"main answers",
       {{kMain, ScriptedHttpClient::ok(modList())}},
       {"更新登陆器列表完成..."},
       true,
       1},
      {"main down, first spare up",
       {{kMain, ScriptedHttpClient::fails(HttpError::ConnectFailed)},
        {kSpare1, ScriptedHttpClient::ok(modList())}},
       {"获取主服务器列表信息失败,正在尝试获取1号备用列表", "更新登陆器列表完成..."},
       true,
       1},
      {"main HTTP error, first spare up",
       {{kMain, ScriptedHttpClient::ok("<html>busy</html>", 503)},
        {kSpare1, ScriptedHttpClient::ok(modList())}},
       {"获取主服务器列表信息失败,正在尝试获取1号备用列表", "更新登陆器列表完成..."},
       true,
       1},
      {"main and first spare down, second spare up",
       {{kSpare2, ScriptedHttpClient::ok(modList())}},
       {"获取主服务器列表信息失败,正在尝试获取1号备用列表",
        "获取1号备用服务器列表信息失败,正在尝试获取2号备用列表", "更新登陆器列表完成..."},
       true,
       1},
      {"all three down",
       {},
       {"获取主服务器列表信息失败,正在尝试获取1号备用列表",
        "获取1号备用服务器列表信息失败,正在尝试获取2号备用列表", "无法获取服务器列表...",
        "获取登陆器列表失败..."},
       false,
       0},
      {"main not JSON: no fallback",
       {{kMain, ScriptedHttpClient::ok("<html>not json</html>")},
        {kSpare1, ScriptedHttpClient::ok(modList())}},
       {"获取登陆器列表失败..."},
       false,
       0},
      {"main without modData: fallback",
       {{kMain, ScriptedHttpClient::ok(R"({"resVer":"1"})")},
        {kSpare1, ScriptedHttpClient::ok(modList())}},
       {"获取主服务器列表信息失败,正在尝试获取1号备用列表", "更新登陆器列表完成..."},
       true,
       1},
      {"main oversized: fallback",
       {{kMain, ScriptedHttpClient::ok(oversized)}, {kSpare1, ScriptedHttpClient::ok(modList())}},
       {"获取主服务器列表信息失败,正在尝试获取1号备用列表", "更新登陆器列表完成..."},
       true,
       1},
      {"empty srvlist: no download",
       {{kMain, ScriptedHttpClient::ok(modList(""))}},
       {"获取登陆器列表失败..."},
       false,
       0},
  };
  // Each case also scripts the server-list address, so a download succeeds whenever one is
  // started. The mod-list addresses a row does not script fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetrievalFixture f;
    for (const auto& [url, answer] : c.answers) f.http.script(url, answer);
    f.http.script(kSrvList, ScriptedHttpClient::ok(kServerList));
    EXPECT_EQ(f.retrieval.CheckServerInfo(), c.result);
    EXPECT_EQ(f.texts(), c.shown);
    // With the inline runner, the server-list request is already sent inside CheckServerInfo,
    // before the loop runs.
    EXPECT_EQ(f.http.count(kSrvList), c.srvListRequests);
    // Runs the posted server-list result, which shows the worker's texts and starts the timer.
    f.loop.runPending();
    // A download, and only a download, switches the connect-node timer on.
    EXPECT_EQ(f.timerStarts, int(c.srvListRequests));
    // Whatever the outcome, no chain is left waiting.
    EXPECT_FALSE(f.retrieval.waiting());
  }
}

TEST(ServerListRetrieval, ModListRequestIdentifiesItselfAndAsksForNoCache) {
  RetrievalFixture f;
  f.http.script(kMain, ScriptedHttpClient::ok(modList()));
  ASSERT_TRUE(f.retrieval.RequestModList(kMain));
  const auto sent = f.http.requests().front();
  EXPECT_EQ(sent.url, kMain);
  EXPECT_EQ(sent.userAgent, "Mozilla/5.0 (Windows NT 5.1; rv:8.0) Gecko/20100101 Firefox/8.0");
  EXPECT_EQ(platform::findHeader(sent.headers, "Pragma"), "no-cache");
  // An empty address is refused without a request.
  EXPECT_FALSE(f.retrieval.RequestModList(""));
}

TEST(ServerListRetrieval, LocalListEvenWithSparesSetAndNoDownload) {
  // Both "local" and an empty main address build three fixed entries on port 7000 without any
  // request, even though spare addresses are set. Settings and the tree load once, no status text
  // is shown, and the connect-node timer stays off.
  for (const char* main : {"local", ""}) {
    SCOPED_TRACE(main);
    RetrievalFixture f;
    f.record.ServerListURL = main;
    EXPECT_TRUE(f.retrieval.CheckServerInfo());
    f.loop.runPending();
    EXPECT_TRUE(f.http.requests().empty());
    const TServerList& list = f.info.ServerList();
    ASSERT_EQ(list.Count(), 3u);
    const char* names[] = {"本地测试(127.0.0.1:7000)", "本地测试(192.168.0.1:7000)",
                           "本地测试(192.168.1.1:7000)"};
    const char* hosts[] = {"127.0.0.1", "192.168.0.1", "192.168.1.1"};
    for (std::size_t i = 0; i < 3; ++i) {
      const TServerItem& e = *list.GetItem(i);
      EXPECT_EQ(e.DisplayName, names[i]);
      EXPECT_EQ(e.Host, hosts[i]);
      EXPECT_EQ(e.GroupName, "本地测试");
      EXPECT_EQ(e.Port, 7000);
      EXPECT_EQ(e.ImageIndex, 1);
    }
    EXPECT_EQ(f.info.ResFolder(), "OrrinResource\\");
    EXPECT_EQ(f.settingsReads, 1);
    EXPECT_EQ(f.treeLoads, 1);
    EXPECT_EQ(f.timerStarts, 0);
    EXPECT_TRUE(f.printed.empty());
  }
}

TEST(ServerListRetrieval, FailedFreshReadKeepsTheAddressesReadAtStart) {
  // The read callback here reports failure, so the addresses the fixture's constructor put in the
  // record are used, and the main address is still asked once.
  RetrievalFixture f;
  ServerListRetrieval retrieval({f.loop, f.http, f.jobs, f.publicIp}, f.info, f.state, f.record,
                                {[](core::TExecutableStructure&) { return false; }});
  f.http.script(kMain, ScriptedHttpClient::ok(modList()));
  EXPECT_TRUE(retrieval.CheckServerInfo());
  EXPECT_EQ(f.http.count(kMain), 1u);
}

TEST(ServerListRetrieval, ModListSetsClientKindGameIdAndAccountClient) {
  const struct {
    std::string gameid;
    int cocospc;
    std::string stored;
    std::int32_t number;
    bool cocos;
  } cases[] = {
      {"1001", 1, "1001", 1001, true},
      {"1001", 2, "1001", 1001, false},
      {"abc", 0, "abc", 0, false},
      // Cut at 20 UTF-16 units; the whole id is the number (too large for 32 bits here: 0).
      {"123456789012345678901234", 0, "12345678901234567890", 0, false},
      {"游戏游戏游戏游戏游戏游戏游戏游戏游戏游戏游戏", 0, "游戏游戏游戏游戏游戏游戏游戏游戏游戏游戏", 0,
       false},
      // A character outside the BMP at the cut is dropped whole, not halved.
      {"1234567890123456789\xF0\x9F\x8E\xAE", 0, "1234567890123456789", 0, false},
  };
  // CocosClient is set to the opposite value first, so each row shows LoadModList writes it. Only
  // cocospc 1 makes it true.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gameid);
    RetrievalFixture f;
    f.state.CocosClient = !c.cocos;
    // An empty srvlist keeps LoadModList from starting a download, yet it still reports success
    // and sends one account-client update.
    EXPECT_TRUE(f.retrieval.LoadModList(modList("", c.gameid, c.cocospc)));
    EXPECT_EQ(f.state.CocosClient, c.cocos);
    EXPECT_EQ(f.record.sGameId, c.stored);
    ASSERT_EQ(f.accountClients.size(), 1u);
    // nGameId is the whole stored id read as a number, or 0 when it is not a number or does not
    // fit.
    EXPECT_EQ(f.accountClients[0].nGameId, c.number);
    // The app id, app key and promoter id come from the record the fixture set up.
    EXPECT_EQ(f.accountClients[0].nAppid, 7);
    EXPECT_EQ(f.accountClients[0].sAppkey, "demo-key");
    EXPECT_EQ(f.accountClients[0].nPromoteID, 3);
  }
}

TEST(ServerListRetrieval, FailedModListLeavesServerInformationAsItWas) {
  RetrievalFixture f;
  f.info.ServerList().Add().DisplayName = "kept";
  // No mod-list address is scripted, so the chain fails. The entry added beforehand stays, and no
  // account-client update is sent.
  f.retrieval.CheckServerInfo();
  EXPECT_EQ(f.info.ServerList().Count(), 1u);
  EXPECT_TRUE(f.accountClients.empty());
}

TEST(ServerListRetrieval, DownloadAppliesTheListOnTheLoopThenStartsTheTimer) {
  RetrievalFixture f;
  // These display settings are copied into SharedState when the list is applied; ds800 becomes 800
  // by 600.
  f.info.FullScreen = true;
  f.info.VBlank = false;
  f.info.Do3D = false;
  f.info.DisplaySize = TDisplaySize::ds800;
  f.http.script(kSrvList, ScriptedHttpClient::ok(kServerList));
  // The download runs on the inline runner and posts its result; the texts and the list appear
  // only once runPending runs it.
  f.retrieval.DownLoadSrvList(kSrvList);
  // Nothing is applied off the loop.
  EXPECT_EQ(f.info.ServerList().Count(), 0u);
  EXPECT_TRUE(f.printed.empty());
  f.loop.runPending();
  EXPECT_EQ(f.texts(), (std::vector<std::string>{"开始请求服务器列表信息", "服务器列表信息获取完毕"}));
  ASSERT_EQ(f.info.ServerList().Count(), 1u);  // the whitelist-only server is not for 127.0.0.1
  EXPECT_EQ(f.info.ServerList().GetItem(0)->DisplayName, "一服");
  // The values set above reach SharedState only when the downloaded list is applied on the loop.
  EXPECT_TRUE(f.state.FullScreenFlag);
  EXPECT_FALSE(f.state.VerticalSync);
  EXPECT_FALSE(f.state.Acceleration3D);
  EXPECT_EQ(f.state.ScreenWidth, 800);
  EXPECT_EQ(f.state.ScreenHeight, 600);
  // A successful apply reads settings once, loads the tree once and starts the timer once.
  EXPECT_EQ(f.settingsReads, 1);
  EXPECT_EQ(f.treeLoads, 1);
  EXPECT_EQ(f.timerStarts, 1);
  // The public address was asked once, by the worker, because a whitelist-only server is listed.
  EXPECT_EQ(f.http.count(kIpPage), 1u);
}

TEST(ServerListRetrieval, WhitelistedPlayerSeesTheWhitelistOnlyServer) {
  RetrievalFixture f;
  f.http.script(kIpPage, ScriptedHttpClient::ok("<html><h2> 127.0.0.5 </h2></html>"));
  f.http.script(kSrvList, ScriptedHttpClient::ok(kServerList));
  f.retrieval.DownLoadSrvList(kSrvList);
  f.loop.runPending();
  ASSERT_EQ(f.info.ServerList().Count(), 2u);
  EXPECT_EQ(f.info.ServerList().GetItem(1)->DisplayName, "白名单服");
  // Cached: a second list does not ask again.
  f.retrieval.DownLoadSrvList(kSrvList);
  f.loop.runPending();
  EXPECT_EQ(f.http.count(kIpPage), 1u);
}

TEST(ServerListRetrieval, ListWithoutWhitelistOnlyServersNeverAsksForTheAddress) {
  RetrievalFixture f;
  f.http.script(kSrvList, ScriptedHttpClient::ok(
                              R"({"serverGroup":[{"tag":1,"name":"一区"}],"serverData":[
                              {"tag":1,"mainsrvid":1,"srvid":"1","srvname":"一服","state":"2"}]})"));
  // The list has no state-5 server, so the IP page is never requested.
  f.retrieval.DownLoadSrvList(kSrvList);
  f.loop.runPending();
  EXPECT_EQ(f.info.ServerList().Count(), 1u);
  EXPECT_EQ(f.http.count(kIpPage), 0u);
}

// A failed download or parse shows nothing more, fills nothing, and still starts the timer.
TEST(ServerListRetrieval, FailedDownloadStillStartsTheTimer) {
  const std::string oversized(kMaxDocumentBytes + 1, '[');
  const struct {
    const char* name;
    ScriptedHttpClient::Answer answer;
  } cases[] = {
      {"refused", ScriptedHttpClient::fails(HttpError::ConnectFailed)},
      {"timed out", ScriptedHttpClient::fails(HttpError::TimedOut)},
      {"HTTP error", ScriptedHttpClient::ok(kServerList, 500)},
      {"oversized", ScriptedHttpClient::ok(oversized)},
      {"no serverGroup", ScriptedHttpClient::ok(R"({"serverData":[]})")},
  };
  // Only the starting text appears and neither settings nor tree are loaded, but the timer starts
  // once in each case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RetrievalFixture f;
    f.http.script(kSrvList, c.answer);
    f.retrieval.DownLoadSrvList(kSrvList);
    f.loop.runPending();
    EXPECT_EQ(f.texts(), std::vector<std::string>{"开始请求服务器列表信息"});
    EXPECT_EQ(f.treeLoads, 0);
    EXPECT_EQ(f.settingsReads, 0);
    EXPECT_EQ(f.timerStarts, 1);
  }
}

// The retrieval is destroyed inside the block while its result waits on the loop. Running the loop
// afterwards must neither call its timer callback nor fill the list.
TEST(ServerListRetrieval, ResultArrivingAfterTheRetrievalWentIsDropped) {
  platform::ManualEventLoop loop;
  ScriptedHttpClient http;
  base::InlineJobRunner jobs;
  PublicIpPage publicIp{http, kIpPage};
  core::SharedState state;
  TServerInfo info{state, [] { return std::string(); }};
  core::TExecutableStructure record;
  int timerStarts = 0;
  http.script(kSrvList, ScriptedHttpClient::ok(kServerList));
  {
    ServerListRetrieval retrieval({loop, http, jobs, publicIp}, info, state, record,
                                  {.startConnectNodeTimer = [&] { ++timerStarts; }});
    retrieval.DownLoadSrvList(kSrvList);
  }
  loop.runPending();  // ASan would see a use after free
  EXPECT_EQ(timerStarts, 0);
  EXPECT_EQ(info.ServerList().Count(), 0u);
}

// The answer's before hook runs during the mod-list request, inside the outer CheckServerInfo. The
// nested call returns false without sending, so the main address is asked only once and waiting()
// is clear afterwards.
TEST(ServerListRetrieval, CheckWhileAChainWaitsIsRefused) {
  RetrievalFixture f;
  bool inner = true;
  ScriptedHttpClient::Answer answer = ScriptedHttpClient::ok(modList(""));
  // Runs while the UI thread waits for the mod list.
  answer.before = [&](const platform::HttpRequest&) {
    EXPECT_TRUE(f.retrieval.waiting());
    inner = f.retrieval.CheckServerInfo();
  };
  f.http.script(kMain, answer);
  f.retrieval.CheckServerInfo();
  EXPECT_FALSE(inner);
  EXPECT_EQ(f.http.count(kMain), 1u);
  EXPECT_FALSE(f.retrieval.waiting());
}

// addressIn takes the text between the first <h2> and the following </h2>, trimmed. No closing tag
// or no h2 gives the empty string.
TEST(PublicIpPage, AddressBetweenTheFirstH2Tags) {
  const struct {
    const char* page;
    const char* address;
  } cases[] = {
      {"<h1>x</h1><h2>127.0.0.1</h2><h2>10.0.0.1</h2>", "127.0.0.1"},
      {"<h2> 127.0.0.5 </h2>", "127.0.0.5"},
      {"<h2>127.0.0.1", ""},
      {"no heading", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PublicIpPage::addressIn(c.page), c.address) << c.page;
}

TEST(PublicIpPage, FetchedUntilFoundThenCached) {
  ScriptedHttpClient http;
  PublicIpPage page{http, kIpPage};
  http.script(kIpPage, ScriptedHttpClient::fails(HttpError::TimedOut));
  http.script(kIpPage, ScriptedHttpClient::ok("<h2>127.0.0.1</h2>"));
  EXPECT_EQ(page.GetIp(), "");
  EXPECT_EQ(page.cached(), "");
  EXPECT_EQ(page.GetIp(), "127.0.0.1");
  EXPECT_EQ(page.GetIp(), "127.0.0.1");
  EXPECT_EQ(http.count(kIpPage), 2u);
  const auto sent = http.requests().back();
  EXPECT_GT(sent.maxRedirects, 0);  // the echo page may move
}

// A 503 status gives no address even though the body has an h2 heading.
TEST(PublicIpPage, ErrorPageIsNoAddress) {
  ScriptedHttpClient http;
  PublicIpPage page{http, kIpPage};
  http.script(kIpPage, ScriptedHttpClient::ok("<h2>Service Unavailable</h2>", 503));
  EXPECT_EQ(page.GetIp(), "");
}

}  // namespace
}  // namespace servers

namespace servers {
namespace {

// The UI thread keeps serving its loop (paint, timers, posted work) while it waits.
TEST(WaitOnWorker, LoopIsServedWhileTheWorkRuns) {
  platform::ManualEventLoop loop;
  // The job runs on its own thread here, which both tests need because the loop must be served
  // while the work runs.
  base::ThreadJobRunner jobs;
  std::atomic<bool> served{false};
  loop.post([&] { served = true; });
  // The worker spins until the posted task sets served. That only happens if waitOnWorker runs the
  // loop's pending work while it waits, and it then reports completion.
  const bool completed = waitOnWorker(loop, jobs, "test", [&](std::stop_token) {
    while (!served) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_TRUE(completed);
  EXPECT_TRUE(served);
}

TEST(WaitOnWorker, EndingTheLoopStopsTheWork) {
  platform::ManualEventLoop loop;
  base::ThreadJobRunner jobs;
  // The posted task ends the loop. waitOnWorker then requests a stop through the token and returns
  // false, and the worker sees stop_requested and finishes before the wait returns.
  loop.post([&] { loop.terminate(); });
  bool stopped = false;
  const bool completed = waitOnWorker(loop, jobs, "test", [&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stopped = true;
  });
  EXPECT_FALSE(completed);
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace servers
