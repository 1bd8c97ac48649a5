#include "servers/server_info.h"

#include <gtest/gtest.h>

#include <string>

#include "base/crypto.h"

namespace servers {
namespace {

// Mod list whose top-level resUrl_pc, pc_version_url and pc_urlsuffix end up in FirstZip,
// FPcVersionURl and FOutSidePcUrlsuffix. Its single modData entry's srvlist becomes
// Modinfo().ServerLstUrl(), and its noticeURL, homeURL and helpURL fill the page addresses.
constexpr char kModList[] = R"({"resUrl_pc":"http://127.0.0.1/first.zip",
  "pc_version_url":"http://127.0.0.1/pc/","pc_urlsuffix":"classic",
  "modData":[{"srvlist":"http://127.0.0.1/srv.json","noticeURL":"notice","homeURL":"home",
              "helpURL":"help","subMod":[]}]})";

// Two groups in the order "west" then "east"; the east servers come first in the document.
constexpr char kServerList[] = R"({"srvRoot":"gs.example.net",
  "serverGroup":[{"tag":1,"name":"west"},{"tag":2,"name":"east"}],
  "serverData":[
    {"tag":2,"mainsrvid":20,"srvid":"200","srvname":"E1","port":"7000","state":"3",
     "proxyport":"","srvip":"127.0.0.9","srvcocospc":1,"pc_urlsuffix":"p","three_urlsuffix":"t"},
    {"tag":1,"mainsrvid":0,"srvid":"100","srvname":"W1","port":"x7000","state":"new",
     "proxyport":"9000"},
    {"tag":1,"mainsrvid":11,"srvid":"101","srvname":"W2","port":7001,"state":4,
     "proxyport":-1}
  ]})";

class ServerInfoTest : public ::testing::Test {
 protected:
  core::SharedState shared;
  TServerInfo info{shared, [] { return std::string("10.1.2.3"); }, "192.0.2.10"};
};

TEST_F(ServerInfoTest, CreatedWithItsDefaults) {
  EXPECT_EQ(info.UpdateItems().Count(), 0u);
  EXPECT_EQ(info.ServerList().Count(), 0u);
  EXPECT_EQ(info.LoginURL, "");
  EXPECT_EQ(info.ResFolder(), "");
  EXPECT_TRUE(info.ClassicsUI);
  EXPECT_FALSE(info.FullScreen);
  EXPECT_TRUE(info.VBlank);
  EXPECT_TRUE(info.Do3D);
  EXPECT_EQ(info.DisplaySize, TDisplaySize::ds1024);
  EXPECT_FALSE(info.EnabledMini);
  EXPECT_FALSE(info.LoginVerZip);
  EXPECT_EQ(info.LoginVerKind, TupDownKind::dkHttp);
  EXPECT_EQ(info.DatVerKind, TupDownKind::dkHttp);
  EXPECT_EQ(info.ClientType, 0);
  EXPECT_TRUE(info.AutoClientType);
  EXPECT_EQ(info.MaxClient, 3);
  EXPECT_EQ(info.AssistantKind, 0);
  EXPECT_EQ(info.SecurityFiles().Count(), 0u);
  EXPECT_TRUE(info.CreateShortCut);
  EXPECT_EQ(info.ClientFileName, "Corvane群英.exe");
  // The sixteen identity flags are gathered into one array and compared with a matching pattern,
  // so a failure reports its index through the streamed i.
  const bool identityFlags[] = {info.IDLetterNum, info.IDFirstLetter, info.IDShowName,
                                info.IDNameReq,   info.IDShowBirth,   info.IDBirthReq,
                                info.IDQSReq,     info.IDShowQS,      info.IDQQReq,
                                info.IDMailReq,   info.IDShowMobile,  info.IDMobileReq,
                                info.IDShowID,    info.IDShowQQ,      info.IDIDReq,
                                info.IDShowMail};
  const bool expected[] = {false, false, true,  false, true, false, false, true,
                           false, false, true,  false, true, true,  false, true};
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(identityFlags[i], expected[i]) << i;
  // Before any load, both digests are empty and the parsed documents hold no server-list address
  // and no groups.
  EXPECT_EQ(info.ModInfoMd5(), "");
  EXPECT_EQ(info.SrvLstMd5(), "");
  EXPECT_EQ(info.Modinfo().ServerLstUrl(), "");
  EXPECT_EQ(info.Srvlist().Count(), 0u);
}

