#pragma once
// The update pass of the start button, as the launcher runs it: the hot-update list, the
// second client kind's version check, the upgrade window with its main-package worker, the
// configuration and launcher replacements, the embedded files and shortcut (another module's),
// the on-demand registrations and the system and background item passes. The order and the
// decisions are the update engine's (update::RunUpdatePass); this module supplies each step
// with the application's state, windows and services.
//
// Threads: UI thread. The pass never holds the window up: the hot-update wait and the upgrade
// window serve the loop while they wait, and the item passes and the replacements run on a
// worker while the UI thread serves the loop in short slices. Their texts and progress reach the
// status line and the bars through posted closures, in the order they happened; each step
// returns only once its worker has ended and everything it posted has been shown, so the steps
// keep their order. When the loop ends meanwhile (the player closed the launcher), the running
// download is cancelled, the worker is waited for, and the pass does nothing more.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "application/client_app.h"
#include "base/liveness.h"
#include "base/worker.h"
#include "core/companion_file.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/services.h"
#include "servers/server_info.h"
#include "ui/backend.h"
#include "update/download_engine.h"
#include "update/self_update.h"
#include "update/update_plan.h"

namespace application {

inline constexpr char kTextHotUpdateFailed[] = "热更列表访问失败...";
inline constexpr char kTextNoClientResources[] = "当前版本不存在资源！";
inline constexpr char kCaptionNoClientResources[] = "异常code1";
inline constexpr char kTextSystemItemsDone[] = "关键更新完成,请进入游戏";
inline constexpr char kTextBackgroundItemsDone[] = "所有后台文件更新完成...";
inline constexpr char kTextItemPassFailed[] = "更新异常...";

// The main-package worker of the latest upgrade window. It is kept after its window closed, so
// a worker the player stopped ends on its own instead of holding up the UI thread; the next
// opening releases it first, so two workers never share the progress values. Holds the HTTP
// client the worker uses; the Files the worker was given must outlive the slot.
struct UpgradeWorkerSlot {
  std::shared_ptr<platform::HttpClient> http;
  std::unique_ptr<update::TDownLoads> worker;  // declared last: goes first
  ~UpgradeWorkerSlot() { worker.reset(); }
};

struct UpdatePassServices {
  platform::Files& files;
  std::shared_ptr<platform::HttpClient> http;
  platform::Processes& processes;
  platform::Shell& shell;  // temporary directory and the running launcher's path
  ui::Backend& ui;         // the upgrade window and the message box of the version check
  // A fresh read of the configuration record; false when it cannot be read.
  std::function<bool(core::TExecutableStructure&)> readRecord;
  update::TFileDownManager& onDemand;  // the run's registry of on-demand files
  UpgradeWorkerSlot& upgradeWorker;
  std::string RARDLLFile = {};
  // One pause of the hot-update wait; the loop is served throughout it.
  std::chrono::milliseconds hotUpdatePause{300};
  // Runs the item passes and the replacements; nullptr: threads of the pass's own.
  base::JobRunner* jobs = nullptr;
};

// Shows the upgrade window over its main-package worker and returns once it has closed. The
// update pass opens it without repair; the repair control with repair, which fetches the main
// package even when the versions say it is current.
void ShowUpgradeWindow(TuClientApp& app, servers::TServerInfo& info,
                       const UpdatePassServices& services, bool Repair);

class UpdatePass final : public update::UpdatePassSteps {
 public:
  UpdatePass(TuClientApp& app, servers::TServerInfo& info, UpdatePassServices services,
             std::function<void()> releaseEmbeddedFilesAndShortcut);
  ~UpdatePass() override;
  UpdatePass(const UpdatePass&) = delete;
  UpdatePass& operator=(const UpdatePass&) = delete;

  // Runs the whole pass. Terminating: the launcher is ending, either because a replacement
  // script was started and the loop was asked to end (the script starts the launcher again) or
  // because the loop was ended while the pass ran; nothing may follow the pass then.
  update::UpdatePassEnd Run();

  // update::UpdatePassSteps
  bool CocosClient() override;
  std::string HotUpdateURL() override;
  void DoUpdate(bool HeaderOnly) override;
  void ClinetVersionMd5() override;
  void DoHttp() override;
  bool UpdateDatFile() override;
  bool UpdateMySelf() override;
  void RequestTermination() override;
  void ReleaseEmbeddedFilesAndShortcut() override;
  servers::TUpdateItems& UpdateItems() override;
  void AddOnDemandFile(const servers::TUpdateItem& item) override;
  void UpdateSysFiles() override;
  void UpdateBgFiles() override;
  void SetUpdateFinished() override;

 private:
  class Host;
  // Work for a worker; events raised through the host reach the status line and the bars.
  using WorkerStep = std::function<void(std::stop_token, update::SelfUpdateHost&)>;
  // Runs work on a worker and serves the loop until it has ended and what it posted has run,
  // or until the loop ends (then the work is stopped and waited for). False when it threw.
  bool runOnWorker(const char* source, WorkerStep work);
  bool replacementStep(const char* source, bool (*step)(update::SelfUpdateContext&));
  void itemPass(servers::TutDownType type);

  TuClientApp& m_app;
  servers::TServerInfo& m_info;
  UpdatePassServices m_services;
  std::function<void()> m_releaseEmbeddedFilesAndShortcut;
  std::unique_ptr<Host> m_host;
  std::string m_hotUpdateURL;  // of the latest read of the record
  std::string m_datScript;     // the configuration script this pass started: the launcher's waits
  base::ThreadJobRunner m_ownJobs;  // when the services bring no runner
  base::Liveness m_liveness;        // guards the closures the workers post
};

}  // namespace application
