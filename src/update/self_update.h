#pragma once
// Replacing the launcher and its companion configuration file. A running program cannot
// overwrite itself, so both steps download the new file with an update tool, then write a small
// batch script into the temporary directory and start it hidden at idle priority; the update
// pass then ends the launcher. The script deletes the old files as soon as they are free, moves
// the new ones into the game directory, removes its working directory, starts the launcher
// from the game directory and deletes itself.
//
// A batch script interprets what it holds, so a path with a character cmd treats specially,
// one the ANSI code page cannot carry, or a name that would leave the game directory is never
// written into one: the update is reported and skipped. Every retry loop of a script waits a
// second between tries and gives up after about ten minutes, then starts the launcher that is
// there, so a file another program holds for good cannot leave a script spinning for ever.
//
// Threads: the steps block the thread that runs them while they download (the launcher runs
// them on a worker); a stop request through the context's token cancels the download, and no
// script is started after it.

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "platform/process.h"
#include "servers/server_info.h"
#include "update/update_tools.h"

namespace update {

inline constexpr char kTextCheckDat[] = "检查Dat文件版本...";
inline constexpr char kTextDownloadingDat[] = "开始下载配置文件...";
inline constexpr char kTextDatReady[] = "配置下载完成请登录游戏";
inline constexpr char kTextDatStepEnd[] = "配置下载完成请登录游戏...";
inline constexpr char kTextCheckLauncher[] = "检查登陆器版本...";
inline constexpr char kTextDownloadingLauncher[] = "开始下载登陆器...";
inline constexpr char kTextLauncherReady[] = "登陆器更新完成，请重新打开登陆器";
inline constexpr char kTextLauncherStepEnd[] = "登陆器更新完成...";

// Tries of one retry loop; with a wait of about a second between tries, about ten minutes.
inline constexpr int kScriptRetries = 600;

// Whether a path can be written into a script between quotes and reach cmd unchanged: no
// % " & | ^ < > !, no line break or other control character, and representable in the
// system ANSI code page.
bool isScriptSafePath(std::string_view pathUtf8);

// The lines of the launcher replacement script (without line ends). TempDir is the system's
// temporary directory; the working directory is removed only when it is another one. DatScript
// is the path of the configuration script started in the same pass (empty: none): the script
// restarts the launcher only once that one has ended (deleted itself), or after about ten
// minutes.
std::vector<std::string> LauncherReplaceScriptLines(const std::string& Running,
                                                    const std::string& Home,
                                                    const std::vector<std::string>& Dest,
                                                    const std::vector<std::string>& Src,
                                                    const std::string& Work,
                                                    const std::string& TempDir,
                                                    const std::string& DatScript = {});
// The configuration variant: the companion files instead of the programs, and the launcher is
// restarted only with Restart.
std::vector<std::string> DatReplaceScriptLines(const std::string& Running,
                                               const std::string& Home, const std::string& Work,
                                               const std::vector<std::string>& Src,
                                               const std::vector<std::string>& Dest, bool Restart,
                                               const std::string& TempDir);

// Writes the lines (CR LF, system ANSI code page) to TempDir + a new GUID + ".bat" in one step
// and starts it hidden at idle priority without waiting for it. False (with the reason) when
// a line is not safe to write, the file cannot be written or the script cannot be started.
bool RunReplaceScript(const std::vector<std::string>& lines, const std::string& TempDir,
                      platform::Processes& processes, std::string& error,
                      std::string* scriptPath = nullptr);

// What the two steps need from the application: its status line and the tool's events.
class SelfUpdateHost : public UpdateToolEvents {
 public:
  // Shows text on the status line in the normal colour.
  virtual void Print(const std::string& text) = 0;
  // A replacement was refused or failed; `why` is for the trace (never a secret).
  virtual void Trace(const std::string& why) { (void)why; }
};

struct SelfUpdateContext {
  const servers::TServerInfo& info;
  std::string GameDirectory;  // with its trailing delimiter
  std::string Running;        // full path of the running launcher
  std::string TempDirectory;  // the system's, with its trailing delimiter
  std::string RARDLLFile;
  platform::HttpClient& http;
  platform::Processes& processes;
  SelfUpdateHost& host;
  // Set when the launcher is closing: the download is cancelled and no script is started.
  std::stop_token Cancel = {};
  // The configuration script of this pass: UpdateDatFile sets it to the one it started, and
  // the launcher script of UpdateMySelf waits for it to end before it restarts the launcher.
  std::string DatScript = {};
};

// True when a configuration script was started that restarts the launcher (the pass then ends
// the application). Without a launcher address the script always restarts it, so the new
// configuration takes effect now.
bool UpdateDatFile(SelfUpdateContext& context);
// True when a launcher replacement script was started.
bool UpdateMySelf(SelfUpdateContext& context);

}  // namespace update
