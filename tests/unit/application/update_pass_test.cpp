/*
 * Runs whole update passes through UpdatePass::Run against a scripted HTTP client, fake shell and
 * processes, a headless UI backend and a manually clocked event loop, over real files in a
 * temporary folder. The fixture sets up launcher, game and temp folders, gives the main form a
 * status line and two progress bars, and scripts the modal upgrade window to advance the loop
 * clock until it asks to close. Each test scripts the hot-update list and downloads, runs the
 * pass, then checks the end code, files on disk, version record, request counts, status texts,
 * bars and how often the release callback ran. Tests that pass a ThreadJobRunner download off the
 * UI thread, which is why the backend records which thread each change came from.
 */
#include "application/update_pass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/crypto.h"
#include "base/worker.h"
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

// Treats the string's bytes as UTF-8, so paths with non-ASCII parts such as the Chinese folder
// names open the same file on every platform, whatever the native narrow encoding is.
fs::path u8path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Gives the MD5 of the bytes as uppercase hex. Tests put it in the list's Md5 fields so a download
// either matches its entry or deliberately differs from what is on disk.
std::string md5Hex(const std::string& bytes) {
  const auto digest =
      base::md5(base::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return base::hexUpper(base::ByteView(digest.data(), digest.size()));
}

// Hears every change of a control, so a test can see on which thread the main window's status
// line and bars were changed and what they showed at each step.
class RecordingBackend final : public ui::HeadlessBackend {
 public:
  // Left unset, every change is ignored.
  std::function<void(ui::TControl&, ui::Change)> onChange;
  void controlChanged(ui::TControl& control, ui::Change what) override {
    if (onChange) onChange(control, what);
  }
};

// The status line as it changed, with the current bar at that moment.
struct StatusShown {
  std::string text;
  int curPosition = 0;
  int curMax = 0;
  // The defaulted comparison covers all three fields, so a wrong text or a wrong bar value makes
  // the vectors unequal.
  bool operator==(const StatusShown&) const = default;
};

// Lets gtest print a readable value in failure messages.
void PrintTo(const StatusShown& s, std::ostream* os) {
  *os << "{\"" << s.text << "\", " << s.curPosition << ", " << s.curMax << "}";
}

// An entry of the hot-update list; items are told apart by their Md5.
std::string itemEntry(const char* url, const char* file, int downType, const std::string& md5) {
  return std::string(R"({"Md5":")") + md5 + R"(","Url":")" + url + R"(","FileName":")" + file +
         R"(","DownType":)" + std::to_string(downType) + "}";
}

