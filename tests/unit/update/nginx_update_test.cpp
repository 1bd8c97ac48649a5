// An operator's ordinary static server: nginx serves a published update tree on loopback, and
// the update pass takes its hot-update list and main package from it with the real HTTP client,
// once from nothing and once resuming a partial package left by an earlier run. Linux only;
// skipped when nginx or python3 is not installed.

#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/shared_state.h"
#include "platform/factory.h"
#include "platform/http_client.h"
#include "servers/server_info.h"
#include "update/download_engine.h"
#include "update/update_plan.h"
#include "../../support/nginx_process.h"
#include "../../support/temp_file.h"

namespace update {
namespace {

namespace fs = std::filesystem;

// The real client, remembering where each request asked to start.
class RangeRecordingHttp final : public platform::HttpClient {
 public:
  explicit RangeRecordingHttp(platform::HttpClient& inner) : m_inner(inner) {}
  platform::HttpResult perform(const platform::HttpRequest& request,
                               platform::HttpSink& sink) override {
    {
      std::lock_guard lock(m_mutex);
      m_rangesFrom.push_back(request.rangeFrom.value_or(0));
    }
    return m_inner.perform(request, sink);
  }
  std::vector<std::uint64_t> takeRanges() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_rangesFrom, {});
  }

 private:
  platform::HttpClient& m_inner;
  std::mutex m_mutex;
  std::vector<std::uint64_t> m_rangesFrom;
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(NginxUpdateTest, PassInstallsTheMainPackageFromAStaticServerAndResumesAPartialOne) {
  const std::string program = testing_support::nginxProgram();
  if (program.empty()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh installs it)";
  if (std::system("python3 -c 'import sys' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is needed to publish the update tree";
  }
  testing_support::TempFile tmp("nginx");
  const fs::path tree = tmp.dir() / "tree";
  const std::string made = "python3 '" + std::string(LAUNCHER_DEMO_DIR) +
                           "/updates/make_update_tree.py' --placeholder-clients --launcher-pack '" +
                           LAUNCHER_PACK_PATH + "' -o '" + tree.string() + "' >/dev/null";
  ASSERT_EQ(std::system(made.c_str()), 0) << made;
  const std::string package = readAll(tree / "package" / kMainPackageName);
  ASSERT_GT(package.size(), 1000u);

  auto http = platform::makeHttpClient();
  auto files = platform::makeFiles();
  RangeRecordingHttp recording(*http);
  fs::create_directories(tmp.dir() / "nginx");
  testing_support::NginxServer nginx(program, tmp.dir() / "nginx", tree);
  ASSERT_TRUE(nginx.waitReady(*http, "/hotupdate.json")) << readAll(tmp.dir() / "nginx" / "error.log");
  const std::string packageUrl = nginx.baseUrl() + "/package/" + kMainPackageName;

  struct Case {
    const char* name;
    std::size_t partialBytes;  // the package's first bytes already on disk, with their note
  };
  for (const Case& c : {Case{"fresh", 0}, Case{"partial resumed", package.size() / 3}}) {
    SCOPED_TRACE(c.name);
    const fs::path game = tmp.dir() / (std::string("game-") + std::to_string(c.partialBytes));
    fs::create_directories(game);
    const std::string gameDirectory = game.string() + "/";
    if (c.partialBytes > 0) {
      std::ofstream(game / kMainPackageName, std::ios::binary)
          << package.substr(0, c.partialBytes);
      ASSERT_TRUE(WriteDownloadNote(gameDirectory + kMainPackageName + ".note",
                                    {packageUrl, package.size()}));
    }

    core::SharedState shared;
    shared.GameDirectory = gameDirectory;
    servers::TServerInfo info{shared, nullptr};
    const auto list = http->send(platform::HttpRequest::get(nginx.baseUrl() + "/hotupdate.json"));
    ASSERT_FALSE(list.failed());
    TSeenItemList seen;
    ASSERT_TRUE(ApplyHotUpdateList(list.response().body, true, info, seen).completed);
    // The mod list's "resUrl_pc" names the full package in an operator's set-up.
    info.FirstZip = packageUrl;

    core::UpgradeProgress progress;
    TDownLoads worker(UpgradeJob::From(shared, info, {}), false, recording, *files, progress);
    progress.UpgradeState = kStatePlanning;
    worker.Execute(std::stop_token{});

    EXPECT_EQ(recording.takeRanges(), std::vector<std::uint64_t>{c.partialBytes});
    EXPECT_TRUE(worker.Recorded());
    EXPECT_TRUE(fs::is_regular_file(gameDirectory + ClientProgramPath(false)));
    EXPECT_TRUE(fs::is_directory(game / "OrrinTamber" / "ui"));
    EXPECT_FALSE(fs::exists(game / kMainPackageName)) << "the package is removed once unpacked";
    EXPECT_FALSE(fs::exists(gameDirectory + kMainPackageName + ".note"));
    const auto record = LoadVersionRecord(gameDirectory + kVersionRecordName);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->version, info.FirstVer);
  }
}

}  // namespace
}  // namespace update

#endif  // _WIN32
