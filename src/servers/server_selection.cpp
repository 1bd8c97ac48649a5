/*
 * Fills the server tree and the server combobox from the server information, decides which server
 * is pre-selected, and turns clicks, double-clicks and the connect-node timer into calls of
 * ConnectServer or ConnectServerByIndex. LoadServerTree is the entry point: fillTree builds the
 * group and server nodes, preselect records the remembered node in the shared LinkServerNode, and
 * fillCombobox and selectResolution follow. Server entries are found by a flat index into
 * ServerList, counted across the groups of Srvlist in order. The same count is used both when
 * filling and when TreeDbclick fills a group. The click and combobox handlers return early while
 * the inputBlocked hook reports a wait.
 */
#include "servers/server_selection.h"

#include <cstdint>
#include <vector>

#include "base/text.h"
#include "base/trace.h"

namespace servers {

namespace {

constexpr ui::TColor kRed{255, 0, 0};
constexpr ui::TColor kGreen{0, 255, 0};
constexpr ui::TColor kYellow{255, 255, 0};
// Group positions are remembered in a byte; a larger one never names a group.
constexpr std::int32_t kLargestGroupPosition = 255;

// Only level-0 nodes are treated as groups, so Data is cast to a group only where it holds one;
// any other node gives nullptr.
const TServerGroupItem* groupOf(const ui::TTreeNode& node) {
  return node.Level() == 0 ? static_cast<const TServerGroupItem*>(node.Data) : nullptr;
}

}  // namespace

struct ServerSelection::Candidates {
  ui::TTreeNode* top = nullptr;    // group node to scroll to
  ui::TTreeNode* first = nullptr;  // node selected when the remembered one is not found
};

ServerSelection::ServerSelection(TServerInfo& serverInfo, core::SharedState& state,
                                 SelectionControls controls, SelectionHooks hooks)
    : m_serverInfo(serverInfo),
      m_state(state),
      m_controls(controls),
      m_hooks(std::move(hooks)) {}

void ServerSelection::print(StatusKind kind, const std::string& text) const {
  if (m_hooks.print) m_hooks.print(kind, text);
}

const TServerItem* ServerSelection::entryOf(const ui::TTreeNode& node) {
  return node.Level() == 1 ? static_cast<const TServerItem*>(node.Data) : nullptr;
}

// The web view starts before the fill. An empty tree after fillTree ends the fill before the
// comboboxes are touched, while a skin with no tree still gets them filled.
void ServerSelection::LoadServerTree() {
  if (m_hooks.startWebView) m_hooks.startWebView();
  print(StatusKind::Normal, "正在载入游戏列表...");
  const bool ok = base::runGuarded("server tree", [&] {
    if (ui::TuTreeView* tree = m_controls.TreeView) {
      fillTree(*tree);
      if (tree->Items.empty()) return;
    }
    if (ui::TuComboboxBase* box = m_controls.ServerCombobox) fillCombobox(*box);
    if (ui::TuComboboxBase* box = m_controls.ResolutionCombobox) selectResolution(*box);
  });
  // A failure inside the guarded fill is reported as status text rather than passed on to the
  // caller.
  if (!ok) print(StatusKind::Normal, "载入游戏列表异常code:1");
}

void ServerSelection::fillTree(ui::TuTreeView& tree) {
  // The remembered node belongs to the nodes about to go.
  m_state.LinkServerNode.playerNode = nullptr;
  tree.ClearNodes();
  Candidates c;
  // flat counts entries of ServerList across groups. It starts at -1 and is raised once per server
  // before use, so the first server of group 0 is index 0.
  std::int64_t flat = -1;
  // When the remember-password box is present, the remembered group comes from
  // LinkServerNode.index; otherwise it comes from CurGroupIndex.
  const std::int32_t rememberedGroup =
      m_controls.check1 ? m_state.LinkServerNode.index : m_state.CurGroupIndex;
  const TSrvlist& list = m_serverInfo.Srvlist();
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const TServerGroupItem& group = *list.GetItem(i);
    if (group.Count() == 0) continue;
    ui::TTreeNode* groupNode = nullptr;
    // Groups whose names match (ASCII case ignored) share one node, so their servers end up under
    // the first node with that name.
    for (const auto& node : tree.Items) {
      if (base::equalsIgnoringAsciiCase(node->Text, group.Name())) {
        groupNode = node.get();
        break;
      }
    }
    if (!groupNode) {
      groupNode = &tree.AddChild(nullptr, group.Name(), &group);
      if (tree.ImageCount > 0) groupNode->ImageIndex = groupNode->SelectedIndex = 0;
    }
    // Only group 0 and the remembered group get server nodes now; other groups stay empty until
    // double-clicked, with flat advanced past their servers. With groups of 3, 2 and 4 servers and
    // group 2 remembered, group 1 moves flat from 2 to 4, and group 2 takes indices 5 to 8.
    const bool remembered = rememberedGroup >= 0 && rememberedGroup <= kLargestGroupPosition &&
                            std::size_t(rememberedGroup) == i;
    if (i != 0 && !remembered) {
      flat += std::int64_t(group.Count());
      continue;
    }
    for (std::size_t s = 0; s < group.Count(); ++s) {
      ++flat;
      const TServerItem* entry = m_serverInfo.ServerList().GetItem(std::size_t(flat));
      if (!entry) continue;  // an entry the flat list could not hold
      preselect(addServerNode(tree, *groupNode, *entry), *groupNode, c);
    }
    tree.Expand(*groupNode);
  }
  if (tree.Items.empty()) return;
  if (m_hooks.setActionButtons) m_hooks.setActionButtons(true);
  // playerNode was cleared above, so it is set only if preselect matched a node during this fill.
  // When set, it wins over the first fallback.
  auto* player = static_cast<ui::TTreeNode*>(const_cast<void*>(m_state.LinkServerNode.playerNode));
  if (player) {
    tree.SetTopItem(c.top);
    tree.SetSelected(player);
  } else if (c.first) {
    tree.SetTopItem(c.top);
    tree.SetSelected(c.first);
  }
}

