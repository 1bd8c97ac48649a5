// The demo update tree (demo/updates/make_update_tree.py) served by the demo backend, taken
// through the launcher's own update steps with the real HTTP client and files: the mod list
// and the first server decide the client kind, the hot-update list or the new-style version
// list the versions, and the main-package worker plans, downloads, unpacks and records. A fresh
// game directory gets a recognised client directory on the first pass; the next pass fetches
// nothing. Linux only (the tree is made and served by Python child processes); skipped when
// python3 or its cryptography module is missing.

#ifndef _WIN32

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/shared_state.h"
#include "platform/factory.h"
#include "platform/http_client.h"
#include "servers/server_info.h"
#include "update/download_engine.h"
#include "update/update_plan.h"
#include "../../support/temp_file.h"

namespace update {
namespace {

namespace fs = std::filesystem;

// The backend as a child process on free loopback ports, serving `tree`. The shell prints its
// own process number and then becomes the backend, so the object can stop it (SIGTERM) and
// reap it when it goes, whatever the test did.
class ServedTree {
 public:
  ServedTree(const std::string& tree, bool cocospc) {
    const std::string command = "echo $$; exec python3 '" + std::string(LAUNCHER_DEMO_DIR) +
                                "/backend/server.py' --port 0 --probe-base 0 --updates '" + tree +
                                "'" + (cocospc ? " --cocospc" : "") + " 2>&1";
    m_pipe = ::popen(command.c_str(), "r");
    if (!m_pipe) return;
    const std::string text = readUntil("ready ", std::chrono::seconds(20));
    m_pid = std::atoi(text.c_str());
    const auto at = text.find("ready http://");
    if (at != std::string::npos) {
      const auto end = text.find(' ', at + 6);
      m_baseUrl = text.substr(at + 6, end - at - 6);
    }
  }
  ~ServedTree() {
    if (m_pid > 0) ::kill(m_pid, SIGTERM);
    if (m_pipe) ::pclose(m_pipe);
  }
  ServedTree(const ServedTree&) = delete;
  ServedTree& operator=(const ServedTree&) = delete;

  // "http://127.0.0.1:<port>", empty when the backend did not come up.
  const std::string& baseUrl() const { return m_baseUrl; }

 private:
  std::string readUntil(const std::string& marker, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::string text;
    const int fd = ::fileno(m_pipe);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, std::size_t(got));
      const auto at = text.find(marker);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) break;
    }
    return text;
  }

  FILE* m_pipe = nullptr;
  int m_pid = -1;
  std::string m_baseUrl;
};

std::string fetch(platform::HttpClient& http, const std::string& url) {
  const platform::HttpResult r = http.send(platform::HttpRequest::get(url));
  EXPECT_FALSE(r.failed()) << url;
  if (r.failed()) return {};
  EXPECT_EQ(r.response().status, 200) << url;
  return r.response().body;
}

struct PassResult {
  bool CocosClient = false;
  std::size_t planned = 0;
  std::string url;
  bool recorded = false;
};

// One update pass as the launcher runs it for a player who chose the first server.
PassResult runPass(const std::string& baseUrl, const std::string& gameDirectory) {
  PassResult result;
  auto http = platform::makeHttpClient();
  auto files = platform::makeFiles();
  core::SharedState shared;
  servers::TServerInfo info{shared, nullptr};
  EXPECT_TRUE(info.LoadModInfoFromJSONString(fetch(*http, baseUrl + "/modlist.json")));
  EXPECT_TRUE(info.LoadServerListFromJSONString(fetch(*http, baseUrl + "/serverlist.json")));
  if (info.ServerList().Count() == 0) {
    ADD_FAILURE() << "no servers listed";
    return result;
  }
  shared.CocosClient = info.Modinfo().cocospcSign() == 1;
  info.InnercocosPcUrlsuffix = info.ServerList().Items(0)->coCosPcUrlsuffix;
  shared.GameDirectory = gameDirectory;
  if (!shared.CocosClient) {
    TSeenItemList seen;
    EXPECT_TRUE(ApplyHotUpdateList(fetch(*http, baseUrl + "/hotupdate.json"), true, info, seen).completed);
  }
  const ClientVersionResult version = ClinetVersionMd5(*http, info, shared.CocosClient);
  EXPECT_FALSE(version.fetchFailed);

  core::UpgradeProgress progress;
  TDownLoads worker(UpgradeJob::From(shared, info, version.GameClientUrl), false, *http, *files,
                    progress);
  progress.UpgradeState = kStatePlanning;
  worker.Execute(std::stop_token{});
  result.CocosClient = shared.CocosClient;
  result.planned = worker.Count();
  if (worker.Count() > 0) result.url = worker.Entry(0)->Url();
  result.recorded = worker.Recorded();
  return result;
}

bool pythonBackendAvailable() {
  return std::system("python3 -c 'import cryptography' >/dev/null 2>&1") == 0;
}

struct KindCase {
  const char* name;
  bool cocospc;
  const char* folder;
  const char* marker;  // the folder that, with the program and libcrypto, marks the client
  const char* urlTail;
};

TEST(DemoUpdateTreeTest, FreshGameDirectoryGetsTheClientOnceForEachKind) {
  if (!pythonBackendAvailable()) GTEST_SKIP() << "python3 with cryptography is needed";
  testing_support::TempFile tmp("tree");
  const std::string made = "python3 '" + std::string(LAUNCHER_DEMO_DIR) +
                           "/updates/make_update_tree.py' --placeholder-clients --launcher-pack '" +
                           LAUNCHER_PACK_PATH + "' -o '" + tmp.path() + "' >/dev/null";
  ASSERT_EQ(std::system(made.c_str()), 0) << made;

  const KindCase cases[] = {
      {"classic", false, "OrrinTamber", "ui", "/package/mod_vrak.zip"},
      {"new-style", true, "OrrinCoCos", "dev", "/cocos/cocos/Orrincocos.zip?v=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServedTree backend(tmp.path(), c.cocospc);
    ASSERT_FALSE(backend.baseUrl().empty()) << "the demo backend did not start";
    const fs::path game = tmp.dir() / (std::string("game-") + c.folder);
    fs::create_directories(game);
    const std::string gameDirectory = game.string() + "/";

    const PassResult first = runPass(backend.baseUrl(), gameDirectory);
    EXPECT_EQ(first.CocosClient, c.cocospc);
    EXPECT_EQ(first.planned, 1u);
    EXPECT_EQ(first.url, backend.baseUrl() + c.urlTail);
    EXPECT_TRUE(first.recorded);
    EXPECT_TRUE(fs::is_regular_file(gameDirectory + ClientProgramPath(c.cocospc)));
    EXPECT_TRUE(fs::is_directory(game / c.folder / c.marker));
    EXPECT_TRUE(fs::is_regular_file(game / c.folder / "libcrypto-1_1.dll"));
    EXPECT_FALSE(fs::exists(game / kMainPackageName)) << "the package is removed once unpacked";
    EXPECT_TRUE(LoadVersionRecord(gameDirectory + kVersionRecordName).has_value());

    const PassResult second = runPass(backend.baseUrl(), gameDirectory);
    EXPECT_EQ(second.planned, 0u) << "an installed, current client fetches nothing";
  }
}

}  // namespace
}  // namespace update

#endif  // _WIN32
