#pragma once
// The main-package worker: it plans what to fetch, downloads and unpacks each planned entry,
// puts the game-client program in place and records the versions, publishing its progress
// through the shared progress values that the upgrade window polls. Also the on-demand
// registry of files the update pass registers for later fetching.
//
// Threads: TDownLoads runs its state machine on its own thread (or on the caller's, through
// Execute, in tests); everything it needs from the UI thread is copied when it is created.
// Stop may be called from any thread. The registry is UI thread only.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/shared_state.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "servers/server_info.h"
#include "update/file_download.h"
#include "update/update_plan.h"

namespace update {

enum class TFileType : std::uint8_t { ftBase, ftSelf, ftZip, ftRar, ft7z };
enum class TDownLoadStep : std::uint8_t { dDownLoad, dMoveFile, dUnZipFile, dInOne };
enum class TFileState : std::uint8_t { ftNormal, ftDowning, ftDowned };

// Values of the shared UpgradeState.
inline constexpr std::uint8_t kStatePlanning = 1;
inline constexpr std::uint8_t kStateDownloading = 2;
inline constexpr std::uint8_t kStateFinishing = 3;
inline constexpr std::uint8_t kStateDone = 5;
inline constexpr std::uint8_t kStateClosing = 6;

inline constexpr char kTextPlanning[] = "正在取得更新信息...";
inline constexpr char kTextDownloading[] = "正在下载更新软件...";
inline constexpr char kTextFinished[] = "更新完成...";

// Download and unpack attempts an entry gets, together.
inline constexpr int kEntryAttempts = 2;

// One planned file: downloaded with resume, unpacked into its folder, then the game-client
// program put in place. Counters are read by the window while the worker writes them.
class TDownLoadFile {
 public:
  TDownLoadFile() = default;
  TDownLoadFile(const TDownLoadFile&) = delete;
  TDownLoadFile& operator=(const TDownLoadFile&) = delete;

  // Runs the entry to completion or failure on the calling thread.
  void DownLoad(platform::HttpClient& http, platform::Files& files);
  // Ends the entry at its next check and cancels its request.
  void Stop();

  TFileType FileType() const { return FFileType; }
  const std::string& FileName() const { return FFileName; }
  const std::string& FilePath() const { return FFilePath; }
  const std::string& FullName() const { return FFullName; }
  const std::string& Url() const { return FUrl; }
  const std::string& MD5() const { return FMD5; }
  TDownLoadStep Step() const { return FDownLoadStep.load(); }
  bool Finish() const { return FFinish.load(); }
  bool DownFinish() const { return FDownFinish; }
  std::int32_t DownLoadCount() const { return FDownLoadCount; }
  bool Stopped() const { return FStop.load(); }
  // Bytes on disk and announced while downloading; percent and 100 while unpacking.
  std::int64_t WorkCountMax() const { return FWorkCountMax.load(); }
  std::int64_t WorkCountCur() const { return FWorkCountCur.load(); }
  // The whole document's size known from an earlier run; another size restarts the file.
  void SetExpectedLength(std::uint64_t length) { m_expectedTotal = length; }
  // The reason the entry ended unfinished, for traces.
  const std::string& LastError() const { return m_lastError; }

  TFileType FFileType = TFileType::ftBase;
  std::string FFileName;
  std::string FFilePath;  // ends with a path delimiter
  std::string FFullName;
  std::string FUrl;
  std::string FMD5;  // checked while writing when set
  // Where the address and size of a partial download are kept so that a later run can resume
  // it; empty: not kept.
  std::string NoteFile;

 private:
  void attempt(platform::HttpClient& http);

