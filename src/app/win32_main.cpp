// Entry point of Login.exe: the launcher's start-up in its fixed order, then the message loop.
//
// Command line (ours, for tests and benchmarks): --exit-after-ms N ends the loop N milliseconds
// after it started, as if the launcher had been closed; --report-paint prints
// "painted <milliseconds since 1970>" on standard output once the windows have been painted
// for the first time, for the start-up benchmark.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application/account_dialogs.h"
#include "application/client_app.h"
#include "application/game_launch.h"
#include "application/main_form_wiring.h"
#include "application/server_directory.h"
#include "application/login.h"
#include "application/server_probe.h"
#include "application/start_game.h"
#include "application/startup_check.h"
#include "application/update_pass.h"
#include "base/build_settings.h"
#include "base/worker.h"
#include "core/companion_file.h"
#include "core/settings.h"
#include "core/shared_state.h"
#include "application/startup.h"
#include "base/trace.h"
#include "platform/factory.h"
#include "platform/machine_facts.h"
#include "platform/shell_services.h"
#include "platform/trace_file.h"
#include "platform/win32/wide_text_win32.h"
#include "ui/win32/ui_backend_win32.h"
#include "ui/main_form.h"
#include "ui/settings_dialog.h"
#include "ui/splash_form.h"

namespace {

struct Options {
  long exitAfterMs = -1;
  bool reportPaint = false;
  std::vector<std::string> arguments;  // all of them, as UTF-8, for the game launch
};

Options parseOptions(int argc, wchar_t** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    options.arguments.push_back(platform::win32::narrow(argv[i]));
    if (std::wcscmp(argv[i], L"--report-paint") == 0) options.reportPaint = true;
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wcscmp(argv[i], L"--exit-after-ms") == 0) {
      wchar_t* end = nullptr;
      const long value = std::wcstol(argv[i + 1], &end, 10);
      if (end && *end == L'\0' && value >= 0) options.exitAfterMs = value;
    }
  }
  return options;
}

