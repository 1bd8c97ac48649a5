/*
 * Runs the launcher's main-package upgrade on a worker thread and keeps each file's download
 * state. Start runs Execute, which moves the shared UpgradeState through three steps. Planning
 * (GetUpgrade) builds at most one entry for the main package. Downloading runs each entry's
 * DownLoad loop of attempts and, for archives, unpacking. Finishing calls RewriteEnvFile and
 * writes the version record. A small JSON note beside a partial download keeps its address and
 * total length so a later run can resume it. TFileDownManager is a separate registry of files
 * keyed by their upper-cased name.
 */
#include "update/download_engine.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "base/trace.h"
#include "platform/file_io.h"
#include "platform/services.h"
#include "servers/json_reading.h"
#include "update/archive_extraction.h"

namespace update {

namespace {

constexpr char kTrace[] = "download";

// Building from a char8_t string makes the bytes count as UTF-8 rather than the narrow system code
// page.
std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8Of(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// Unpacking progress into the entry's counters.
class EntryUnpackProgress final : public ExtractionProgress {
 public:
  // Holds references to the entry's counters, so the entry must outlive this object; DownLoad
  // keeps it on the stack for one unpack.
  EntryUnpackProgress(std::atomic<std::int64_t>& max, std::atomic<std::int64_t>& cur)
      : m_max(max), m_cur(cur) {}
  // Switches the counters to a 0..100 scale: max becomes 100 and cur follows each member's
  // percentage, restarting at 0 for every member.
  void onUnpackStart(std::size_t, std::uint64_t) override {
    m_cur = 0;
    m_max = 100;
  }
  void onMemberProgress(const ZipEntry&, int percent, std::uint64_t, std::uint64_t) override {
    m_cur = percent;
  }

 private:
  std::atomic<std::int64_t>& m_max;
  std::atomic<std::int64_t>& m_cur;
};

}  // namespace

// --- note of a partial download -------------------------------------------------------------

std::optional<DownloadNote> ReadDownloadNote(const std::string& pathUtf8) {
  // Any failure yields nullopt: no file, empty or over 64 KiB, a short read, or text that is not a
  // JSON object. A missing or non-unsigned length leaves note.length at its default.
  platform::SharedReadFile file;
  if (!file.open(pathUtf8)) return std::nullopt;
  const std::int64_t size = file.size();
  if (size <= 0 || size > 64 * 1024) return std::nullopt;
  std::string text(std::size_t(size), '\0');
  if (!file.readExact(
          std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()))) {
    return std::nullopt;
  }
  const auto doc = servers::parseDocument(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const servers::Json* length = servers::member(*doc, "length");
  DownloadNote note;
  note.url = servers::textOf(*doc, "url");
  if (length && length->is_number_unsigned()) note.length = length->get<std::uint64_t>();
  return note;
}

bool WriteDownloadNote(const std::string& pathUtf8, const DownloadNote& note) {
  servers::Json o = servers::Json::object();
  o["url"] = note.url;
  o["length"] = note.length;
  // Writes compact output (indent -1); invalid UTF-8 in the address is replaced instead of making
  // dump throw.
  const std::string text = o.dump(-1, ' ', false, servers::Json::error_handler_t::replace);
  return platform::writeFileAtomically(
      pathUtf8, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size()));
}

// --- entry ----------------------------------------------------------------------------------

void TDownLoadFile::Stop() {
  // DownLoad checks FStop between steps, while an attempt already running sees the request through
  // its stop token.
  FStop = true;
  m_cancel.request_stop();
}

void TDownLoadFile::attempt(platform::HttpClient& http) {
  AttemptOptions options;
  options.expectedMd5 = FMD5;
  options.expectedTotal = m_expectedTotal;
  options.counters = {&FWorkCountCur, &FWorkCountMax};
  // Runs once the total becomes known. The total is kept for later attempts and written to the
  // note with the address, so another run can resume the file.
  options.onTotal = [this](std::uint64_t total) {
    m_expectedTotal = total;
    if (!NoteFile.empty() && !WriteDownloadNote(NoteFile, {FUrl, total})) {
      base::TraceFailure(kTrace, "the note of a partial download could not be written");
    }
  };
  const AttemptResult r = downloadAttempt(http, FUrl, FFullName, m_cancel.get_token(), options);
  if (r.outcome != AttemptOutcome::Complete) {
    m_lastError = std::string(attemptOutcomeName(r.outcome)) + ": " + r.error;
    base::Trace(kTrace, FFileName + " " + m_lastError);
  }
  switch (r.outcome) {
    case AttemptOutcome::Complete:
      FDownFinish = true;
      break;
    // Restart drops the known total and empties the file, so the next attempt starts from byte 0.
    case AttemptOutcome::Restart:
      // Once per entry the file starts over without using up an attempt.
      m_expectedTotal.reset();
      truncateFile(FFullName);
      if (!m_restarted) {
        m_restarted = true;
        // Gives back the attempt that DownLoad already counted; m_restarted keeps a second restart
        // from doing the same.
        --FDownLoadCount;
      }
      break;
    case AttemptOutcome::Partial:
    case AttemptOutcome::Refused:
    case AttemptOutcome::Stopped:
      break;
  }
}

void TDownLoadFile::DownLoad(platform::HttpClient& http, platform::Files& files) {
  for (;;) {
    // Each pass either unpacks a finished download or makes one download attempt. FDownLoadCount
    // counts both kinds, and kEntryAttempts caps them together.
    if (FStop) return;
    if (FDownFinish) {
      // Non-archive entries return once downloaded, without FFinish being set here.
      if (FFileType != TFileType::ftZip) return;
      FDownLoadStep = TDownLoadStep::dUnZipFile;
      base::Trace(kTrace, FFileName + " downloaded, unpacking");
      EntryUnpackProgress progress(FWorkCountMax, FWorkCountCur);
      std::string error;
      if (ExtractZipTo(FFullName, FFilePath, &progress, &error)) {
        base::Trace(kTrace, FFileName + " unpacked");
        files.deleteFile(FFullName);
        if (!NoteFile.empty()) files.deleteFile(NoteFile);
        // Runs after the archive and its note are deleted, so the scan of the unpacked folder does
        // not see them.
        ModifyExeFileName(files, FFilePath);
        FFinish = true;
        return;
      }
      m_lastError = "unpacking failed: " + error;
      base::TraceFailure(kTrace, FFileName + " " + m_lastError);
      if (FDownLoadCount >= kEntryAttempts || FStop) {
        // The file is whole by its length but not an archive we can unpack: kept with its
        // note, every later run would resume it as complete and fail again, for good.
        files.deleteFile(FFullName);
        if (!NoteFile.empty()) files.deleteFile(NoteFile);
        return;
      }
      // FDownFinish stays set, so the next pass unpacks the same file again instead of downloading
      // it.
      ++FDownLoadCount;
      continue;
    }
    // Also ends the loop once attempts ran out after Partial, Refused or Stopped outcomes.
    if (FDownLoadCount >= kEntryAttempts || FStop) return;
    FDownLoadStep = TDownLoadStep::dDownLoad;
    ++FDownLoadCount;
    base::Trace(kTrace, FFileName + " download attempt " + std::to_string(FDownLoadCount));
    attempt(http);
  }
}

// Names are collected first and examined afterwards, so moving a file cannot disturb the directory
// iteration. A read error ends the scan quietly with whatever was gathered.
void ModifyExeFileName(platform::Files& files, const std::string& Dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(fsPath(Dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError)) continue;
    names.push_back(utf8Of(it->path()));
  }
  // Joined by plain concatenation, so Dir is expected to end in a separator.
  const std::string target = Dir + ClientProgramPath(false);
  for (const std::string& name : names) {
    if (!files.fileExists(name)) continue;
    const auto info = files.fileVersion(name);
    const std::string description = info ? info->fileDescription : std::string();
    // A file whose version description is exactly this text is skipped before any other test.
    if (description == "游戏登陆器") continue;
    const std::string extension = base::toUpperAscii(utf8Of(fsPath(name).extension()));
    // Only a file with an .EXE extension in any case and the description "game Module" is moved.
    // After one is moved the target exists, so later candidates stay where they are.
    if (extension != ".EXE" || description != "game Module") continue;
    // A plain rename: a program already in place stays.
    if (files.fileExists(target)) continue;
    if (!files.moveFile(name, target)) {
      base::TraceFailure(kTrace, "the game-client program could not be put in place");
    }
  }
}

