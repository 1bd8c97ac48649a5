#include "application/update_pass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/crypto.h"
#include "core/env_file.h"
#include "platform/factory.h"
#include "platform/fake_http.h"
#include "platform/fakes.h"
#include "support/temp_file.h"
#include "support/zip_builder.h"
#include "ui/headless/headless_backend.h"
#include "ui/upgrade_form.h"

namespace application {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ScriptedHttpClient;

constexpr char kHotList[] = "http://127.0.0.1/hot.json";
constexpr char kPackage[] = "http://127.0.0.1/client/mod_vrak.zip";
constexpr char kLauncherPackage[] = "http://127.0.0.1/Login.exe";
constexpr char kSysItem[] = "http://127.0.0.1/items/sys.pak";
constexpr char kBgItem[] = "http://127.0.0.1/items/bg.pak";

fs::path u8path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string md5Hex(const std::string& bytes) {
  const auto digest =
      base::md5(base::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return base::hexUpper(base::ByteView(digest.data(), digest.size()));
}

// A launcher in its own folder, a game directory beside it, a temporary folder, and the fakes
// of the network, processes and windows; the main window carries a status line and both kinds
// of progress bar.
class LauncherUpdatePass : public ::testing::Test {
 protected:
  LauncherUpdatePass() : tmp("x") {
    const std::string root = tmp.path().substr(0, tmp.path().size() - 1);
    game = root + "game" + char(platform::pathDelimiter());
    launcherDir = root + "launcher" + char(platform::pathDelimiter());
    tempDir = root + "temp" + char(platform::pathDelimiter());
    for (const auto& d : {game, launcherDir, tempDir}) fs::create_directories(u8path(d));
    write(launcherDir + "Login.exe", "old launcher");
    shell.setExecutablePath(launcherDir + "Login.exe");
    shell.setTemporaryDirectory(tempDir);
    state.GameDirectory = game;
    state.uHomePath = game;
    record.sHotUpdateURL = kHotList;
    record.appid = 77;
    record.Promoter = 5;
    info.FirstZip = kPackage;

    form.ui = &backend;
    for (const char* cls : {"TuInfLable", "TuCurProgressBar", "TuAllProgressBar"})
      form.insertComponent(ui::createSkinControl(cls));
    app.FMainForm = &form;
    form.application = &app;

    // The player watches the window; the loop's clock moves until the window closes itself.
    backend.whileModal = [this](ui::TuCustomForm& shown) {
      auto* window = dynamic_cast<ui::TfrmUpgradeDownload*>(&shown);
      ASSERT_NE(window, nullptr);
      for (int i = 0; i < 4000 && !window->CloseRequested(); ++i) {
        loop.advance(50ms);
        windowTexts.push_back(window->LabelStatus.Text());
        std::this_thread::sleep_for(1ms);
      }
    };
  }

  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(u8path(path), std::ios::binary) << bytes;
  }
  static bool exists(const std::string& path) { return fs::exists(u8path(path)); }
  static std::string read(const std::string& path) {
    std::ifstream in(u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void installClient() {
    fs::create_directories(u8path(game + "OrrinTamber"));
    write(game + update::ClientProgramPath(false), "exe");
  }
  std::string statusLine() { return form.controlsOfClass("TuInfLable")[0]->Text(); }
  ui::TuProgressBar& bar(const char* cls) {
    return *dynamic_cast<ui::TuProgressBar*>(form.controlsOfClass(cls)[0]);
  }

  update::UpdatePassEnd run() {
    UpdatePass pass(app, info,
                    UpdatePassServices{*files, http, processes, shell, backend,
                                       [this](core::TExecutableStructure& r) {
                                         r = record;
                                         return true;
                                       },
                                       onDemand, worker, "", 5ms},
                    [this] { ++releases; });
    return pass.Run();
  }

  testing_support::TempFile tmp;
  std::string game, launcherDir, tempDir;
  core::SharedState state;
  platform::ManualEventLoop loop{1000};
  platform::FakeShell shell;
  platform::FakeProcesses processes;
  ui::HeadlessBackend backend;
  ui::TuCustomForm form{"TMainForm"};
  TuClientApp app{state, {loop, shell, backend}, AppHooks{.saveSettings = [] {}}};
  servers::TServerInfo info{state, nullptr};
  core::TExecutableStructure record;
  std::unique_ptr<platform::Files> files = platform::makeFiles();
  std::shared_ptr<ScriptedHttpClient> http = std::make_shared<ScriptedHttpClient>();
  update::TFileDownManager onDemand;
  UpgradeWorkerSlot worker;
  int releases = 0;
  std::vector<std::string> windowTexts;
  const std::string package = testing_support::storedZip(
      {{"OrrinTamber/GameClient.exe", "client"}, {"OrrinTamber/ui/a.txt", "ui"}});
};

TEST_F(LauncherUpdatePass, AFreshDirectoryGetsThePackageAndTheVersionRecord) {
  http->script(kHotList, ScriptedHttpClient::ok(R"({"FirstVer":"1.0","FPathUrlVer":"2"})"));
  http->script(kPackage, ScriptedHttpClient::ok(package));
  write(game + "env.json", "old");

  EXPECT_EQ(run(), update::UpdatePassEnd::Completed);

  EXPECT_EQ(read(game + update::ClientProgramPath(false)), "client");
  EXPECT_TRUE(exists(game + "OrrinTamber/ui/a.txt"));
  EXPECT_FALSE(exists(game + update::kMainPackageName));
  EXPECT_EQ(update::LoadVersionRecord(game + update::kVersionRecordName),
            (update::TVersionRecord{"1.0", "2", ""}));
  // The client's environment file is rewritten with the record's identifiers.
  const std::string env = read(game + "env.json");
  EXPECT_EQ(core::DecipherEnvironment(base::ByteView(
                reinterpret_cast<const std::uint8_t*>(env.data()), env.size())),
            R"({"appid":77,"promoteid":5,"oper_mode":1})");
  // The header before the window, the items after it.
  EXPECT_EQ(http->count(kHotList), 2u);
  EXPECT_EQ(http->count(kPackage), 1u);
  EXPECT_EQ(backend.dialogsShown, std::vector<std::string>{"TfrmUpgradeDownload"});
  ASSERT_FALSE(windowTexts.empty());
  EXPECT_EQ(windowTexts.back(), "更新完成...");
  EXPECT_EQ(releases, 1);
  EXPECT_TRUE(state.UpdateFinished);  // no item pass pending
  EXPECT_FALSE(loop.terminated());
}

TEST_F(LauncherUpdatePass, AnUpToDateDirectoryDownloadsNothing) {
  installClient();
  ASSERT_TRUE(update::SaveVersionRecord(game + update::kVersionRecordName, {"1.0", "2", ""}));
  http->script(kHotList, ScriptedHttpClient::ok(R"({"FirstVer":"1.0","FPathUrlVer":"2"})"));

  EXPECT_EQ(run(), update::UpdatePassEnd::Completed);

  EXPECT_EQ(http->count(kPackage), 0u);
  EXPECT_EQ(read(game + update::ClientProgramPath(false)), "exe");
  EXPECT_FALSE(exists(game + "env.json"));  // only an existing one is rewritten
  ASSERT_FALSE(windowTexts.empty());
  EXPECT_EQ(windowTexts.back(), "更新完成...");
  EXPECT_EQ(releases, 1);
}

TEST_F(LauncherUpdatePass, ASelfUpdateAsksForTerminationAndNothingAfterItRuns) {
  installClient();
  ASSERT_TRUE(update::SaveVersionRecord(game + update::kVersionRecordName, {"1.0", "", ""}));
  http->script(kHotList, ScriptedHttpClient::ok(std::string(R"({"FirstVer":"1.0",)") +
                                                R"("LoginURL":")" + kLauncherPackage +
                                                R"(","LoginVerFile":"Login.exe",)" +
                                                R"("LoginVerMD5":")" + md5Hex("new launcher") +
                                                R"(","UpdateItem":[{"Md5":"A1","Url":")" +
                                                kSysItem + R"(","FileName":"sys.pak"}]})"));
  http->script(kLauncherPackage, ScriptedHttpClient::ok("new launcher"));