std::string directoryOf(const std::string& path) {
  const auto cut = path.rfind(platform::pathDelimiter());
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

int runLauncher(const Options& options) {
  auto loop = platform::makeEventLoop();
  auto shell = platform::makeShell();
  auto display = platform::makeDisplay();
  auto instances = platform::makeSingleInstance();

  // Failures of handlers and workers, and progress worth keeping, go to a file in the user's
  // temporary folder that a player can send in.
  base::setTraceSink(platform::openTraceFile(shell->temporaryDirectory() + "launcher-trace.log"));

  // The title comes from the configuration record. Without a readable companion file the
  // launcher ends at once, without a message and without a window.
  const std::string exePath = shell->executablePath();
  core::CompanionFile companion(core::CompanionFilePath(exePath));
  core::TExecutableStructure record;
  if (companion.LoadExeInfo(record) != core::CompanionStatus::ok) return 0;
  const std::string title = record.sTitle;

  // One launcher per title: a second one raises the running ones and leaves.
  const std::string instanceName = application::SingleInstanceName(title);
  if (instances->isHeldElsewhere(instanceName)) {
    application::BringRunningInstanceToFront(*instances);
    return 0;
  }

  platform::win32::Win32Backend backend(*loop);
  application::ForceTrueColor(*display, backend, title);

  core::SharedState state;
  state.uHomePath = directoryOf(exePath);

  application::AppHooks hooks;
  hooks.title = [&companion, title] {
    core::TExecutableStructure fresh;
    return companion.ReadExeInfo(fresh) == core::CompanionStatus::ok ? fresh.sTitle : title;
  };
  application::TuClientApp app(state, application::AppServices{*loop, *shell, backend, display.get()},
                        std::move(hooks));
  app.UseSettingsFile(core::SettingsFileName(shell->temporaryDirectory(), title));

  instances->hold(instanceName);
  application::makeLauncherDirectoryCurrent(*shell);

  // The windows, in their fixed order: the backdrop first, so it is the application's main form.
  ui::TSplashForm splash;
  backend.createBackdrop(splash, title);
  ui::TMainForm mainForm;
  backend.createMainWindow(mainForm);
  base::Bytes skin;
  companion.readSkinData(record, skin);
  mainForm.LoadFromSkinData(skin, display->currentBitsPerPixel() == 32, display->pixelsPerInchX());
  application::WireMainForm(mainForm, app);
  app.FMainForm = &mainForm;
  backend.showForms();

  ui::TFrmSetting settingsDialog([&display] { return application::ListDisplayModes(*display); });
  settingsDialog.ui = &backend;
  app.SettingsDialog = &settingsDialog;
  backend.setSettingsDialog(&settingsDialog);

  // The server directory's requests run on workers; they are stopped and joined once the loop
  // has ended, before the directory and the HTTP client they use go.
  auto http = platform::makeHttpClient();
  auto jobs = std::make_unique<base::ThreadJobRunner>();
  application::ServerDirectory servers(
      app, record,
      {*http, *jobs,
       [&companion](core::TExecutableStructure& fresh) {
         return companion.ReadExeInfo(fresh) == core::CompanionStatus::ok;
       },
       base::build::kPublicIpUrl, base::build::kResServer});
  servers.attach();
  // The probe connection: the chosen server is probed and its token challenge answered. Its
  // look-ups run on the same workers; the public address comes from the directory's cache.
  application::ServerProbe probe(app, servers.FServerInfo, *loop, *jobs, backend,
                                 [&servers] { return servers.publicIp.GetIp(); });
  servers.selection.ConnectServer = [&probe, &app](ui::TTreeNode& node) {
    std::int32_t group = -1;
    if (node.Parent && app.TreeView) {
      const auto& groups = app.TreeView->Items;
      for (std::size_t i = 0; i < groups.size(); ++i)
        if (groups[i].get() == node.Parent) group = std::int32_t(i);
    }
    auto* item = static_cast<servers::TServerItem*>(const_cast<void*>(node.Data));
    const servers::ServerNodeRef ref{node.Level() == 1 ? item : nullptr, group};
    probe.ConnectServer(&ref);
  };
  servers.selection.ConnectServerByIndex = [&probe](int index) {
    probe.ConnectServerByIndex(index);
  };
  app.hooks().closeProbeSocket = [&probe] { probe.Close(); };
  // The account dialogs behind the phone-registration button and after a login; a login made
  // here takes accountDialogs.loginDialogs() and is handed over with useLogin.
  application::AccountDialogs accountDialogs(app, {*loop, *http, *jobs, backend});
  accountDialogs.attach(app.hooks());
  // The login behind the start button, with the account service the latest mod list names.
  auto facts = platform::makeMachineFacts();
  application::Login login(
      app,
      {*loop, *http, *jobs, backend, *facts, *display, record,
       [&servers] { return servers.FServerInfo.Modinfo().verifyUrl(); }},
      accountDialogs.loginDialogs());
  login.attach(app.hooks());
  accountDialogs.useLogin(login);
  servers.onAccountClient = [&login](const servers::AccountClientValues& values) {
    login.useAccountClient(values);
  };
  if (servers.accountClient) login.useAccountClient(*servers.accountClient);

  // The start-up check: client kind, game directory, the launcher's copy there, then the
  // server directory's lists.
  auto files = platform::makeFiles();
  auto registry = platform::makeRegistry();
  auto processes = platform::makeProcesses();
  auto links = platform::makeShellLinks();
  auto knownFolders = platform::makeKnownFolders();
  const auto readRecord = [&companion](core::TExecutableStructure& fresh) {
    return companion.ReadExeInfo(fresh) == core::CompanionStatus::ok;
  };
  application::StartupCheck startupCheck(
      app, record,
      {*files, *registry, *http, *jobs, *shell, readRecord,
       [&servers] { return servers.retrieval.CheckServerInfo(); },
       [&servers] { return servers.FServerInfo.EnabledMini; },
       [&servers] { servers.selection.SelectRememberedNode(); }});
  startupCheck.attach();

  // The start button: the update pass (with the embedded files and the shortcut), the login,
  // then the game launch.
  application::GameLaunch launch(app, servers.FServerInfo,
                                 {*files, *processes, *links, *knownFolders, *registry, *facts,
                                  *display, *shell, backend, companion, record,
                                  options.arguments});
  update::TFileDownManager onDemand;
  application::UpgradeWorkerSlot upgradeWorker;
  const application::UpdatePassServices updateServices{
      *files,   std::shared_ptr<platform::HttpClient>(platform::makeHttpClient()),
      *processes, *shell, backend, readRecord, onDemand, upgradeWorker};
  application::UpdatePass updatePass(app, servers.FServerInfo, updateServices,
                                     [&launch] { launch.ReleaseEmbeddedFilesAndShortcut(); });
  app.hooks().repairClient = [&app, &servers, &updateServices] {
    application::ShowUpgradeWindow(app, servers.FServerInfo, updateServices, true);
  };
  application::GameStart gameStart(
      app, backend,
      {[&updatePass] { return updatePass.Run() == update::UpdatePassEnd::Terminating; },
       [&login](const std::string& account, const std::string& password,
                std::function<void(bool)> done) {
         return login.SendLogin(account, password, std::move(done));
       },
       [&launch] { return launch.LaunchPass(); },
       [&servers] { return servers.FServerInfo.EnabledMini; },
       [&loop] { loop->terminate(); }});
  gameStart.attach(app.hooks());

  app.Open();

  // Windows paint before timers fire: a timer due at once runs after the first paint.
  platform::Timer paintReport(*loop, platform::Milliseconds(0), [&paintReport] {
    paintReport.setEnabled(false);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::printf("painted %lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    std::fflush(stdout);
  });
  if (options.reportPaint) paintReport.setEnabled(true);

  platform::Timer exitTimer(
      *loop, platform::Milliseconds(options.exitAfterMs < 0 ? 0 : options.exitAfterMs),
      [&loop] { loop->terminate(); });
  if (options.exitAfterMs >= 0) exitTimer.setEnabled(true);

  const int exitCode = loop->run();
  jobs.reset();
  exitTimer.setEnabled(false);
  // The windows go before the controls they show; the application saves the settings as it
  // is destroyed.
  backend.destroyWindows();
  return exitCode;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return runLauncher(parseOptions(argc, argv)); }
