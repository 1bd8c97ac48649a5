// Kill safety of the files the launcher replaces: a child process keeps replacing the version
// record and an installed item through the launcher's own functions (SaveVersionRecord, an
// update tool's download and Setup), switching between two contents, and is killed with SIGKILL
// at random moments a few hundred times. After every kill each file holds exactly one of the
// two contents, never a mix or a cut. POSIX only (fork and signals).

#ifndef _WIN32

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "core/file_md5.h"
#include "platform/http_client.h"
#include "update/update_plan.h"
#include "update/update_tools.h"
#include "../../support/temp_file.h"

namespace update {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers every request with 200 and the body it holds.
class BodyHttp final : public platform::HttpClient {
 public:
  std::string body;
  platform::HttpResult perform(const platform::HttpRequest&, platform::HttpSink& sink) override {
    auto head = platform::makeResponseHead(
        200, {{"Content-Length", std::to_string(body.size())}});
    if (!sink.onHead(head) || !sink.onBody(body)) {
      return platform::HttpFailure{platform::HttpError::Cancelled, 0, "stopped"};
    }
    return platform::HttpResponse{200, head.headers, {}};
  }
};

struct Version {
  TVersionRecord record;
  std::string item;
  std::string itemMd5;
};

// Installs one version of both files the way an update pass does.
bool install(const Version& v, const std::string& gameDirectory, const std::string& tempDir,
             BodyHttp& http) {
  if (!SaveVersionRecord(gameDirectory + kVersionRecordName, v.record)) return false;
  servers::TUpdateItem item;
  item.FileName = "item.bin";
  item.Path = "data";
  item.Code = v.itemMd5;
  item.Url = "http://127.0.0.1:9/item.bin";
  http.body = v.item;
  auto tool = TUpdateTool::CreateTool(item, http, tempDir);
  if (!tool) return false;
  tool->HomePath = gameDirectory;
  std::string error;
  return tool->DoDownload() && tool->Setup(error);
}

TEST(KillSafetyTest, VersionRecordAndItemAreOldOrNewAfterEveryKill) {
  testing_support::TempFile tmp("kill");
  const std::string gameDirectory = (tmp.dir() / "game").string() + "/";
  const std::string tempDir = (tmp.dir() / "temp").string() + "/";
  fs::create_directories(gameDirectory);
  fs::create_directories(tempDir);

  std::mt19937 random(20261213);
  Version versions[2];
  for (int i = 0; i < 2; ++i) {
    // Sizes unlike each other, so a cut or a mix cannot pass for either.
    versions[i].record = {std::to_string(i + 1) + ".0." + std::string(std::size_t(2000 + i * 3000), '7'),
                          std::to_string(i + 3), std::string(std::size_t(500 + i * 900), 'c')};
    versions[i].item.resize(std::size_t(96 * 1024 + i * 160 * 1024));
    for (char& c : versions[i].item) c = char(random());
    const fs::path probe = tmp.dir() / ("probe" + std::to_string(i));
    std::ofstream(probe, std::ios::binary) << versions[i].item;
    versions[i].itemMd5 = core::FileMd5(probe.string()).value_or("");
    ASSERT_EQ(versions[i].itemMd5.size(), 32u);
  }
  BodyHttp http;
  std::string recordText[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(install(versions[i], gameDirectory, tempDir, http));
    recordText[i] = readAll(gameDirectory + kVersionRecordName);
  }
  ASSERT_NE(recordText[0], recordText[1]);
  const fs::path itemPath = fs::path(gameDirectory) / "data" / "item.bin";

  // The kills fall within about two whole installations after the child has started, however
  // slow the machine is at the moment.
  const auto timed = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(install(versions[i % 2], gameDirectory, tempDir, http));
  const auto installTime = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - timed) / 4;
  std::uniform_int_distribution<long long> delay(0, std::max<long long>(2000, 2 * installTime.count()));

  int seen[2][2] = {};  // [file][version]
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int kills = 0;
  for (; kills < 300 && std::chrono::steady_clock::now() < until; ++kills) {
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(started[0]);
      const char ready = 1;
      (void)!::write(started[1], &ready, 1);
      for (int n = kills;; ++n) install(versions[n % 2], gameDirectory, tempDir, http);
    }
    ::close(started[1]);
    char ready = 0;
    (void)!::read(started[0], &ready, 1);
    ::close(started[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    const std::string record = readAll(gameDirectory + kVersionRecordName);
    const std::string item = readAll(itemPath);
    const int r = record == recordText[0] ? 0 : record == recordText[1] ? 1 : -1;
    const int m = item == versions[0].item ? 0 : item == versions[1].item ? 1 : -1;
    ASSERT_NE(r, -1) << "the version record was torn after kill " << kills << " ("
                     << record.size() << " bytes)";
    ASSERT_NE(m, -1) << "the item was torn after kill " << kills << " (" << item.size()
                     << " bytes)";
    ++seen[0][r];
    ++seen[1][m];
  }
  EXPECT_GE(kills, 100) << "too few kills in the time given";
  // The kills landed while both contents were being written, not only before the first write.
  for (int f = 0; f < 2; ++f) {
    EXPECT_GT(seen[f][0], 0) << "file " << f;
    EXPECT_GT(seen[f][1], 0) << "file " << f;
  }
  std::cout << "[ info     ] " << kills << " kills; record old/new " << seen[0][0] << "/"
            << seen[0][1] << ", item " << seen[1][0] << "/" << seen[1][1] << "\n";
}

}  // namespace
}  // namespace update

#endif  // _WIN32
