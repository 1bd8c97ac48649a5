// The main-package worker against the demo backend misbehaving on loopback, with the real HTTP
// client and real files. Every fault ends either with the package installed or on the failure
// path; a failed pass records no version and leaves the package either absent or a partial
// file with its note, never a damaged file that a later pass would trust; the next pass, with
// the server healthy again, installs. Linux only (the backend is a Python child process);
// skipped when python3 or its cryptography module is missing.

#ifndef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/shared_state.h"
#include "platform/factory.h"
#include "platform/http_client.h"
#include "update/download_engine.h"
#include "update/update_plan.h"
#include "../../support/demo_backend_process.h"
#include "../../support/temp_file.h"
#include "../../support/zip_builder.h"

namespace update {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The real client with a short stall limit (a stalled answer is given up in a second instead of
// half a minute) that remembers where each request asked to start.
class ObservedHttp final : public platform::HttpClient {
 public:
  explicit ObservedHttp(platform::HttpClient& inner) : m_inner(inner) {}
  platform::HttpResult perform(const platform::HttpRequest& request,
                               platform::HttpSink& sink) override {
    platform::HttpRequest tuned = request;
    if (tuned.stallTimeout.count() > 0) tuned.stallTimeout = std::chrono::milliseconds(1000);
    {
      std::lock_guard lock(m_mutex);
      m_rangesFrom.push_back(request.rangeFrom.value_or(0));
    }
    return m_inner.perform(tuned, sink);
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

enum class Ends { Installed, NotInstalled };

struct FaultCase {
  const char* name;
  const char* fault;  // the /_test/fault body without its path; empty: a healthy server
  bool seedPartial;   // the first half of the package and its note are on disk already
  Ends ends;
  bool resumes;  // some request of the pass asks for the bytes after a partial file
};

class DownloadFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::DemoBackendProcess::available()) {
      GTEST_SKIP() << "python3 with cryptography is needed";
    }
    std::mt19937 random(13);
    m_data.resize(384 * 1024);
    for (char& c : m_data) c = char(random());
    m_package = testing_support::storedZip({{"OrrinTamber/GameClient.exe", "MZ placeholder"},
                                            {"OrrinTamber/data.bin", m_data}});
    fs::create_directories(m_tmp.dir() / "tree" / "package");
    writeAll(m_tmp.dir() / "tree" / "package" / kMainPackageName, m_package);
    m_backend = std::make_unique<testing_support::DemoBackendProcess>(
        LAUNCHER_DEMO_DIR, (m_tmp.dir() / "tree").string());
    ASSERT_FALSE(m_backend->baseUrl().empty()) << "the demo backend did not start";
    m_url = m_backend->baseUrl() + "/package/" + kMainPackageName;
  }

  void control(const std::string& path, const std::string& body) {
    const auto r = m_http->send(platform::HttpRequest::post(m_backend->baseUrl() + path, body));
    ASSERT_FALSE(r.failed()) << path;
    ASSERT_EQ(r.response().status, 200) << path << " " << body;
  }

  // One pass of the worker for a classic client offered version 1.0 of the main package.
  bool runPass(const std::string& gameDirectory) {
    UpgradeJob job;
    job.GameDirectory = gameDirectory;
    job.server.FirstVer = "1.0";
    job.FFirstDir = m_url;
    core::UpgradeProgress progress;
    TDownLoads worker(job, false, m_observed, *m_files, progress);
    progress.UpgradeState = kStatePlanning;
    worker.Execute(std::stop_token{});
    EXPECT_EQ(progress.UpgradeState.load(), kStateDone);
    return worker.Recorded();
  }

  // What a pass may leave: the package installed whole, or no version recorded, no member
  // torn, and the package absent or a partial file with its note.
  void expectInstalled(const fs::path& game) {
    EXPECT_TRUE(readAll(game / "OrrinTamber" / "data.bin") == m_data) << "the member differs";
    EXPECT_TRUE(fs::is_regular_file(game / ClientProgramPath(false)));
    EXPECT_FALSE(fs::exists(game / kMainPackageName)) << "the package is removed once unpacked";
    EXPECT_FALSE(fs::exists(game / (std::string(kMainPackageName) + ".note")));
    const auto record = LoadVersionRecord((game / kVersionRecordName).string());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->version, "1.0");
  }
  void expectNotInstalled(const fs::path& game) {
    EXPECT_FALSE(fs::exists(game / kVersionRecordName)) << "a failed pass records no version";
    const fs::path member = game / "OrrinTamber" / "data.bin";
    if (fs::exists(member)) {
      EXPECT_TRUE(readAll(member) == m_data) << "a member was left torn";
    }
    const fs::path package = game / kMainPackageName;
    const fs::path noteFile = game / (std::string(kMainPackageName) + ".note");
    if (!fs::exists(package)) return;
    const std::string partial = readAll(package);
    EXPECT_LT(partial.size(), m_package.size()) << "a whole package that failed was kept";
    EXPECT_TRUE(partial == m_package.substr(0, partial.size())) << "the partial file is damaged";
    const auto note = ReadDownloadNote(noteFile.string());
    ASSERT_TRUE(note.has_value()) << "a partial package without its note";
    EXPECT_EQ(note->url, m_url);
  }

