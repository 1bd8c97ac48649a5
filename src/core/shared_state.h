#pragma once
// The launcher's process-wide values, held in one object that the application owns and passes
// by reference (no hidden globals: every test builds a fresh one). Field names are the names
// the rest of the launcher's documentation uses. Fields are grouped by the module that writes
// them; others only read them. UI thread only unless a field says otherwise.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace update {
class TDownLoadFile;
}

namespace core {

// Progress of the main-package worker, read by the upgrade window's timer on the UI thread.
// The worker writes the single-word values, the window reads them without a lock (a value one
// step old is fine for a 50 ms poll); only the status text is read and written under its lock.
// Copying the shared state copies a snapshot of these values.
struct UpgradeProgress {
  // 1 planning, 2 downloading, 3 finishing, 5 done, 6 closing (written by the window).
  std::atomic<std::uint8_t> UpgradeState{0};
  // The entry being processed, owned by the worker, which outlives the window's reads.
  std::atomic<const update::TDownLoadFile*> CurrentDownLoadFile{nullptr};
  std::atomic<std::int32_t> CurrentDownLoadIndex{0};

  UpgradeProgress() = default;
  UpgradeProgress(const UpgradeProgress& other) { *this = other; }
  UpgradeProgress& operator=(const UpgradeProgress& other) {
    if (this == &other) return *this;
    UpgradeState = other.UpgradeState.load();
    CurrentDownLoadFile = other.CurrentDownLoadFile.load();
    CurrentDownLoadIndex = other.CurrentDownLoadIndex.load();
    SetUpgradeStatus(other.UpgradeStatus());
    return *this;
  }

  std::string UpgradeStatus() const {
    std::lock_guard<std::mutex> lock(UpgradeStatusLock);
    return m_upgradeStatus;
  }
  void SetUpgradeStatus(std::string text) {
    std::lock_guard<std::mutex> lock(UpgradeStatusLock);
    m_upgradeStatus = std::move(text);
  }

  mutable std::mutex UpgradeStatusLock;

 private:
  std::string m_upgradeStatus;
};

// The remembered server of the last saved account.
struct TLinkServerNode {
  std::string ResolutionRatio;   // "dip" of the saved account
  const void* playerNode = nullptr;  // server tree node to select automatically, or none
  std::int32_t comBoxInfo = -1;  // server list-box index ("comBoxId")
  std::string gSrvid;            // server id ("gSrvid")
  std::int32_t index = -1;       // server group position ("gpId")
  std::int32_t SrvCoCosPc = 0;   // client kind choice ("PcSign"): 3 new-style, 4 classic
};

struct SharedState {
  // Game directory and client kind.
  std::string GameDirectory;  // with trailing delimiter
  std::string uHomePath;      // the launcher's own directory, with trailing delimiter
  bool CocosClient = false;

  // Local settings.
  std::string SessionAccount;
  std::int32_t CurServerId = 0;
  std::int32_t CurGroupIndex = -1;
  std::int32_t ResolutionIndex = 8;
  bool FullScreenFlag = true;
  bool VerticalSync = true;
  std::string FullScreenText = "NO";
  std::string g_sResolution;
  std::int32_t g_nXnTask = 2;

  TLinkServerNode LinkServerNode;

  // Selected server.
  std::string SelName;
  std::string SelKey;
  std::string ConnIP;
  std::int32_t ConnPort = 0;
  std::string SelResHost;
  std::int32_t SelResPort = 0;
  std::string GameHostIP;
  std::int32_t GamePort = 0;
  std::int32_t GfFlag = 0;
  std::int32_t CurMainServerId = 0;

  // Login values.
  std::string SessionUserName;
  std::string SessionUserId;
  std::string SessionToken;
  bool SubAccountPending = false;
  std::string SelectedSmallId;

  // Player public addresses admitted to whitelist-only servers; the server list appends to it
  // and nothing removes entries while the launcher runs.
  std::vector<std::string> IpWhiteList;

  // Sub-mod of the mod list, handed to the game client; kept when a mod list carries none.
  std::string SubModId;
  std::string SubModLogoUrl;
  std::string SubModLogoName;

  // Display values of the settings dialog (not stored in the settings file).
  bool Acceleration3D = true;
  std::int32_t ScreenWidth = 0;
  std::int32_t ScreenHeight = 0;
  bool ClassicUIFlag = true;

  bool UpdateFinished = false;

  // The main-package worker's progress.
  UpgradeProgress Upgrade;
};

}  // namespace core