ui::TTreeNode& ServerSelection::addServerNode(ui::TuTreeView& tree, ui::TTreeNode& group,
                                              const TServerItem& entry) {
  // The node text is the display name followed by the state text. The entry's image is used only
  // when it indexes an existing image; otherwise the node keeps its default.
  ui::TTreeNode& node = tree.AddChild(&group, entry.DisplayName + entry.StateText(), &entry);
  if (tree.ImageCount > 0 && entry.ImageIndex >= 0 && entry.ImageIndex < tree.ImageCount)
    node.ImageIndex = node.SelectedIndex = entry.ImageIndex;
  return node;
}

// A remembered match always takes over first and top, even after a fallback was chosen. A fallback
// is taken only by the first node added, and only when nothing is remembered. With check1 present,
// entries match by server id string; without it, by CurServerId as a number.
void ServerSelection::preselect(ui::TTreeNode& node, ui::TTreeNode& group, Candidates& c) {
  const TServerItem& entry = *entryOf(node);
  core::TLinkServerNode& link = m_state.LinkServerNode;
  bool remembered = false;
  bool fallback = false;
  if (m_controls.check1) {
    remembered = !link.gSrvid.empty() && link.gSrvid == entry.Srvid;
    fallback = link.gSrvid.empty();
  } else {
    // A server id that is not a number matches no remembered id.
    remembered = m_state.CurServerId != 0 &&
                 StrToIntDef(entry.Srvid, 0) == m_state.CurServerId;
    fallback = m_state.CurServerId == 0;
  }
  if (remembered) {
    link.playerNode = &node;
    c.first = &node;
    c.top = &group;
  } else if (fallback && !c.first) {
    c.first = &node;
    c.top = &group;
  }
}

void ServerSelection::fillCombobox(ui::TuComboboxBase& box) {
  // "com" makes ConnectNodeTimerTick connect through the remembered combobox index instead of the
  // tree node.
  m_controls.IDentifyConnect = "com";
  std::vector<std::string> items;
  const TServerList& list = m_serverInfo.ServerList();
  items.reserve(list.Count() + 1);
  // The placeholder takes index 0, so combobox index k+1 is ServerList entry k.
  items.emplace_back(kServerPlaceholder);
  for (std::size_t k = 0; k < list.Count(); ++k) items.push_back(list.GetItem(k)->DisplayName);
  box.SetItems(std::move(items));
}

void ServerSelection::selectResolution(ui::TuComboboxBase& box) {
  // The resolution remembered with the server wins over the global one. When no item equals it,
  // the box keeps its current selection.
  const std::string& wanted = m_state.LinkServerNode.ResolutionRatio.empty()
                                  ? m_state.g_sResolution
                                  : m_state.LinkServerNode.ResolutionRatio;
  for (std::size_t i = 0; i < box.Items.size(); ++i) {
    if (box.Items[i] == wanted) {
      box.SetItemIndex(int(i));
      return;
    }
  }
}

