/*
 * Builds the server information, the public-address page, the list retrieval and the server
 * selection from the application's services, and binds their callbacks back to the application:
 * status line, action buttons, connect-node timer and account client values. attach hands the
 * application's hooks and the server tree's events to the selection. The destructor takes them
 * back and reinstates the tree's plain FAtCheckVer check, so no hook keeps a pointer to a
 * destroyed directory. CheckServerInfo runs the retrieval and then selects the remembered node.
 */
#include "application/server_directory.h"

#include "core/settings.h"

namespace application {

namespace {

// Error and Warning have their own message types; Normal and any unlisted value map to mtNormal.
TMessageType messageType(servers::StatusKind kind) {
  switch (kind) {
    case servers::StatusKind::Error: return TMessageType::mtError;
    case servers::StatusKind::Warning: return TMessageType::mtWaringin;
    case servers::StatusKind::Normal: break;
  }
  return TMessageType::mtNormal;
}

}  // namespace

// Members are built in declaration order, so publicIp exists before retrieval receives it.
// FServerInfo gets only a lambda, which is why it can be built before publicIp.
ServerDirectory::ServerDirectory(TuClientApp& app, core::TExecutableStructure& record,
                                 ServerDirectoryServices services)
    // The server list is parsed on the UI thread; the public address a whitelist-only server
    // needs has been fetched by the download's worker by then, so the parse only reads the cache.
    : FServerInfo(app.state(), [this] { return publicIp.cached(); }, services.resHost),
      publicIp(services.http, services.publicIpUrl),
      retrieval({app.loop(), services.http, services.jobs, publicIp}, FServerInfo,
                app.state(), record,
                {services.readExeInfo, [this](servers::StatusKind k, const std::string& t) { print(k, t); },
                 [this] { rereadSettings(); }, [this] { selection.LoadServerTree(); },
                 [&app] { app.FconnectNodeTimer.setEnabled(true); },
                 [this](const servers::AccountClientValues& values) {
                   // The values are stored before the listener is told, so a listener that reads
                   // accountClient sees the new ones.
                   accountClient = values;
                   // The listener is optional; without it the values are only kept.
                   if (onAccountClient) onAccountClient(values);
                 }}),
      selection(FServerInfo, app.state(),
                {app.TreeView, app.ServerCombobox, app.ResolutionCombobox, app.check1,
                 app.PcSwitch, app.IDentifyConnect, app.FAtCheckVer},
                {[this](servers::StatusKind k, const std::string& t) { print(k, t); },
                 [&app](bool enabled) { app.SetActionButtons(enabled); }, {},
                 [&app] { app.FconnectNodeTimer.setEnabled(false); },
                 [this] { return retrieval.waiting(); }}),
      m_app(app) {}

ServerDirectory::~ServerDirectory() {
  // The application may outlive this object by a little: nothing of it may call in here.
  AppHooks& hooks = m_app.hooks();
  // Emptied rather than left pointing at this object.
  hooks.connectNodeTick = {};
  hooks.refillServerTree = {};
  // Only the two named handlers that attach installed are removed; any others stay.
  hooks.controlHandlers.erase("TreeDbclick");
  hooks.controlHandlers.erase("ServerComboboxChange");
  if (ui::TuTreeView* tree = m_app.TreeView) {
    // The same FAtCheckVer check that WireMainForm installs, now capturing the application instead
    // of this object.
    tree->OnChanging = [&app = m_app](ui::TuTreeView&, ui::TTreeNode*) { return !app.FAtCheckVer; };
    tree->OnMouseDown = {};
    tree->OnAdvancedCustomDrawItem = {};
  }
}

void ServerDirectory::print(servers::StatusKind kind, const std::string& text) {
  m_app.Print(messageType(kind), text);
}

void ServerDirectory::rereadSettings() {
  // With no settings path the file is not reread; saved accounts are reloaded only when the
  // password check box was wired.
  if (!m_app.SettingsPath.empty()) core::LoadSettings(m_app.SettingsPath, m_app.state());
  if (m_app.check1) m_app.LoadSavedAccounts();
}

void ServerDirectory::attach() {
  AppHooks& hooks = m_app.hooks();
  // Each hook forwards to the selection, so these calls reach it only between attach and
  // destruction.
  hooks.connectNodeTick = [this] { selection.ConnectNodeTimerTick(); };
  hooks.refillServerTree = [this] { selection.LoadServerTree(); };
  hooks.controlHandlers["TreeDbclick"] = [this](ui::TControl&) { selection.TreeDbclick(); };
  hooks.controlHandlers["ServerComboboxChange"] = [this](ui::TControl&) {
    selection.ServerComboboxChange();
  };
  // Without a tree only the hooks are taken over.
  if (ui::TuTreeView* tree = m_app.TreeView) {
    tree->OnChanging = [this](ui::TuTreeView&, ui::TTreeNode*) { return selection.TreeChanging(); };
    tree->OnMouseDown = [this](ui::TControl&, const ui::MouseEvent& e) {
      selection.TreeMouseDown(e);
    };
    tree->OnAdvancedCustomDrawItem = [this](const ui::TuTreeView&, const ui::TTreeNode& node,
                                            bool selected) {
      return selection.TreeAdvancedCustomDrawItem(node, selected);
    };
  }
}

bool ServerDirectory::CheckServerInfo() {
  // On failure the tree selection is left as it was.
  if (!retrieval.CheckServerInfo()) return false;
  selection.SelectRememberedNode();
  return true;
}

}  // namespace application
