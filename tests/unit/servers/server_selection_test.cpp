// Filling the server tree and list box, the pre-selection of the remembered or first server,
// groups filled on double-click, and the choices handed to the probe connection.

#include "servers/server_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace servers {
namespace {

// Groups: 0 一区 (2 servers, one of state 5 listed for the whitelisted player), 1 空区 (none),
// 2 二区 (a server of state 5 and one of state 3), 3 三区 (one), 4 一区 again in other case.
constexpr char kList[] = R"({"srvRoot":"r",
  "serverGroup":[{"tag":1,"name":"Alpha"},{"tag":9,"name":"空区"},{"tag":2,"name":"二区"},
                 {"tag":3,"name":"三区"},{"tag":4,"name":"ALPHA"}],
  "whitelist":["127.0.0.1"],
  "serverData":[
    {"tag":1,"mainsrvid":1,"srvid":"11","srvname":"一服","state":"2"},
    {"tag":1,"mainsrvid":2,"srvid":"12","srvname":"白名单一","state":"5"},
    {"tag":2,"mainsrvid":3,"srvid":"21","srvname":"白名单二","state":"5"},
    {"tag":2,"mainsrvid":4,"srvid":"22","srvname":"二服","state":"3"},
    {"tag":3,"mainsrvid":5,"srvid":"31","srvname":"三服","state":"1"},
    {"tag":4,"mainsrvid":6,"srvid":"41","srvname":"大写服","state":"4"}]})";

// Loads the JSON list into info and builds a ServerSelection wired to this fixture's controls and
// recorders. selection is constructed from the pointer and flag members before the constructor
// body runs, so the tests only work because it sees later changes to treePtr, comboPtr, checkPtr,
// resolutionPtr, switchPtr, FAtCheckVer and blocked.
struct SelectionFixture {
  explicit SelectionFixture(const char* list = kList, bool withTree = true,
                            bool withCombo = false) {
    // EXPECT rather than ASSERT because a constructor cannot return early, so a failed load is
    // reported and the test carries on.
    EXPECT_TRUE(info.LoadServerListFromJSONString(list));
    treePtr = withTree ? &tree : nullptr;
    comboPtr = withCombo ? &combo : nullptr;
    // The two connect hooks only record what they were given: the node's text, or the combo index.
    // Tests compare these lists to see which path a connect took.
    selection.ConnectServer = [this](ui::TTreeNode& n) { connected.push_back(n.Text); };
    selection.ConnectServerByIndex = [this](int i) { byIndex.push_back(i); };
  }
  // A null parent yields the top-level group nodes; otherwise it yields the texts of that node's
  // children, in order.
  std::vector<std::string> texts(const ui::TTreeNode* parent) const {
    std::vector<std::string> out;
    for (const auto& n : parent ? parent->Children : tree.Items) out.push_back(n->Text);
    return out;
  }
  // Indexes the visible nodes, not the JSON groups. The empty group gets no node and the two names
  // that differ only in case share one, so group(1) is 二区 and group(2) is 三区.
  ui::TTreeNode* group(std::size_t i) { return tree.Items[i].get(); }

  core::SharedState state;
  // The address supplier returns the one whitelisted address, which is what lets the state-5
  // server of group 0 appear at load.
  TServerInfo info{state, [] { return std::string("127.0.0.1"); }};
  ui::TuTreeView tree;
  ui::TuComboboxBase combo{"TuServerCombobox"};
  ui::TuComboboxBase resolution{"TuResolutionCombobox"};
  ui::TuMemoryPwCheckBox check;
  ui::TuTreeView* treePtr = nullptr;
  ui::TuComboboxBase* comboPtr = nullptr;
  ui::TuComboboxBase* resolutionPtr = nullptr;
  ui::TuMemoryPwCheckBox* checkPtr = nullptr;
  ui::TuSwitch* switchPtr = nullptr;
  // Receives the kind of control the skin uses; the combo-only test expects "com".
  std::string IDentifyConnect;
  // While true, TreeChanging refuses a change of selection.
  bool FAtCheckVer = false;
  // Returned by the last callback. While true, selection changes and double-clicks are refused.
  bool blocked = false;
  std::vector<std::pair<StatusKind, std::string>> printed;
  std::vector<bool> actionButtons;
  int timerStops = 0;
  std::vector<std::string> connected;
  std::vector<int> byIndex;
  // The callbacks, in order: status printer, action-button enabler, an empty slot, timer stopper
  // and blocked query.
  ServerSelection selection{
      info, state,
      {treePtr, comboPtr, resolutionPtr, checkPtr, switchPtr, IDentifyConnect, FAtCheckVer},
      {[this](StatusKind k, const std::string& t) { printed.emplace_back(k, t); },
       [this](bool e) { actionButtons.push_back(e); }, {}, [this] { ++timerStops; },
       [this] { return blocked; }}};
};

