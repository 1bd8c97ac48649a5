#include "application/update_pass.h"

#include <climits>
#include <condition_variable>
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

// How long the UI thread waits for a worker between two turns of serving its loop.
constexpr std::chrono::milliseconds kServeSlice{10};

std::shared_ptr<const servers::TUpdateItem> copyOf(const servers::TUpdateItem& item) {
  auto copy = std::make_shared<servers::TUpdateItem>();
  item.AssignTo(*copy);
  return copy;
}

// What a worker reads of the server information, copied on the UI thread before it starts: the
// loop it serves meanwhile may refresh the server list, which empties the original's items.
struct InfoSnapshot {
  explicit InfoSnapshot(const servers::TServerInfo& from) {
    info.SetResFolder(from.ResFolder());
    info.LoginVerZip = from.LoginVerZip;
    info.LoginVerMD5 = from.LoginVerMD5;
    info.LoginVerKind = from.LoginVerKind;
    info.LoginVerURL = from.LoginVerURL;
    info.LoginVerFile = from.LoginVerFile;
    info.DatVerZip = from.DatVerZip;
    info.DatVerMD5 = from.DatVerMD5;
    info.DatVerKind = from.DatVerKind;
    info.DatVerURL = from.DatVerURL;
    info.DatVerFile = from.DatVerFile;
    const servers::TUpdateItems& items = from.UpdateItems();
    for (std::size_t i = 0; i < items.Count(); ++i)
      if (const servers::TUpdateItem* item = items.GetItem(i))
        item->AssignTo(info.UpdateItems().Add());
  }
  core::SharedState shared;  // the copy loads no document, so nothing is ever written here
  servers::TServerInfo info{shared, nullptr};
};

// The events of a tool running on a worker, handed to the UI thread's host in the order they
// happen; the host is reached only while the pass that owns it lives. Progress is coalesced so a
// fast download cannot flood the loop: at most one progress closure waits at a time and shows
// the latest values when it runs; any other event closes that batch first, so no progress made
// after an event is shown before it. Worker thread only (the closures run on the UI thread).
class UiRelay final : public update::SelfUpdateHost {
 public:
  UiRelay(platform::Poster poster, base::LivenessToken alive, update::SelfUpdateHost& host)
      : m_poster(std::move(poster)), m_alive(std::move(alive)), m_host(host) {}

  void Print(const std::string& text) override {
    hand([text](update::SelfUpdateHost& host) { host.Print(text); });
  }
  void Trace(const std::string& why) override { base::Trace(kTrace, why); }
  void OnPrint(const servers::TUpdateItem& item, const std::string& Value) override {
    hand([item = copyOf(item), Value](update::SelfUpdateHost& host) {
      host.OnPrint(*item, Value);
    });
  }
  void OnProgress(const servers::TUpdateItem& item, std::int64_t AllSize,
                  std::int64_t APosition) override {
    if (m_progress) {
      std::lock_guard<std::mutex> guard(m_progress->lock);
      if (!m_progress->taken) {
        m_progress->AllSize = AllSize;
        m_progress->APosition = APosition;
        return;
      }
    }
    m_progress = std::make_shared<Progress>();
    m_progress->item = copyOf(item);
    m_progress->AllSize = AllSize;
    m_progress->APosition = APosition;
    post([progress = m_progress](update::SelfUpdateHost& host) {
      std::int64_t all = 0, position = 0;
      {
        std::lock_guard<std::mutex> guard(progress->lock);
        progress->taken = true;
        all = progress->AllSize;
        position = progress->APosition;
      }
      host.OnProgress(*progress->item, all, position);
    });
  }
  void OnBeginUpdateItem(const servers::TUpdateItem& item, std::int64_t AllSize) override {
    hand([item = copyOf(item), AllSize](update::SelfUpdateHost& host) {
      host.OnBeginUpdateItem(*item, AllSize);
    });
  }
  void OnEndUpdateItem(const servers::TUpdateItem& item, std::int64_t AllSize) override {
    hand([item = copyOf(item), AllSize](update::SelfUpdateHost& host) {
      host.OnEndUpdateItem(*item, AllSize);
    });
  }
  void OnFileBegin() override { hand([](update::SelfUpdateHost& host) { host.OnFileBegin(); }); }
  void OnFileEnd() override { hand([](update::SelfUpdateHost& host) { host.OnFileEnd(); }); }