// --- worker ---------------------------------------------------------------------------------

UpgradeJob UpgradeJob::From(const core::SharedState& shared, const servers::TServerInfo& info,
                            std::string GameClientUrl) {
  UpgradeJob job;
  job.GameDirectory = shared.GameDirectory;
  job.CocosClient = shared.CocosClient;
  job.server = {info.FirstVer, info.FPathUrlVer, info.Modinfo().CoCosPcFristZipVerion()};
  job.FPathUrl = info.FPathUrl;
  job.GameClientUrl = std::move(GameClientUrl);
  job.FFirstDir = info.FirstZip;
  return job;
}

TDownLoads::TDownLoads(UpgradeJob job, bool Repair, platform::HttpClient& http,
                       platform::Files& files, core::UpgradeProgress& progress)
    : m_job(std::move(job)), FRepair(Repair), m_http(http), m_files(files), m_progress(progress) {}

TDownLoads::~TDownLoads() {
  // Stops every entry first so a running attempt can end, then stops and joins the thread; the
  // destructor therefore blocks until the current step returns.
  Stop();
  if (m_thread.joinable()) {
    m_thread.request_stop();
    m_thread.join();
  }
}

void TDownLoads::Start() {
  // m_ended is set once Execute has returned; WaitFor polls it.
  m_thread = std::jthread([this](std::stop_token stop) {
    base::runGuarded(kTrace, [&] { Execute(stop); });
    m_ended = true;
  });
}

