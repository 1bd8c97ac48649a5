/*
 * Builds the server-list model from a JSON document. InitServerLst reads the top-level texts,
 * creates one TServerGroupItem per "serverGroup" element, appends whitelist entries to the
 * caller's list and reads "custom". readServers then distributes the "serverData" elements into
 * groups by matching tag. Each kept element becomes a TServerItem_JSON whose host name is built
 * from its main server id and the document's srvRoot. The groups own their servers and the list
 * owns its groups through unique_ptr, so clearing the groups frees everything built.
 */
#include "servers/server_list_json.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace servers {

namespace {

// State value marking a server that only whitelisted public addresses may see.
constexpr std::int32_t kWhitelistOnlyState = 5;

// The host name of a server: "s" + main server id + "-" + the document's root.
std::string hostName(std::int32_t mainsrvid, const std::string& root) {
  // For mainsrvid 12 and root "example.net" this gives "s12-example.net".
  return "s" + std::to_string(mainsrvid) + "-" + root;
}

// Exact text comparison; the caller trims the address, and InitServerLst trims each entry before
// storing it.
bool listed(const std::vector<std::string>& list, const std::string& address) {
  return std::find(list.begin(), list.end(), address) != list.end();
}

}  // namespace

// SrvRootSrvip, the built host name, becomes Host, while the document's srvip becomes GfSrvip.
TServerItem_JSON::TServerItem_JSON(std::string AColor, std::string srvip, std::string srvid,
                                   std::string Asrvname, std::string port, std::string beta,
                                   std::string state, std::string urlsuffix, std::string sresip,
                                   std::string sresport, std::string proxyport,
                                   std::string SrvRootSrvip, std::int32_t ATag,
                                   std::int32_t Amainsrvid, std::int32_t srvcocospc,
                                   std::string Pcurlsuffix, std::string three_urlsuffix)
    : FColor(std::move(AColor)),
      Fsrvip(std::move(SrvRootSrvip)),
      Fsrvid(std::move(srvid)),
      Fsrvname(std::move(Asrvname)),
      Fport(std::move(port)),
      FResIP(std::move(sresip)),
      FResPort(std::move(sresport)),
      Fbeta(std::move(beta)),
      Fstate(std::move(state)),
      Furlsuffix(std::move(urlsuffix)),
      Fmainsrvid(Amainsrvid),
      FTag(ATag),
      FproxyPort(std::move(proxyport)),
      FGfSrvip(std::move(srvip)),
      Fsrvcocospc(srvcocospc),
      FPcUrlsuffix(std::move(Pcurlsuffix)),
      Fthree_urlsuffix(std::move(three_urlsuffix)) {}

TServerGroupItem::TServerGroupItem(std::string AName, std::int32_t ATag, std::int32_t AHide)
    : FName(std::move(AName)), FTag(ATag), FHide(AHide) {}

const TServerItem_JSON* TServerGroupItem::GetItem(std::size_t Index) const {
  return Index < FserverData.size() ? FserverData[Index].get() : nullptr;
}

TServerItem_JSON* TServerGroupItem::GetItem(std::size_t Index) {
  return Index < FserverData.size() ? FserverData[Index].get() : nullptr;
}

void TServerGroupItem::AddItem(std::unique_ptr<TServerItem_JSON> Aitem) {
  // A null pointer is ignored, so Count only counts real servers.
  if (Aitem) FserverData.push_back(std::move(Aitem));
}

TSrvlist::TSrvlist(std::string resHost) : m_resHost(std::move(resHost)) {}

void TSrvlist::ClearServerGroupLst() {
  // Last to first, as the groups were built.
  while (!FGroup.empty()) FGroup.pop_back();
}

void TSrvlist::AddItem(std::unique_ptr<TServerGroupItem> Aitem) {
  if (Aitem) FGroup.push_back(std::move(Aitem));
}

const TServerGroupItem* TSrvlist::GetItem(std::size_t Index) const {
  return Index < FGroup.size() ? FGroup[Index].get() : nullptr;
}

TServerGroupItem* TSrvlist::GetItem(std::size_t Index) {
  return Index < FGroup.size() ? FGroup[Index].get() : nullptr;
}

