// The game launch against real folders and recording fakes: both client kinds' command lines
// and working directories, the refusals before anything is written, a failed start, the
// environment file read back independently (deciphered and parsed here), the debug copy, and
// the pre-login release of embedded files with the desktop shortcut.

#include "application/game_launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/env_file.h"
#include "core/ini_file.h"
#include "platform/factory.h"
#include "platform/fake_event_loop.h"
#include "platform/fake_machine_facts.h"
#include "platform/fakes.h"
#include "support/temp_file.h"
#include "ui/headless/headless_backend.h"

namespace application {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Converts a path to a UTF-8 std::string, the form in which the fakes and the launch take paths,
// so that non-ASCII folder names survive.
std::string u8(const fs::path& p) {
  const auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Reads a UTF-8 path as raw bytes. A path that cannot be opened gives nullopt, so tests can tell a
// missing file from an empty one.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(fs::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates any missing parent folders first, then writes the contents byte for byte.
void writeFile(const std::string& path, const std::string& contents) {
  const fs::path p(std::u8string(path.begin(), path.end()));
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << contents;
}

const char kServerList[] = R"({"serverGroup":[],"serverData":[],
  "resURL_win":"http://127.0.0.1:8080/res","resVerPc":"1.2.3",
  "gmPcResURL":"http://127.0.0.1:8080/gm","gmResVerWin":"4.5",
  "custom":{"copyright1_pc":"版权一","copyright2_pc":"版权二",
            "agetipsImage":{"visible":1,"clickTips":"适龄提示"}}})";

struct GameLaunchFixture : ::testing::Test {
  // The game directory name holds a blank and Chinese characters and ends with the delimiter, so
  // tests append relative paths to it directly. The launcher executable is written as a small file
  // so that checks on it find a file.
  GameLaunchFixture() {
    form.ui = &backend;
    form.insertComponent(ui::createSkinControl("TuInfLable"));
    app.FMainForm = &form;
    form.application = &app;

    state.GameDirectory = u8(temp.dir() / "游戏 目录") + platform::pathDelimiter();
    shell.setExecutablePath(u8(temp.dir() / "launcher" / "Login.exe"));
    writeFile(shell.executablePath(), "MZ");
    // Loading has to succeed, because res_url, the versions and the custom fields in the
    // environment come from info.
    EXPECT_TRUE(info.LoadServerListFromJSONString(kServerList).ok);
    info.SetResFolder("");

    record.appid = 1001;
    record.Promoter = 77;
    record.sGameId = "2002";
    record.ServerListURL = "http://127.0.0.1:8080/modlist.json";
    record.sAppKey = "appkey-1";
    record.sAppName = "奥林登录器";
    record.sSdkAppId = "sdk-app";
    record.sSdkAppKey = "sdk-key";
    record.sSdkChannel = "sdk-channel";

    state.SelName = "一区";
    state.ConnIP = "127.0.0.1";
    state.ConnPort = 7000;
    state.SelResHost = "127.0.0.2";
    state.SelResPort = 7001;
    state.GameHostIP = "127.0.0.3";
    state.GamePort = 7002;
    state.GfFlag = 1;
    state.CurServerId = 12;
    state.CurMainServerId = 10;
    state.SubModId = "sub-9";
    state.SubModLogoUrl = "http://127.0.0.1:8080/logo.png";
    state.SubModLogoName = "logo.png";
    state.SessionUserName = "玩家";
    state.SessionUserId = "10004";
    state.SessionToken = "tok-123456";
    state.g_sResolution = "1024*768";
    state.FullScreenText = "YES";
    display.setScreenSize(1920, 1080);
  }

  // Each call builds a new GameLaunch with the given arguments and replaces the previous one, so
  // state changed between launches is read by a fresh launch.
  GameLaunch& launch(std::vector<std::string> arguments = {}) {
    m_launch = std::make_unique<GameLaunch>(
        app, info,
        GameLaunchServices{*files, processes, links, folders, registry, facts, display, shell,
                           backend, companion, record, std::move(arguments), debugLog});
    return *m_launch;
  }
  std::string status() const { return form.controlsOfClass("TuInfLable")[0]->Text(); }
  void installClient(bool cocos) {
    const char d = platform::pathDelimiter();
    writeFile(state.GameDirectory + (cocos ? std::string("OrrinCoCos") + d + "CocosPc_release.exe"
                                           : std::string("OrrinTamber") + d + "GameClient.exe"),
              "MZ");
  }
  // Reads env.json from the chosen client's folder, then deciphers and parses it independently of
  // the launch. A missing or undecipherable file gives a null Json, which the refusal test relies
  // on.
  Json environment(bool cocos = false) const {
    const char d = platform::pathDelimiter();
    const auto bytes = readFile(state.GameDirectory + (cocos ? "OrrinCoCos" : "OrrinTamber") + d + "env.json");
    if (!bytes) return Json();
    const auto text = core::DecipherEnvironment(base::asBytes(*bytes));
    if (!text) return Json();
    return Json::parse(*text);
  }