  std::atomic<bool> FFinish{false};
  std::int32_t FDownLoadCount = 0;
  std::atomic<bool> FStop{false};
  std::atomic<std::int64_t> FWorkCountMax{0};
  std::atomic<std::int64_t> FWorkCountCur{0};
  std::atomic<TDownLoadStep> FDownLoadStep{TDownLoadStep::dDownLoad};
  bool FDownFinish = false;
  bool m_restarted = false;
  std::optional<std::uint64_t> m_expectedTotal;
  std::stop_source m_cancel;
  std::string m_lastError;
};

// The note kept beside a partial main package.
struct DownloadNote {
  std::string url;
  std::uint64_t length = 0;  // 0 while unknown
};
std::optional<DownloadNote> ReadDownloadNote(const std::string& pathUtf8);
bool WriteDownloadNote(const std::string& pathUtf8, const DownloadNote& note);

// Moves a program described as the game module at the top of dir to the classic client's
// place, unless a file is already there; launcher programs are never moved.
void ModifyExeFileName(platform::Files& files, const std::string& Dir);

// What the worker needs from the UI thread, copied when it is created.
struct UpgradeJob {
  std::string GameDirectory;  // with trailing delimiter
  bool CocosClient = false;
  ServerVersions server;
  std::string FPathUrl;
  std::string GameClientUrl;
  std::string FFirstDir;

  static UpgradeJob From(const core::SharedState& shared, const servers::TServerInfo& info,
                         std::string GameClientUrl);
};

class TDownLoads {
 public:
  TDownLoads(UpgradeJob job, bool Repair, platform::HttpClient& http, platform::Files& files,
             core::UpgradeProgress& progress);
  // Asks the thread to end and waits for it.
  ~TDownLoads();
  TDownLoads(const TDownLoads&) = delete;
  TDownLoads& operator=(const TDownLoads&) = delete;

  // Raised on the worker thread with every status text.
  std::function<void(const std::string&)> OnPrint;
  // Raised on the worker thread when the finishing state runs: rewrites the client's
  // environment file when it exists.
  std::function<void()> RewriteEnvFile;

  // Runs the state machine on a new thread.
  void Start();
  // Stops every entry; returns at once.
  void Stop();
  // Waits up to `limit` for the thread to end; true when it has.
  bool WaitFor(std::chrono::milliseconds limit);
  // Number of planned entries (any thread).
  std::size_t Count() const { return m_count.load(); }
  const TDownLoadFile* Entry(std::size_t index) const;
  bool Repair() const { return FRepair; }
  // Whether the finishing state wrote the version record.
  bool Recorded() const { return m_recorded.load(); }

  // The thread body: runs until the done state or until stop is requested.
  void Execute(std::stop_token stop);

 private:
  void PublishStatus(const std::string& text);
  void GetUpgrade();
  void Download(std::stop_token stop);
  void Finish();

  UpgradeJob m_job;
  bool FRepair;
  platform::HttpClient& m_http;
  platform::Files& m_files;
  core::UpgradeProgress& m_progress;
  std::vector<std::unique_ptr<TDownLoadFile>> FFileList;
  std::atomic<std::size_t> m_count{0};
  // Planning asked for a package; the record is written only once it is installed.
  bool m_packageNeeded = false;
  std::atomic<bool> m_recorded{false};
  std::atomic<bool> m_ended{false};
  std::jthread m_thread;
};

// A file registered for fetching on demand.
struct TFileItem {
  std::string FileName;  // upper-cased; the key
  TFileState State = TFileState::ftNormal;
  std::string Url;
  std::string Path;
  bool Zip = false;
  bool MiniServer = false;
  servers::TupDownKind DownKind = servers::TupDownKind::dkHttp;
};

class TFileDownManager {
 public:
  // The first registration of a name wins; names are compared without regard to case.
  void AddFile(const std::string& FileName, const std::string& Url, const std::string& Path,
               bool MiniServer, bool Zip, servers::TupDownKind DownKind);
  // The entry registered under the name in any letter case, or nullptr.
  const TFileItem* FindFile(const std::string& FileName) const;
  std::size_t Count() const { return FFiles.size(); }

 private:
  std::map<std::string, TFileItem> FFiles;
};

}  // namespace update
