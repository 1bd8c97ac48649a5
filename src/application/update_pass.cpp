#include "application/update_pass.h"

#include <climits>
#include <mutex>
#include <thread>

#include "base/trace.h"
#include "core/env_file.h"
#include "ui/skin_classes.h"
#include "ui/upgrade_form.h"
#include "update/self_update.h"
#include "update/update_tools.h"

namespace application {

namespace {

constexpr char kTrace[] = "update pass";

std::string directoryOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The client's environment file the finishing worker rewrites when the game directory has one.
std::string minimalEnvironmentText(std::int32_t appid, std::int32_t promoter) {
  return "{\"appid\":" + std::to_string(appid) + ",\"promoteid\":" + std::to_string(promoter) +
         ",\"oper_mode\":1}";
}

// Status texts of the worker reach the window's OnPrint through here. The worker may outlive
// the window (a stopped worker finishes on its own), so the window's handler is dropped under
// the lock before the window goes.
struct PrintRelay {
  std::mutex lock;
  std::function<void(const std::string&)> handler;
  void operator()(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    if (handler) handler(text);
  }
};

// The upgrade window's view of the engine's worker.
class EngineWorkerPort final : public ui::UpgradeWorkerPort {
 public:
  EngineWorkerPort(const UpdatePassServices& services, update::UpgradeJob job,
                   core::UpgradeProgress& progress, std::int32_t appid, std::int32_t promoter)
      : m_services(services),
        m_job(std::move(job)),
        m_progress(progress),
        m_appid(appid),
        m_promoter(promoter),
        m_relay(std::make_shared<PrintRelay>()) {}
  ~EngineWorkerPort() override {
    std::lock_guard<std::mutex> guard(m_relay->lock);
    m_relay->handler = nullptr;
  }

  void Start(bool Repair, std::function<void(const std::string&)> onPrint) override {
    UpgradeWorkerSlot& slot = m_services.upgradeWorker;
    slot.worker.reset();
    slot.http = m_services.http;
    {
      std::lock_guard<std::mutex> guard(m_relay->lock);
      m_relay->handler = std::move(onPrint);
    }
    auto worker = std::make_unique<update::TDownLoads>(m_job, Repair, *slot.http,
                                                       m_services.files, m_progress);
    worker->OnPrint = [relay = m_relay](const std::string& text) { (*relay)(text); };
    worker->RewriteEnvFile = [&files = m_services.files, path = m_job.GameDirectory + "env.json",
                              text = minimalEnvironmentText(m_appid, m_promoter)] {
      if (files.fileExists(path) && !core::WriteEnciphered(path, text))
        base::TraceFailure(kTrace, "the client's environment file could not be rewritten");
    };
    slot.worker = std::move(worker);
    slot.worker->Start();
  }

  std::int32_t Count() const override {
    const auto* worker = m_services.upgradeWorker.worker.get();
    const std::size_t count = worker ? worker->Count() : 0;
    return count > std::size_t(INT_MAX) ? INT_MAX : std::int32_t(count);
  }

  ui::UpgradeEntryProgress Describe(const update::TDownLoadFile& entry) const override {
    return {entry.FileName(), entry.Step() == update::TDownLoadStep::dUnZipFile,
            entry.WorkCountCur(), entry.WorkCountMax()};
  }

  void Stop() override {
    if (auto* worker = m_services.upgradeWorker.worker.get()) worker->Stop();
  }

  bool WaitFor(std::chrono::milliseconds limit) override {
    auto* worker = m_services.upgradeWorker.worker.get();
    return !worker || worker->WaitFor(limit);
  }