  testing_support::TempFile temp{"Login.dat"};
  core::SharedState state;
  platform::ManualEventLoop loop{1000};
  platform::FakeShell shell;
  ui::HeadlessBackend backend;
  ui::TuCustomForm form{"TMainForm"};
  TuClientApp app{state, {loop, shell, backend}, AppHooks{.saveSettings = [] {}}};
  servers::TServerInfo info{state, [] { return std::string("10.1.2.3"); }, "127.0.0.1"};
  std::unique_ptr<platform::Files> files = platform::makeFiles();
  platform::FakeProcesses processes;
  platform::FakeShellLinks links;
  platform::FakeKnownFolders folders;
  platform::MemoryRegistry registry;
  platform::FakeMachineFacts facts;
  platform::FakeDisplay display;
  core::TExecutableStructure record;
  core::CompanionFile companion{temp.path()};
  std::string debugLog = u8(temp.dir() / "log" / "VodRunLog0.txt");
  std::unique_ptr<GameLaunch> m_launch;
};

// res_task follows g_nXnTask: 0 gives 32, 1 gives 16, 2 gives 8, 3 gives 4, and other values such
// as 9 or −1 give 8. The CoCos client gets the fixed pair "Orrin", "-lcdir".
TEST_F(GameLaunchFixture, EachClientKindStartsWithItsCommandLineAndFolder) {
  const char d = platform::pathDelimiter();
  const struct {
    bool cocos;
    std::int32_t task;
    std::string program;
    std::vector<std::string> arguments;
    std::string folder;
  } cases[] = {
      {true, 0, std::string("OrrinCoCos") + d + "CocosPc_release.exe", {"Orrin", "-lcdir"},
       std::string("OrrinCoCos") + d},
      {false, 0, std::string("OrrinTamber") + d + "GameClient.exe", {"-loader", "-res_task", "32"},
       std::string("OrrinTamber") + d},
      {false, 1, std::string("OrrinTamber") + d + "GameClient.exe", {"-loader", "-res_task", "16"},
       std::string("OrrinTamber") + d},
      {false, 2, std::string("OrrinTamber") + d + "GameClient.exe", {"-loader", "-res_task", "8"},
       std::string("OrrinTamber") + d},
      {false, 3, std::string("OrrinTamber") + d + "GameClient.exe", {"-loader", "-res_task", "4"},
       std::string("OrrinTamber") + d},
      {false, 9, std::string("OrrinTamber") + d + "GameClient.exe", {"-loader", "-res_task", "8"},
       std::string("OrrinTamber") + d},
      {false, -1, std::string("OrrinTamber") + d + "GameClient.exe", {"-loader", "-res_task", "8"},
       std::string("OrrinTamber") + d},
  };
  // SessionUserId is reset on each row because a successful launch clears it. env.json must still
  // hold 10004, so the environment is written before the login is cleared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " task " + std::to_string(c.task));
    state.CocosClient = c.cocos;
    state.g_nXnTask = c.task;
    state.SessionUserId = "10004";
    installClient(c.cocos);
    const std::size_t before = processes.requests().size();
    EXPECT_TRUE(launch().LaunchPass());
    ASSERT_EQ(processes.requests().size(), before + 1);
    const platform::ProcessRequest& r = processes.requests().back();
    // The game directory holds a blank: the program path is one argument, however the
    // adapter joins the command line.
    EXPECT_EQ(r.program, state.GameDirectory + c.program);
    EXPECT_EQ(r.arguments, c.arguments);
    EXPECT_EQ(r.workingDirectory, state.GameDirectory + c.folder);
    EXPECT_FALSE(r.elevated || r.hidden || r.idlePriority);
    EXPECT_EQ(state.SessionUserId, "");
    EXPECT_EQ(environment(c.cocos).value("user_id", ""), "10004");
  }
  EXPECT_TRUE(backend.messages.empty());
}