  EXPECT_EQ(run(), update::UpdatePassEnd::Terminating);

  EXPECT_TRUE(loop.terminated());
  ASSERT_EQ(processes.requests().size(), 1u);  // the replacement script
  EXPECT_EQ(releases, 0);
  EXPECT_EQ(http->count(kSysItem), 0u);  // no item pass
  EXPECT_FALSE(state.UpdateFinished);
  EXPECT_EQ(statusLine(), "登陆器更新完成...");
}

TEST_F(LauncherUpdatePass, ItemPassesInstallSystemAndBackgroundItemsAndRegisterOnDemandOnes) {
  installClient();
  ASSERT_TRUE(update::SaveVersionRecord(game + update::kVersionRecordName, {"1.0", "", ""}));
  http->script(kHotList,
               ScriptedHttpClient::ok(std::string(R"({"FirstVer":"1.0","UpdateItem":[)") +
                                      R"({"Md5":"")" + R"(,"Url":")" + kSysItem +
                                      R"(","FileName":"sys.pak","Path":"data","DownType":0},)" +
                                      R"({"Md5":")" + md5Hex("background item") +
                                      R"(","Url":")" + kBgItem +
                                      R"(","FileName":"bg.pak","DownType":1},)" +
                                      R"({"Md5":"C3","Url":"http://127.0.0.1/need.pak",)" +
                                      R"("FileName":"need.pak","DownType":2}]})"));
  http->script(kSysItem, ScriptedHttpClient::ok("system item"));
  http->script(kBgItem, ScriptedHttpClient::ok("background item"));

  EXPECT_EQ(run(), update::UpdatePassEnd::Completed);

  EXPECT_EQ(read(game + "data" + char(platform::pathDelimiter()) + "sys.pak"), "system item");
  EXPECT_EQ(read(game + "bg.pak"), "background item");
  EXPECT_EQ(statusLine(), "所有后台文件更新完成...");
  EXPECT_TRUE(state.UpdateFinished);
  const update::TFileItem* need = onDemand.FindFile("NEED.PAK");
  ASSERT_NE(need, nullptr);
  EXPECT_EQ(need->Url, "http://127.0.0.1/need.pak");
  EXPECT_EQ(onDemand.Count(), 1u);
  // The overall bar counted the background pass's one item; the current bar ended full.
  EXPECT_EQ(bar("TuAllProgressBar").Max, 1);
  EXPECT_EQ(bar("TuAllProgressBar").Position, 1);
  EXPECT_EQ(bar("TuCurProgressBar").Position, bar("TuCurProgressBar").Max);
  // The seen-item list beside the launcher keeps them from being taken again.
  EXPECT_NE(read(launcherDir + update::kSeenItemListName).find("C3"), std::string::npos);
}