 private:
  struct Progress {
    std::mutex lock;
    bool taken = false;  // its closure has read the values; later progress needs a new one
    std::shared_ptr<const servers::TUpdateItem> item;
    std::int64_t AllSize = 0;
    std::int64_t APosition = 0;
  };

  void hand(std::function<void(update::SelfUpdateHost&)> fn) {
    m_progress.reset();
    post(std::move(fn));
  }
  void post(std::function<void(update::SelfUpdateHost&)> fn) {
    // Dropped when the loop has ended: the launcher is closing and nothing is shown any more.
    (void)m_poster.post([alive = m_alive, host = &m_host, fn = std::move(fn)] {
      if (alive.alive()) fn(*host);
    });
  }

  platform::Poster m_poster;
  base::LivenessToken m_alive;
  update::SelfUpdateHost& m_host;
  std::shared_ptr<Progress> m_progress;
};

// What a worker shares with the UI thread that waits for it.
struct WorkerRun {
  std::stop_source stop;  // the worker's own, also set when its runner stops it
  std::mutex lock;
  std::condition_variable ended;
  bool finished = false;    // guarded by lock: the work has returned
  bool handedOver = false;  // guarded by lock: the closing closure reached the loop
  bool completed = false;   // guarded by lock: the work returned without throwing
  bool shown = false;       // UI thread only: the closing closure ran, so all before it did
};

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
  m_datScript.clear();
  const update::UpdatePassEnd end = update::RunUpdatePass(*this);
  if (end == update::UpdatePassEnd::Terminating) {
    base::Trace(kTrace, "ended: the launcher is being replaced");
  } else if (m_app.loop().terminated()) {
    // Closed while the pass ran: a login now would outlive the window it reports to.
    base::Trace(kTrace, "ended: the launcher was closed");
    return update::UpdatePassEnd::Terminating;
  } else {
    base::Trace(kTrace, "ended");
  }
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
  const auto wait = [&loop, pause](const std::function<bool()>& arrived) {
    const auto until = std::chrono::steady_clock::now() + pause;
    do {
      loop.processMessages();
      if (arrived()) return;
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
  return replacementStep("configuration update", &update::UpdateDatFile);
}

bool UpdatePass::UpdateMySelf() {
  return replacementStep("launcher update", &update::UpdateMySelf);
}

bool UpdatePass::replacementStep(const char* source, bool (*step)(update::SelfUpdateContext&)) {
  if (m_app.loop().terminated()) return false;
  auto snapshot = std::make_shared<InfoSnapshot>(m_info);
  auto started = std::make_shared<bool>(false);
  // In: the configuration script already started in this pass; out: the one this step started.
  auto datScript = std::make_shared<std::string>(m_datScript);
  runOnWorker(source, [snapshot, started, datScript, step, http = m_services.http,
                       &processes = m_services.processes, game = m_app.state().GameDirectory,
                       running = m_services.shell.executablePath(),
                       temp = m_services.shell.temporaryDirectory(),
                       rar = m_services.RARDLLFile](std::stop_token stop,
                                                    update::SelfUpdateHost& host) {
    update::SelfUpdateContext context{snapshot->info, game,      running, temp, rar,
                                      *http,          processes, host,    stop,
                                      *datScript};
    *started = step(context);
    *datScript = context.DatScript;
  });
  // Read once the worker has ended: a script that was started must still end the launcher.
  m_datScript = *datScript;
  return *started;
}

bool UpdatePass::runOnWorker(const char* source, WorkerStep work) {
  platform::EventLoop& loop = m_app.loop();
  auto run = std::make_shared<WorkerRun>();
  auto relay = std::make_shared<UiRelay>(loop.poster(), m_liveness.token(), *m_host);
  base::JobRunner& jobs = m_services.jobs ? *m_services.jobs : m_ownJobs;
  // The job holds only what it shares with the pass through run and relay, the pass's services
  // (which outlive the pass) and copies; the pass waits for it before it goes on.
  jobs.start(source, [run, relay, work = std::move(work), poster = loop.poster(),
                      source](std::stop_token runnerStop) {
    {
      std::stop_callback follow(runnerStop, [run] { run->stop.request_stop(); });
      const bool completed =
          base::runGuarded(source, [&] { work(run->stop.get_token(), *relay); });
      // Before the closing closure: the UI thread may read it as soon as that closure ran.
      std::lock_guard<std::mutex> guard(run->lock);
      run->completed = completed;
    }
    const bool handedOver = poster.post([run] { run->shown = true; });
    {
      std::lock_guard<std::mutex> guard(run->lock);
      run->finished = true;
      run->handedOver = handedOver;
    }
    run->ended.notify_all();
  });

  for (;;) {
    if (!run->shown && !loop.terminated()) loop.processMessages();
    if (run->shown) break;
    std::unique_lock<std::mutex> guard(run->lock);
    if (loop.terminated()) {
      // The launcher is closing: what the worker posts is no longer shown. Its download is
      // cancelled, so it ends promptly; it is waited for because it uses the pass's services.
      run->stop.request_stop();
      run->ended.wait(guard, [&] { return run->finished; });
      break;
    }
    if (run->finished && !run->handedOver) break;  // the loop turned the closing closure away
    if (!run->finished) run->ended.wait_for(guard, kServeSlice, [&] { return run->finished; });
  }
  std::lock_guard<std::mutex> guard(run->lock);
  return run->completed;
}

void UpdatePass::RequestTermination() { m_app.loop().terminate(); }

void UpdatePass::ReleaseEmbeddedFilesAndShortcut() {
  if (m_app.loop().terminated()) return;  // the launcher is closing
  if (m_releaseEmbeddedFilesAndShortcut) m_releaseEmbeddedFilesAndShortcut();
}

servers::TUpdateItems& UpdatePass::UpdateItems() { return m_info.UpdateItems(); }

void UpdatePass::AddOnDemandFile(const servers::TUpdateItem& item) {
  m_services.onDemand.AddFile(item.FileName, item.Url, item.Path, false, item.Zip, item.DownKind);
}

void UpdatePass::UpdateSysFiles() { itemPass(servers::TutDownType::dtSystem); }

void UpdatePass::UpdateBgFiles() { itemPass(servers::TutDownType::dtBackground); }

void UpdatePass::itemPass(servers::TutDownType type) {
  if (m_app.loop().terminated()) return;
  const core::SharedState& state = m_app.state();
  const servers::TUpdateItems& items = m_info.UpdateItems();
  auto snapshot = std::make_shared<InfoSnapshot>(m_info);
  m_host->resetOverall(items.CountOfType(type));
  const bool completed = runOnWorker(
      "item pass",
      [snapshot, type, http = m_services.http, temp = m_services.shell.temporaryDirectory(),
       // The game directory once the start-up check has run.
       home = state.uHomePath.empty() ? state.GameDirectory : state.uHomePath,
       rar = m_services.RARDLLFile](std::stop_token stop, update::SelfUpdateHost& host) {
        update::TUpdateManager manager(snapshot->info, *http, temp);
        manager.HomePath = home;
        manager.RARDLLFile = rar;
        manager.Events = &host;
        manager.Cancel = stop;
        manager.DownloadBy(type);
      });
  // A pass cut short by closing the launcher has not finished, and nothing is shown any more.
  if (m_app.loop().terminated()) return;
  if (!completed) {
    m_app.Print(TMessageType::mtError, kTextItemPassFailed);
    return;
  }
  if (type == servers::TutDownType::dtSystem) {
    m_app.Print(TMessageType::mtNormal, kTextSystemItemsDone);
    if (items.CountOfType(servers::TutDownType::dtBackground) == 0) SetUpdateFinished();
  } else {
    m_app.Print(TMessageType::mtNormal, kTextBackgroundItemsDone);
    SetUpdateFinished();
  }
}

void UpdatePass::SetUpdateFinished() { m_app.state().UpdateFinished = true; }

}  // namespace application