// Both client kinds refuse when their executable is missing, and an installed client refuses when
// MaxClient is 0. In all three cases no process is requested, the login stays, no env.json exists
// and no ini folder is made.
TEST_F(GameLaunchFixture, RefusalsStartNothingAndWriteNothing) {
  const char d = platform::pathDelimiter();
  for (const bool cocos : {false, true}) {
    state.CocosClient = cocos;
    EXPECT_FALSE(launch().LaunchPass());
    const std::string relative = cocos ? std::string("OrrinCoCos") + d + "CocosPc_release.exe"
                                       : std::string("OrrinTamber") + d + "GameClient.exe";
    EXPECT_EQ(status(), "客户端文件“" + relative + "”不存在，无法启动游戏");
  }

  state.CocosClient = false;
  installClient(false);
  info.MaxClient = 0;
  EXPECT_FALSE(launch().LaunchPass());
  ASSERT_EQ(backend.messages.size(), 1u);
  EXPECT_EQ(backend.messages[0].text, "不可打开更多的客户端！");
  EXPECT_EQ(backend.messages[0].caption, "提示");
  EXPECT_EQ(backend.messages[0].icon, platform::MessageIcon::Error);

  EXPECT_TRUE(processes.requests().empty());
  EXPECT_EQ(state.SessionUserId, "10004");
  EXPECT_TRUE(environment().is_null());
  EXPECT_FALSE(fs::exists(temp.dir() / "游戏 目录" / "OrrinTamber" / "ini"));
}

TEST_F(GameLaunchFixture, AFailedStartSaysTheSystemErrorAndClearsTheLogin) {
  installClient(false);
  // Start error 193 is reported by number in the status. The request was still made once, and the
  // login is cleared.
  processes.setStartError(193);
  EXPECT_FALSE(launch().LaunchPass());
  EXPECT_EQ(status(), "游戏启动失败.Error:193");
  EXPECT_EQ(state.SessionUserId, "");
  EXPECT_EQ(processes.requests().size(), 1u);
}

// A folder at env.json's path makes the write fail. The launch stops there with
// kTextEnvironmentFailed and starts no process, but it still clears the login.
TEST_F(GameLaunchFixture, AnEnvironmentThatCannotBeWrittenStartsNoClient) {
  installClient(false);
  // A folder where the environment file should be: the file cannot be put in place.
  fs::create_directories(fs::path(std::u8string(state.GameDirectory.begin(), state.GameDirectory.end())) /
                         "OrrinTamber" / "env.json" / "x");
  EXPECT_FALSE(launch().LaunchPass());
  EXPECT_EQ(status(), kTextEnvironmentFailed);
  EXPECT_TRUE(processes.requests().empty());
  EXPECT_EQ(state.SessionUserId, "");
}

// The first launch finds no ini file and must not create its folder. Once the file exists with NO,
// the launch rewrites it to FullScreenText's YES.
TEST_F(GameLaunchFixture, TheClassicClientGetsFullScreenInItsSettingsFile) {
  const char d = platform::pathDelimiter();
  const std::string relative = std::string("OrrinTamber") + d + "ini" + d + "launcher.ini";
  installClient(false);
  // Like the profile functions, the launcher makes no folder for the file.
  EXPECT_TRUE(launch().LaunchPass());
  EXPECT_FALSE(fs::exists(temp.dir() / "游戏 目录" / "OrrinTamber" / "ini"));
  writeFile(state.GameDirectory + relative, "[Config]\r\nFullScreen=NO\r\n");
  state.SessionUserId = "10004";
  EXPECT_TRUE(launch().LaunchPass());
  core::IniFile ini;
  ASSERT_EQ(ini.load(state.GameDirectory + relative), core::IniFile::LoadResult::Loaded);
  EXPECT_EQ(ini.readString("Config", "FullScreen", ""), "YES");

  // One beside the launcher wins, and its other lines stay.
  const std::string beside = u8(temp.dir() / "launcher") + d + relative;
  writeFile(beside, "[Config]\r\nWidth=800\r\nFullScreen=YES\r\n");
  state.FullScreenText = "NO";
  state.SessionUserId = "10004";
  EXPECT_TRUE(launch().LaunchPass());
  EXPECT_EQ(readFile(beside), "[Config]\r\nWidth=800\r\nFullScreen=NO\r\n");
  ASSERT_EQ(ini.load(state.GameDirectory + relative), core::IniFile::LoadResult::Loaded);
  EXPECT_EQ(ini.readString("Config", "FullScreen", ""), "YES");

  // The new-style client has no such file.
  fs::remove_all(temp.dir() / "游戏 目录");
  // With the game directory removed first, a CoCos launch must not recreate the OrrinTamber folder
  // at all.
  state.CocosClient = true;
  installClient(true);
  EXPECT_TRUE(launch().LaunchPass());
  EXPECT_FALSE(fs::exists(temp.dir() / "游戏 目录" / "OrrinTamber"));
}

