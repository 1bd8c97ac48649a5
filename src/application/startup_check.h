#pragma once
// The start-up check: once the main window has its skin, decides which game client is in use
// and where the game directory is, keeps a copy of the launcher in that directory, loads the
// server list and restores the classic client program when it has been saved under another
// name. Runs once per Open from the application's 10 ms timer, on the UI thread; the one network
// request (the client kind from the mod list) runs on a worker while the window stays live, and
// the check goes on when its answer is back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "application/client_app.h"
#include "base/liveness.h"
#include "base/worker.h"
#include "core/companion_file.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/services.h"

namespace application {

struct StartupCheckServices {
  platform::Files& files;
  platform::Registry& registry;
  platform::HttpClient& http;
  base::JobRunner& jobs;
  platform::Shell& shell;  // executablePath()
  // A fresh read of the configuration record from the companion file; false when it failed
  // (the record held in memory is used then).
  std::function<bool(core::TExecutableStructure&)> readRecord = {};
  // The server directory's mod-list and server-list retrieval; false ends the check early.
  std::function<bool()> checkServerInfo = {};
  // Whether the server information keeps the one-second countdown timer running.
  std::function<bool()> enabledMini = {};
  // Selects the remembered server node in every server tree.
  std::function<void()> selectRememberedNode = {};
};

class StartupCheck {
 public:
  // `record` is the configuration record held in memory, used when a fresh read fails.
  StartupCheck(TuClientApp& app, const core::TExecutableStructure& record,
               StartupCheckServices services);
  ~StartupCheck();
  StartupCheck(const StartupCheck&) = delete;
  StartupCheck& operator=(const StartupCheck&) = delete;

  // Becomes the application's start-up check (its startupCheck hook); undone on destruction.
  void attach();

  // The whole check. A call while one is waiting for the client kind is ignored.
  void Run();
  // GETs the mod list at url on a worker and, on the UI thread, sets CocosClient from its
  // "cocospc" when an object came back; then calls done with whether it was read. A url that
  // is not an http or https address (empty, "local") is not fetched: done(false) runs at once. A failure leaves CocosClient as it was.
  void FetchClientKind(const std::string& url, std::function<void(bool)> done);

  // The client kind request is under way.
  bool waiting() const { return m_waiting; }

 private:
  void afterClientKind();
  void chooseGameDirectory();
  void keepLauncherCopy();
  void keepParentCopy();
  void recoverClient();
  void finish();

  TuClientApp& m_app;
  const core::TExecutableStructure& m_record;
  StartupCheckServices m_services;
  bool m_waiting = false;
  bool m_attached = false;

  // Facts of the running launcher and its configuration, gathered as the check starts.
  std::string m_launcherPath;
  std::string m_companionPath;
  std::string m_launcherDir;  // with trailing delimiter
  std::string m_ownVersion;
  std::string m_exeCopyName;  // empty when the configured name cannot be a file name
  std::string m_datCopyName;
  std::int32_t m_appid = 0;
  bool m_insideGameDirectory = false;

  base::Liveness m_liveness;  // last: closures on their way see it gone first
};

}  // namespace application
