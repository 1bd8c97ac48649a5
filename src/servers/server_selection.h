#pragma once
// Choosing a server: the tree of groups and servers and the drop-down list of all servers are
// filled from the server information, the remembered (or first) server is pre-selected, groups
// beyond the first and the remembered one are filled when double-clicked, and a choice hands
// the server to the probe connection through ConnectServer / ConnectServerByIndex. UI thread
// only.
//
// Tree shape: level 0 one node per group name (node data: the group that created it), level 1
// the servers (node data: their entry of the flat list).

#include <functional>
#include <string>

#include "core/shared_state.h"
#include "servers/server_info.h"
#include "servers/server_list_retrieval.h"
#include "ui/controls.h"

namespace servers {

inline constexpr char kServerPlaceholder[] =
    "———————————请下拉选择区服————————————";

// The application's controls and fields this code works on, read at each call (a skin need not
// have every control).
struct SelectionControls {
  ui::TuTreeView* const& TreeView;
  ui::TuComboboxBase* const& ServerCombobox;
  ui::TuComboboxBase* const& ResolutionCombobox;
  ui::TuMemoryPwCheckBox* const& check1;
  ui::TuSwitch* const& PcSwitch;
  std::string& IDentifyConnect;
  const bool& FAtCheckVer;
};

struct SelectionHooks {
  std::function<void(StatusKind, const std::string&)> print = {};
  std::function<void(bool)> setActionButtons = {};
  // Starts the main window's web view and enables its URL button.
  std::function<void()> startWebView = {};
  std::function<void()> stopConnectNodeTimer = {};
  // True while a request the UI thread waits for is under way: clicks are ignored then.
  std::function<bool()> inputBlocked = {};
};

class ServerSelection {
 public:
  ServerSelection(TServerInfo& serverInfo, core::SharedState& state, SelectionControls controls,
                  SelectionHooks hooks);

  // The probe connection plugs in here: a server node of the tree, or a server combobox item
  // index (0 is the placeholder, -1 counts as 0).
  std::function<void(ui::TTreeNode& node)> ConnectServer;
  std::function<void(int index)> ConnectServerByIndex;

  void LoadServerTree();
  void TreeDbclick();
  void TreeMouseDown(const ui::MouseEvent& e);
  // Whether the tree may change its selection: not while the start-up checks run.
  bool TreeChanging() const;
  void TreeChangeNode() {}
  ui::TTreeNodeStyle TreeAdvancedCustomDrawItem(const ui::TTreeNode& node, bool selected) const;
  void ServerComboboxChange();
  void ConnectNodeTimerTick();
  // Selects the remembered server node in the tree.
  void SelectRememberedNode();

  // The entry a server node carries, or nullptr for any other node.
  static const TServerItem* entryOf(const ui::TTreeNode& node);

 private:
  struct Candidates;
  void print(StatusKind kind, const std::string& text) const;
  bool blocked() const { return m_hooks.inputBlocked && m_hooks.inputBlocked(); }
  void fillTree(ui::TuTreeView& tree);
  ui::TTreeNode& addServerNode(ui::TuTreeView& tree, ui::TTreeNode& group, const TServerItem& entry);
  void preselect(ui::TTreeNode& node, ui::TTreeNode& group, Candidates& c);
  void fillCombobox(ui::TuComboboxBase& box);
  void selectResolution(ui::TuComboboxBase& box);

  TServerInfo& m_serverInfo;
  core::SharedState& m_state;
  SelectionControls m_controls;
  SelectionHooks m_hooks;
};

}  // namespace servers