TEST_F(ServerInfoTest, ClearEmptiesListsAndRestoresDisplayDefaultsOnly) {
  ASSERT_TRUE(info.LoadModInfoFromJSONString(kModList));
  ASSERT_TRUE(info.LoadServerListFromJSONString(kServerList));
  // One update item is added so that the emptied count shows Clear also empties UpdateItems.
  info.UpdateItems().Add();
  info.MiniPwd = "p";
  info.MiniURL = "m";
  info.ClassicsUI = false;
  info.FullScreen = true;
  info.VBlank = false;
  info.Do3D = false;
  info.DisplaySize = TDisplaySize::ds800;
  info.EnabledMini = true;
  info.AssistantKind = 2;
  info.MaxClient = 0;
  info.SetResFolder("Res\\");

  // Clear resets the flat lists, page addresses, mini fields, assistant kind and display settings
  // to their creation values.
  info.Clear();
  EXPECT_EQ(info.UpdateItems().Count(), 0u);
  EXPECT_EQ(info.ServerList().Count(), 0u);
  EXPECT_EQ(info.LoginURL, "");
  EXPECT_EQ(info.PayURL, "");
  EXPECT_EQ(info.HomeURL, "");
  EXPECT_EQ(info.ContactURL, "");
  EXPECT_EQ(info.MiniPwd, "");
  EXPECT_EQ(info.MiniURL, "");
  EXPECT_TRUE(info.ClassicsUI);
  EXPECT_FALSE(info.FullScreen);
  EXPECT_TRUE(info.VBlank);
  EXPECT_TRUE(info.Do3D);
  EXPECT_EQ(info.DisplaySize, TDisplaySize::ds1024);
  EXPECT_FALSE(info.EnabledMini);
  EXPECT_EQ(info.AssistantKind, 0);
  // Left alone.
  EXPECT_EQ(info.MaxClient, 0);
  // The folder, FirstZip and the parsed documents survive Clear, so the mod information is still
  // there afterwards.
  EXPECT_EQ(info.ResFolder(), "Res\\");
  EXPECT_EQ(info.FirstZip, "http://127.0.0.1/first.zip");
  EXPECT_EQ(info.Modinfo().ServerLstUrl(), "http://127.0.0.1/srv.json");
  // Srvlist still holds both groups of kServerList even though the flat list built from them was
  // emptied.
  EXPECT_EQ(info.Srvlist().Count(), 2u);
}

TEST_F(ServerInfoTest, ModInformationIsCopiedIntoPageAddresses) {
  ASSERT_TRUE(info.LoadModInfoFromJSONString(kModList));
  EXPECT_EQ(info.LoginURL, "notice");
  // PayURL and HomeURL both take the entry's homeURL, while LoginURL takes noticeURL and
  // ContactURL takes helpURL.
  EXPECT_EQ(info.PayURL, "home");
  EXPECT_EQ(info.HomeURL, "home");
  EXPECT_EQ(info.ContactURL, "help");
  EXPECT_EQ(info.FirstZip, "http://127.0.0.1/first.zip");
  EXPECT_EQ(info.FPcVersionURl, "http://127.0.0.1/pc/");
  EXPECT_EQ(info.FOutSidePcUrlsuffix, "classic");

  // After an error the mod information holds the new top-level values, but nothing is copied.
  const JsonLoadResult bad = info.LoadModInfoFromJSONString(R"({"pc_urlsuffix":"other"})");
  // JsonLoadResult converts to false here because the document has no modData. The top-level
  // suffix was already stored in Modinfo() before the failure.
  EXPECT_FALSE(bad);
  EXPECT_EQ(info.Modinfo().OutSidePcUrlsuffix(), "other");
  EXPECT_EQ(info.FOutSidePcUrlsuffix, "classic");
  EXPECT_EQ(info.LoginURL, "notice");
}

TEST_F(ServerInfoTest, DocumentDigestsAreUpperCaseMd5OfTheAnsiText) {
  // The digest is taken of the raw text before any parsing, so the empty text and the non-JSON
  // "abc" still load as success and each replaces ModInfoMd5.
  ASSERT_TRUE(info.LoadModInfoFromJSONString(""));
  EXPECT_EQ(info.ModInfoMd5(), "D41D8CD98F00B204E9800998ECF8427E");
  ASSERT_TRUE(info.LoadModInfoFromJSONString("abc"));  // not JSON: still digested
  EXPECT_EQ(info.ModInfoMd5(), "900150983CD24FB0D6963F7D28E17F72");
  // "区" is two bytes in GBK (C7 F8), three in UTF-8; the digest is over the GBK bytes.
  ASSERT_FALSE(info.LoadServerListFromJSONString("{\"name\":\"区\"}"));
  const std::string gbk = "{\"name\":\"\xC7\xF8\"}";
  EXPECT_EQ(info.SrvLstMd5(), base::hexUpper(base::md5(base::asBytes(gbk))));
}

