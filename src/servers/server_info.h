#pragma once
// The server information: everything the launcher learned from its online sources (the mod
// information, the server-list document and its flat form), the update items and version-file
// addresses, and the display and client defaults. The application object owns one instance.
// UI thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/shared_state.h"
#include "servers/json_reading.h"
#include "servers/mod_info.h"
#include "servers/server_list_json.h"
#include "servers/update_items.h"

namespace servers {

inline constexpr char kDefaultResFolder[] = "OrrinResource\\";

// One server of the flat list that selection and connection work on.
class TServerItem : public TuCollectionItem {
 public:
  TServerItem() { ImageIndex = -1; }

  // "-新服", "-畅通", "-爆满" or "-维护" for states 1 to 4; empty for any other state.
  std::string StateText() const;

  // When Dest is a server entry, also copies Port, Host, ResPort, ResHost, ServerName,
  // GroupName, Key, DisplayName and ImageIndex; the other values stay.
  void AssignTo(TuCollectionItem& Dest) const override;

  std::int32_t Port = 0;
  std::string Host;  // for listed servers "s" + main server id + "-" + root
  std::int32_t ResPort = 0;
  std::string ResHost;
  std::string ServerName;
  std::string GroupName;
  std::string Key;  // single-byte coder key material; empty for listed servers
  std::string DisplayName;
  bool Active = true;  // drawn as reachable
  std::string Srvid;
  std::string MainSrvid;
  std::int32_t State = 0;  // -1 when the list's text was not a number
  std::string IP;          // the host text last used to reach the server
  // -1: reach the server on Port. Entries not made from the list (the local test entries)
  // start at -1 too, so that they are reached on their Port.
  std::int32_t Proxyport = -1;
  std::string GfHost;  // protection proxy, empty when there is none
  std::int32_t CoCosPc = 0;
  std::string PcUrlsuffix;
  std::string coCosPcUrlsuffix;
};

class TServerList : public TuTypedCollection<TServerItem> {};

class TSecurityFile : public TuCollectionItem {
 public:
  std::string FileName;
  std::string Password;
};

class TSecurityFiles : public TuTypedCollection<TSecurityFile> {};

enum class TDisplaySize : std::uint8_t { dsNormal, ds1024, ds800 };

class TServerInfo {
 public:
  // `shared` receives the whitelist and the sub-mod values; `GetIp` answers the player's public
  // address for whitelist-only servers; `resHost` is the resource server of every listed entry.
  TServerInfo(core::SharedState& shared, PublicIpLookup GetIp,
              std::string resHost = kDefaultResHost);

  // Empties the update items and the flat list, empties the login, pay, home, contact and mini
  // texts and restores the display defaults. The mod information and the server-list document
  // stay.
  void Clear();

  // Applies a mod-list document (see TModinfo::InitModinfo) and copies its page addresses and
  // client values; after an error of the mod information nothing is copied.
  JsonLoadResult LoadModInfoFromJSONString(std::string_view Source);

  // Applies a server-list document and appends one flat entry per listed server, group after
  // group; the flat list is not emptied first. On an error of the document nothing is appended.
  JsonLoadResult LoadServerListFromJSONString(std::string_view Source);

  // An empty value stores kDefaultResFolder.
  void SetResFolder(std::string Value);
  const std::string& ResFolder() const { return FResFolder; }

  std::size_t FileCount() const { return FUpdateItems.Count(); }
  std::size_t SysFileCount() const { return FUpdateItems.CountOfType(TutDownType::dtSystem); }
  std::size_t BgFileCount() const { return FUpdateItems.CountOfType(TutDownType::dtBackground); }
  std::size_t DownIfNeedFileCount() const {
    return FUpdateItems.CountOfType(TutDownType::dtDownIfNeed);
  }

  TUpdateItems& UpdateItems() { return FUpdateItems; }
  const TUpdateItems& UpdateItems() const { return FUpdateItems; }
  TServerList& ServerList() { return FServerList; }
  const TServerList& ServerList() const { return FServerList; }
  TSecurityFiles& SecurityFiles() { return FSecurityFiles; }
  TModinfo& Modinfo() { return FModinfo; }
  const TModinfo& Modinfo() const { return FModinfo; }
  TSrvlist& Srvlist() { return FSrvlist; }
  const TSrvlist& Srvlist() const { return FSrvlist; }
  // Upper-case hexadecimal MD5 of the last documents, in the ANSI code page.
  const std::string& ModInfoMd5() const { return FModInfoMd5; }
  const std::string& SrvLstMd5() const { return FSrvLstMd5; }

  std::string LoginURL;    // mod information: notice page
  std::string PayURL;      // mod information: home page
  std::string HomeURL;     // mod information: home page
  std::string ContactURL;  // mod information: help page
  std::string MiniURL;
  bool ClassicsUI = true;
  bool FullScreen = false;
  bool VBlank = true;
  bool Do3D = true;
  TDisplaySize DisplaySize = TDisplaySize::ds1024;
  std::string MiniPwd;
  bool EnabledMini = false;
  bool LoginVerZip = false;
  std::string LoginVerMD5;
  TupDownKind LoginVerKind = TupDownKind::dkHttp;
  std::string LoginVerURL;
  std::string LoginVerFile;
  bool DatVerZip = false;
  std::string DatVerMD5;
  TupDownKind DatVerKind = TupDownKind::dkHttp;
  std::string DatVerURL;
  std::string DatVerFile;
  std::uint8_t ClientType = 0;
  bool AutoClientType = true;
  std::uint8_t MaxClient = 3;  // the game launch refuses to start a client when 0
  std::uint8_t AssistantKind = 0;
  bool CreateShortCut = true;
  std::string ClientFileName = "Corvane群英.exe";
  bool IDLetterNum = false;
  bool IDFirstLetter = false;
  bool IDShowName = true;
  bool IDNameReq = false;
  bool IDShowBirth = true;
  bool IDBirthReq = false;
  bool IDQSReq = false;
  bool IDShowQS = true;
  bool IDQQReq = false;
  bool IDMailReq = false;
  bool IDShowMobile = true;
  bool IDMobileReq = false;
  bool IDShowID = true;
  bool IDShowQQ = true;
  bool IDIDReq = false;
  bool IDShowMail = true;
  std::string SrvListurl;
  std::string FirstZip;              // mod information "resUrl_pc"
  std::string FirstVer;              // update list "FirstVer"
  std::string FPathUrl;              // update list "FPathUrl"
  std::string FPathUrlVer;           // update list "FPathUrlVer"
  std::string FRC_Zip;
  std::string FPcVersionURl;         // mod information "pc_version_url"
  std::string FOutSidePcUrlsuffix;   // mod information "pc_urlsuffix"
  std::string FInnerPcUrlsuffix;     // the chosen server's classic-client suffix
  std::string three_PcVersionURl;
  std::string OutSidecocosPcUrlsuffix;
  std::string InnercocosPcUrlsuffix;  // the chosen server's second-client suffix

 private:
  void appendFlatEntries();

  core::SharedState& m_shared;
  PublicIpLookup m_getIp;
  TUpdateItems FUpdateItems;
  TServerList FServerList;
  std::string FResFolder;
  TSecurityFiles FSecurityFiles;
  TModinfo FModinfo;
  TSrvlist FSrvlist;
  std::string FModInfoMd5;
  std::string FSrvLstMd5;
};

}  // namespace servers