// CurGroupIndex 3 names 三区, which shows as group(2). So group 0 and 三区 are filled at load while 二区
// is not.
TEST(ServerSelection, FillsGroupZeroAndTheRememberedGroupOnly) {
  SelectionFixture f;
  f.state.CurGroupIndex = 3;
  f.selection.LoadServerTree();
  // The empty group has no node; the two groups named alike share one.
  EXPECT_EQ(f.texts(nullptr), (std::vector<std::string>{"Alpha", "二区", "三区"}));
  // Filled at load: state 5 is listed without a state text.
  EXPECT_EQ(f.texts(f.group(0)), (std::vector<std::string>{"一服-畅通", "白名单一"}));
  // Group 0 is always filled and expanded at load. The remembered group is filled the same way,
  // and any other group stays empty and collapsed.
  EXPECT_TRUE(f.group(0)->Expanded);
  EXPECT_TRUE(f.group(1)->Children.empty());
  EXPECT_FALSE(f.group(1)->Expanded);
  EXPECT_EQ(f.texts(f.group(2)), std::vector<std::string>{"三服-新服"});
  EXPECT_TRUE(f.group(2)->Expanded);
  // LoadServerTree enables the action buttons exactly once.
  EXPECT_EQ(f.actionButtons, std::vector<bool>{true});
  // Nothing remembered: the first server is selected.
  ASSERT_NE(f.tree.Selected, nullptr);
  EXPECT_EQ(f.tree.Selected->Text, "一服-畅通");
  // The tree is scrolled so that group 0 is the top item.
  EXPECT_EQ(f.tree.TopItem, f.group(0));
  // The fallback selection of the first server does not set playerNode; only a remembered match
  // does, as the case table below shows.
  EXPECT_EQ(f.state.LinkServerNode.playerNode, nullptr);
  EXPECT_EQ(f.printed.front().second, "正在载入游戏列表...");
}

// Unlike the fill at load, the double-click fill drops the state-5 server even though the address
// is whitelisted, so 二区 gets one node out of two.
TEST(ServerSelection, DoubleClickFillsAGroupWithoutStatelessServers) {
  SelectionFixture f;
  f.selection.LoadServerTree();
  f.tree.SetSelected(f.group(1));  // 二区: a state-5 server then a full one
  f.selection.TreeDbclick();
  EXPECT_EQ(f.texts(f.group(1)), std::vector<std::string>{"二服-爆满"});
  EXPECT_TRUE(f.group(1)->Expanded);
  // A filled group, or a server node, is left alone.
  f.selection.TreeDbclick();
  // A second double-click on a filled group adds no duplicates.
  EXPECT_EQ(f.group(1)->Children.size(), 1u);
  f.tree.SetSelected(f.group(2));
  f.selection.TreeDbclick();
  EXPECT_EQ(f.texts(f.group(2)), std::vector<std::string>{"三服-新服"});
}