 private:
  const UpdatePassServices& m_services;
  update::UpgradeJob m_job;
  core::UpgradeProgress& m_progress;
  std::int32_t m_appid;
  std::int32_t m_promoter;
  std::shared_ptr<PrintRelay> m_relay;
};

// Bars hold ints; sizes above 2 GiB are scaled down together.
void setRange(ui::TuProgressBar& bar, std::int64_t position, std::int64_t max) {
  while (max > INT_MAX || position > INT_MAX || position < -INT_MAX) {
    max /= 2;
    position /= 2;
  }
  bar.SetRange(int(position), 0, int(max < 0 ? 0 : max));
}

}  // namespace

void ShowUpgradeWindow(TuClientApp& app, servers::TServerInfo& info,
                       const UpdatePassServices& services, bool Repair) {
  core::SharedState& state = app.state();
  // A worker of an earlier opening is released before this one touches the progress values.
  services.upgradeWorker.worker.reset();
  core::TExecutableStructure record;
  if (!services.readRecord || !services.readRecord(record)) record = {};
  EngineWorkerPort port(services, update::UpgradeJob::From(state, info, app.FGameClientUrl),
                        state.Upgrade, record.appid, record.Promoter);
  ui::TfrmUpgradeDownload form(state.Upgrade, app.loop(), port);
  form.ui = &services.ui;
  form.Open(Repair);
}

// --- the status line and the main window's bars -------------------------------------------------

class UpdatePass::Host final : public update::SelfUpdateHost {
 public:
  explicit Host(TuClientApp& app) : m_app(app) {}

  void Print(const std::string& text) override { m_app.Print(TMessageType::mtNormal, text); }
  void Trace(const std::string& why) override { base::Trace(kTrace, why); }

  void OnPrint(const servers::TUpdateItem& item, const std::string& Value) override {
    m_app.PrintEx(&item, Value);
  }
  void OnProgress(const servers::TUpdateItem&, std::int64_t AllSize,
                  std::int64_t APosition) override {
    for (ui::TuProgressBar* bar : bars(ui::kTuCurProgressBar)) setRange(*bar, APosition, AllSize);
  }
  void OnFileBegin() override {
    for (ui::TuProgressBar* bar : bars(ui::kTuCurProgressBar)) bar->SetRange(0, 0, 100);
  }
  void OnFileEnd() override {
    for (ui::TuProgressBar* bar : bars(ui::kTuCurProgressBar))
      bar->SetRange(bar->Max, bar->Min, bar->Max);
    advanceOverall();
  }
  void OnBeginUpdateItem(const servers::TUpdateItem&, std::int64_t AllSize) override {
    for (ui::TuProgressBar* bar : bars(ui::kTuCurProgressBar))
      setRange(*bar, bar->Position, AllSize);
  }
  void OnEndUpdateItem(const servers::TUpdateItem&, std::int64_t) override { advanceOverall(); }

  // Overall bars: 0 of the number of items of the pass.
  void resetOverall(std::size_t items) {
    for (ui::TuProgressBar* bar : bars(ui::kTuAllProgressBar))
      bar->SetRange(0, 0, items > std::size_t(INT_MAX) ? INT_MAX : int(items));
  }

 private:
  void advanceOverall() {
    for (ui::TuProgressBar* bar : bars(ui::kTuAllProgressBar))
      bar->SetRange(bar->Position < INT_MAX ? bar->Position + 1 : bar->Position, bar->Min,
                    bar->Max);
  }
  std::vector<ui::TuProgressBar*> bars(std::string_view cls) const {
    std::vector<ui::TuProgressBar*> out;
    if (!m_app.FMainForm) return out;
    for (ui::TControl* c : m_app.FMainForm->controlsOfClass(cls))
      if (auto* bar = dynamic_cast<ui::TuProgressBar*>(c)) out.push_back(bar);
    return out;
  }

  TuClientApp& m_app;
};

// --- the pass -----------------------------------------------------------------------------------

UpdatePass::UpdatePass(TuClientApp& app, servers::TServerInfo& info, UpdatePassServices services,
                       std::function<void()> releaseEmbeddedFilesAndShortcut)
    : m_app(app),
      m_info(info),
      m_services(std::move(services)),
      m_releaseEmbeddedFilesAndShortcut(std::move(releaseEmbeddedFilesAndShortcut)),
      m_host(std::make_unique<Host>(app)) {}

UpdatePass::~UpdatePass() = default;

update::UpdatePassEnd UpdatePass::Run() {
  // The pass's bounds in the trace date a slow start button for whoever reads it.
  base::Trace(kTrace, "started");
  const update::UpdatePassEnd end = update::RunUpdatePass(*this);
  base::Trace(kTrace, end == update::UpdatePassEnd::Terminating
                          ? "ended: the launcher is being replaced"
                          : "ended");
  return end;
}

bool UpdatePass::CocosClient() { return m_app.state().CocosClient; }

std::string UpdatePass::HotUpdateURL() {
  core::TExecutableStructure record;
  m_hotUpdateURL =
      m_services.readRecord && m_services.readRecord(record) ? record.sHotUpdateURL : "";
  return m_hotUpdateURL;
}

void UpdatePass::DoUpdate(bool HeaderOnly) {
  platform::EventLoop& loop = m_app.loop();
  const std::chrono::milliseconds pause = m_services.hotUpdatePause;
  // The window keeps answering while the list is awaited; the loop is served in short slices.
  const auto wait = [&loop, pause] {
    const auto until = std::chrono::steady_clock::now() + pause;
    do {
      loop.processMessages();
      std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(10)));
    } while (std::chrono::steady_clock::now() < until);
    loop.processMessages();
  };
  const std::string seenList =
      directoryOf(m_services.shell.executablePath()) + update::kSeenItemListName;
  const update::DoUpdateResult result =
      update::DoUpdate(m_services.http, m_hotUpdateURL, HeaderOnly, m_info, seenList, wait);
  if (result.fetchFailed) m_app.Print(TMessageType::mtError, kTextHotUpdateFailed);
}