// A launcher in its own folder, a game directory beside it, a temporary folder, and the fakes
// of the network, processes and windows; the main window carries a status line and both kinds
// of progress bar.
class LauncherUpdatePass : public ::testing::Test {
 protected:
  LauncherUpdatePass() : tmp("x") {
    // Dropping the final "x" from the temp file's path leaves a unique prefix. The three folders
    // are named from it and each ends with the delimiter, so file names can be appended directly.
    const std::string root = tmp.path().substr(0, tmp.path().size() - 1);
    game = root + "game" + char(platform::pathDelimiter());
    launcherDir = root + "launcher" + char(platform::pathDelimiter());
    tempDir = root + "temp" + char(platform::pathDelimiter());
    for (const auto& d : {game, launcherDir, tempDir}) fs::create_directories(u8path(d));
    // The launcher's own executable exists with old contents, so a self-update finds something to
    // replace and a differing MD5.
    write(launcherDir + "Login.exe", "old launcher");
    shell.setExecutablePath(launcherDir + "Login.exe");
    shell.setTemporaryDirectory(tempDir);
    state.GameDirectory = game;
    state.uHomePath = game;
    record.sHotUpdateURL = kHotList;
    record.appid = 77;
    record.Promoter = 5;
    info.FirstZip = kPackage;

    // Only the main window's status line and two bars are watched. A change arriving on any thread
    // other than the one that built the fixture is only counted, which lets tests require zero
    // such changes. On the UI thread, every text change of the status line is stored together with
    // the current bar's position and maximum at that moment.
    backend.onChange = [this](ui::TControl& control, ui::Change what) {
      const std::string& cls = control.ClassName();
      if (cls != "TuInfLable" && cls != "TuCurProgressBar" && cls != "TuAllProgressBar") return;
      if (std::this_thread::get_id() != uiThread) {
        ++offThreadChanges;
        return;
      }
      if (cls == "TuInfLable" && what == ui::Change::Text)
        statusShown.push_back({control.Text(), bar("TuCurProgressBar").Position,
                               bar("TuCurProgressBar").Max});
    };
    form.ui = &backend;
    // Each control is created by class name and inserted into the form, so controlsOfClass finds
    // it later.
    for (const char* cls : {"TuInfLable", "TuCurProgressBar", "TuAllProgressBar"})
      form.insertComponent(ui::createSkinControl(cls));
    app.FMainForm = &form;
    form.application = &app;

    // The player watches the window; the loop's clock moves until the window closes itself.
    backend.whileModal = [this](ui::TuCustomForm& shown) {
      // Runs at most 4000 steps of 50 ms of loop time. A real 1 ms sleep between steps lets
      // background work progress, and the window's status text is saved at every step so tests can
      // check the last one.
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
    // Writes in binary mode so the bytes, including any \r\n, land exactly as given.
    std::ofstream(u8path(path), std::ios::binary) << bytes;
  }
  static bool exists(const std::string& path) { return fs::exists(u8path(path)); }
  static std::string read(const std::string& path) {
    std::ifstream in(u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Marks the client as installed with the contents "exe", so a test can tell whether a package
  // later overwrote it.
  void installClient() {
    fs::create_directories(u8path(game + "OrrinTamber"));
    write(game + update::ClientProgramPath(false), "exe");
  }
  std::string statusLine() { return form.controlsOfClass("TuInfLable")[0]->Text(); }
  ui::TuProgressBar& bar(const char* cls) {
    return *dynamic_cast<ui::TuProgressBar*>(form.controlsOfClass(cls)[0]);
  }

  // Builds a pass from the fixture's services. The record provider copies record and reports
  // success, and every call of the release callback is counted in releases. A null jobs argument
  // is passed through as is.
  update::UpdatePassEnd run(base::JobRunner* jobs = nullptr) {
    UpdatePass pass(app, info,
                    UpdatePassServices{*files, http, processes, shell, backend,
                                       [this](core::TExecutableStructure& r) {
                                         r = record;
                                         return true;
                                       },
                                       onDemand, worker, "", 5ms, jobs},
                    [this] { ++releases; });
    return pass.Run();
  }

  testing_support::TempFile tmp;
  std::string game, launcherDir, tempDir;
  core::SharedState state;
  platform::ManualEventLoop loop{1000};
  platform::FakeShell shell;
  platform::FakeProcesses processes;
  RecordingBackend backend;
  // Captured when the fixture is constructed, which is on the thread that runs the test body and
  // the pass.
  const std::thread::id uiThread = std::this_thread::get_id();
  std::atomic<int> offThreadChanges{0};
  std::vector<StatusShown> statusShown;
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
  // A zip holding the client program and one UI file, both under OrrinTamber.
  const std::string package = testing_support::storedZip(
      {{"OrrinTamber/GameClient.exe", "client"}, {"OrrinTamber/ui/a.txt", "ui"}});
};

// There is no client and no version record, so the package must be fetched and a record written
// from the list's FirstVer and FPathUrlVer.
TEST_F(LauncherUpdatePass, AFreshDirectoryGetsThePackageAndTheVersionRecord) {
  http->script(kHotList, ScriptedHttpClient::ok(R"({"FirstVer":"1.0","FPathUrlVer":"2"})"));
  http->script(kPackage, ScriptedHttpClient::ok(package));
  // An existing environment file with known contents, so its rewrite can be seen.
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
  // The release callback runs exactly once in a completed pass.
  EXPECT_EQ(releases, 1);
  EXPECT_TRUE(state.UpdateFinished);  // no item pass pending
  // A completed pass leaves the launcher's loop running.
  EXPECT_FALSE(loop.terminated());
}

// The stored record equals the list's versions, so the package is not fetched and the installed
// client keeps its "exe" contents.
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

// The local launcher holds "old launcher" while the list's MD5 is that of "new launcher", so the
// launcher is downloaded. The pass then ends by terminating and starting one replacement script,
// and it never reaches the release or the items.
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

TEST_F(LauncherUpdatePass, ALauncherScriptRestartsOnlyAfterTheConfigurationScriptOfThePass) {
  // Both scripts run at once; restarted before the configuration script has put the new
  // companion file in place, the launcher finds none or the old one.
  installClient();
  ASSERT_TRUE(update::SaveVersionRecord(game + update::kVersionRecordName, {"1.0", "", ""}));
  const std::string configUrl = "http://127.0.0.1/Login.dat";
  http->script(kHotList, ScriptedHttpClient::ok(std::string(R"({"FirstVer":"1.0",)") +
                                                R"("LoginURL":")" + kLauncherPackage +
                                                R"(","LoginVerFile":"Login.exe",)" +
                                                R"("LoginVerMD5":")" + md5Hex("new launcher") +
                                                R"(","DatURL":")" + configUrl +
                                                R"(","DatVerFile":"Login.dat",)" +
                                                R"("DatVerMD5":")" + md5Hex("new config") +
                                                R"("})"));
  http->script(kLauncherPackage, ScriptedHttpClient::ok("new launcher"));
  http->script(configUrl, ScriptedHttpClient::ok("new config"));

  EXPECT_EQ(run(), update::UpdatePassEnd::Terminating);

  // The configuration script is requested first and the launcher script second.
  ASSERT_EQ(processes.requests().size(), 2u);
  const std::string configScript = processes.requests()[0].program;
  const std::string launcherScript = read(processes.requests()[1].program);
  // The configuration script names the game folder's Login.dat as its destination.
  EXPECT_NE(read(configScript).find("\" \"" + game + "Login.dat\"\r\n"), std::string::npos);
  // The launcher script loops while the configuration script's file still exists. Its restart line
  // has to come after that wait, or the new launcher could start before the new companion file is
  // in place.
  const std::size_t wait =
      launcherScript.find("\r\nif exist \"" + configScript + "\" goto WaitDatScript\r\n");
  const std::size_t restart = launcherScript.find("\r\n\"" + game + "Login.exe\"\r\n");
  ASSERT_NE(wait, std::string::npos);
  ASSERT_NE(restart, std::string::npos);
  EXPECT_LT(wait, restart);
}

