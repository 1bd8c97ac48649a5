#pragma once
// The decisions of the update pass: what the hot-update list brings, which update items are new
// to this machine, whether an installed version needs the server's, what the main-package worker
// downloads, and which versions it records afterwards. The decisions are pure functions over
// texts and flags; the few functions that touch files or the network say so.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/http_client.h"
#include "servers/server_info.h"

namespace update {

inline constexpr char kSeenItemListName[] = "DirMd5.txt";
inline constexpr char kVersionRecordName[] = "mod_vrak_version.txt";
inline constexpr char kMainPackageName[] = "mod_vrak.zip";

// The game-client program of a client kind, relative to the game directory, with the
// platform's delimiter.
std::string ClientProgramPath(bool CocosClient);

// Whether the installed version Local needs the server version Server. Compared part by part
// between the dots, each part as a decimal number (0 when it is not one); a server part that is
// empty is skipped. The second client kind never needs one by this test.
bool CheckVersionNeedUpate(std::string_view Local, std::string_view Server, bool CocosClient);

// The item MD5s this machine has already taken into its update items, one per line.
class TSeenItemList {
 public:
  static TSeenItemList Parse(std::string_view text);
  // Without regard to letter case.
  bool Contains(std::string_view code) const;
  void Add(std::string code) { m_items.push_back(std::move(code)); }
  std::size_t Count() const { return m_items.size(); }
  // One entry per line, CR LF.
  std::string Text() const;

 private:
  std::vector<std::string> m_items;
};

// Reads the list; an absent or unreadable file gives an empty list.
TSeenItemList LoadSeenItemList(const std::string& pathUtf8);
// Replaces the file in one step, so a crash leaves the old list or the new one.
bool SaveSeenItemList(const std::string& pathUtf8, const TSeenItemList& list);

// What applying a hot-update list did.
struct HotUpdateResult {
  bool parsed = false;        // the text was a JSON object and the header was stored
  bool completed = false;     // every step ran without an error
  std::size_t appended = 0;   // update items appended
  bool writeSeenList = false; // the seen-item list must be written back
  std::string error;          // for traces
};

// Stores the hot-update list's header values in `info` and, unless HeaderOnly, appends the
// update items whose MD5 is not yet in `seen` (adding them to it). An error part-way keeps what
// was stored so far and does not ask for the seen list to be written.
HotUpdateResult ApplyHotUpdateList(std::string_view text, bool HeaderOnly,
                                   servers::TServerInfo& info, TSeenItemList& seen);

// Fetches the hot-update list on its own thread and waits for it through `wait`, which the
// caller uses to keep its window serving messages; `wait` is called at most kHotUpdatePolls
// times and should return after about 300 ms, or as soon as `arrived` (which it is given)
// says the answer is in: the start button should not idle for a list that came long ago. A
// body that arrives later is dropped, and the fetch never touches `info` after this returns.
// The seen-item list at seenListPath is read and written as needed. `fetchFailed` is set when
// the list could not be fetched or answered other than 200 (the caller shows its status text).
using HotUpdateWait = std::function<void(const std::function<bool()>& arrived)>;
inline constexpr int kHotUpdatePolls = 11;
struct DoUpdateResult {
  bool fetchFailed = false;  // show the status text
  bool received = false;     // a body arrived within the wait
  HotUpdateResult applied;
};
DoUpdateResult DoUpdate(std::shared_ptr<platform::HttpClient> http, const std::string& url,
                        bool HeaderOnly, servers::TServerInfo& info,
                        const std::string& seenListPath, const HotUpdateWait& wait);

// The second client kind's version check.
struct ClientVersionResult {
  bool called = false;        // true: GameClientUrl was set
  bool fetchFailed = false;   // show the "no resources" message box
  std::string GameClientUrl;
};
// Addresses on the version server: plain concatenations, the time text at the very end.
std::string NewStyleVersionListUrl(const servers::TModinfo& mod, std::string_view suffix);
std::string NewStylePackageUrl(const servers::TModinfo& mod, std::string_view suffix);
// Does nothing for the classic client or a suffix that is empty or "null"; otherwise fetches
// the version list, stores its "cocospcver" in the mod information and returns the package
// address.
ClientVersionResult ClinetVersionMd5(platform::HttpClient& http, servers::TServerInfo& info,
                                     bool CocosClient);

// The versions recorded in the game directory.
struct TVersionRecord {
  std::string version;
  std::string FPathVersion;
  std::string cocospcver;
  bool operator==(const TVersionRecord&) const = default;
};
// Members by name; a missing member reads as empty. nullopt when the text is not a JSON object.
std::optional<TVersionRecord> ParseVersionRecord(std::string_view ansiText);
// The JSON text and a line break, in the system ANSI code page.
std::string VersionRecordText(const TVersionRecord& record);
// nullopt when the file is absent or not a JSON object.
std::optional<TVersionRecord> LoadVersionRecord(const std::string& pathUtf8);
bool SaveVersionRecord(const std::string& pathUtf8, const TVersionRecord& record);

// What the server offers.
struct ServerVersions {
  std::string FirstVer;     // full main package
  std::string FPathUrlVer;  // its patch
  std::string CoCosPcFristZipVer;  // the second client's package
  bool empty() const {
    return FirstVer.empty() && FPathUrlVer.empty() && CoCosPcFristZipVer.empty();
  }
};

// The record after a pass that installed what it planned; `old` is the record as it was
// before the download (nullopt when there was none).
TVersionRecord RecordVersions(const std::optional<TVersionRecord>& old,
                              const ServerVersions& server, bool CocosClient);

struct UpgradeInputs {
  ServerVersions server;
  // Read only when the server offers any version.
  std::optional<TVersionRecord> record;
  bool CocosClient = false;
  bool ClientExists = false;
  bool Repair = false;
  std::string FPathUrl;       // patch
  std::string GameClientUrl;  // second client's package
  std::string FFirstDir;      // full package
};
struct UpgradePlan {
  bool download = false;  // the versions, a missing client or repair call for the package
  bool patch = false;
  bool newStyle = false;
  std::string url;        // empty when the package has no address
};
UpgradePlan PlanUpgrade(const UpgradeInputs& in);

// The steps of the update pass, in the order RunUpdatePass calls them.
class UpdatePassSteps {
 public:
  virtual ~UpdatePassSteps() = default;
  virtual bool CocosClient() = 0;
  // Re-reads the configuration record and answers its hot-update address.
  virtual std::string HotUpdateURL() = 0;
  virtual void DoUpdate(bool HeaderOnly) = 0;
  virtual void ClinetVersionMd5() = 0;
  // Shows the upgrade window and returns once it closed.
  virtual void DoHttp() = 0;
  // True when a replacement script was started and the launcher must end.
  virtual bool UpdateDatFile() = 0;
  virtual bool UpdateMySelf() = 0;
  virtual void RequestTermination() = 0;
  virtual void ReleaseEmbeddedFilesAndShortcut() = 0;
  virtual servers::TUpdateItems& UpdateItems() = 0;
  virtual void AddOnDemandFile(const servers::TUpdateItem& item) = 0;
  virtual void UpdateSysFiles() = 0;
  virtual void UpdateBgFiles() = 0;
  virtual void SetUpdateFinished() = 0;
};

enum class UpdatePassEnd { Completed, Terminating };
UpdatePassEnd RunUpdatePass(UpdatePassSteps& steps);

}  // namespace update