// ordered_json keeps insertion order, so keys are compared pair by pair. Size is checked after the
// loop, because the loop stops at the shorter object. For example, resolution 1024*768 is written
// as 1024x768, sdk_device_model is the CPU id text and sdk_device_os keeps the blanks of the
// version text.
TEST_F(GameLaunchFixture, TheEnvironmentHoldsEveryKeyInOrder) {
  installClient(false);
  ASSERT_TRUE(launch().LaunchPass());
  const Json expected = Json::parse(R"({
    "appid":1001,"promoteid":77,"resolution":"1024x768","serverId":12,"gameid":"2002",
    "oper_mode":1,"modlist":"http://127.0.0.1:8080/modlist.json","appkey":"appkey-1",
    "user_name":"玩家","user_id":"10004","token":"tok-123456","ip":"127.0.0.1","port":7000,
    "title":"一区","rsip":"127.0.0.2","rsport":7001,"srvname":"一区",
    "res_url":"http://127.0.0.1:8080/res","res_ver":"1.2.3",
    "gmres_url":"http://127.0.0.1:8080/gm","gmres_ver":"4.5","boxlogin":"0",
    "TargetIp":"127.0.0.3","TargetPort":7002,"gm":0,"GaoFangLogo":1,"subModID":"sub-9",
    "channel":"1001","MainSrvid":10,"sdk_mac_address":"00-1A-2B-3C-4D-5E",
    "sdk_device_model":"000306A9001008007FBAE3FFBFEBFBFF","sdk_device_os":"Windows7  Service Pack 1",
    "sdk_display_width":"1920","sdk_display_height":"1080",
    "payApi":"http://127.0.0.1:8080/api/pay/order","sdk_domain":"http://127.0.0.1:8080",
    "sdk_url_upload":"/v1/event","sdk_appid":"sdk-app","sdk_appkey":"sdk-key",
    "sdkchannel":"sdk-channel","PcLogoUrl":"http://127.0.0.1:8080/logo.png",
    "PcLogoName":"logo.png","copyright1_pc":"版权一","copyright2_pc":"版权二",
    "pc_visible":1,"Pc_clickTips":"适龄提示"})");
  const Json actual = environment();
  ASSERT_TRUE(actual.is_object());
  auto e = expected.begin();
  auto a = actual.begin();
  for (; e != expected.end() && a != actual.end(); ++e, ++a) {
    EXPECT_EQ(a.key(), e.key());
    EXPECT_EQ(a.value(), e.value()) << e.key();
  }
  EXPECT_EQ(actual.size(), expected.size());
}

TEST_F(GameLaunchFixture, ResolutionTextAndRawCharactersInTexts) {
  installClient(false);
  // An empty setting falls back to 1280x800, and every asterisk becomes x, so "1*2*3" gives
  // "1x2x3".
  const struct {
    std::string setting, written;
  } resolutions[] = {{"", "1280x800"}, {"800*600", "800x600"}, {"1*2*3", "1x2x3"}, {"1366x768", "1366x768"}};
  for (const auto& r : resolutions) {
    state.g_sResolution = r.setting;
    ASSERT_TRUE(launch().WriteClientEnvironment());
    EXPECT_EQ(environment().value("resolution", "?"), r.written) << r.setting;
  }

  // Quotes, backslashes and NUL are escaped; line breaks and other controls go as they are.
  const std::string nul("a\0b", 3);
  state.SessionUserName = "say \"hi\"\\" + nul + "\r\n\tend";
  ASSERT_TRUE(launch().WriteClientEnvironment());
  // The deciphered text is searched raw, because a parsed value would hide how each character was
  // escaped.
  const auto bytes = readFile(launch().EnvironmentPath());
  ASSERT_TRUE(bytes);
  const auto text = core::DecipherEnvironment(base::asBytes(*bytes));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("user_name":"say \"hi\"\\a\u0000b)" "\r\n\tend\","), std::string::npos)
      << *text;
}