TEST_F(LauncherUpdatePass, AnUnreachableHotUpdateListIsShownAndThePassGoesOn) {
  installClient();
  http->script(kHotList, ScriptedHttpClient::fails(platform::HttpError::ConnectFailed));

  EXPECT_EQ(run(), update::UpdatePassEnd::Completed);

  // Both reads failed; nothing after them wrote the status line.
  EXPECT_EQ(http->count(kHotList), 2u);
  EXPECT_EQ(http->count(kPackage), 0u);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(bar("TuAllProgressBar").Max, 100);  // no item pass touched the bars
  EXPECT_EQ(statusLine(), kTextHotUpdateFailed);
}

TEST_F(LauncherUpdatePass, TheSecondClientKindSkipsTheListAndReportsAMissingVersionList) {
  state.CocosClient = true;
  info.InnercocosPcUrlsuffix = "s1";
  const std::string listUrl = update::NewStyleVersionListUrl(info.Modinfo(), "s1");
  http->script(listUrl, ScriptedHttpClient::fails(platform::HttpError::ConnectFailed));
  http->script(update::NewStylePackageUrl(info.Modinfo(), "s1"),
               ScriptedHttpClient::ok(testing_support::storedZip(
                   {{"OrrinCoCos/CocosPc_release.exe", "cocos"}})));

  EXPECT_EQ(run(), update::UpdatePassEnd::Completed);

  EXPECT_EQ(http->count(kHotList), 0u);
  ASSERT_EQ(backend.messages.size(), 1u);
  EXPECT_EQ(backend.messages[0].text, "当前版本不存在资源！");
  EXPECT_EQ(backend.messages[0].caption, "异常code1");
  EXPECT_EQ(backend.messages[0].icon, platform::MessageIcon::Error);
  EXPECT_EQ(app.FGameClientUrl, update::NewStylePackageUrl(info.Modinfo(), "s1"));
  // A missing client takes the package from the version server's address.
  EXPECT_EQ(read(game + update::ClientProgramPath(true)), "cocos");
  EXPECT_TRUE(state.UpdateFinished);
}

