#pragma once
// The game launch: what the start button does around the login. Before the login the files the
// companion file carries are released into the game directory and the desktop shortcut is
// made; once the login has cleared the launch, the client environment file is written and the
// game client (classic or new-style, by CocosClient) is started. UI thread only; lives as long
// as the application object it serves.

#include <cstdint>
#include <string>
#include <vector>

#include "accounts/account_json.h"
#include "application/client_app.h"
#include "base/build_settings.h"
#include "core/companion_file.h"
#include "platform/files.h"
#include "platform/machine_facts.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/shell_services.h"
#include "servers/server_info.h"

namespace application {

inline constexpr char kTextReleaseStart[] = "开始释放必备文件...";
inline constexpr char kTextReleaseDone[] = "释放必备文件完成...";
inline constexpr char kTextMaxClient[] = "不可打开更多的客户端！";
inline constexpr char kTextLaunchFailed[] = "游戏启动失败.Error:";
inline constexpr char kTextEnvironmentFailed[] = "客户端环境文件写入失败，无法启动游戏";
// Where the debug copy of the environment goes when the launcher runs with "Orrinlog".
inline constexpr char kDebugLogPath[] = "D:\\log\\VodRunLog0.txt";
inline constexpr char kDebugArgument[] = "Orrinlog";

struct GameLaunchServices {
  platform::Files& files;
  platform::Processes& processes;
  platform::ShellLinks& links;
  platform::KnownFolders& folders;
  platform::Registry& registry;
  platform::MachineFacts& facts;
  platform::Display& display;
  platform::Shell& shell;
  platform::MessageBoxes& boxes;
  // The companion file with the layout the start-up read decided; read afresh for the
  // embedded files, as an update may have replaced it.
  const core::CompanionFile& companion;
  // The configuration record held for the whole run (its game id follows the mod list).
  const core::TExecutableStructure& record;
  // The launcher's command-line arguments, without the program name.
  std::vector<std::string> launcherArguments = {};
  std::string debugLogPath = kDebugLogPath;
  std::string payApi = base::build::kPayApiUrl;
  std::string sdkDomain = base::build::kSdkDomain;
};

class GameLaunch {
 public:
  GameLaunch(TuClientApp& app, const servers::TServerInfo& info, GameLaunchServices services);
  GameLaunch(const GameLaunch&) = delete;
  GameLaunch& operator=(const GameLaunch&) = delete;

  // Pre-login steps: releases the embedded files (announced on the status line only when the
  // companion file has any) and makes the desktop shortcut. Failures are traced, not shown.
  void ReleaseEmbeddedFilesAndShortcut();

  // A shortcut to target named name on the desktop, unless one of that name is already there.
  // False when none was made (already there, no desktop, a name that is not a plain file name,
  // or the shell refused).
  bool CreateDesktopShortcut(const std::string& target, const std::string& name);

  // The launch once the login has cleared it: checks, classic settings file, environment file,
  // the login state cleared, the client started. True when the client process started; the
  // caller then ends the launcher.
  bool LaunchPass();

  // The environment object in the order the client reads it.
  accounts::CompactJsonObject ClientEnvironment() const;
  // Writes the environment file of the client kind in use (and the debug copy when the
  // launcher runs with "Orrinlog"); false when the file could not be written.
  bool WriteClientEnvironment();

  // Game directory + the client kind's folder + "env.json".
  std::string EnvironmentPath() const;
  // The classic client's own settings file: beside the launcher when it has one there,
  // otherwise in the game directory.
  std::string ClassicSettingsPath() const;
  // 32, 16, 8, 4 for download modes 0 to 3; 8 for any other.
  static int DownloadTaskCount(std::int32_t g_nXnTask);

 private:
  std::string clientFolder() const;
  void writeDebugCopy(accounts::CompactJsonObject environment) const;

  TuClientApp& m_app;
  const servers::TServerInfo& m_info;
  GameLaunchServices m_services;
};

}  // namespace application