TEST_F(GameLaunchFixture, TheDebugCopyIsWrittenOnlyWithOrrinlogFirst) {
  installClient(false);
  // The copy is made only when the first argument is exactly "Orrinlog". Lower case, a later
  // position or a trailing blank do not count, and further arguments are ignored.
  const struct {
    std::vector<std::string> arguments;
    bool copies;
  } cases[] = {{{}, false}, {{"orrinlog"}, false}, {{"x", "Orrinlog"}, false},
               {{"Orrinlog "}, false}, {{"Orrinlog"}, true}, {{"Orrinlog", "more"}, true}};
  facts.wallClockSeconds = 1'700'000'000;  // 2023-11-14 22:13:20 as the wall clock reads
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? std::string("none") : c.arguments[0]);
    // The log folder is removed on each row, so a copying row starts from an empty log and a
    // non-copying row can show that nothing was made.
    fs::remove_all(temp.dir() / "log");
    ASSERT_TRUE(launch(c.arguments).WriteClientEnvironment());
    const auto log = readFile(debugLog);
    EXPECT_EQ(log.has_value(), c.copies);
    if (!log) continue;
    // Each copy is one JSON line ending in CR LF. The token is masked as *** and Pc_clickTips
    // replaced with time-stamped text, while the key count and the other values stay the same.
    ASSERT_GE(log->size(), 2u);
    EXPECT_EQ(log->substr(log->size() - 2), "\r\n");
    const Json copy = Json::parse(log->substr(0, log->size() - 2));
    EXPECT_EQ(copy.value("Pc_clickTips", ""), "2023-11-14 22:13:20换行无法识别 为了打印日志！暂时替换");
    EXPECT_EQ(copy.value("token", ""), "***");
    EXPECT_EQ(copy.value("user_id", ""), "10004");
    EXPECT_EQ(copy.value("port", 0), 7000);
    EXPECT_EQ(copy.size(), environment().size());
    // The environment itself keeps the real values.
    EXPECT_EQ(environment().value("Pc_clickTips", ""), "适龄提示");
    EXPECT_EQ(environment().value("token", ""), "tok-123456");
  }
  // A second run appends.
  ASSERT_TRUE(launch({"Orrinlog"}).WriteClientEnvironment());
  // The last loop row left its line and the log folder in place, so one more copying run must
  // leave exactly two line feeds.
  const auto log = readFile(debugLog);
  ASSERT_TRUE(log);
  EXPECT_EQ(std::count(log->begin(), log->end(), '\n'), 2);
}

// --- before the login ----------------------------------------------------------------------

struct PreLoginFixture : GameLaunchFixture {
  // Writes the companion file with these embedded files and reads it as the start-up does.
  void companionWith(std::vector<core::EmbeddedFileData> entries) {
    // The record is written with writeCompanionFile into the file the fixture's companion reads.
    // LoadExeInfo must then succeed, so that ReleaseEmbeddedFilesAndShortcut finds these entries.
    core::TExecutableStructure r = record;
    base::Bytes bytes;
    std::string error;
    ASSERT_TRUE(core::writeCompanionFile(r, core::RecordLayout::current, base::Bytes(64, 1),
                                         base::Bytes(), entries, bytes, error))
        << error;
    temp.write(base::toString(bytes));
    core::TExecutableStructure loaded;
    ASSERT_EQ(companion.LoadExeInfo(loaded), core::CompanionStatus::ok);
  }
  // Builds one embedded entry; the data string is copied byte for byte.
  static core::EmbeddedFileData entry(std::string directory, std::string name, std::string data) {
    core::EmbeddedFileData f;
    f.header.directory = std::move(directory);
    f.header.fileName = std::move(name);
    f.data.assign(data.begin(), data.end());
    return f;
  }

  std::string desktop = u8(temp.dir() / "Desktop");
  // The registry key where a per-user Desktop path may be registered; the shortcut tests write the
  // Desktop value there.
  const std::string kShellFolders =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
};

