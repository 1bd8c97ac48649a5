// The demo update tree (demo/updates/make_update_tree.py) served by the demo backend, taken
// through the launcher's own update steps with the real HTTP client and files: the mod list
// and the first server decide the client kind, the hot-update list or the new-style version
// list the versions, and the main-package worker plans, downloads, unpacks and records. A fresh
// game directory gets a recognised client directory on the first pass; the next pass fetches
// nothing. Linux only (the tree is made and served by Python child processes); skipped when
// python3 or its cryptography module is missing.

#ifndef _WIN32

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
#include "../../support/demo_backend_process.h"
#include "../../support/temp_file.h"

namespace update {
namespace {

namespace fs = std::filesystem;

// The backend as a child process on free loopback ports, serving `tree`. The shell prints its
// own process number and then becomes the backend, so the object can stop it (SIGTERM) and
// reap it when it goes, whatever the test did.
// The demo backend serving the tree, with the mod list choosing the new-style client or not.
class ServedTree : public testing_support::DemoBackendProcess {
 public:
  ServedTree(const std::string& tree, bool cocospc)
      : DemoBackendProcess(LAUNCHER_DEMO_DIR, tree, cocospc ? "--cocospc" : "") {}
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