// Group B holds only a state-5 server, so the double-click fill finds nothing to list.
TEST(ServerSelection, DoubleClickOnAGroupOfOnlyStatelessServersWarns) {
  SelectionFixture f(R"({"serverGroup":[{"tag":1,"name":"A"},{"tag":2,"name":"B"}],
    "whitelist":["127.0.0.1"],"serverData":[
    {"tag":1,"mainsrvid":1,"srvid":"1","srvname":"a","state":"2"},
    {"tag":2,"mainsrvid":2,"srvid":"2","srvname":"b","state":"5"}]})");
  f.selection.LoadServerTree();
  f.tree.SetSelected(f.group(1));
  f.selection.TreeDbclick();
  EXPECT_TRUE(f.group(1)->Children.empty());
  // The selection is cleared rather than left on the empty group, and the warning is the last
  // status printed.
  EXPECT_EQ(f.tree.Selected, nullptr);
  EXPECT_EQ(f.printed.back(),
            std::make_pair(StatusKind::Warning, std::string("该区暂无服务器,请切换！")));
}

// Which remembered values count depends only on whether the skin has the check box.
TEST(ServerSelection, PreselectionFollowsTheRememberedValuesOfTheSkinsKind) {
  // Trace, for the third case: with the box, gSrvid "31" and index -1 count. 三区 is therefore not
  // filled, 31 is not found and nothing is selected. A remembered id that is not found does not
  // fall back to the first server; only the "nothing remembered" cases do.
  const struct {
    const char* name;
    bool checkBox;
    std::string gSrvid;
    std::int32_t curServerId;
    std::int32_t groupIndex;  // gpId with the box, the settings' group without
    const char* selected;     // nullptr: nothing
    bool player;
  } cases[] = {
      {"box, remembered in group 0", true, "11", 99, -1, "一服-畅通", true},
      {"box, remembered in filled group 3", true, "31", 0, 3, "三服-新服", true},
      {"box, remembered in an unfilled group", true, "31", 0, -1, nullptr, false},
      {"box, nothing remembered: first", true, "", 31, 3, "一服-畅通", false},
      {"no box, remembered id", false, "11", 31, 3, "三服-新服", true},
      {"no box, no id: first", false, "31", 0, -1, "一服-畅通", false},
      {"no box, group above 255 never counts", false, "", 31, 256 + 3, nullptr, false},
  };
  // Each case gets a fresh fixture, so no selection or playerNode carries over from one case to
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelectionFixture f;
    // The box is attached before LoadServerTree, which decides between gSrvid with
    // LinkServerNode.index and CurServerId with CurGroupIndex.
    if (c.checkBox) f.checkPtr = &f.check;
    f.state.LinkServerNode.gSrvid = c.gSrvid;
    f.state.CurServerId = c.curServerId;
    (c.checkBox ? f.state.LinkServerNode.index : f.state.CurGroupIndex) = c.groupIndex;
    f.selection.LoadServerTree();
    if (c.selected) {
      ASSERT_NE(f.tree.Selected, nullptr);
      EXPECT_EQ(f.tree.Selected->Text, c.selected);
    } else {
      EXPECT_EQ(f.tree.Selected, nullptr);
    }
    // playerNode is set exactly when a remembered value matched, and it then points at the
    // selected node.
    EXPECT_EQ(f.state.LinkServerNode.playerNode != nullptr, c.player);
    if (c.player) {
      EXPECT_EQ(f.state.LinkServerNode.playerNode, f.tree.Selected);
    }
  }
}

// A reload replaces every node. A playerNode kept from the first tree would dangle, so a reload
// whose remembered id is not found must reset it.
TEST(ServerSelection, ReloadForgetsTheNodesOfTheOldTree) {
  SelectionFixture f;
  f.state.CurServerId = 11;
  f.selection.LoadServerTree();
  ASSERT_NE(f.state.LinkServerNode.playerNode, nullptr);
  f.state.CurServerId = 12345;  // not listed any more
  f.selection.LoadServerTree();
  EXPECT_EQ(f.state.LinkServerNode.playerNode, nullptr);
  f.selection.ConnectNodeTimerTick();  // ASan would see a use after free
  // With playerNode cleared, the timer tick connects nothing.
  EXPECT_TRUE(f.connected.empty());
}