// The flat list walks the groups in serverGroup order, so west's W1 and W2 come before east's E1,
// although E1 is first in serverData.
TEST_F(ServerInfoTest, FlatListFollowsGroupOrderWithConversionFallbacks) {
  ASSERT_TRUE(info.LoadServerListFromJSONString(kServerList));
  const TServerList& flat = info.ServerList();
  ASSERT_EQ(flat.Count(), 3u);

  const TServerItem& w1 = *flat.GetItem(0);
  EXPECT_EQ(w1.GroupName, "west");
  EXPECT_EQ(w1.DisplayName, "W1");
  // Host is "s" + mainsrvid + "-" + srvRoot: mainsrvid 0 with root gs.example.net gives
  // s0-gs.example.net.
  EXPECT_EQ(w1.Host, "s0-gs.example.net");
  EXPECT_EQ(w1.MainSrvid, "0");
  EXPECT_EQ(w1.Srvid, "100");
  EXPECT_EQ(w1.Port, -1);        // "x7000" is not a number
  EXPECT_EQ(w1.State, -1);       // "new" is not a number
  EXPECT_EQ(w1.StateText(), "");
  EXPECT_EQ(w1.Proxyport, 9000);
  EXPECT_EQ(w1.GfHost, "");
  // ResHost is the address given to the constructor, and ResPort is 8001 for each entry in this
  // document.
  EXPECT_EQ(w1.ResHost, "192.0.2.10");
  EXPECT_EQ(w1.ResPort, 8001);
  // Flattening sets ImageIndex to 1, unlike the -1 an entry gets from TServerList::Add.
  EXPECT_EQ(w1.ImageIndex, 1);
  EXPECT_TRUE(w1.Active);
  EXPECT_TRUE(w1.Enable);
  // Key, ServerName and IP are not filled from the document.
  EXPECT_EQ(w1.Key, "");
  EXPECT_EQ(w1.ServerName, "");
  EXPECT_EQ(w1.IP, "");

  const TServerItem& w2 = *flat.GetItem(1);
  EXPECT_EQ(w2.DisplayName, "W2");
  EXPECT_EQ(w2.Port, 7001);
  EXPECT_EQ(w2.State, 4);
  EXPECT_EQ(w2.StateText(), "-维护");
  // A proxyport of -1 given as a JSON number stays -1.
  EXPECT_EQ(w2.Proxyport, -1);

  const TServerItem& e1 = *flat.GetItem(2);
  EXPECT_EQ(e1.GroupName, "east");
  EXPECT_EQ(e1.Port, 7000);
  EXPECT_EQ(e1.Proxyport, -1);  // empty text
  EXPECT_EQ(e1.State, 3);
  // GfHost comes from srvip; CoCosPc, PcUrlsuffix and coCosPcUrlsuffix come from srvcocospc,
  // pc_urlsuffix and three_urlsuffix.
  EXPECT_EQ(e1.GfHost, "127.0.0.9");
  EXPECT_EQ(e1.CoCosPc, 1);
  EXPECT_EQ(e1.PcUrlsuffix, "p");
  EXPECT_EQ(e1.coCosPcUrlsuffix, "t");
}

// Each successful server-list load appends its flattened entries: two loads of three give six.
// Only Clear brings the count back to zero before the third load adds three again.
TEST_F(ServerInfoTest, FlatListAppendsUntilCleared) {
  ASSERT_TRUE(info.LoadServerListFromJSONString(kServerList));
  ASSERT_TRUE(info.LoadServerListFromJSONString(kServerList));
  EXPECT_EQ(info.ServerList().Count(), 6u);
  info.Clear();
  ASSERT_TRUE(info.LoadServerListFromJSONString(kServerList));
  EXPECT_EQ(info.ServerList().Count(), 3u);
}

TEST_F(ServerInfoTest, DocumentErrorAppendsNothing) {
  // The null second element of serverData ends the parse with an error after the first element has
  // joined group g. The flat list is only built on success, so ServerList stays empty.
  const JsonLoadResult result = info.LoadServerListFromJSONString(
      R"({"serverGroup":[{"tag":0,"name":"g"}],"serverData":[{"tag":0},null]})");
  EXPECT_FALSE(result);
  EXPECT_EQ(info.Srvlist().GetItem(0)->Count(), 1u);  // the document keeps what it built
  EXPECT_EQ(info.ServerList().Count(), 0u);
}

