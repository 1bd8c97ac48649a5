#pragma once
// The server directory of the application: the server information, the mod-list and
// server-list retrieval and the server selection, made with the application's services and
// plugged into its hooks and the main window's server controls. Lives as long as the
// application object it serves, and is destroyed before it. UI thread only.

#include <functional>
#include <optional>
#include <string>

#include "application/client_app.h"
#include "base/worker.h"
#include "core/companion_file.h"
#include "platform/http_client.h"
#include "servers/public_ip.h"
#include "servers/server_info.h"
#include "servers/server_list_retrieval.h"
#include "servers/server_selection.h"

namespace application {

struct ServerDirectoryServices {
  platform::HttpClient& http;
  base::JobRunner& jobs;
  // A fresh read of the configuration record from the companion file; false when it failed.
  std::function<bool(core::TExecutableStructure&)> readExeInfo = {};
  std::string publicIpUrl;  // the echo page of the player's public address
  std::string resHost = servers::kDefaultResHost;
};

class ServerDirectory {
 public:
  // `record` is the configuration record held in memory for the whole run.
  ServerDirectory(TuClientApp& app, core::TExecutableStructure& record,
                  ServerDirectoryServices services);
  ~ServerDirectory();
  ServerDirectory(const ServerDirectory&) = delete;
  ServerDirectory& operator=(const ServerDirectory&) = delete;

  // Takes over the application's server hooks and the events of the server tree. Call once the
  // main window's controls are wired (WireMainForm).
  void attach();

  // The retrieval's result, then the remembered server selected in the tree.
  bool CheckServerInfo();

  servers::TServerInfo FServerInfo;
  servers::PublicIpPage publicIp;
  servers::ServerListRetrieval retrieval;
  servers::ServerSelection selection;

  // The values of the latest account service client; onAccountClient hears of each new one.
  std::optional<servers::AccountClientValues> accountClient;
  std::function<void(const servers::AccountClientValues&)> onAccountClient;

 private:
  void print(servers::StatusKind kind, const std::string& text);
  void rereadSettings();

  TuClientApp& m_app;
};

}  // namespace application