void UpdatePass::ClinetVersionMd5() {
  const update::ClientVersionResult result =
      update::ClinetVersionMd5(*m_services.http, m_info, CocosClient());
  if (result.fetchFailed)
    m_services.ui.show(kTextNoClientResources, kCaptionNoClientResources,
                       platform::MessageButtons::Ok, platform::MessageIcon::Error);
  if (result.called) m_app.FGameClientUrl = result.GameClientUrl;
}

void UpdatePass::DoHttp() { ShowUpgradeWindow(m_app, m_info, m_services, false); }

bool UpdatePass::UpdateDatFile() {
  update::SelfUpdateContext context{m_info,
                                    m_app.state().GameDirectory,
                                    m_services.shell.executablePath(),
                                    m_services.shell.temporaryDirectory(),
                                    m_services.RARDLLFile,
                                    *m_services.http,
                                    m_services.processes,
                                    *m_host};
  return update::UpdateDatFile(context);
}

bool UpdatePass::UpdateMySelf() {
  update::SelfUpdateContext context{m_info,
                                    m_app.state().GameDirectory,
                                    m_services.shell.executablePath(),
                                    m_services.shell.temporaryDirectory(),
                                    m_services.RARDLLFile,
                                    *m_services.http,
                                    m_services.processes,
                                    *m_host};
  return update::UpdateMySelf(context);
}

void UpdatePass::RequestTermination() { m_app.loop().terminate(); }

void UpdatePass::ReleaseEmbeddedFilesAndShortcut() {
  if (m_releaseEmbeddedFilesAndShortcut) m_releaseEmbeddedFilesAndShortcut();
}

servers::TUpdateItems& UpdatePass::UpdateItems() { return m_info.UpdateItems(); }

void UpdatePass::AddOnDemandFile(const servers::TUpdateItem& item) {
  m_services.onDemand.AddFile(item.FileName, item.Url, item.Path, false, item.Zip, item.DownKind);
}

void UpdatePass::UpdateSysFiles() { itemPass(servers::TutDownType::dtSystem); }

void UpdatePass::UpdateBgFiles() { itemPass(servers::TutDownType::dtBackground); }

void UpdatePass::itemPass(servers::TutDownType type) {
  core::SharedState& state = m_app.state();
  const servers::TUpdateItems& items = m_info.UpdateItems();
  update::TUpdateManager manager(m_info, *m_services.http, m_services.shell.temporaryDirectory());
  // The game directory once the start-up check has run.
  manager.HomePath = state.uHomePath.empty() ? state.GameDirectory : state.uHomePath;
  manager.RARDLLFile = m_services.RARDLLFile;
  manager.Events = m_host.get();
  m_host->resetOverall(items.CountOfType(type));
  try {
    manager.DownloadBy(type);
    if (type == servers::TutDownType::dtSystem) {
      m_app.Print(TMessageType::mtNormal, kTextSystemItemsDone);
      if (items.CountOfType(servers::TutDownType::dtBackground) == 0) SetUpdateFinished();
    } else {
      m_app.Print(TMessageType::mtNormal, kTextBackgroundItemsDone);
      SetUpdateFinished();
    }
  } catch (...) {
    base::reportCurrentFailure(kTrace);
    m_app.Print(TMessageType::mtError, kTextItemPassFailed);
  }
}

void UpdatePass::SetUpdateFinished() { m_app.state().UpdateFinished = true; }

}  // namespace application