// A skin with only the combo box lists every server entry after a placeholder item.
TEST(ServerSelection, ComboboxListsEveryEntryAfterThePlaceholder) {
  SelectionFixture f(kList, false, true);
  f.selection.LoadServerTree();
  EXPECT_EQ(f.IDentifyConnect, "com");
  ASSERT_EQ(f.combo.Items.size(), f.info.ServerList().Count() + 1);
  EXPECT_EQ(f.combo.Items[0], "———————————请下拉选择区服————————————");
  EXPECT_EQ(f.combo.Items[1], "一服");  // without the state text
  f.combo.Choose(0);
  f.selection.ServerComboboxChange();
  f.combo.Choose(2);
  f.selection.ServerComboboxChange();
  // The combo's chosen item index is passed on unchanged, placeholder included: choosing 0 yields
  // 0, choosing 2 yields 2.
  EXPECT_EQ(f.byIndex, (std::vector<int>{0, 2}));
}

// With both controls present but no groups, LoadServerTree fills neither control and does not
// enable the action buttons.
TEST(ServerSelection, TreeSkinWithNoGroupsFillsNeitherControl) {
  SelectionFixture f(R"({"serverGroup":[],"serverData":[]})", true, true);
  // An entry added directly to the list belongs to no group.
  f.info.ServerList().Add().DisplayName = "本地测试(127.0.0.1:7000)";
  f.selection.LoadServerTree();
  EXPECT_TRUE(f.tree.Items.empty());
  EXPECT_TRUE(f.combo.Items.empty());
  EXPECT_TRUE(f.actionButtons.empty());
  SelectionFixture comboOnly(R"({"serverGroup":[],"serverData":[]})", false, true);
  comboOnly.info.ServerList().Add().DisplayName = "本地测试(127.0.0.1:7000)";
  comboOnly.selection.LoadServerTree();
  // Without the tree, the same list gives the combo its placeholder plus the one entry.
  EXPECT_EQ(comboOnly.combo.Items.size(), 2u);
}

// A resolution remembered on the account wins, so "800x600" selects item 2. An empty one falls
// back to g_sResolution "1024x768", which is item 1.
TEST(ServerSelection, ResolutionFromTheSavedAccountElseTheSettings) {
  for (const std::string remembered : {"800x600", ""}) {
    SelectionFixture f;
    f.resolutionPtr = &f.resolution;
    f.resolution.SetItems({"1280x800", "1024x768", "800x600"});
    f.state.LinkServerNode.ResolutionRatio = remembered;
    f.state.g_sResolution = "1024x768";
    f.selection.LoadServerTree();
    EXPECT_EQ(f.resolution.ItemIndex(), remembered.empty() ? 1 : 2);
  }
}

// On the tree skin, the tick stops its timer once and connects the remembered node through
// ConnectServer; the index hook is not called.
TEST(ServerSelection, ConnectNodeTimerConnectsOnceThroughTheSkinsControl) {
  SelectionFixture f;
  f.state.CurServerId = 11;
  f.selection.LoadServerTree();
  f.selection.ConnectNodeTimerTick();
  EXPECT_EQ(f.timerStops, 1);
  EXPECT_EQ(f.connected, std::vector<std::string>{"一服-畅通"});
  EXPECT_TRUE(f.byIndex.empty());

  SelectionFixture c(kList, false, true);
  c.state.LinkServerNode.comBoxInfo = -1;
  c.selection.LoadServerTree();
  c.selection.ConnectNodeTimerTick();
  // On the combo skin, comBoxInfo goes to ConnectServerByIndex as it stands, even when it is -1.
  EXPECT_EQ(c.byIndex, std::vector<int>{-1});
  EXPECT_TRUE(c.connected.empty());
}

// The switch ends up matching CocosClient whatever its starting state, and this needs no
// LoadServerTree first.
TEST(ServerSelection, ConnectNodeTimerSetsTheClientSwitch) {
  for (bool cocos : {true, false}) {
    SelectionFixture f;
    ui::TuSwitch sw("TuPcSwitch");
    sw.SetState(!cocos);
    f.switchPtr = &sw;
    f.state.CocosClient = cocos;
    f.selection.ConnectNodeTimerTick();
    EXPECT_EQ(sw.StateOn(), cocos);
  }
}