// "$data" maps to OrrinResource/data under the game directory, and an empty directory maps to the
// game directory itself. The entry that climbs with .. is not written outside. The shortcut
// targets Login.exe in the game directory, uses it as the icon with index 0 and no arguments, and
// its working directory is the game directory without the trailing delimiter.
TEST_F(PreLoginFixture, ReleasesTheFilesAndSaysSoThenMakesTheShortcut) {
  companionWith({entry("$data", "a.txt", "A"), entry("..\\escape", "b.txt", "B"), entry("", "c.txt", "C")});
  folders.setPath(platform::KnownFolder::Desktop, desktop);
  launch().ReleaseEmbeddedFilesAndShortcut();

  const char d = platform::pathDelimiter();
  EXPECT_EQ(readFile(state.GameDirectory + "OrrinResource" + d + "data" + d + "a.txt"), "A");
  EXPECT_EQ(readFile(state.GameDirectory + "c.txt"), "C");
  EXPECT_FALSE(fs::exists(temp.dir() / "escape"));
  EXPECT_EQ(status(), "释放必备文件完成...");

  ASSERT_EQ(links.requested().size(), 1u);
  const platform::ShortcutRequest& s = links.requested()[0];
  EXPECT_EQ(s.linkPath, desktop + d + "奥林登录器.lnk");
  EXPECT_EQ(s.target, state.GameDirectory + "Login.exe");
  EXPECT_EQ(s.workingDirectory + d, state.GameDirectory);
  EXPECT_EQ(s.description, "奥林登录器");
  EXPECT_EQ(s.iconPath, s.target);
  EXPECT_EQ(s.iconIndex, 0);
  EXPECT_EQ(s.arguments, "");
}

// With no entries there is no status text, and the game directory is never created.
TEST_F(PreLoginFixture, AnEmptyAreaSaysNothing) {
  companionWith({});
  launch().ReleaseEmbeddedFilesAndShortcut();
  EXPECT_EQ(status(), "");
  EXPECT_FALSE(fs::exists(temp.dir() / "游戏 目录"));
}

// The existence check looks in the registered desktop when the registry has one, and otherwise in
// the known folder. A new shortcut goes to the known folder, or to the registered desktop when the
// known folder is empty; with neither, nothing is made and false is returned. So in the second
// row, a shortcut already in the known folder does not stop a new one there.
TEST_F(PreLoginFixture, AShortcutAlreadyOnTheDesktopIsLeftAlone) {
  const char d = platform::pathDelimiter();
  const std::string registered = u8(temp.dir() / "Registered Desktop");
  const struct {
    const char* what;
    std::optional<std::string> registryValue;
    std::string knownFolder;
    std::string existing;  // shortcut already there
    std::optional<std::string> savedAt;
  } cases[] = {
      {"registered desktop has it", registered, desktop, registered, std::nullopt},
      {"only the known folder has it: the registered one is asked", registered, desktop, desktop,
       desktop},
      {"no registry value: the known folder is asked", std::nullopt, desktop, desktop, std::nullopt},
      {"no registry value, none there", std::nullopt, desktop, "", desktop},
      {"no known folder: saved on the registered desktop", registered, "", "", registered},
      {"no desktop at all", std::nullopt, "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::MemoryRegistry fresh;
    // Assigning a fresh registry clears the value left by the previous row.
    registry = fresh;
    if (c.registryValue)
      registry.writeString(platform::RegistryRoot::CurrentUser, kShellFolders, "Desktop", *c.registryValue);
    folders.setPath(platform::KnownFolder::Desktop, c.knownFolder);
    fs::remove_all(temp.dir() / "Desktop");
    fs::remove_all(temp.dir() / "Registered Desktop");
    if (!c.existing.empty()) writeFile(c.existing + d + "奥林登录器.lnk", "L");
    const std::size_t before = links.requested().size();
    const bool made = launch().CreateDesktopShortcut(state.GameDirectory + "Login.exe", "奥林登录器");
    EXPECT_EQ(made, c.savedAt.has_value());
    if (c.savedAt) {
      ASSERT_EQ(links.requested().size(), before + 1);
      EXPECT_EQ(links.requested().back().linkPath, *c.savedAt + d + "奥林登录器.lnk");
    } else {
      EXPECT_EQ(links.requested().size(), before);
    }
  }
}

// The name must be a plain file name. Empty text, path separators, a reserved device name, a colon
// and a trailing dot are each refused before any shortcut is requested.
TEST_F(PreLoginFixture, AShortcutNameThatIsNoPlainFileNameIsRefused) {
  folders.setPath(platform::KnownFolder::Desktop, desktop);
  for (const char* name : {"", "..\\..\\Startup\\evil", "a/b", "CON", "x:y", "dot."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(launch().CreateDesktopShortcut(state.GameDirectory + "Login.exe", name));
  }
  EXPECT_TRUE(links.requested().empty());
}

}  // namespace
}  // namespace application
