#pragma once
// Fetching the mod list (a main address and two spares, tried in turn) and, from the address it
// names, the server list; applying both to the server information and telling the player on
// the status line how far it got.
//
// Threads: everything here is called on the UI thread. The HTTP requests never run there: the
// mod list is fetched by a worker while the UI thread keeps serving its loop (CheckServerInfo
// still returns only when the chain has ended, so callers see the order and result of a plain
// blocking call), and the server list is downloaded by a worker whose result is applied on the
// UI thread through the loop's poster, only while this object lives.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/liveness.h"
#include "base/worker.h"
#include "core/companion_file.h"
#include "core/shared_state.h"
#include "platform/event_loop.h"
#include "platform/http_client.h"
#include "servers/public_ip.h"
#include "servers/server_info.h"
#include "servers/status_kind.h"

namespace servers {

// How a status text is shown: green, red or yellow.
inline constexpr char kModListUserAgent[] =
    "Mozilla/5.0 (Windows NT 5.1; rv:8.0) Gecko/20100101 Firefox/8.0";
// Characters (UTF-16 units) of the game id the configuration record keeps.
inline constexpr std::size_t kGameIdChars = 20;

// Runs work on a worker and serves the UI thread's loop until it has returned, as a blocking
// call that keeps the window painting and moving. When the loop is told to end meanwhile, the
// work's stop token is set and the wait goes on until the work has returned. Returns false
// when the loop ended during the wait. UI thread only; never nest calls from one worker.
bool waitOnWorker(platform::EventLoop& loop, base::JobRunner& jobs, const std::string& source,
                  std::function<void(std::stop_token)> work);

// The values the account service client is made from once mod information is in.
struct AccountClientValues {
  std::int32_t nAppid = 0;
  std::string sAppkey;
  std::int32_t nGameId = 0;  // the whole game id as a number, 0 when it is not one
  std::int32_t nPromoteID = 0;
};

struct RetrievalServices {
  platform::EventLoop& loop;
  platform::HttpClient& http;
  base::JobRunner& jobs;
  PublicIpPage& publicIp;
};

struct RetrievalHooks {
  // A fresh read of the configuration record from the companion file; false when it failed.
  std::function<bool(core::TExecutableStructure&)> readExeInfo = {};
  std::function<void(StatusKind, const std::string&)> print = {};
  // The local settings read again (with the saved accounts when the skin remembers passwords).
  std::function<void()> rereadSettings = {};
  std::function<void()> loadServerTree = {};
  // Switches the 100 ms connect-node timer on.
  std::function<void()> startConnectNodeTimer = {};
  // A new account service client replaces the one in use.
  std::function<void(const AccountClientValues&)> createAccountClient = {};
};

class ServerListRetrieval {
 public:
  // `record` is the configuration record held in memory (its ids and key make the account
  // client; the game id of each mod list is written into it).
  ServerListRetrieval(RetrievalServices services, TServerInfo& serverInfo,
                      core::SharedState& state, core::TExecutableStructure& record,
                      RetrievalHooks hooks);
  ~ServerListRetrieval();

  // Mod list from the configured addresses (or the local test list), then the server-list
  // download. True when the mod information names a server list (or for the local test list).
  bool CheckServerInfo();
  // One mod-list address: true when it answered and its document applied without an error.
  bool RequestModList(const std::string& Url);
  // Applies a mod-list document; false when its parse stopped with an error.
  bool LoadModList(std::string_view Body);
  // Starts the background download of the server list; nothing for an empty address.
  void DownLoadSrvList(const std::string& Url);
  // Applies a server-list document; false when its parse stopped with an error (nothing after
  // the parse happens then).
  bool LoadSrvListText(std::string_view Text);

  // A request the UI thread waits for is under way: input that would start another flow is
  // ignored meanwhile.
  bool waiting() const { return m_waiting; }
  // Largest mod list or server list accepted; a larger one counts as a failed request.
  std::size_t maxDocumentBytes = kMaxDocumentBytes;

 private:
  void installLocalTestList();
  void print(StatusKind kind, const std::string& text) const;
  void serverListArrived(const std::string& url, std::string text);
  void downloadFinished();

  RetrievalServices m_services;
  TServerInfo& m_serverInfo;
  core::SharedState& m_state;
  core::TExecutableStructure& m_record;
  RetrievalHooks m_hooks;
  bool m_waiting = false;
  base::Liveness m_liveness;  // last: closures on their way see it gone first
};

// The game id as the configuration record keeps it: at most kGameIdChars UTF-16 units, never
// ending in half of a surrogate pair.
std::string cutGameId(std::string_view gameId);

}  // namespace servers
