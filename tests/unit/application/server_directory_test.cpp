// The server directory plugged into the application: from the mod list to the connect-node
// timer's automatic connection, on the application's own controls and status line.

#include "application/server_directory.h"

#include <gtest/gtest.h>

#include "application/main_form_wiring.h"
#include "platform/fake_http.h"
#include "platform/fakes.h"
#include "ui/headless/headless_backend.h"
#include "ui/main_form.h"

namespace application {
namespace {

using namespace std::chrono_literals;
using platform::ScriptedHttpClient;

// `kMain` becomes `record.ServerListURL`. Its answer names `kSrvList` as the one mod's `srvlist`,
// so both must be scripted for the tree to fill.
constexpr char kMain[] = "http://127.0.0.1:8080/modlist.json";
constexpr char kSrvList[] = "http://127.0.0.1:8080/serverlist.json";

struct DirectoryFixture {
  // The skin classes passed in decide which controls exist, and so whether the tree view or the
  // combobox receives the list.
  explicit DirectoryFixture(std::initializer_list<const char*> classes) {
    form.ui = &backend;
    for (const char* cls : classes) form.insertComponent(ui::createSkinControl(cls));
    WireMainForm(form, app);
    app.FMainForm = &form;
    record.ServerListURL = kMain;
    directory.attach();
    // Both connection callbacks only record: `connected` collects node texts and `byIndex`
    // collects combobox indexes.
    directory.selection.ConnectServer = [this](ui::TTreeNode& n) { connected.push_back(n.Text); };
    directory.selection.ConnectServerByIndex = [this](int i) { byIndex.push_back(i); };
  }
  std::string status() const { return form.controlsOfClass("TuInfLable")[0]->Text(); }

  core::SharedState state;
  platform::ManualEventLoop loop{1000};
  platform::FakeShell shell;
  ui::HeadlessBackend backend;
  ui::TMainForm form;
  TuClientApp app{state, {loop, shell, backend}, AppHooks{.saveSettings = [] {}}};
  ScriptedHttpClient http;
  base::InlineJobRunner jobs;
  core::TExecutableStructure record;
  ServerDirectory directory{app, record,
                            {http, jobs, {}, "http://127.0.0.1:8080/static/customercare/yourIP.asp"}};
  std::vector<std::string> connected;
  std::vector<int> byIndex;
};

constexpr char kModList[] =
    R"({"modData":[{"srvlist":"http://127.0.0.1:8080/serverlist.json","gameid":"1001","subMod":[]}]})";
// One group with tag 1 holds one server with state "2". The tree shows it as "一服-畅通", the server
// name joined to a state label.
constexpr char kServerList[] = R"({"serverGroup":[{"tag":1,"name":"一区"}],"serverData":[
  {"tag":1,"mainsrvid":1,"srvid":"1","srvname":"一服","port":"7000","state":"2"}]})";

TEST(ServerDirectory, DownloadFillsTheTreeAndTheTimerConnectsOnce) {
  DirectoryFixture f({"TuInfLable", "TuTreeView"});
  f.http.script(kMain, ScriptedHttpClient::ok(kModList));
  f.http.script(kSrvList, ScriptedHttpClient::ok(kServerList));
  // `CheckServerInfo` returns true and reports the mod list done at once. The server list lands
  // only when the loop runs, and only then are the connect-node timer enabled and the account
  // client made with game id 1001.
  EXPECT_TRUE(f.directory.CheckServerInfo());
  EXPECT_EQ(f.status(), "更新登陆器列表完成...");
  EXPECT_FALSE(f.app.FconnectNodeTimer.enabled());
  f.loop.runPending();
  EXPECT_EQ(f.status(), "服务器列表信息获取完毕");
  ASSERT_EQ(f.app.TreeView->Items.size(), 1u);
  EXPECT_EQ(f.app.TreeView->Items[0]->Children[0]->Text, "一服-畅通");
  ASSERT_TRUE(f.app.FconnectNodeTimer.enabled());
  ASSERT_TRUE(f.directory.accountClient);
  EXPECT_EQ(f.directory.accountClient->nGameId, 1001);

  // No server remembered: the tree's pick is not connected by the timer, which stops itself.
  f.loop.advance(100ms);
  EXPECT_FALSE(f.app.FconnectNodeTimer.enabled());
  EXPECT_TRUE(f.connected.empty());
}

TEST(ServerDirectory, RememberedServerIsConnectedByTheTimer) {
  DirectoryFixture f({"TuInfLable", "TuTreeView"});
  f.http.script(kMain, ScriptedHttpClient::ok(kModList));
  f.http.script(kSrvList, ScriptedHttpClient::ok(kServerList));
  f.directory.CheckServerInfo();
  // `CurServerId` is set after the request but before the answer. `refillServerTree` then rebuilds
  // the tree, so the timer connects server 1 once and a further second adds no second connection.
  f.state.CurServerId = 1;  // what the settings read again would give
  f.loop.runPending();
  f.app.hooks().refillServerTree();
  f.loop.advance(100ms);
  EXPECT_EQ(f.connected, std::vector<std::string>{"一服-畅通"});
  f.loop.advance(1000ms);
  EXPECT_EQ(f.connected.size(), 1u);
}

TEST(ServerDirectory, ComboboxSkinConnectsThroughTheRememberedIndex) {
  DirectoryFixture f({"TuInfLable", "TuServerCombobox"});
  f.http.script(kMain, ScriptedHttpClient::ok(kModList));
  f.http.script(kSrvList, ScriptedHttpClient::ok(kServerList));
  // `comBoxInfo` 1 is the remembered index. One group and one server give the combobox two items,
  // and the timer passes index 1 to `ConnectServerByIndex`.
  f.state.LinkServerNode.comBoxInfo = 1;
  f.directory.CheckServerInfo();
  f.loop.runPending();
  EXPECT_EQ(f.app.ServerCombobox->Items.size(), 2u);
  f.loop.advance(100ms);
  EXPECT_EQ(f.byIndex, std::vector<int>{1});
  // The user's choice goes the same way.
  f.app.ServerCombobox->Choose(1);
  EXPECT_EQ(f.byIndex, (std::vector<int>{1, 1}));
}

TEST(ServerDirectory, LocalListReachesTheComboboxOnly) {
  DirectoryFixture f({"TuInfLable", "TuServerCombobox"});
  // "local" sends no request at all, and the combobox gets four items while the timer stays off.
  f.record.ServerListURL = "local";
  EXPECT_TRUE(f.directory.CheckServerInfo());
  f.loop.runPending();
  EXPECT_TRUE(f.http.requests().empty());
  EXPECT_EQ(f.app.ServerCombobox->Items.size(), 4u);
  EXPECT_FALSE(f.app.FconnectNodeTimer.enabled());
}

}  // namespace
}  // namespace application