JsonLoadResult TSrvlist::InitServerLst(std::string_view GameList,
                                       std::vector<std::string>& IpWhiteList,
                                       const PublicIpLookup& GetIp) {
  // Success is returned before any clearing, so the previous groups survive an empty text.
  if (GameList.empty()) return {};
  // The size check also runs before clearing, leaving earlier groups intact.
  if (GameList.size() > kMaxDocumentBytes) return JsonLoadResult::failure("server list too large");
  ClearServerGroupLst();
  const auto parsed = parseDocument(GameList);
  // A parse failure returns success with the groups already emptied.
  if (!parsed) return {};
  // A document that is JSON but not an object reads as one without keys.
  const Json& doc = *parsed;

  FresURL = textOf(doc, "resURL");
  FsceneURL = textOf(doc, "sceneURL");
  FgmResURL = textOf(doc, "gmResURL");
  FgmPcResURL = textOf(doc, "gmPcResURL");
  FgmResVerWin = textOf(doc, "gmResVerWin");
  FresURL_win = textOf(doc, "resURL_win");
  FresVerPc = textOf(doc, "resVerPc");
  FresVer = textOf(doc, "resVer");
  Frefer = textOf(doc, "refer");
  // FsrvRoot has to be read before readServers, because every server's host name is built from it.
  FsrvRoot = textOf(doc, "srvRoot");

  ClearServerGroupLst();
  const Json* groups = member(doc, "serverGroup");
  // When "serverGroup" is missing, the texts above are already stored but no groups exist.
  if (groups == nullptr) return JsonLoadResult::failure("\"serverGroup\" is missing");
  // A present value that is not an array is no error; it yields no groups, and readServers then
  // has nothing to fill.
  if (groups->is_array()) {
    for (const Json& g : *groups) {
      // Elements past kMaxServerGroups are dropped without an error.
      if (FGroup.size() >= kMaxServerGroups) break;
      AddItem(std::make_unique<TServerGroupItem>(textOf(g, "name"), int32Of(g, "tag"),
                                                 int32Of(g, "hide")));
    }
  }

  if (const Json* whitelist = member(doc, "whitelist")) {
    // This error leaves the groups created above in place, all still without servers.
    if (!whitelist->is_array()) return JsonLoadResult::failure("\"whitelist\" is not an array");
    for (const Json& entry : *whitelist) {
      // The cap also counts entries from earlier documents, because IpWhiteList is only appended
      // to here.
      if (IpWhiteList.size() >= kMaxWhiteListEntries) break;
      // An empty entry would admit a player whose address could not be learned.
      std::string address = Trim(textOf(&entry));
      if (!address.empty()) IpWhiteList.push_back(std::move(address));
    }
  }

  if (const Json* custom = member(doc, "custom")) {
    Fcustom.hideCopyright = int32Of(*custom, "hideCopyright");
    FcopyPc1 = textOf(*custom, "copyright1_pc");
    FcopyPc2 = textOf(*custom, "copyright2_pc");
    const Json* tips = member(*custom, "agetipsImage");
    if (tips == nullptr || !tips->is_object())
      return JsonLoadResult::failure("\"custom\" has no \"agetipsImage\" object");
    FagetipsImage_visible = int32Of(*tips, "visible");
    FagetipsImage_cliickTips = textOf(*tips, "clickTips");
  }

  return readServers(doc, IpWhiteList, GetIp);
}

// Every group takes, in document order, each element of "serverData" whose tag equals its own;
// an element matching several groups joins each. The elements are indexed by tag once, so the
// work grows with the document and the entries made, not with groups times elements.
JsonLoadResult TSrvlist::readServers(const Json& doc, std::vector<std::string>& IpWhiteList,
                                     const PublicIpLookup& GetIp) {
  const Json* data = member(doc, "serverData");
  if (data == nullptr || !data->is_array())
    return JsonLoadResult::failure("\"serverData\" is missing or not an array");

  // Walking the elements for the first group stops at the first null one; what the first group
  // took before it stays.
  std::size_t walkEnd = data->size();
  // Holds element positions per tag and is built once; an element without "tag" lands in no bucket
  // and joins no group.
  std::unordered_map<std::int64_t, std::vector<std::size_t>> byTag;
  for (std::size_t i = 0; i < data->size(); ++i) {
    const Json& element = (*data)[i];
    // Indexing stops at the first null element, so no group ever reaches the elements after it.
    if (element.is_null()) {
      walkEnd = i;
      break;
    }
    if (const Json* tag = member(element, "tag")) byTag[int64Of(tag)].push_back(i);
  }
  const bool stopsAtNull = walkEnd < data->size();
  // With a null element but no groups there is nothing to fill, and the call succeeds.
  if (stopsAtNull && FGroup.empty()) return {};

  // Stays empty until the first whitelist-only match; once set, even to an empty text, later
  // matches reuse it.
  std::optional<std::string> publicIp;
  std::size_t listedServers = 0;
  for (const auto& group : FGroup) {
    // A group whose tag matches no element stays empty.
    const auto found = byTag.find(group->Tag());
    if (found != byTag.end()) {
      for (const std::size_t i : found->second) {
        // The cap counts entries over all groups; once it is reached, the remaining groups still
        // loop but add nothing.
        if (listedServers >= kMaxListedServers) break;
        const Json& e = (*data)[i];
        const std::int32_t mainsrvid = int32Of(e, "mainsrvid");
        if (int32Of(e, "state") == kWhitelistOnlyState) {
          // Without a lookup function, or with one that answers blanks, every whitelist-only
          // server is hidden.
          if (!publicIp) publicIp = GetIp ? Trim(GetIp()) : std::string();
          if (publicIp->empty() || !listed(IpWhiteList, *publicIp)) continue;
        }
        // The resource host and port come from m_resHost and kResPort, not from the element.
        group->AddItem(std::make_unique<TServerItem_JSON>(
            textOf(e, "name_color"), textOf(e, "srvip"), textOf(e, "srvid"), textOf(e, "srvname"),
            textOf(e, "port"), textOf(e, "beta"), textOf(e, "state"), textOf(e, "urlsuffix"),
            m_resHost, kResPort, textOf(e, "proxyport"), hostName(mainsrvid, FsrvRoot),
            int32Of(e, "tag"), mainsrvid, int32Of(e, "srvcocospc"), textOf(e, "pc_urlsuffix"),
            textOf(e, "three_urlsuffix")));
        ++listedServers;
      }
    }
    // Returning inside the loop means only the first group is filled when a null element exists.
    // For groups A and B over elements [x, null, y], A may take x and B takes nothing.
    if (stopsAtNull) return JsonLoadResult::failure("\"serverData\" holds a null element");
  }
  return {};
}

}  // namespace servers