void ServerSelection::TreeDbclick() {
  if (blocked()) return;
  ui::TuTreeView* tree = m_controls.TreeView;
  if (!tree || !tree->Selected) return;
  ui::TTreeNode& node = *tree->Selected;
  const TServerGroupItem* group = groupOf(node);
  // Only a group node with no children yet is filled; a server node, or a group filled before, is
  // left alone.
  if (!group || !node.Children.empty()) return;

  const TSrvlist& list = m_serverInfo.Srvlist();
  std::int64_t flat = -1;
  std::size_t position = 0;
  // Summing the counts of the groups before this one brings flat to the position just before its
  // first server, the same numbering fillTree uses.
  for (; position < list.Count() && list.GetItem(position) != group; ++position)
    flat += std::int64_t(list.GetItem(position)->Count());
  if (position == list.Count()) return;  // a node of a list that has since been replaced

  for (std::size_t s = 0; s < group->Count(); ++s) {
    ++flat;
    const TServerItem* entry = m_serverInfo.ServerList().GetItem(std::size_t(flat));
    // Unlike in fillTree, entries with an empty state text are left out here.
    if (!entry || entry->StateText().empty()) continue;
    addServerNode(*tree, node, *entry);
  }
  // When every entry was left out, the selection is cleared and the player is warned.
  if (node.Children.empty()) {
    tree->SetSelected(nullptr);
    print(StatusKind::Warning, "该区暂无服务器,请切换！");
  } else {
    tree->Expand(node);
  }
}

void ServerSelection::TreeMouseDown(const ui::MouseEvent& e) {
  if (blocked()) return;
  ui::TuTreeView* tree = m_controls.TreeView;
  if (!tree || !tree->GetNodeAt) return;
  ui::TTreeNode* hit = tree->GetNodeAt(e.x, e.y);
  if (!hit) return;
  ui::TTreeNode* selected = tree->Selected;
  if (!selected) return;
  // A group with no children asks for a double-click. Otherwise a warning is shown, and a connect
  // follows only when the click lands on the node already selected.
  if (selected->Level() == 0 && selected->Children.empty()) {
    print(StatusKind::Warning, "请双击展开服务器...");
    return;
  }
  print(StatusKind::Warning, "请选择服务器...");
  if (hit == selected && ConnectServer) ConnectServer(*hit);
}

// Selection changes are refused during the start-up check and while a wait blocks input.
bool ServerSelection::TreeChanging() const { return !m_controls.FAtCheckVer && !blocked(); }

ui::TTreeNodeStyle ServerSelection::TreeAdvancedCustomDrawItem(const ui::TTreeNode& node,
                                                               bool selected) const {
  // Groups are drawn yellow, and servers green when active and red otherwise. Any other node
  // returns the default style, even when selected.
  ui::TTreeNodeStyle style;
  if (node.Level() == 0) {
    style.FontColor = kYellow;
  } else if (const TServerItem* entry = entryOf(node)) {
    style.FontColor = entry->Active ? kGreen : kRed;
  } else {
    return style;
  }
  if (selected) {
    style.Bold = true;
    style.Background = kRed;
  }
  return style;
}

void ServerSelection::ServerComboboxChange() {
  if (blocked()) return;
  if (ui::TuComboboxBase* box = m_controls.ServerCombobox; box && ConnectServerByIndex)
    ConnectServerByIndex(box->ItemIndex());
}

void ServerSelection::ConnectNodeTimerTick() {
  // The timer is stopped first, so each start leads to at most one connect attempt.
  if (m_hooks.stopConnectNodeTimer) m_hooks.stopConnectNodeTimer();
  if (m_controls.IDentifyConnect == "com") {
    if (ConnectServerByIndex) ConnectServerByIndex(m_state.LinkServerNode.comBoxInfo);
  } else if (auto* player = static_cast<ui::TTreeNode*>(
                 const_cast<void*>(m_state.LinkServerNode.playerNode))) {
    if (ConnectServer) ConnectServer(*player);
  }
  // The PC switch is set from CocosClient, which LoadModList sets from the mod information.
  if (ui::TuSwitch* sw = m_controls.PcSwitch) sw->SetState(m_state.CocosClient);
}

void ServerSelection::SelectRememberedNode() {
  ui::TuTreeView* tree = m_controls.TreeView;
  auto* player = static_cast<ui::TTreeNode*>(const_cast<void*>(m_state.LinkServerNode.playerNode));
  if (tree && player) tree->SetSelected(player);
}

}  // namespace servers
