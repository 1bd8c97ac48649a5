/*
 * Carries out the launcher's side of starting the game. Before the login it releases the files
 * embedded in the companion file into the game directory, then puts a launcher shortcut on the
 * desktop. After the login it updates the classic client's FullScreen setting and writes the
 * enciphered client environment, optionally appending a readable debug copy. It then starts the
 * client program with arguments chosen by CocosClient. Paths are built by plain string joining, so
 * the game directory is expected to end with a delimiter, as EnvironmentPath and LaunchPass
 * assume.
 */
#include "application/game_launch.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "accounts/machine_identity.h"
#include "base/trace.h"
#include "core/env_file.h"
#include "core/ini_file.h"
#include "update/archive_extraction.h"
#include "update/embedded_files.h"
#include "update/update_plan.h"

namespace application {

namespace {

constexpr std::string_view kTraceSource = "game launch";
constexpr char kShellFoldersKey[] =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char kCocosFolder[] = "OrrinCoCos";
constexpr char kClassicFolder[] = "OrrinTamber";
constexpr char kDebugNote[] = "换行无法识别 为了打印日志！暂时替换";

bool isDelimiter(char c) { return c == '/' || c == '\\'; }

// Strips every trailing slash or backslash but keeps a lone one, so "C:\Users\\" becomes
// "C:\Users" while "/" stays "/".
std::string withoutTrailingDelimiter(std::string path) {
  while (path.size() > 1 && isDelimiter(path.back())) path.pop_back();
  return path;
}

std::string withTrailingDelimiter(std::string path) {
  // An empty path stays empty rather than turning into a bare delimiter, which would point at a
  // root folder.
  if (!path.empty() && !isDelimiter(path.back())) path += platform::pathDelimiter();
  return path;
}

// The folder part of a path, with its delimiter; empty when it has none.
std::string folderOf(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// With no delimiter the whole text is the name, so "Orrin.exe" and "C:\Game\Orrin.exe" both give
// "Orrin.exe".
std::string fileNameOf(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// "YYYY-MM-DD hh:mm:ss" of seconds since 1970 (read as the wall clock they stand for).
std::string wallClockText(std::int64_t seconds) {
  // Truncating division leaves a negative remainder for times before 1970; the fix-up borrows a
  // day, so -1 gives day -1 with rest 86399, i.e. 1969-12-31 23:59:59.
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from a day count (the proleptic Gregorian calendar).
  const std::int64_t z = days + 719468;
  // Traced for seconds 0: z=719468, era=4, doe=135080, yoe=369, doy=306, mp=10, giving day 1,
  // month 1 and year 369+1600+1=1970.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[128];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

}  // namespace

GameLaunch::GameLaunch(TuClientApp& app, const servers::TServerInfo& info,
                       GameLaunchServices services)
    : m_app(app), m_info(info), m_services(std::move(services)) {}

void GameLaunch::ReleaseEmbeddedFilesAndShortcut() {
  core::SharedState& state = m_app.state();
  base::runGuarded(kTraceSource, [&] {
    core::TExecutableStructure fresh;
    // A fresh record is read here rather than using m_services.record, and the embedded-file check
    // runs against it.
    const core::CompanionStatus read = m_services.companion.ReadExeInfo(fresh);
    core::FileCompanionSource source;
    if (read != core::CompanionStatus::ok || !source.open(m_services.companion.path())) {
      base::TraceFailure(kTraceSource,
                         "embedded files not released: the companion file cannot be read");
      return;
    }
    // With nothing embedded the step ends before any status line, so the player sees no release
    // messages.
    if (!update::HasEmbeddedFiles(source, fresh)) return;
    if (state.GameDirectory.empty()) {
      // Before the start-up check has found it: the files would land in the current folder.
      base::TraceFailure(kTraceSource, "embedded files not released: no game directory yet");
      return;
    }
    m_app.Print(TMessageType::mtNormal, kTextReleaseStart);
    // Files go under the game directory and the server's resource folder; the result only counts
    // outcomes per file, and none of them stops the launch.
    const update::EmbeddedFilesResult result =
        update::ReleaseEmbeddedFiles(source, fresh, m_services.companion.layout(),
                                     {state.GameDirectory, m_info.ResFolder()}, m_services.files);
    base::Trace(kTraceSource, "embedded files: " + std::to_string(result.written) + " written, " +
                                  std::to_string(result.kept) + " kept, " +
                                  std::to_string(result.refused) + " refused, " +
                                  std::to_string(result.failed) + " failed");
    m_app.Print(TMessageType::mtNormal, kTextReleaseDone);
  });
  // The shortcut runs in its own guarded block, so an early return from the release step above
  // does not skip it.
  base::runGuarded(kTraceSource, [&] {
    // The shortcut points at the launcher's file name inside the game directory, not at the path
    // the launcher is running from.
    const std::string launcherName = fileNameOf(m_services.shell.executablePath());
    CreateDesktopShortcut(state.GameDirectory + launcherName, m_services.record.sAppName);
  });
}

bool GameLaunch::CreateDesktopShortcut(const std::string& target, const std::string& name) {
  // The name comes from the companion file: it must stay one file on the desktop.
  const update::MemberPath checked = update::checkMemberName(name);
  // The name must pass the member-name check, yield a non-empty relative path and contain no
  // delimiter, so "Game" passes while "a\b" or ".." cannot place a link outside the desktop.
  if (!checked.ok || checked.relative.empty() || name.find_first_of("/\\") != std::string::npos) {
    base::TraceFailure(kTraceSource,
                       "no desktop shortcut: \"" + name + "\" is not a plain file name");
    return false;
  }
  const std::string linkName = name + ".lnk";
  // The desktop registered under Shell Folders is used only to look for an existing link; when it
  // is empty, the known-folder desktop takes its place.
  std::string registered = withoutTrailingDelimiter(
      m_services.registry
          .readString(platform::RegistryRoot::CurrentUser, kShellFoldersKey, "Desktop")
          .value_or(std::string()));
  const std::string known =
      withoutTrailingDelimiter(m_services.folders.path(platform::KnownFolder::Desktop));
  if (registered.empty()) registered = known;
  // An existing link of that name counts as success already done; false is returned without
  // touching or replacing it.
  if (!registered.empty() &&
      m_services.files.fileExists(withTrailingDelimiter(registered) + linkName))
    return false;
  // The link itself goes into the known-folder desktop, falling back to the registered one only
  // when the known folder is unavailable.
  const std::string desktop = known.empty() ? registered : known;
  if (desktop.empty()) {
    base::TraceFailure(kTraceSource, "no desktop shortcut: the user has no desktop folder");
    return false;
  }
  platform::ShortcutRequest request;
  request.linkPath = withTrailingDelimiter(desktop) + linkName;
  request.target = target;
  // The client starts in the folder of its target; with no delimiter in target this is empty.
  request.workingDirectory = withoutTrailingDelimiter(folderOf(target));
  request.description = name;
  request.iconPath = target;
  request.iconIndex = 0;
  if (!m_services.links.createShortcut(request)) {
    base::TraceFailure(kTraceSource,
                       "the desktop shortcut " + request.linkPath + " could not be saved");
    return false;
  }
  return true;
}

// The new-style and classic clients each keep their files in their own folder, chosen only by
// CocosClient.
std::string GameLaunch::clientFolder() const {
  return m_app.state().CocosClient ? kCocosFolder : kClassicFolder;
}

std::string GameLaunch::EnvironmentPath() const {
  return m_app.state().GameDirectory + clientFolder() + platform::pathDelimiter() + "env.json";
}

std::string GameLaunch::ClassicSettingsPath() const {
  const char d = platform::pathDelimiter();
  const std::string relative = std::string(kClassicFolder) + d + "ini" + d + "launcher.ini";
  // With no delimiter in the executable path, folderOf gives an empty folder, so the relative path
  // is tried as it stands.
  const std::string besideLauncher = folderOf(m_services.shell.executablePath()) + relative;
  if (m_services.files.fileExists(besideLauncher)) return besideLauncher;
  return m_app.state().GameDirectory + relative;
}

// Maps the download mode to the value passed after -res_task, e.g. mode 1 gives "16" and mode 7 or
// -1 falls back to 8.
int GameLaunch::DownloadTaskCount(std::int32_t g_nXnTask) {
  switch (g_nXnTask) {
    case 0:
      return 32;
    case 1:
      return 16;
    case 2:
      return 8;
    case 3:
      return 4;
    default:
      return 8;
  }
}

accounts::CompactJsonObject GameLaunch::ClientEnvironment() const {
  const core::SharedState& s = m_app.state();
  const core::TExecutableStructure& r = m_services.record;
  const servers::TSrvlist& list = m_info.Srvlist();
  platform::MachineFacts& facts = m_services.facts;

  // A missing resolution defaults to 1280*800, and every '*' becomes 'x', so "1920*1080" is sent
  // as "1920x1080".
  std::string resolution = s.g_sResolution.empty() ? "1280*800" : s.g_sResolution;
  for (char& c : resolution)
    if (c == '*') c = 'x';

  // Members are added in the order the client expects, so new members are safest appended rather
  // than inserted.
  accounts::CompactJsonObject env;
  env.addNumber("appid", r.appid);
  env.addNumber("promoteid", r.Promoter);
  env.addString("resolution", resolution);
  env.addNumber("serverId", s.CurServerId);
  env.addString("gameid", r.sGameId);
  env.addNumber("oper_mode", 1);
  env.addString("modlist", r.ServerListURL);
  env.addString("appkey", r.sAppKey);
  env.addString("user_name", s.SessionUserName);
  env.addString("user_id", s.SessionUserId);
  env.addString("token", s.SessionToken);
  env.addString("ip", s.ConnIP);
  env.addNumber("port", s.ConnPort);
  env.addString("title", s.SelName);
  env.addString("rsip", s.SelResHost);
  env.addNumber("rsport", s.SelResPort);
  env.addString("srvname", s.SelName);
  env.addString("res_url", list.ResUrl_Win());
  env.addString("res_ver", list.ResVerPc());
  env.addString("gmres_url", list.GmPcResUrl());
  env.addString("gmres_ver", list.GmResVerWin());
  env.addString("boxlogin", "0");
  env.addString("TargetIp", s.GameHostIP);
  env.addNumber("TargetPort", s.GamePort);
  env.addNumber("gm", 0);
  env.addNumber("GaoFangLogo", s.GfFlag);
  env.addString("subModID", s.SubModId);
  // The same app id goes out twice, as the number "appid" and as the text "channel".
  env.addString("channel", std::to_string(r.appid));
  env.addNumber("MainSrvid", s.CurMainServerId);
  env.addString("sdk_mac_address", accounts::TMacAdressInfo(facts).MacAdrress());
  env.addString("sdk_device_model", accounts::TCPUIDInfo(facts).GetCPUIDstr());
  env.addString("sdk_device_os",
                accounts::trimControls(accounts::TPCUserInfo(facts).WindowsVertion()));
  env.addString("sdk_display_width", std::to_string(m_services.display.screenWidth()));
  env.addString("sdk_display_height", std::to_string(m_services.display.screenHeight()));
  env.addString("payApi", m_services.payApi);
  env.addString("sdk_domain", m_services.sdkDomain);
  env.addString("sdk_url_upload", "/v1/event");
  env.addString("sdk_appid", r.sSdkAppId);
  env.addString("sdk_appkey", r.sSdkAppKey);
  env.addString("sdkchannel", r.sSdkChannel);
  env.addString("PcLogoUrl", s.SubModLogoUrl);
  env.addString("PcLogoName", s.SubModLogoName);
  env.addString("copyright1_pc", list.copyPc1());
  env.addString("copyright2_pc", list.copyPc2());
  env.addNumber("pc_visible", list.agetipsImage_visible());
  env.addString("Pc_clickTips", list.agetipsImage_cliickTips());
  return env;
}

bool GameLaunch::WriteClientEnvironment() {
  // env is built once and reused for the debug copy, so both carry the same values.
  accounts::CompactJsonObject env = ClientEnvironment();
  // The client reads control characters inside its texts as they are.
  const bool written = core::WriteEnciphered(EnvironmentPath(),
                                             env.text(accounts::CompactJsonObject::Controls::raw));
  // The debug copy below is written even when the main file failed, and the result reports only
  // the main file.
  if (!written) base::TraceFailure(kTraceSource, "cannot write " + EnvironmentPath());
  // Only an exact first argument turns on the copy; the same word in a later position does not.
  if (!m_services.launcherArguments.empty() &&
      m_services.launcherArguments.front() == kDebugArgument)
    writeDebugCopy(std::move(env));
  return written;
}

void GameLaunch::writeDebugCopy(accounts::CompactJsonObject environment) const {
  accounts::CompactJsonObject copy;
  // Members keep their order; numbers stay numbers and every other value is written as plain text.
  for (const auto& member : environment.members()) {
    if (member.name == "Pc_clickTips") {
      // A line break in the tips would split the record over several lines.
      copy.addString(member.name,
                     wallClockText(m_services.facts.localWallClockSeconds()) + kDebugNote);
    } else if (member.name == "token") {
      // The log is plain text anyone can read; the token is for the client alone.
      copy.addString(member.name, "***");
    } else if (const auto* n = std::get_if<std::int64_t>(&member.value)) {
      copy.addNumber(member.name, *n);
    } else {
      copy.addString(member.name, accounts::CompactJsonObject::plainText(member.value));
    }
  }
  const std::string& path = m_services.debugLogPath;
  const std::string folder = folderOf(path);
  // The log folder is created first, since opening the stream for appending does not create
  // missing folders.
  if (!folder.empty()) m_services.files.createDirectories(withoutTrailingDelimiter(folder));
  // The bytes of path are handed to std::filesystem as UTF-8, so a non-ASCII log path is not
  // reinterpreted in the local code page.
  const std::u8string u8(path.begin(), path.end());
  std::ofstream out(std::filesystem::path(u8), std::ios::binary | std::ios::app);
  // Appending one record per line, ended with CRLF, keeps each launch on its own line of the log.
  out << copy.text(accounts::CompactJsonObject::Controls::raw) << "\r\n";
  if (!out) base::TraceFailure(kTraceSource, "cannot append to the debug copy " + path);
}

bool GameLaunch::LaunchPass() {
  core::SharedState& state = m_app.state();
  const std::string relative = update::ClientProgramPath(state.CocosClient);
  const std::string clientPath = state.GameDirectory + relative;
  if (!m_services.files.fileExists(clientPath)) {
    m_app.Print(TMessageType::mtError, "客户端文件“" + relative + "”不存在，无法启动游戏");
    return false;
  }
  // A zero MaxClient refuses the launch with a message box before any file is written.
  if (m_info.MaxClient == 0) {
    m_services.boxes.show(kTextMaxClient, "提示", platform::MessageButtons::Ok,
                          platform::MessageIcon::Error);
    return false;
  }
  if (!state.CocosClient) {
    const std::string settingsPath = ClassicSettingsPath();
    core::IniFile settings;
    // A file that is there but cannot be read is not replaced by one holding a single key.
    if (settings.load(settingsPath) != core::IniFile::LoadResult::Unreadable &&
        (!settings.writeString("Config", "FullScreen", state.FullScreenText) ||
         !settings.save(settingsPath))) {
      base::TraceFailure(kTraceSource, "cannot write FullScreen into " + settingsPath);
    }
  }
  const bool environmentWritten = WriteClientEnvironment();
  // Whatever happens next, the next press of the start button logs in again.
  state.SessionUserId.clear();
  if (!environmentWritten) {
    // The client would read an old environment (another login's token) or none.
    m_app.Print(TMessageType::mtError, kTextEnvironmentFailed);
    return false;
  }

  platform::ProcessRequest request;
  request.program = clientPath;
  // Unlike the shortcut's working directory, this one keeps its trailing delimiter.
  request.workingDirectory = state.GameDirectory + clientFolder() + platform::pathDelimiter();
  if (state.CocosClient) {
    request.arguments = {"Orrin", "-lcdir"};
  } else {
    request.arguments = {"-loader", "-res_task",
                         std::to_string(DownloadTaskCount(state.g_nXnTask))};
  }
  const platform::ProcessStart started = m_services.processes.start(request);
  if (!started) {
    // The system error number is appended to the message so the player can report it.
    m_app.Print(TMessageType::mtError, kTextLaunchFailed + std::to_string(started.systemError));
    return false;
  }
  base::Trace(kTraceSource, "started " + clientPath);
  return true;
}

}  // namespace application