void TDownLoads::Stop() {
  // Entries are only added while planning, before any of them can be stopped.
  for (std::size_t i = 0; i < m_count.load(); ++i) FFileList[i]->Stop();
}

bool TDownLoads::WaitFor(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Polls every 5 ms until the worker has ended or the limit passes; a zero limit just reports the
  // current state.
  while (!m_ended && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return m_ended;
}

const TDownLoadFile* TDownLoads::Entry(std::size_t index) const {
  // Bounded by m_count rather than FFileList.size(), so other threads reach only entries whose
  // count was already published.
  return index < m_count.load() ? FFileList[index].get() : nullptr;
}

void TDownLoads::PublishStatus(const std::string& text) {
  m_progress.SetUpgradeStatus(text);
  if (OnPrint) OnPrint(text);
}

void TDownLoads::Execute(std::stop_token stop) {
  while (!stop.stop_requested()) {
    try {
      // Each loop pass runs one step, and each case moves UpgradeState on. A throw from any step
      // sets kStateDone, which ends the loop below.
      switch (m_progress.UpgradeState.load()) {
        case kStatePlanning:
          GetUpgrade();
          if (m_count.load() > 0) {
            m_progress.UpgradeState = kStateDownloading;
          } else {
            m_progress.CurrentDownLoadFile = nullptr;
            m_progress.UpgradeState = kStateFinishing;
          }
          break;
        case kStateDownloading:
          Download(stop);
          break;
        case kStateFinishing:
          Finish();
          m_progress.UpgradeState = kStateDone;
          break;
        default:
          break;
      }
    } catch (...) {
      base::reportCurrentFailure(kTrace);
      m_progress.UpgradeState = kStateDone;
    }
    if (m_progress.UpgradeState.load() == kStateDone) break;
    // Any other state does nothing here; the loop waits 1 ms and reads the state again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TDownLoads::GetUpgrade() {
  PublishStatus(kTextPlanning);
  try {
    const std::string& dir = m_job.GameDirectory;
    UpgradeInputs in;
    in.server = m_job.server;
    in.CocosClient = m_job.CocosClient;
    in.ClientExists = m_files.fileExists(dir + ClientProgramPath(m_job.CocosClient));
    in.Repair = FRepair;
    in.FPathUrl = m_job.FPathUrl;
    in.GameClientUrl = m_job.GameClientUrl;
    in.FFirstDir = m_job.FFirstDir;
    // The version record is loaded only when server version data is present.
    if (!in.server.empty()) in.record = LoadVersionRecord(dir + kVersionRecordName);
    const UpgradePlan plan = PlanUpgrade(in);
    // With no download planned, m_count stays 0, so Execute goes straight to finishing.
    if (!plan.download) return;
    m_packageNeeded = true;
    FRepair = false;
    const std::string fullName = dir + kMainPackageName;
    const std::string noteName = fullName + ".note";
    // A partial package of the same address is resumed, whatever run left it.
    const auto note = ReadDownloadNote(noteName);
    // Resumes only when the note's address equals the planned one. Otherwise the old package and
    // note are deleted, even when the plan has no address.
    const bool resume = note && !plan.url.empty() && note->url == plan.url;
    if (!resume) {
      m_files.deleteFile(fullName);
      m_files.deleteFile(noteName);
    }
    // m_packageNeeded is already set, so with no entry Finish finds installed false and leaves the
    // version record alone.
    if (plan.url.empty()) {
      base::TraceFailure(kTrace, "the main package is needed but has no address");
      return;
    }
    auto entry = std::make_unique<TDownLoadFile>();
    entry->FFullName = fullName;
    entry->FFileName = kMainPackageName;
    entry->FFileType = TFileType::ftZip;
    entry->FFilePath = dir;
    entry->FUrl = plan.url;
    entry->NoteFile = noteName;
    // A zero length in the note is treated as unknown.
    if (resume && note->length > 0) entry->SetExpectedLength(note->length);
    FFileList.push_back(std::move(entry));
    // Published only after push_back, so Stop and Entry never index an entry still being added.
    m_count = FFileList.size();
  } catch (...) {
    base::reportCurrentFailure(kTrace);
  }
}

void TDownLoads::Download(std::stop_token stop) {
  PublishStatus(kTextDownloading);
  for (std::size_t i = 0; i < FFileList.size(); ++i) {
    TDownLoadFile& entry = *FFileList[i];
    m_progress.CurrentDownLoadIndex = std::int32_t(i);
    m_progress.CurrentDownLoadFile = &entry;
    // After a stop request each remaining entry is stopped first, so its DownLoad returns at once.
    if (stop.stop_requested()) entry.Stop();
    if (entry.Finish()) continue;
    try {
      entry.DownLoad(m_http, m_files);
    } catch (...) {
      base::reportCurrentFailure(kTrace);
    }
  }
  m_progress.CurrentDownLoadFile = nullptr;
  m_progress.UpgradeState = kStateFinishing;
}

void TDownLoads::Finish() {
  PublishStatus(kTextFinished);
  try {
    if (RewriteEnvFile) RewriteEnvFile();
  } catch (...) {
    base::reportCurrentFailure(kTrace);
  }
  // With no package needed there is no entry and installed stays true; otherwise every entry must
  // report Finish.
  bool installed = !m_packageNeeded || m_count.load() > 0;
  for (const auto& entry : FFileList) installed = installed && entry->Finish();
  if (!installed) {
    // Recording now would report the failed or stopped download as installed.
    base::Trace(kTrace, "the main package was not installed; the version record stays");
    return;
  }
  const std::string path = m_job.GameDirectory + kVersionRecordName;
  // The record on disk is merged with the server's versions and saved; m_recorded tells whether
  // the save succeeded.
  const TVersionRecord record =
      RecordVersions(LoadVersionRecord(path), m_job.server, m_job.CocosClient);
  if (SaveVersionRecord(path, record)) {
    m_recorded = true;
  } else {
    base::TraceFailure(kTrace, "the version record could not be written");
  }
}

// --- on-demand registry ---------------------------------------------------------------------

void TFileDownManager::AddFile(const std::string& FileName, const std::string& Url,
                               const std::string& Path, bool MiniServer, bool Zip,
                               servers::TupDownKind DownKind) {
  // Keys are ASCII upper case, so "Game.zip" and "GAME.ZIP" name the same file. A second AddFile
  // for a known name leaves the first item unchanged.
  const std::string key = base::toUpperAscii(FileName);
  if (FFiles.count(key)) return;
  FFiles.emplace(key, TFileItem{key, TFileState::ftNormal, Url, Path, Zip, MiniServer, DownKind});
}

const TFileItem* TFileDownManager::FindFile(const std::string& FileName) const {
  // Looks up with the same upper-case key that AddFile stored; an unknown name gives null.
  const auto it = FFiles.find(base::toUpperAscii(FileName));
  return it == FFiles.end() ? nullptr : &it->second;
}

}  // namespace update
