#pragma once
// The server-list document as groups (areas) holding their servers, in document order. The
// flat list of the server information is made from it group after group, and the selection
// code finds a group's servers in the flat list by that order. UI thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "servers/json_reading.h"

namespace servers {

// The player's public address, or an empty text when it cannot be learned. Blocking; the
// implementation fetches it once per run and caches it.
using PublicIpLookup = std::function<std::string()>;

// Resource server written into every entry, unless the owner names another.
inline constexpr char kDefaultResHost[] = "127.0.0.1";
inline constexpr char kResPort[] = "8001";

// Bounds on what one document may build; a real list has a few dozen areas and a few hundred
// servers. Groups beyond the first kMaxServerGroups are ignored, and so are servers once
// kMaxListedServers entries (over all groups) exist.
inline constexpr std::size_t kMaxServerGroups = 4096;
inline constexpr std::size_t kMaxListedServers = 65536;
// IpWhiteList stops growing at this size.
inline constexpr std::size_t kMaxWhiteListEntries = 65536;

class TServerItem_JSON {
 public:
  // The values in the order the document's readers hand them over.
  TServerItem_JSON(std::string AColor, std::string srvip, std::string srvid, std::string Asrvname,
                   std::string port, std::string beta, std::string state, std::string urlsuffix,
                   std::string sresip, std::string sresport, std::string proxyport,
                   std::string SrvRootSrvip, std::int32_t ATag, std::int32_t Amainsrvid,
                   std::int32_t srvcocospc, std::string Pcurlsuffix, std::string three_urlsuffix);

  const std::string& Color() const { return FColor; }
  const std::string& Host() const { return Fsrvip; }
  void SetHost(std::string value) { Fsrvip = std::move(value); }
  const std::string& Srvid() const { return Fsrvid; }
  const std::string& Srvname() const { return Fsrvname; }
  const std::string& Port() const { return Fport; }
  const std::string& ResHost() const { return FResIP; }
  const std::string& ResPort() const { return FResPort; }
  const std::string& beta() const { return Fbeta; }
  const std::string& State() const { return Fstate; }
  const std::string& urlsuffix() const { return Furlsuffix; }
  std::int32_t MainSrvid() const { return Fmainsrvid; }
  std::int32_t Tag() const { return FTag; }
  bool Connected() const { return FConnected; }
  void SetConnected(bool value) { FConnected = value; }
  const std::string& HomePage() const { return FHomePage; }
  const std::string& ProxyPort() const { return FproxyPort; }
  const std::string& GfSrvip() const { return FGfSrvip; }
  std::int32_t SrvCosPc() const { return Fsrvcocospc; }
  const std::string& PcUrlsuffix() const { return FPcUrlsuffix; }
  const std::string& three_urlsuffix() const { return Fthree_urlsuffix; }

 private:
  std::string FColor;
  std::string Fsrvip;  // "s" + main server id + "-" + the document's host-name root
  std::string Fsrvid;
  std::string Fsrvname;
  std::string Fport;
  std::string FResIP;
  std::string FResPort;
  std::string Fbeta;
  std::string Fstate;  // 1 new, 2 smooth, 3 full, 4 maintenance, 5 whitelist-only
  std::string Furlsuffix;
  std::int32_t Fmainsrvid = 0;
  std::int32_t FTag = 0;
  bool FConnected = false;
  std::string FHomePage;  // never set
  std::string FproxyPort;
  std::string FGfSrvip;  // protection proxy in front of the server ("srvip")
  std::int32_t Fsrvcocospc = 0;
  std::string FPcUrlsuffix;
  std::string Fthree_urlsuffix;
};

class TServerGroupItem {
 public:
  TServerGroupItem(std::string AName, std::int32_t ATag, std::int32_t AHide);

