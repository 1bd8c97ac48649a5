/*
 * Fills the server information from its two online documents. The mod-list text goes through
 * TModinfo::InitModinfo and its addresses are copied into public fields. The server-list text goes
 * through TSrvlist::InitServerLst, and each listed server is then flattened into a TServerItem of
 * the flat list. Clear resets the flat list, update items and display defaults but leaves the
 * parsed documents in place.
 */
#include "servers/server_info.h"

#include "base/crypto.h"
#include "platform/code_page.h"

namespace servers {

namespace {

// MD5 of a document as the launcher has always computed it: over its ANSI form.
std::string documentMd5(std::string_view utf8) {
  // The text is converted to the ANSI code page before hashing, so the digest covers those bytes
  // rather than the UTF-8 input.
  return base::hexUpper(base::md5(base::asBytes(platform::utf8ToAnsi(utf8))));
}

}  // namespace

std::string TServerItem::StateText() const {
  switch (State) {
    case 1: return "-新服";
    case 2: return "-畅通";
    case 3: return "-爆满";
    case 4: return "-维护";
    default: return {};
  }
}

void TServerItem::AssignTo(TuCollectionItem& Dest) const {
  // The base copy always runs; the server fields follow only when Dest is a TServerItem, and
  // self-assignment stops after the base copy.
  TuCollectionItem::AssignTo(Dest);
  auto* dest = dynamic_cast<TServerItem*>(&Dest);
  if (dest == nullptr || dest == this) return;
  dest->Port = Port;
  dest->Host = Host;
  dest->ResPort = ResPort;
  dest->ResHost = ResHost;
  dest->ServerName = ServerName;
  dest->GroupName = GroupName;
  dest->Key = Key;
  dest->DisplayName = DisplayName;
  dest->ImageIndex = ImageIndex;
}

TServerInfo::TServerInfo(core::SharedState& shared, PublicIpLookup GetIp, std::string resHost)
    : m_shared(shared), m_getIp(std::move(GetIp)), FSrvlist(std::move(resHost)) {}

void TServerInfo::Clear() {
  FUpdateItems.Clear();
  FServerList.Clear();
  LoginURL.clear();
  PayURL.clear();
  HomeURL.clear();
  ContactURL.clear();
  MiniPwd.clear();
  MiniURL.clear();
  ClassicsUI = true;
  FullScreen = false;
  VBlank = true;
  Do3D = true;
  DisplaySize = TDisplaySize::ds1024;
  EnabledMini = false;
  AssistantKind = 0;
}

JsonLoadResult TServerInfo::LoadModInfoFromJSONString(std::string_view Source) {
  // The digest is stored before parsing, so it reflects this document even when InitModinfo
  // reports an error.
  FModInfoMd5 = documentMd5(Source);
  JsonLoadResult result = FModinfo.InitModinfo(Source, FUpdateItems, m_shared);
  // On failure the page addresses and client values keep what an earlier document set.
  if (!result) return result;
  LoginURL = FModinfo.NoticeUrl();
  PayURL = FModinfo.HomeUrl();
  HomeURL = FModinfo.HomeUrl();
  ContactURL = FModinfo.HelpUrl();
  FirstZip = FModinfo.resUrl_pcZip();
  FPcVersionURl = FModinfo.PcVersionUrl();
  FOutSidePcUrlsuffix = FModinfo.OutSidePcUrlsuffix();
  return result;
}

JsonLoadResult TServerInfo::LoadServerListFromJSONString(std::string_view Source) {
  FSrvLstMd5 = documentMd5(Source);
  // The document's whitelist entries land in the shared IpWhiteList, and m_getIp is handed on for
  // whitelist-only servers.
  JsonLoadResult result = FSrvlist.InitServerLst(Source, m_shared.IpWhiteList, m_getIp);
  // After an error FSrvlist may still hold groups and servers built before it, but none of them
  // reach the flat list.
  if (!result) return result;
  appendFlatEntries();
  return result;
}

// Walks groups and servers by index; GetItem cannot return null here because each index stays
// below Count.
void TServerInfo::appendFlatEntries() {
  for (std::size_t g = 0; g < FSrvlist.Count(); ++g) {
    const TServerGroupItem& group = *FSrvlist.GetItem(g);
    for (std::size_t s = 0; s < group.Count(); ++s) {
      const TServerItem_JSON& server = *group.GetItem(s);
      TServerItem& entry = FServerList.Add();
      entry.GroupName = group.Name();
      entry.DisplayName = server.Srvname();
      entry.Host = server.Host();
      entry.GfHost = server.GfSrvip();
      // Text that is not a number gives -1 for proxy port, port and state, so an entry with proxy
      // port "abc" is reached on Port; ResPort falls back to 0 instead.
      entry.Proxyport = StrToIntDef(server.ProxyPort(), -1);
      entry.Port = StrToIntDef(server.Port(), -1);
      entry.State = StrToIntDef(server.State(), -1);
      entry.ResPort = StrToIntDef(server.ResPort(), 0);
      entry.Srvid = server.Srvid();
      // The numeric main server id is stored as decimal text, so 12 becomes "12".
      entry.MainSrvid = std::to_string(server.MainSrvid());
      entry.ResHost = server.ResHost();
      entry.CoCosPc = server.SrvCosPc();
      entry.PcUrlsuffix = server.PcUrlsuffix();
      entry.coCosPcUrlsuffix = server.three_urlsuffix();
      // Listed entries get image index 1, while the constructor starts entries at -1; Key and
      // ServerName stay empty.
      entry.ImageIndex = 1;
    }
  }
}

void TServerInfo::SetResFolder(std::string Value) {
  // The given text is kept as is, with no trailing separator added.
  FResFolder = Value.empty() ? std::string(kDefaultResFolder) : std::move(Value);
}

}  // namespace servers
