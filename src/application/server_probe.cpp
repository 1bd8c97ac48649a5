/*
 * Builds the probe connection with the application's status fields bound by reference, so the
 * connection reads and writes them in place. Its reporting and control callbacks go back into the
 * application. A missing combo-entry mapping or socket is replaced by a default: item i maps to
 * entry i-1 of the flat list, and the socket is a client socket on the loop.
 */
#include "application/server_probe.h"

#include <utility>

namespace application {

namespace {

// Unlike the server directory's mapping, Warning and any unlisted kind become mtWaringin here.
TMessageType messageType(servers::StatusKind kind) {
  switch (kind) {
    case servers::StatusKind::Normal: return TMessageType::mtNormal;
    case servers::StatusKind::Error: return TMessageType::mtError;
    case servers::StatusKind::Warning: break;
  }
  return TMessageType::mtWaringin;
}

}  // namespace

// m_coder is declared before m_connection, so the coder is constructed first and the connection
// receives a live object.
ServerProbe::ServerProbe(TuClientApp& app, servers::TServerInfo& serverInfo,
                         platform::EventLoop& loop, base::JobRunner& jobs,
                         platform::MessageBoxes& boxes, servers::PublicIpLookup GetIp,
                         std::shared_ptr<platform::HostResolver> resolver,
                         std::unique_ptr<servers::ProbeSocket> socket,
                         std::function<servers::TServerItem*(std::int32_t)> comboEntry)
    : m_connection(
          app.state(), serverInfo, m_coder,
          servers::ProbeFields{app.FConnected, app.FTryConnecting, app.FNeedTokenID,
                               app.FBufferStr, app.FCode, app.FAtCheckVer, app.FNewAccount},
          servers::ProbeServices{
              loop,
              jobs,
              std::move(resolver),
              boxes,
              std::move(GetIp),
              [&app](servers::StatusKind kind, const std::string& text) {
                app.Print(messageType(kind), text);
              },
              [&app](bool enabled) { app.SetActionButtons(enabled); },
              [&app] { return app.PcSwitch; },
              [&app](std::int32_t index) {
                // With no server combobox wired the index change is dropped.
                if (app.ServerCombobox) app.ServerCombobox->SetItemIndex(index);
              },
              comboEntry ? std::move(comboEntry)
                         : [&serverInfo](std::int32_t index) -> servers::TServerItem* {
                // Item 0 is the placeholder. For example, item 3 maps to entry 2, and items 0 or
                // -1 give nullptr.
                if (index < 1) return nullptr;
                return serverInfo.ServerList().GetItem(std::size_t(index - 1));
              }},
          socket ? std::move(socket) : std::make_unique<servers::ClientProbeSocket>(loop)) {}

}  // namespace application