  const std::string& Name() const { return FName; }
  std::int32_t Tag() const { return FTag; }
  std::int32_t Hide() const { return FHide; }
  std::size_t Count() const { return FserverData.size(); }
  // The server at `Index`, or nullptr when it is out of range.
  const TServerItem_JSON* GetItem(std::size_t Index) const;
  TServerItem_JSON* GetItem(std::size_t Index);
  const TServerItem_JSON* Items(std::size_t Index) const { return GetItem(Index); }
  void AddItem(std::unique_ptr<TServerItem_JSON> Aitem);

 private:
  std::string FName;
  std::int32_t FTag = 0;
  std::int32_t FHide = 0;
  std::vector<std::unique_ptr<TServerItem_JSON>> FserverData;
};

struct TcustomRec {
  std::int32_t hideCopyright = 0;
};

class TSrvlist {
 public:
  explicit TSrvlist(std::string resHost = kDefaultResHost);

  // Applies a server-list document. An empty text changes nothing. Otherwise the groups are
  // emptied; a text that is not JSON leaves them empty and is not an error. The parse stops
  // with an error, keeping the groups and servers built so far, when "serverGroup" is missing,
  // "whitelist" is present but not an array, "custom" is present without an "agetipsImage"
  // object, "serverData" is missing or not an array, or the walk over "serverData" meets a null
  // element. A null value counts as a missing key, and JSON that is not an object as one
  // without keys. A text above kMaxDocumentBytes is refused with an error and changes nothing.
  //
  // Whitelist entries are appended to `IpWhiteList`. A whitelist-only server (state 5) is kept
  // only when `GetIp`'s answer is listed there; `GetIp` is asked at most once per document, and
  // only when such a server matches a group.
  JsonLoadResult InitServerLst(std::string_view GameList, std::vector<std::string>& IpWhiteList,
                               const PublicIpLookup& GetIp);

  void Clear() { ClearServerGroupLst(); }
  void ClearServerGroupLst();
  void AddItem(std::unique_ptr<TServerGroupItem> Aitem);
  // The group at `Index`, or nullptr when it is out of range.
  const TServerGroupItem* GetItem(std::size_t Index) const;
  TServerGroupItem* GetItem(std::size_t Index);
  std::size_t Count() const { return FGroup.size(); }

  const std::string& resURL() const { return FresURL; }
  const std::string& resVer() const { return FresVer; }
  const std::string& GmPcResUrl() const { return FgmPcResURL; }
  const std::string& GmResVerWin() const { return FgmResVerWin; }
  const std::string& ResUrl_Win() const { return FresURL_win; }
  const std::string& ResVerPc() const { return FresVerPc; }
  const std::string& copyPc1() const { return FcopyPc1; }
  const std::string& copyPc2() const { return FcopyPc2; }
  std::int32_t agetipsImage_visible() const { return FagetipsImage_visible; }
  const std::string& agetipsImage_cliickTips() const { return FagetipsImage_cliickTips; }
  // Stored values nothing acts on, offered for inspection.
  const std::string& sceneURL() const { return FsceneURL; }
  const std::string& gmResURL() const { return FgmResURL; }
  const std::string& refer() const { return Frefer; }
  const std::string& srvRoot() const { return FsrvRoot; }
  const TcustomRec& custom() const { return Fcustom; }
  const std::string& resHost() const { return m_resHost; }

 private:
  JsonLoadResult readServers(const Json& doc, std::vector<std::string>& IpWhiteList,
                             const PublicIpLookup& GetIp);

  std::string FresURL;
  std::string FsceneURL;
  std::string FgmResURL;
  std::string FresVer;
  std::string Frefer;
  std::string FsrvRoot;  // common suffix of the servers' host names
  std::string FgmPcResURL;
  std::string FgmResVerWin;
  std::string FresURL_win;
  std::string FresVerPc;
  std::string FcopyPc1;
  std::string FcopyPc2;
  std::int32_t FagetipsImage_visible = 0;
  std::string FagetipsImage_cliickTips;
  std::vector<std::unique_ptr<TServerGroupItem>> FGroup;
  TcustomRec Fcustom;
  std::string m_resHost;
};

}  // namespace servers