// The three entries cover each DownType. Type 0 has an empty Md5 and a Path, so it is installed
// under game/data. Type 1 has a matching MD5 and is installed at the top of the game folder. Type
// 2 is never downloaded, only registered for on-demand fetching.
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
  // The registered file is looked up under its upper-cased name.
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

// The list fails to connect, so no versions are known, the package is not requested, and the pass
// still completes and releases once.
TEST_F(LauncherUpdatePass, AnUnreachableHotUpdateListIsShownAndThePassGoesOn) {
  installClient();
  http->script(kHotList, ScriptedHttpClient::fails(platform::HttpError::ConnectFailed));

  EXPECT_EQ(run(), update::UpdatePassEnd::Completed);

  // Both reads failed; nothing after them wrote the status line.
  EXPECT_EQ(http->count(kHotList), 2u);
  EXPECT_EQ(http->count(kPackage), 0u);
  EXPECT_EQ(releases, 1);
  // 100 is the bar's untouched maximum, since only the item passes set it.
  EXPECT_EQ(bar("TuAllProgressBar").Max, 100);  // no item pass touched the bars
  EXPECT_EQ(statusLine(), kTextHotUpdateFailed);
}

// With the second client kind, the hot-update list is never read. The version list URL is built
// from Modinfo and the suffix, and its failure produces one error box.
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
  // The client URL is the package address derived from the version server's address, and it is
  // also where the missing client came from.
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
  // Waits up to about 4 s of real time for the worker to set a current download file. It then
  // advances the loop once so the window shows that file, and clicks Stop, which must request the
  // window to close.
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

  // "(0/0)" because the stalled download has delivered no bytes yet.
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

