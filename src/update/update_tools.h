#pragma once
// Update tools: one tool brings one update item up to date. It decides whether the item's file
// is out of date, downloads the item into a temporary file of its own, and then either installs
// it below the game directory (Setup) or hands the downloaded files to its caller
// (ExtractFiles) for a replacement script. TUpdateManager runs the tools over the enabled items
// of one download type, one after another, and relays their events.
//
// Installing never leaves a torn file: a plain item is verified against its MD5 and renamed
// over the old file; archive members are copied beside their target and renamed into place.
// Item names that would leave the game directory are refused.
//
// Threads: tools and the manager run on the calling thread and raise their events there. The
// launcher calls them on a worker; another thread may end a download through the stop token.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "servers/server_info.h"
#include "servers/update_items.h"

namespace update {

inline constexpr char kTextChecking[] = "正在检查：";
inline constexpr char kTextUpdating[] = "正在更新：";
inline constexpr char kTextUpdated[] = "更新完成：";
inline constexpr char kTextUpdateFailed[] = "更新失败：";

inline constexpr char kToolUserAgent[] =
    "Mozilla/5.0 (Windows NT 5.1; rv:8.0) Gecko/20100101 Firefox/8.0";

// What the tools and the manager tell the launcher. Sizes are 64-bit so files above 2 GiB
// show and finish correctly.
class UpdateToolEvents {
 public:
  virtual ~UpdateToolEvents() = default;
  virtual void OnPrint(const servers::TUpdateItem& item, const std::string& Value) {
    (void)item;
    (void)Value;
  }
  virtual void OnProgress(const servers::TUpdateItem& item, std::int64_t AllSize,
                          std::int64_t APosition) {
    (void)item;
    (void)AllSize;
    (void)APosition;
  }
  // Whole-item begin and end: relayed by the manager; the HTTP tool never raises them.
  virtual void OnBeginUpdateItem(const servers::TUpdateItem& item, std::int64_t AllSize) {
    (void)item;
    (void)AllSize;
  }
  virtual void OnEndUpdateItem(const servers::TUpdateItem& item, std::int64_t AllSize) {
    (void)item;
    (void)AllSize;
  }
  // Before and after each item the manager runs.
  virtual void OnFileBegin() {}
  virtual void OnFileEnd() {}
};

// A path made of the game directory and an item's relative name: refuses absolute, drive and
// network names, "..", alternate streams and control characters. Either delimiter is accepted.
bool isSafeRelativeName(std::string_view name);

class TUpdateTool {
 public:
  // The tool for the item's download kind; nullptr for a kind without a tool or when the
  // temporary file cannot be made (error says why). tempDir is the system's temporary
  // directory with its trailing delimiter.
  static std::unique_ptr<TUpdateTool> CreateTool(const servers::TUpdateItem& AUpdateItem,
                                                 platform::HttpClient& http,
                                                 const std::string& tempDir,
                                                 std::string* error = nullptr);
  virtual ~TUpdateTool();
  TUpdateTool(const TUpdateTool&) = delete;
  TUpdateTool& operator=(const TUpdateTool&) = delete;

  // The out-of-date test: the handler when one is set, otherwise a missing file or an MD5 that
  // differs from the item's Code (ignoring case); an item without Code is current when its file
  // exists.
  bool CheckNeedUpdate();
  virtual void Prepare() {}
  // Downloads the item into the temporary file; true when it holds a whole, non-empty answer.
  virtual bool DoDownload() = 0;
  virtual std::int64_t Size() const = 0;
  // Installs the downloaded item below FullPath. False (with the reason) when something could
  // not be installed; a file already in place stays as it was.
  bool Setup(std::string& error);
  // Hands the downloaded files to the caller: the unpacked top-level members of an archive (in
  // the archive's order; members inside folders stay in the extraction directory, which the
  // caller owns) or the temporary file itself.
  bool ExtractFiles(std::vector<std::string>& List, std::string& error);
  void DeleteFile();
  // Check, download and install, with the status texts.
  void Download();

  // Game directory + the item's Path ("$" names the resource folder, a leading ".\" is
  // dropped), with a trailing delimiter and doubled delimiters collapsed.
  std::string FullPath() const;
  std::string FullName() const;

  const servers::TUpdateItem& Item() const { return m_item; }
  const std::string& TempFileName() const { return FTempFileName; }
  const std::string& ExtractPath() const { return FExtractPath; }
  bool FileISOk() const { return FFileISOk; }

  std::string HomePath;
  std::string ResourcePath;
  std::string RARDLLFile;  // carried for the archive kinds no item selects
  bool DeleteTempFile = true;
  UpdateToolEvents* Events = nullptr;
  std::function<bool(const servers::TUpdateItem&)> OnCheckNeedUpdateEvent;
  // A stop request cancels the download in progress, which then fails (the launcher is closing).
  std::stop_token Cancel;

 protected:
  TUpdateTool(const servers::TUpdateItem& AUpdateItem, std::string tempDir);
  bool makeTempFile(std::string& error);
  void print(const std::string& text);

  servers::TUpdateItem m_item;
  std::string m_tempDir;
  std::string FTempFileName;
  std::string FExtractPath;
  bool FFileISOk = false;
};

class THttpUpdateTool final : public TUpdateTool {
 public:
  THttpUpdateTool(const servers::TUpdateItem& AUpdateItem, platform::HttpClient& http,
                  std::string tempDir);
  bool DoDownload() override;
  std::int64_t Size() const override { return FAllSize; }
  std::int64_t Position() const { return FPosition; }

 private:
  platform::HttpClient& m_http;
  std::int64_t FAllSize = 0;
  std::int64_t FPosition = 0;
};

class TUpdateManager {
 public:
  TUpdateManager(servers::TServerInfo& AServerInfo, platform::HttpClient& http,
                 std::string tempDir);
  // Runs every enabled item of one download type in collection order; errors of single items
  // are reported through OnPrint and never end the pass.
  void DownloadBy(servers::TutDownType ADownType);

  std::string HomePath;
  std::string RARDLLFile;
  UpdateToolEvents* Events = nullptr;
  // A stop request cancels the running tool's download and ends the run before the next item.
  std::stop_token Cancel;

 private:
  servers::TServerInfo& m_info;
  platform::HttpClient& m_http;
  std::string m_tempDir;
  TUpdateTool* FActiveItem = nullptr;
};

// Helpers shared with the replacement scripts.
std::string withTrailingDelimiter(std::string path);
// A new 32-digit hexadecimal name, as a GUID without braces or hyphens.
std::string newGuidText();

}  // namespace update