TEST(ServerSelection, MouseDownWarnsAndConnectsTheSelectedServerUnderTheMouse) {
  SelectionFixture f;
  f.selection.LoadServerTree();
  ui::TTreeNode* under = nullptr;
  f.tree.GetNodeAt = [&](int, int) { return under; };

  f.selection.TreeMouseDown({});  // nothing under the mouse
  // Only the loading message is there, so with nothing under the mouse nothing more is printed.
  EXPECT_TRUE(f.printed.size() == 1);

  under = f.group(1);
  f.tree.SetSelected(f.group(1));  // a group not filled yet
  f.selection.TreeMouseDown({});
  // An unfilled group that is selected and under the mouse prints a hint to double-click.
  EXPECT_EQ(f.printed.back().second, "请双击展开服务器...");

  ui::TTreeNode* server = f.group(0)->Children[0].get();
  f.tree.SetSelected(server);
  f.selection.TreeMouseDown({});  // another node under the mouse
  // The selected server is connected only when it is also the node under the mouse; otherwise a
  // hint is printed.
  EXPECT_EQ(f.printed.back().second, "请选择服务器...");
  EXPECT_TRUE(f.connected.empty());
  under = server;
  f.selection.TreeMouseDown({});
  EXPECT_EQ(f.connected, std::vector<std::string>{"一服-畅通"});
}

TEST(ServerSelection, ClicksAreRefusedWhileChecksOrRequestsRun) {
  SelectionFixture f;
  f.selection.LoadServerTree();
  // TreeChanging serves as the veto of the tree's OnChanging, so a refusal leaves the old
  // selection in place.
  f.tree.OnChanging = [&](ui::TuTreeView&, ui::TTreeNode*) { return f.selection.TreeChanging(); };
  ui::TTreeNode* before = f.tree.Selected;
  f.FAtCheckVer = true;
  f.tree.Select(f.group(1));
  EXPECT_EQ(f.tree.Selected, before);
  f.FAtCheckVer = false;
  f.blocked = true;
  f.tree.Select(f.group(1));
  EXPECT_EQ(f.tree.Selected, before);
  f.tree.SetSelected(f.group(1));
  f.selection.TreeDbclick();
  // While blocked, a double-click on an unfilled group does not fill it.
  EXPECT_TRUE(f.group(1)->Children.empty());
  f.blocked = false;
  f.tree.Select(f.group(1));
  EXPECT_EQ(f.tree.Selected, f.group(1));
}

// Group nodes are drawn in yellow and not bold. A selected, active server is drawn bold in green
// on red, and an inactive server in red.
TEST(ServerSelection, NodeColoursByKindAndState) {
  SelectionFixture f;
  f.selection.LoadServerTree();
  const ui::TTreeNode& group = *f.group(0);
  ui::TTreeNode& server = *group.Children[0];
  auto style = f.selection.TreeAdvancedCustomDrawItem(group, false);
  EXPECT_EQ(style.FontColor, (ui::TColor{255, 255, 0}));
  EXPECT_FALSE(style.Bold);
  style = f.selection.TreeAdvancedCustomDrawItem(server, true);
  EXPECT_EQ(style.FontColor, (ui::TColor{0, 255, 0}));
  EXPECT_TRUE(style.Bold);
  EXPECT_EQ(style.Background, (ui::TColor{255, 0, 0}));
  // entryOf gives the list entry behind a server node; the const_cast flips Active so the colour
  // of an inactive server can be tested.
  const_cast<TServerItem*>(ServerSelection::entryOf(server))->Active = false;
  EXPECT_EQ(f.selection.TreeAdvancedCustomDrawItem(server, false).FontColor,
            (ui::TColor{255, 0, 0}));
}

// Unlike a click, SelectRememberedNode selects even while FAtCheckVer is set.
TEST(ServerSelection, SelectRememberedNodeSelectsEvenDuringTheChecks) {
  SelectionFixture f;
  f.state.CurServerId = 31;
  f.state.CurGroupIndex = 3;
  f.selection.LoadServerTree();
  f.tree.SetSelected(nullptr);
  f.FAtCheckVer = true;
  f.selection.SelectRememberedNode();
  ASSERT_NE(f.tree.Selected, nullptr);
  EXPECT_EQ(f.tree.Selected->Text, "三服-新服");
}

}  // namespace
}  // namespace servers