TEST_F(LauncherUpdatePass, StoppingAStalledDownloadReturnsToThePassAndKeepsTheOldVersions) {
  installClient();
  ASSERT_TRUE(update::SaveVersionRecord(game + update::kVersionRecordName, {"1.0", "", ""}));
  http->script(kHotList, ScriptedHttpClient::ok(R"({"FirstVer":"1.1"})"));
  auto stall = ScriptedHttpClient::ok(package);
  stall.before = [](const platform::HttpRequest& r) {
    while (!r.cancel.stop_requested()) std::this_thread::sleep_for(1ms);
  };
  http->script(kPackage, stall);
  backend.whileModal = [this](ui::TuCustomForm& shown) {
    auto& window = dynamic_cast<ui::TfrmUpgradeDownload&>(shown);
    for (int i = 0; i < 4000 && !state.Upgrade.CurrentDownLoadFile.load(); ++i)
      std::this_thread::sleep_for(1ms);
    loop.advance(50ms);
    windowTexts.push_back(window.LabelStatus.Text());
    ui::HeadlessBackend::click(window.ButtonStop);
    EXPECT_TRUE(window.CloseRequested());
  };

  EXPECT_EQ(run(), update::UpdatePassEnd::Completed);

  EXPECT_EQ(windowTexts, std::vector<std::string>{"正在下载 mod_vrak.zip (0/0)"});
  EXPECT_EQ(releases, 1);
  // The worker stays with the launcher and ends by itself, without recording the new version.
  ASSERT_NE(worker.worker, nullptr);
  EXPECT_TRUE(worker.worker->WaitFor(5s));
  EXPECT_FALSE(worker.worker->Recorded());
  EXPECT_EQ(update::LoadVersionRecord(game + update::kVersionRecordName),
            (update::TVersionRecord{"1.0", "", ""}));
  EXPECT_EQ(read(game + update::ClientProgramPath(false)), "exe");
}

TEST_F(LauncherUpdatePass, RepairFetchesThePackageEvenWhenCurrent) {
  installClient();
  ASSERT_TRUE(update::SaveVersionRecord(game + update::kVersionRecordName, {"1.0", "", ""}));
  info.FirstVer = "1.0";
  http->script(kPackage, ScriptedHttpClient::ok(package));
  ShowUpgradeWindow(app, info,
                    UpdatePassServices{*files, http, processes, shell, backend,
                                       [this](core::TExecutableStructure& r) {
                                         r = record;
                                         return true;
                                       },
                                       onDemand, worker},
                    true);
  EXPECT_EQ(http->count(kPackage), 1u);
  EXPECT_EQ(read(game + update::ClientProgramPath(false)), "client");
}

}  // namespace
}  // namespace application