// The info already names version 1.0, equal to the stored record, yet passing true to
// ShowUpgradeWindow fetches and installs the package anyway. No hot-update list is scripted or
// needed.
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

TEST_F(LauncherUpdatePass, TheLoopKeepsServingPostedWorkWhileAnItemDownloads) {
  installClient();
  ASSERT_TRUE(update::SaveVersionRecord(game + update::kVersionRecordName, {"1.0", "", ""}));
  http->script(kHotList, ScriptedHttpClient::ok(std::string(R"({"FirstVer":"1.0","UpdateItem":[)") +
                                                itemEntry(kSysItem, "sys.pak", 0, "") + "]}"));
  // The server holds the answer until the UI thread has run a closure posted meanwhile.
  std::atomic<bool> served{false};
  bool servedWhileHeld = false;
  auto held = ScriptedHttpClient::ok("system item");
  // The held download posts a closure to the loop, then waits up to 5 s for it to run. It records
  // whether the closure ran while the download was still in flight on the job runner's thread.
  held.before = [&](const platform::HttpRequest&) {
    loop.post([&] { served = true; });
    for (int i = 0; i < 5000 && !served; ++i) std::this_thread::sleep_for(1ms);
    servedWhileHeld = served;
  };
  http->script(kSysItem, held);
  base::ThreadJobRunner jobs;

  EXPECT_EQ(run(&jobs), update::UpdatePassEnd::Completed);

  EXPECT_TRUE(servedWhileHeld);
  EXPECT_EQ(read(game + "sys.pak"), "system item");
  EXPECT_EQ(statusLine(), kTextSystemItemsDone);
  EXPECT_TRUE(state.UpdateFinished);
}

TEST_F(LauncherUpdatePass, ItemTextsAndBarsReachTheWindowOnTheUiThreadInOrder) {
  installClient();
  ASSERT_TRUE(update::SaveVersionRecord(game + update::kVersionRecordName, {"1.0", "", ""}));
  http->script(kHotList,
               ScriptedHttpClient::ok(std::string(R"({"FirstVer":"1.0","UpdateItem":[)") +
                                      itemEntry(kSysItem, "sys.pak", 0, "") + "," +
                                      itemEntry(kBgItem, "bg.pak", 1, md5Hex("bg")) + "]}"));
  // Many small pieces: progress is coalesced, yet the last of it shows before the next text.
  auto pieces = ScriptedHttpClient::ok(std::string(64, 's'));
  pieces.chunkSize = 4;
  pieces.before = [](const platform::HttpRequest&) { std::this_thread::sleep_for(20ms); };
  http->script(kSysItem, pieces);
  http->script(kBgItem, ScriptedHttpClient::ok("bg"));
  base::ThreadJobRunner jobs;

  EXPECT_EQ(run(&jobs), update::UpdatePassEnd::Completed);

  EXPECT_EQ(offThreadChanges, 0);
  // The check and update texts show the bar still at its initial 0/100. Each done text shows the
  // full size of that item, 64/64 and then 2/2, so the final progress reaches the bar before the
  // next text.
  EXPECT_EQ(statusShown, (std::vector<StatusShown>{{"正在检查：sys.pak", 0, 100},
                                                    {"正在更新：sys.pak", 0, 100},
                                                    {"更新完成：sys.pak", 64, 64},
                                                    {kTextSystemItemsDone, 64, 64},
                                                    {"正在检查：bg.pak", 0, 100},
                                                    {"正在更新：bg.pak", 0, 100},
                                                    {"更新完成：bg.pak", 2, 2},
                                                    {kTextBackgroundItemsDone, 2, 2}}));
  // Only the background item counts toward the overall bar, giving 1 of 1.
  EXPECT_EQ(bar("TuAllProgressBar").Position, 1);
  EXPECT_EQ(bar("TuAllProgressBar").Max, 1);
}