TEST_F(ServerInfoTest, WhitelistReachesTheSharedState) {
  ASSERT_TRUE(info.LoadServerListFromJSONString(R"({"serverGroup":[{"tag":0,"name":"g"}],
      "whitelist":["10.1.2.3"],"serverData":[{"tag":0,"state":5,"srvname":"vip"}]})"));
  EXPECT_EQ(shared.IpWhiteList, (std::vector<std::string>{"10.1.2.3"}));
  ASSERT_EQ(info.ServerList().Count(), 1u);
  EXPECT_EQ(info.ServerList().GetItem(0)->State, 5);
  EXPECT_EQ(info.ServerList().GetItem(0)->StateText(), "");
}

// An empty folder reads back as OrrinResource\\, while any other value is kept exactly as given.
TEST_F(ServerInfoTest, ResFolderDefaultsWhenEmpty) {
  info.SetResFolder("");
  EXPECT_EQ(info.ResFolder(), "OrrinResource\\");
  info.SetResFolder("Other\\");
  EXPECT_EQ(info.ResFolder(), "Other\\");
}

// FileCount counts all four items, and the three typed counts split them 2, 1, 1 by DownType.
TEST_F(ServerInfoTest, UpdateItemCountsByType) {
  for (TutDownType t : {TutDownType::dtSystem, TutDownType::dtDownIfNeed, TutDownType::dtSystem,
                        TutDownType::dtBackground})
    info.UpdateItems().Add().DownType = t;
  EXPECT_EQ(info.FileCount(), 4u);
  EXPECT_EQ(info.SysFileCount(), 2u);
  EXPECT_EQ(info.BgFileCount(), 1u);
  EXPECT_EQ(info.DownIfNeedFileCount(), 1u);
}

// Only states 1 to 4 have a text, each starting with a dash. States 5, 0, -1 and 6 give the empty
// text.
TEST(ServerItem, StateTexts) {
  const struct {
    std::int32_t state;
    const char* text;
  } cases[] = {{1, "-新服"}, {2, "-畅通"}, {3, "-爆满"}, {4, "-维护"},
               {5, ""},      {0, ""},      {-1, ""},      {6, ""}};
  for (const auto& c : cases) {
    TServerItem item;
    item.State = c.state;
    EXPECT_EQ(item.StateText(), c.text) << c.state;
  }
}

// An entry made by TServerList::Add starts with ImageIndex -1, Active set, no proxy port (-1), and
// port and state zero.
TEST(ServerItem, NewEntryIsReachedOnItsPort) {
  TServerList list;
  TServerItem& item = list.Add();
  EXPECT_EQ(item.ImageIndex, -1);
  EXPECT_TRUE(item.Active);
  EXPECT_EQ(item.Proxyport, -1);
  EXPECT_EQ(item.Port, 0);
  EXPECT_EQ(item.State, 0);
}

// AssignTo copies the name, enable flag, both hosts and ports, the server, group and display
// names, the key and the image index. Active, Srvid, State, Proxyport and GfHost keep the
// destination's defaults.
TEST(ServerItem, CopyTakesTheListedValuesOnly) {
  TServerItem source;
  source.Name = "n";
  source.Enable = false;
  source.Port = 7000;
  source.Host = "h";
  source.ResPort = 8001;
  source.ResHost = "rh";
  source.ServerName = "sn";
  source.GroupName = "g";
  source.Key = "k";
  source.DisplayName = "d";
  source.ImageIndex = 1;
  source.Active = false;
  source.Srvid = "1";
  source.State = 2;
  source.Proxyport = 9000;
  source.GfHost = "gf";

  TServerItem dest;
  source.AssignTo(dest);
  EXPECT_EQ(dest.Name, "n");
  EXPECT_FALSE(dest.Enable);
  EXPECT_EQ(dest.Port, 7000);
  EXPECT_EQ(dest.Host, "h");
  EXPECT_EQ(dest.ResPort, 8001);
  EXPECT_EQ(dest.ResHost, "rh");
  EXPECT_EQ(dest.ServerName, "sn");
  EXPECT_EQ(dest.GroupName, "g");
  EXPECT_EQ(dest.Key, "k");
  EXPECT_EQ(dest.DisplayName, "d");
  EXPECT_EQ(dest.ImageIndex, 1);
  // Not copied.
  EXPECT_TRUE(dest.Active);
  EXPECT_EQ(dest.Srvid, "");
  EXPECT_EQ(dest.State, 0);
  EXPECT_EQ(dest.Proxyport, -1);
  EXPECT_EQ(dest.GfHost, "");

  TuCollectionItem plain;
  // Into a plain TuCollectionItem only the name is taken, and its ImageIndex keeps that type's own
  // default of 8.
  source.AssignTo(plain);
  EXPECT_EQ(plain.Name, "n");
  EXPECT_EQ(plain.ImageIndex, 8);
}

}  // namespace
}  // namespace servers
