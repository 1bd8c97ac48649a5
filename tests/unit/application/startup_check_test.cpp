// The start-up check over an in-memory disk and registry: which folder becomes the game
// directory, when the launcher is copied there and to the folder above, the client kind from the
// mod list, and the classic client program put back from a renamed copy.

#include "application/startup_check.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/game_directory.h"
#include "platform/fake_http.h"
#include "platform/fakes.h"
#include "ui/headless/headless_backend.h"

namespace application {
namespace {

using namespace std::chrono_literals;
using platform::FileVersionInfo;
using platform::RegistryRoot;
using platform::ScriptedHttpClient;

constexpr char kModListUrl[] = "http://127.0.0.1:8080/modlist.json";
// The running launcher's description and version. Copies found elsewhere are judged against these
// two values.
constexpr char kLauncherDescription[] = "游戏登陆器";
constexpr char kOwnVersion[] = "1.0.0.7";

// Test paths are written with '/' and turned into the platform's form.
std::string P(std::string path) {
  // Only '/' is swapped, so test paths must be written with '/'.
  for (char& c : path)
    if (c == '/') c = platform::pathDelimiter();
  return path;
}

FileVersionInfo described(std::string description, std::string version = "1.0.0.0") {
  return FileVersionInfo{std::move(version), std::move(description), std::nullopt};
}

// Runs jobs at once, or holds them until the test lets them run: a request then stays
// unanswered while the loop goes on.
struct HoldingJobRunner final : base::JobRunner {
  // With `hold` off, the job runs inline on the caller with a token whose source is never asked to
  // stop. With `hold` on, it is queued in `held`.
  void start(std::string, base::Job job) override {
    if (hold) {
      held.push_back(std::move(job));
      return;
    }
    std::stop_source never;
    job(never.get_token());
  }
  void runHeld() {
    // `held` is emptied before any job runs. `clear` after the move leaves it known empty, since a
    // moved-from vector is only valid, not guaranteed empty.
    auto jobs = std::move(held);
    held.clear();
    for (auto& job : jobs) {
      std::stop_source never;
      job(never.get_token());
    }
  }
  bool hold = false;
  std::vector<base::Job> held;
};

// A launcher at C:/Games/Orrin/Login.exe with its companion file, application "Login" 1001.
struct CheckFixture {
  // The launcher and its `.dat` companion sit in `C:/Games/Orrin`, which shell reports as the
  // running program's path. The tests read registry value `Path1001` and expect the fallback
  // folder `TamberClient1001` below the launcher's folder.
  CheckFixture() {
    form.ui = &backend;
    for (const char* cls : {"TuInfLable", "TuResolutionCombobox", "TuXnCombobox"})
      form.insertComponent(ui::createSkinControl(cls));
    app.FMainForm = &form;
    shell.setExecutablePath(P("C:/Games/Orrin/Login.exe"));
    files.addFile(P("C:/Games/Orrin/Login.exe"), "launcher",
                  described(kLauncherDescription, kOwnVersion));
    files.addFile(P("C:/Games/Orrin/Login.dat"), "companion");
    record.sAppName = "Login";
    record.appid = 1001;
    record.ServerListURL = kModListUrl;
  }

  // The mod list's answer (by default one of the classic client).
  void modList(ScriptedHttpClient::Answer answer) {
    http.script(kModListUrl, std::move(answer));
    // The flag stops `run` from scripting its default over a test's own answer.
    modListScripted = true;
  }

  // The check as the timer runs it, with the client kind's answer delivered.
  void run() {
    // The default answer has `cocospc` 0 and an empty `modData`, which the tests treat as the
    // classic kind.
    if (!modListScripted) modList(ScriptedHttpClient::ok(R"({"cocospc":0,"modData":[]})"));
    check.Run();
    // `Run` starts the request, and `runPending` delivers the answer. With the job runner not
    // holding, the whole check ends inside this call.
    loop.runPending();
  }
  void makeClassicClientDirectory(const std::string& dir) {
    // The classic client folder is marked by its ui subfolder and the dll.
    files.createDirectories(P(dir + "OrrinTamber/ui"));
    files.addFile(P(dir + "OrrinTamber/libcrypto-1_1.dll"), "dll");
  }
  void makeNewStyleClientDirectory(const std::string& dir) {
    // The new-style client folder is marked by its dev subfolder and the same dll name.
    files.createDirectories(P(dir + "OrrinCoCos/dev"));
    files.addFile(P(dir + "OrrinCoCos/libcrypto-1_1.dll"), "dll");
  }
  std::optional<std::string> storedDirectory() {
    return registry.readString(RegistryRoot::LocalMachine, core::kGameDirectoryKey, "Path1001");
  }