// The player closes the launcher (and confirms) while a download of the pass is held by the
// server: the download is cancelled, the pass returns at once and nothing after it runs.
struct ClosingCase {
  const char* name;
  const char* held;  // the download the server holds
  bool launcherUpdate;
  int releases;  // the embedded files come between the replacements and the item passes
};

void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }

class ClosingMidPass : public LauncherUpdatePass,
                       public ::testing::WithParamInterface<ClosingCase> {};

// The list always has a system item and a background item, plus a launcher update when the case
// asks for one.
TEST_P(ClosingMidPass, CancelsTheDownloadAndEndsThePass) {
  const ClosingCase& c = GetParam();
  installClient();
  ASSERT_TRUE(update::SaveVersionRecord(game + update::kVersionRecordName, {"1.0", "", ""}));
  std::string list = R"({"FirstVer":"1.0",)";
  if (c.launcherUpdate)
    list += std::string(R"("LoginURL":")") + kLauncherPackage +
            R"(","LoginVerFile":"Login.exe","LoginVerMD5":")" + md5Hex("new launcher") + R"(",)";
  list += R"("UpdateItem":[)" + itemEntry(kSysItem, "sys.pak", 0, "") + "," +
          itemEntry(kBgItem, "bg.pak", 1, md5Hex("bg")) + "]}";
  http->script(kHotList, ScriptedHttpClient::ok(list));
  http->script(kBgItem, ScriptedHttpClient::ok("bg"));
  // Whichever of the system item and the launcher is not held gets a plain answer.
  http->script(c.launcherUpdate ? kSysItem : kLauncherPackage, ScriptedHttpClient::ok("x"));
  std::atomic<bool> cancelled{false};
  auto held = ScriptedHttpClient::ok(c.launcherUpdate ? "new launcher" : "system item");
  // While holding its answer, the download posts to the UI loop a closure that closes the
  // launcher. It then waits up to 5 s for its own cancellation.
  held.before = [&](const platform::HttpRequest& r) {
    loop.post([&] {
      // The Yes is queued before CloseLauncher so the confirmation box it raises is answered Yes.
      backend.messageAnswers.push_back(platform::MessageResult::Yes);
      app.CloseLauncher();
    });
    for (int i = 0; i < 5000 && !r.cancel.stop_requested(); ++i) std::this_thread::sleep_for(1ms);
    cancelled = r.cancel.stop_requested();
  };
  http->script(c.held, held);
  base::ThreadJobRunner jobs;

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(&jobs), update::UpdatePassEnd::Terminating);
  // The pass returns well within the 5 s hold, so the cancelled download was not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(loop.terminated());
  ASSERT_EQ(backend.messages.size(), 1u);
  // The only box shown is the close confirmation.
  EXPECT_EQ(backend.messages[0].icon, platform::MessageIcon::Question);
  EXPECT_TRUE(processes.requests().empty());  // no replacement script
  EXPECT_FALSE(exists(game + "sys.pak"));
  EXPECT_EQ(http->count(kBgItem), 0u);
  EXPECT_EQ(releases, c.releases);
  EXPECT_FALSE(state.UpdateFinished);
  EXPECT_NE(statusLine(), kTextSystemItemsDone);
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    HeldDownloads, ClosingMidPass,
    ::testing::Values(ClosingCase{"SystemItem", kSysItem, false, 1},
                      ClosingCase{"Launcher", kLauncherPackage, true, 0}),
    [](const ::testing::TestParamInfo<ClosingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace application
