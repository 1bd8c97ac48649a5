#pragma once
// The application object's probe connection: what the server tree and the server combobox call
// when a server is chosen. Owns the connection, its socket and the game-protocol coder, and
// reports through the application object (status line, action buttons, game-client switch).
// UI thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "application/client_app.h"
#include "base/worker.h"
#include "platform/event_loop.h"
#include "platform/host_resolver.h"
#include "platform/services.h"
#include "servers/message_coder.h"
#include "servers/server_connection.h"
#include "servers/server_info.h"

namespace application {

class ServerProbe {
 public:
  // `comboEntry` gives the entry of a server-combobox item (nullptr for the placeholder and
  // outside the list); by default item i is entry i - 1 of the flat server list. `GetIp` is
  // called on a worker thread. The socket defaults to a TCP client on `loop`.
  ServerProbe(TuClientApp& app, servers::TServerInfo& serverInfo, platform::EventLoop& loop,
              base::JobRunner& jobs, platform::MessageBoxes& boxes, servers::PublicIpLookup GetIp,
              std::shared_ptr<platform::HostResolver> resolver = platform::makeHostResolver(),
              std::unique_ptr<servers::ProbeSocket> socket = nullptr,
              std::function<servers::TServerItem*(std::int32_t)> comboEntry = {});

  void ConnectServer(const servers::ServerNodeRef* Node) { m_connection.ConnectServer(Node); }
  void ConnectServerByIndex(std::int32_t Index) { m_connection.ConnectServerByIndex(Index); }
  // Before the launcher ends.
  void Close() { m_connection.Close(); }

  servers::TMessageCoder& MessageCoder() { return m_coder; }
  servers::TServerConnection& connection() { return m_connection; }

 private:
  servers::TMessageCoder m_coder;
  servers::TServerConnection m_connection;
};

}  // namespace application