  core::SharedState state;
  platform::ManualEventLoop loop{1000};
  platform::FakeShell shell;
  ui::HeadlessBackend backend;
  ui::TuCustomForm form{"TMainForm"};
  TuClientApp app{state, {loop, shell, backend}, AppHooks{.saveSettings = [] {}}};
  platform::MemoryFiles files;
  platform::MemoryRegistry registry;
  ScriptedHttpClient http;
  HoldingJobRunner jobs;
  core::TExecutableStructure record;
  bool modListScripted = false;
  // `serverInfoResult` is the server-list step's answer, `serverInfoChecks` counts its calls,
  // `enabledMini` answers the fourth callback and `rememberedSelections` counts calls to the last.
  bool serverInfoResult = true;
  int serverInfoChecks = 0;
  bool enabledMini = false;
  int rememberedSelections = 0;
  StartupCheck check{app, record,
                     {files, registry, http, jobs, shell,
                      [this](core::TExecutableStructure& fresh) {
                        // This first callback copies the fixture's record into the one it is
                        // handed and always succeeds.
                        fresh = record;
                        return true;
                      },
                      [this] {
                        ++serverInfoChecks;
                        return serverInfoResult;
                      },
                      [this] { return enabledMini; }, [this] { ++rememberedSelections; }}};
};

TEST(StartupCheck, GameDirectoryByWhereTheLauncherRuns) {
  enum class Setup { ClassicInside, NewStyleInside, NewStyleFolderButClassicKind, StoredFolder,
                     StoredWithoutDelimiter, NothingStored, StoredNamesAFile, StoredFolderGone,
                     StoredAsInteger, RegistryReadOnly };
  struct Case {
    const char* name;
    Setup setup;
    std::string expected;
  };
  const std::string launcherDir = P("C:/Games/Orrin/");
  // The fallback is the launcher's folder plus `TamberClient1001`. Every stored value that cannot
  // be used ends here.
  const std::string fallback = P("C:/Games/Orrin/TamberClient1001/");
  const Case cases[] = {
      {"classic client directory", Setup::ClassicInside, launcherDir},
      {"new-style client directory", Setup::NewStyleInside, launcherDir},
      {"new-style folder, classic kind", Setup::NewStyleFolderButClassicKind, fallback},
      {"stored folder", Setup::StoredFolder, P("D:/Orrin/")},
      {"stored without delimiter", Setup::StoredWithoutDelimiter, P("D:/Orrin/")},
      {"nothing stored", Setup::NothingStored, fallback},
      {"stored value names a file", Setup::StoredNamesAFile, fallback},
      {"stored folder is gone", Setup::StoredFolderGone, fallback},
      {"stored value of another type", Setup::StoredAsInteger, fallback},
      {"registry read-only", Setup::RegistryReadOnly, fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckFixture f;
    const auto store = [&f](const std::string& value) {
      f.registry.writeString(RegistryRoot::LocalMachine, core::kGameDirectoryKey, "Path1001", value);
    };
    switch (c.setup) {
      case Setup::ClassicInside: f.makeClassicClientDirectory("C:/Games/Orrin/"); break;
      case Setup::NewStyleInside:
        f.makeNewStyleClientDirectory("C:/Games/Orrin/");
        f.modList(ScriptedHttpClient::ok(R"({"cocospc":1})"));
        break;
      case Setup::NewStyleFolderButClassicKind:
        f.makeNewStyleClientDirectory("C:/Games/Orrin/");
        break;
      case Setup::StoredFolder:
        f.files.createDirectories(P("D:/Orrin"));
        store(P("D:/Orrin/"));
        break;
      case Setup::StoredWithoutDelimiter:
        f.files.createDirectories(P("D:/Orrin"));
        // Surrounding blanks are trimmed and the missing trailing delimiter is added, giving the
        // same `D:/Orrin/` as the plain stored case.
        store(P(" D:/Orrin "));
        break;
      case Setup::NothingStored: break;
      case Setup::StoredNamesAFile:
        f.files.addFile(P("D:/Orrin.txt"), "");
        store(P("D:/Orrin.txt"));
        break;
      case Setup::StoredFolderGone: store(P("D:/Gone/")); break;
      case Setup::StoredAsInteger:
        f.registry.writeInteger(RegistryRoot::LocalMachine, core::kGameDirectoryKey, "Path1001", 7);
        break;
      case Setup::RegistryReadOnly: f.registry.setReadOnly(true); break;
    }
    f.run();
    EXPECT_EQ(f.state.GameDirectory, c.expected);
    EXPECT_EQ(f.state.uHomePath, c.expected);
    EXPECT_TRUE(f.files.directoryExists(c.expected));
    // The fallback is written back to the registry, except when the registry is read-only and the
    // write cannot land.
    if (c.expected == fallback && c.setup != Setup::RegistryReadOnly) {
      EXPECT_EQ(f.storedDirectory(), fallback);
    }
    // In every case the launcher and its companion end up in the chosen directory. Where that is
    // the launcher's own folder, they are the originals.
    EXPECT_EQ(f.files.contents(c.expected + "Login.exe"), "launcher");
    EXPECT_EQ(f.files.contents(c.expected + "Login.dat"), "companion");
  }
}

TEST(StartupCheck, LauncherCopyIsReplacedOnlyByAHigherLauncher) {
  struct Case {
    const char* name;
    std::optional<FileVersionInfo> copy;  // nothing: no copy there yet
    bool replaced;
  };
  const Case cases[] = {
      {"no copy yet", std::nullopt, true},
      {"another program under the name", described("Some tool", "9.9.9.9"), true},
      {"a copy without a version resource", FileVersionInfo{}, true},
      {"an older launcher", described(kLauncherDescription, "1.0.0.6"), true},
      {"the same launcher", described(kLauncherDescription, kOwnVersion), false},
      {"a newer launcher", described(kLauncherDescription, "1.0.0.8"), false},
      {"a launcher numbered differently", described(kLauncherDescription, "1.0.6"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckFixture f;
    f.files.createDirectories(P("D:/Orrin"));
    f.registry.writeString(RegistryRoot::LocalMachine, core::kGameDirectoryKey, "Path1001",
                           P("D:/Orrin/"));
    if (c.copy) {
      f.files.addFile(P("D:/Orrin/Login.exe"), "old", *c.copy);
      f.files.addFile(P("D:/Orrin/Login.dat"), "old");
    }
    f.run();
    EXPECT_EQ(f.files.contents(P("D:/Orrin/Login.exe")), c.replaced ? "launcher" : "old");
    EXPECT_EQ(f.files.contents(P("D:/Orrin/Login.dat")), c.replaced ? "companion" : "old");
    // The copy goes through a `.copy.tmp` file, which must not remain in any case.
    EXPECT_FALSE(f.files.fileExists(P("D:/Orrin/Login.exe.copy.tmp")));
  }
}

TEST(StartupCheck, CopyNamesComeFromTheConfiguredNameCutTo24Characters) {
  CheckFixture f;
  // 19 characters plus ".exe" makes 23, within the 24 limit, so the name is kept whole. The count
  // is in characters, since in UTF-8 these 19 take 57 bytes.
  f.record.sAppName = "奥林登陆器一二三四五六七八九十甲乙丙丁";  // 19 characters
  f.files.createDirectories(P("D:/Orrin"));
  f.registry.writeString(RegistryRoot::LocalMachine, core::kGameDirectoryKey, "Path1001",
                         P("D:/Orrin/"));
  f.run();
  EXPECT_EQ(f.files.contents(P("D:/Orrin/奥林登陆器一二三四五六七八九十甲乙丙丁.exe")), "launcher");

  // 22 characters: ".exe" and ".dat" lose their last two letters alike.
  CheckFixture g;
  g.record.sAppName = "LauncherOfTheOrrinGame";
  g.files.createDirectories(P("D:/Orrin"));
  g.registry.writeString(RegistryRoot::LocalMachine, core::kGameDirectoryKey, "Path1001",
                         P("D:/Orrin/"));
  g.run();
  EXPECT_EQ(g.files.contents(P("D:/Orrin/LauncherOfTheOrrinGame.e")), "launcher");
  EXPECT_EQ(g.files.contents(P("D:/Orrin/LauncherOfTheOrrinGame.d")), "companion");
}

TEST(StartupCheck, NameThatCouldLeaveTheGameDirectoryMakesNoCopy) {
  // Names with a parent part in either delimiter, a drive prefix or nothing at all write no file
  // in the game directory or its parent. The directory is still taken and the remember callback
  // runs once.
  for (const char* name : {"..\\Login", "../Login", "C:Login", ""}) {
    SCOPED_TRACE(name);
    CheckFixture f;
    f.record.sAppName = name;
    f.files.createDirectories(P("D:/Orrin/sub"));
    f.registry.writeString(RegistryRoot::LocalMachine, core::kGameDirectoryKey, "Path1001",
                           P("D:/Orrin/sub/"));
    f.run();
    EXPECT_TRUE(core::ListFiles(f.files, P("D:/Orrin/sub"), "*").empty());
    EXPECT_TRUE(core::ListFiles(f.files, P("D:/Orrin"), "*").empty());
    EXPECT_EQ(f.state.GameDirectory, P("D:/Orrin/sub/"));
    EXPECT_EQ(f.rememberedSelections, 1);
  }
}

TEST(StartupCheck, LauncherInsideTheGameDirectoryLeavesACopyInTheFolderAbove) {
  {
    CheckFixture f;
    // A launcher running inside a classic client folder leaves its pair in `C:/Games` as well.
    f.makeClassicClientDirectory("C:/Games/Orrin/");
    f.run();
    EXPECT_EQ(f.files.contents(P("C:/Games/Login.exe")), "launcher");
    EXPECT_EQ(f.files.contents(P("C:/Games/Login.dat")), "companion");
  }
  {
    // One already there is left alone, whatever it is.
    CheckFixture f;
    f.makeClassicClientDirectory("C:/Games/Orrin/");
    f.files.addFile(P("C:/Games/Login.exe"), "mine");
    f.run();
    EXPECT_EQ(f.files.contents(P("C:/Games/Login.exe")), "mine");
    // The existing `.exe` is kept, and no companion is written beside it either.
    EXPECT_FALSE(f.files.fileExists(P("C:/Games/Login.dat")));
  }
  {
    // A stored game directory that is the launcher's own folder counts too.
    CheckFixture f;
    f.registry.writeString(RegistryRoot::LocalMachine, core::kGameDirectoryKey, "Path1001",
                           P("c:/games/orrin"));
    f.run();
    EXPECT_EQ(f.files.contents(P("C:/Games/Login.exe")), "launcher");
    EXPECT_EQ(f.files.contents(P("C:/Games/Orrin/Login.exe")), "launcher");
  }
  {
    // Elsewhere, the folder above gets nothing.
    CheckFixture f;
    f.run();
    EXPECT_FALSE(f.files.fileExists(P("C:/Games/Login.exe")));
  }
}

TEST(StartupCheck, ClientKindFromTheModList) {
  struct Case {
    const char* name;
    ScriptedHttpClient::Answer answer;
    bool before;
    bool after;
  };
  // `cocospc` as 1 or "1" sets the kind, and 0 or absent clears it. Non-JSON, a non-object, status
  // 500 or no connection leave it as it was, which the cases show by starting and ending true.
  const Case cases[] = {
      {"cocospc 1", ScriptedHttpClient::ok(R"({"cocospc":1})"), false, true},
      {"cocospc as text", ScriptedHttpClient::ok(R"({"cocospc":"1"})"), false, true},
      {"cocospc 0", ScriptedHttpClient::ok(R"({"cocospc":0})"), true, false},
      {"no cocospc", ScriptedHttpClient::ok(R"({"modData":[]})"), true, false},
      {"not JSON", ScriptedHttpClient::ok("<html>"), true, true},
      {"not an object", ScriptedHttpClient::ok("[1]"), true, true},
      {"error status", ScriptedHttpClient::ok(R"({"cocospc":0})", 500), true, true},
      {"no connection", ScriptedHttpClient::fails(platform::HttpError::ConnectFailed), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckFixture f;
    f.state.CocosClient = c.before;
    f.modList(c.answer);
    f.serverInfoResult = false;  // the retrieval would set the kind again
    f.run();
    EXPECT_EQ(f.state.CocosClient, c.after);
  }
  CheckFixture f;
  f.run();
  const auto requests = f.http.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].userAgent,
            "Mozilla/5.0 (Windows NT 5.1; rv:8.0) Gecko/20100101 Firefox/8.0");
  EXPECT_EQ(platform::findHeader(requests[0].headers, "Pragma"), "no-cache");

  // Without a web address nothing is asked and the check goes on at once.
  for (const char* url : {"", "local", "127.0.0.1:8080/modlist.json"}) {
    // An empty address, "local", or an address without a scheme sends nothing. The server step
    // runs once inside `Run` without the loop being drained.
    SCOPED_TRACE(url);
    CheckFixture g;
    g.record.ServerListURL = url;
    g.check.Run();
    EXPECT_TRUE(g.http.requests().empty());
    EXPECT_EQ(g.serverInfoChecks, 1);
  }
}

TEST(StartupCheck, RunsFromTheTimerAndWaitsForTheClientKindWithoutBlocking) {
  CheckFixture f;
  f.jobs.hold = true;
  // `attach` hooks the check to a timer that fires after `Open`. 10 ms is enough for it to call
  // `Run`.
  f.check.attach();
  f.app.Open();
  f.loop.advance(10ms);
  // The request is on a worker; the timer's handler has returned and the loop goes on.
  EXPECT_EQ(f.jobs.held.size(), 1u);
  // The job is held, so the check waits, `FAtCheckVer` stays true, and a further second reaches no
  // server step.
  EXPECT_TRUE(f.check.waiting());
  EXPECT_TRUE(f.app.FAtCheckVer);
  f.loop.advance(1000ms);
  EXPECT_EQ(f.serverInfoChecks, 0);
  f.check.Run();  // ignored while waiting
  EXPECT_EQ(f.jobs.held.size(), 1u);
  // Running the held job answers the request, but its result takes effect only once the loop
  // drains.
  f.jobs.runHeld();
  EXPECT_EQ(f.http.count(kModListUrl), 1u);
  f.loop.runPending();
  EXPECT_FALSE(f.check.waiting());
  EXPECT_EQ(f.serverInfoChecks, 1);
  EXPECT_FALSE(f.app.FAtCheckVer);
  // A one-shot: the timer does not run the check again.
  f.loop.advance(100ms);
  EXPECT_EQ(f.http.count(kModListUrl), 1u);
}

TEST(StartupCheck, ClientKindComesBackFromAWorkerThread) {
  CheckFixture f;
  f.modList(ScriptedHttpClient::ok(R"({"cocospc":1})"));
  base::ThreadJobRunner threads;
  // Empty callbacks are accepted for the four function services.
  StartupCheck check(f.app, f.record,
                     {f.files, f.registry, f.http, threads, f.shell, {}, {}, {}, {}});
  check.Run();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The answer comes back from another thread through the loop, so the test drains it every 1 ms
  // until the check stops waiting or 10 s pass.
  while (check.waiting() && std::chrono::steady_clock::now() < deadline) {
    f.loop.runPending();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(check.waiting());
  EXPECT_TRUE(f.state.CocosClient);
  EXPECT_FALSE(f.app.FAtCheckVer);
}

TEST(StartupCheck, AnswerArrivingAfterTheCheckIsGoneIsDropped) {
  auto f = std::make_unique<CheckFixture>();
  auto check = std::make_unique<StartupCheck>(
      f->app, f->record,
      StartupCheckServices{f->files, f->registry, f->http, f->jobs, f->shell, {},
                           [&f] {
                             ++f->serverInfoChecks;
                             return true;
                           },
                           {}, {}});
  f->modList(ScriptedHttpClient::ok(R"({"cocospc":1})"));
  check->Run();
  // The check is destroyed while its answer is still in the loop. Draining afterwards neither sets
  // `CocosClient` nor calls the server step.
  check.reset();
  f->loop.runPending();
  EXPECT_FALSE(f->state.CocosClient);
  EXPECT_EQ(f->serverInfoChecks, 0);
}

TEST(StartupCheck, EndOfTheCheckDependsOnTheServerList) {
  for (bool listed : {true, false}) {
    for (bool mini : {true, false}) {
      SCOPED_TRACE(std::string(listed ? "listed" : "not listed") + (mini ? ", mini" : ""));
      CheckFixture f;
      f.serverInfoResult = listed;
      f.enabledMini = mini;
      // `FMiniTimer` is on before the check. A listed run leaves it as `enabledMini` says, while
      // an unlisted run leaves it on.
      f.app.FMiniTimer.setEnabled(true);  // a countdown still running
      f.run();
      EXPECT_FALSE(f.app.FAtCheckVer);
      // The option lists are filled before the server list is asked for.
      auto* modes = static_cast<ui::TuComboboxBase*>(f.form.controlsOfClass("TuXnCombobox")[0]);
      auto* sizes =
          static_cast<ui::TuComboboxBase*>(f.form.controlsOfClass("TuResolutionCombobox")[0]);
      // The mode list at index 2, `g_nXnTask` 2 and four size entries hold in all four
      // combinations. `SpeedCheck`, the remember call and `uHomePath` follow only a listed run.
      EXPECT_EQ(modes->ItemIndex(), 2);
      EXPECT_EQ(f.state.g_nXnTask, 2);
      EXPECT_EQ(sizes->Items.size(), 4u);
      EXPECT_EQ(f.app.SpeedCheck.Active(), listed);
      EXPECT_EQ(f.rememberedSelections, listed ? 1 : 0);
      EXPECT_EQ(f.app.FMiniTimer.enabled(), listed ? mini : true);
      // The update passes' home follows the game directory only once the list is in.
      EXPECT_EQ(f.state.uHomePath, listed ? P("C:/Games/Orrin/TamberClient1001/") : "");
    }
  }
}

TEST(StartupCheck, ClassicClientProgramIsRecoveredFromARenamedCopy) {
  const std::string game = "C:/Games/Orrin/";
  // The classic client program is looked for at this path inside the classic folder.
  const std::string client = P(game + "OrrinTamber/GameClient.exe");
  struct Case {
    const char* name;
    std::optional<FileVersionInfo> present;  // the client program as found
    std::vector<std::pair<std::string, FileVersionInfo>> beside;  // .exe files in the folder
    std::optional<std::string> expected;  // the client program's contents afterwards
  };
  // A missing client, or one replaced by a foreign program, is restored from a qualifying copy,
  // and `a.exe` wins over `b.exe`. A `.txt` file is never taken. With no qualifying copy, a
  // foreign client stays and a missing one stays missing.
  const Case cases[] = {
      {"client in place", described("Orrin Tamber"), {{"backup.exe", described("Orrin Tamber")}},
       "client"},
      {"client renamed", std::nullopt, {{"backup.exe", described("Orrin tamber engine")}},
       "backup.exe"},
      {"client replaced by something else", described("Other"),
       {{"backup.exe", described("Orrin Tamber")}}, "backup.exe"},
      {"first in listing order wins", std::nullopt,
       {{"b.exe", described("Orrin Tamber")}, {"a.exe", described("Orrin Tamber")}}, "a.exe"},
      {"only launchers and tools beside it", std::nullopt,
       {{"tool.exe", described("Orrin tamber")}, {"notes.txt", described("Orrin Tamber")}},
       std::nullopt},
      {"other program kept when nothing fits", described("Other"),
       {{"tool.exe", described("Tool")}}, "client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckFixture f;
    f.makeClassicClientDirectory(game);  // the launcher runs inside: its Login.exe is beside
    if (c.present) f.files.addFile(client, "client", *c.present);
    // Each file beside the launcher holds its own name as contents, so `expected` names the copy
    // that was taken, or "client" for the original.
    for (const auto& [name, version] : c.beside) f.files.addFile(P(game + name), name, version);
    f.run();
    EXPECT_EQ(f.files.contents(client), c.expected);
    EXPECT_FALSE(f.files.fileExists(client + ".copy.tmp"));
  }
}

TEST(StartupCheck, RecoveryWaitsForTheServerListAndSparesTheNewStyleClient) {
  const std::string game = "C:/Games/Orrin/";
  {
    CheckFixture f;
    f.makeClassicClientDirectory(game);
    f.files.addFile(P(game + "backup.exe"), "backup", described("Orrin Tamber"));
    // When the server-list step fails, no recovery runs, even with a qualifying copy beside the
    // launcher.
    f.serverInfoResult = false;
    f.run();
    EXPECT_FALSE(f.files.fileExists(P(game + "OrrinTamber/GameClient.exe")));
  }
  {
    // "cocospc" 1: the new-style client's folder decides, and a classic program lying beside
    // it never overwrites the new-style client.
    CheckFixture f;
    f.modList(ScriptedHttpClient::ok(R"({"cocospc":1})"));
    f.makeNewStyleClientDirectory(game);
    f.files.addFile(P(game + "OrrinCoCos/CocosPc_release.exe"), "cocos", described("Cocos"));
    f.files.addFile(P(game + "backup.exe"), "backup", described("Orrin Tamber"));
    // With `cocospc` 1 the new-style folder decides the game directory. Its program stays
    // untouched and no classic program is created.
    f.run();
    EXPECT_EQ(f.state.GameDirectory, P(game));
    EXPECT_EQ(f.files.contents(P(game + "OrrinCoCos/CocosPc_release.exe")), "cocos");
    EXPECT_FALSE(f.files.fileExists(P(game + "OrrinTamber/GameClient.exe")));
  }
}

}  // namespace
}  // namespace application
