#pragma once
// The mod information: what the first downloaded document says about the game edition the
// launcher serves (game id, server-list address, account and news pages, the addresses and
// path suffixes of both game clients' updates). Fields carry the document's names; accessors
// offer them under the names the rest of the launcher uses. UI thread only.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/shared_state.h"
#include "servers/json_reading.h"
#include "servers/update_items.h"

namespace servers {

// The first element of "modData".
struct TModDateItem {
  std::string id;
  std::string name;
  std::string logo;
  std::string srvlist;
  std::string gameid;
  std::string winURL;
  std::string noticeURL;
  std::string homeURL;
  std::string helpURL;
  std::string verifyURL;
  // No key of the document fills these; they read as empty, 0 or false.
  std::string LoginURL;
  std::string LoginVerMD5;
  std::string LoginVerFile;
  std::uint8_t LoginZip = 0;
  std::string UpgradeSet;
  std::int32_t pcGradeSetting = 0;
};

class TModinfo {
 public:
  // Applies a mod-list document. An empty text or one that is not a JSON object changes
  // nothing and is not an error. Otherwise every top-level value is replaced (missing ones
  // read empty or 0), then "modData" is required to be an array, and its first element (if
  // any) to carry a "subMod" array; either missing stops the parse with an error after the
  // top-level values are stored. The first "modData" element replaces ModeItemAray; the first
  // "subMod" element sets the sub-mod values in `shared`, which otherwise keep what they held.
  // A text above kMaxDocumentBytes is refused with an error and changes nothing.
  // `UpdateItemList` is accepted for the callers' sake and not used.
  JsonLoadResult InitModinfo(std::string_view Source, TUpdateItems& UpdateItemList,
                             core::SharedState& shared);

  const std::string& Ver() const { return resVer; }
  const std::string& ServerLstUrl() const { return ModeItemAray.srvlist; }
  void SetServerLstUrl(std::string value) { ModeItemAray.srvlist = std::move(value); }
  const std::string& GameID() const { return ModeItemAray.gameid; }
  const std::string& WinUrl() const { return ModeItemAray.winURL; }
  const std::string& NoticeUrl() const { return ModeItemAray.noticeURL; }
  const std::string& HomeUrl() const { return ModeItemAray.homeURL; }
  const std::string& HelpUrl() const { return ModeItemAray.helpURL; }
  const std::string& verifyUrl() const { return ModeItemAray.verifyURL; }
  const std::string& LoginUrl() const { return ModeItemAray.LoginURL; }
  const std::string& LoginVerMD5() const { return ModeItemAray.LoginVerMD5; }
  const std::string& LoginVerFile() const { return ModeItemAray.LoginVerFile; }
  bool LoginZip() const { return ModeItemAray.LoginZip == 1; }
  const std::string& resUrl_pcZip() const { return resUrl_pc; }
  std::int32_t cocospcSign() const { return cocospc; }
  const std::string& PcVersionUrl() const { return FPcVersionURL; }
  const std::string& OutSidePcUrlsuffix() const { return FOutSidePc_urlsuffix; }
  const std::string& PcVersionURLTime() const { return FPcVersionURLTime; }
  const std::string& CoCospcVersionURL() const { return CoCosPc_Version_Url; }
  const std::string& CoCosPcVersionUrlTime() const { return CoCosPc_Version_Url_Time; }
  const std::string& OutSideCoCosPc_urlsuffix() const { return FOutSideCoCosPc_urlsuffix; }
  const std::string& CoCosPcFristZipVerion() const { return CoCosPcFristZipVer; }
  void SetCoCosPcFristZipVerion(std::string value) { CoCosPcFristZipVer = std::move(value); }

  // Document key in comments where it differs from the field's name.
  std::string resURL;
  std::string resVer;
  std::string refer;
  std::int32_t urlsuffix = 0;
  std::int32_t currVersion = 0;
  std::int32_t reviewVersion = 0;
  TModDateItem ModeItemAray;  // "modData"[0]
  std::string resUrl_pc;
  std::int32_t cocospc = 0;
  std::string FPcVersionURL;              // "pc_version_url"
  std::string FOutSidePc_urlsuffix;       // "pc_urlsuffix"
  std::string FPcVersionURLTime;          // "resVer_1stPc"
  std::string CoCosPc_Version_Url;        // "cocospc_version_url"
  std::string CoCosPc_Version_Url_Time;   // "resVer_1st2dxPc"
  std::string FOutSideCoCosPc_urlsuffix;  // "three_urlsuffix"
  std::string CoCosPcFristZipVer;         // written by the client version check
};

}  // namespace servers