  testing_support::TempFile m_tmp{"faults"};
  std::unique_ptr<platform::HttpClient> m_http = platform::makeHttpClient();
  std::unique_ptr<platform::Files> m_files = platform::makeFiles();
  ObservedHttp m_observed{*m_http};
  std::unique_ptr<testing_support::DemoBackendProcess> m_backend;
  std::string m_data, m_package, m_url;
};

TEST_F(DownloadFaultsTest, EveryFaultEndsInstalledOrOnTheFailurePathAndTheNextPassInstalls) {
  const FaultCase cases[] = {
      {"healthy", "", false, Ends::Installed, false},
      {"healthy, partial resumed", "", true, Ends::Installed, true},
      {"ranges ignored: the file starts over", R"("fault":"ignore_ranges","times":1)", true,
       Ends::Installed, true},
      {"short body once: resumed", R"("fault":"short","times":1)", false, Ends::Installed, true},
      {"short body always", R"("fault":"short")", false, Ends::NotInstalled, true},
      {"stall once: timed out, resumed", R"("fault":"stall","seconds":20,"after":0.5,"times":1)",
       false, Ends::Installed, true},
      {"reset once", R"("fault":"reset","times":1)", false, Ends::Installed, false},
      {"reset always", R"("fault":"reset")", false, Ends::NotInstalled, false},
      {"closed always", R"("fault":"close")", false, Ends::NotInstalled, false},
      {"error status", R"("fault":"status","status":503)", false, Ends::NotInstalled, false},
      {"not found", R"("fault":"notfound")", false, Ends::NotInstalled, false},
      {"content length lie", R"("fault":"lie_length")", false, Ends::NotInstalled, false},
      {"redirect loop", R"("fault":"redirect_loop")", false, Ends::NotInstalled, false},
      {"1 MB of headers", R"("fault":"huge_headers")", false, Ends::NotInstalled, false},
      {"damaged archive", R"("fault":"damaged")", false, Ends::NotInstalled, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path game = m_tmp.dir() / ("game" + std::to_string(index++));
    fs::create_directories(game);
    const std::string gameDirectory = game.string() + "/";
    if (c.seedPartial) {
      writeAll(game / kMainPackageName, m_package.substr(0, m_package.size() / 2));
      ASSERT_TRUE(WriteDownloadNote((game / kMainPackageName).string() + ".note",
                                    {m_url, m_package.size()}));
    }
    control("/_test/reset", "{}");
    if (*c.fault) {
      control("/_test/fault",
              std::string(R"({"path":"/package/)") + kMainPackageName + "\"," + c.fault + "}");
    }
    const bool recorded = runPass(gameDirectory);
    const auto ranges = m_observed.takeRanges();
    bool resumed = false;
    for (auto from : ranges) resumed = resumed || from > 0;
    EXPECT_EQ(resumed, c.resumes);
    if (c.ends == Ends::Installed) {
      EXPECT_TRUE(recorded);
      expectInstalled(game);
      continue;
    }
    EXPECT_FALSE(recorded);
    expectNotInstalled(game);

    control("/_test/reset", "{}");
    EXPECT_TRUE(runPass(gameDirectory)) << "the healthy server's package was not installed";
    expectInstalled(game);
    (void)m_observed.takeRanges();
  }
}

}  // namespace
}  // namespace update

#endif  // _WIN32
