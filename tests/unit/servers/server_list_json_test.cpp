/*
 * Checks TSrvlist::InitServerLst, which parses a server-list JSON document into groups of
 * TServerItem_JSON entries plus top-level texts, a custom block and a caller-owned whitelist
 * vector. The fixture passes its own whitelist and a lookup lambda that counts its calls and
 * returns publicIp. shape() renders the groups and their server names as one string, so each case
 * compares the whole result at once. The tests cover field reading and the built host name. They
 * also run a table of malformed documents applied after kList, check whitelist-only servers that
 * need the player's listed public address, and check the caps on group count, entry count and
 * document size.
 */
#include "servers/server_list_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace servers {
namespace {

// Three groups, the last with no servers. serverData has tags 2, 1, 1, an unmatched 9, a missing
// tag and 2 again, so "no group" and "no tag" land in no group. B2 has state 5 and is shown only
// because publicIp is whitelisted.
constexpr char kList[] = R"({
  "resURL": "r", "sceneURL": "sc", "gmResURL": "gm", "gmPcResURL": "gmpc",
  "gmResVerWin": "gv", "resURL_win": "rw", "resVerPc": "rvp", "resVer": "rv", "refer": "rf",
  "srvRoot": "gs.example.net",
  "serverGroup": [{"tag": 1, "hide": 0, "name": "一区"}, {"tag": 2, "hide": 1, "name": "二区"},
                  {"tag": 3, "name": "空区"}],
  "whitelist": [" 10.1.2.3 ", "10.9.9.9"],
  "custom": {"hideCopyright": 1, "copyright1_pc": "c1", "copyright2_pc": "c2",
             "agetipsImage": {"visible": 1, "clickTips": "tips"}},
  "serverData": [
    {"tag": 2, "mainsrvid": 21, "srvcocospc": 2, "srvip": "", "srvid": "201", "srvname": "B1",
     "port": "7000", "beta": "b", "state": "2", "urlsuffix": "u", "proxyport": "-1",
     "pc_urlsuffix": "pc", "three_urlsuffix": "three", "name_color": "#fff"},
    {"tag": 1, "mainsrvid": 11, "srvid": "101", "srvname": "A1", "port": 7100, "state": 1},
    {"tag": 1, "mainsrvid": 12, "srvid": "102", "srvname": "A2", "port": "7200", "state": "4",
     "srvip": "127.0.0.5", "proxyport": "9000"},
    {"tag": 9, "mainsrvid": 99, "srvname": "no group"},
    {"mainsrvid": 98, "srvname": "no tag"},
    {"tag": 2, "mainsrvid": 22, "srvname": "B2", "state": 5}
  ]
})";

class SrvlistTest : public ::testing::Test {
 protected:
  // Every parse goes through load, so ipLookups counts how often the parser asked for the public
  // address.
  JsonLoadResult load(std::string_view text) {
    return list.InitServerLst(text, whitelist, [this] {
      ++ipLookups;
      return publicIp;
    });
  }

  // "group: name, name; group: ..." for a compact comparison.
  std::string shape() const {
    // Groups are joined by "; " and names by ",". An empty group shows as "name:" and a list with
    // no groups as the empty string.
    std::string out;
    for (std::size_t g = 0; g < list.Count(); ++g) {
      const TServerGroupItem* group = list.GetItem(g);
      if (g > 0) out += "; ";
      out += group->Name() + ":";
      for (std::size_t s = 0; s < group->Count(); ++s)
        out += (s > 0 ? "," : "") + group->GetItem(s)->Srvname();
    }
    return out;
  }

  TSrvlist list{"192.0.2.10"};
  std::vector<std::string> whitelist;
  std::string publicIp = "10.1.2.3";
  int ipLookups = 0;
};

TEST_F(SrvlistTest, ReadsTextsGroupsCustomAndWhitelist) {
  ASSERT_TRUE(load(kList));
  EXPECT_EQ(list.resURL(), "r");
  EXPECT_EQ(list.sceneURL(), "sc");
  EXPECT_EQ(list.gmResURL(), "gm");
  EXPECT_EQ(list.GmPcResUrl(), "gmpc");
  EXPECT_EQ(list.GmResVerWin(), "gv");
  EXPECT_EQ(list.ResUrl_Win(), "rw");
  EXPECT_EQ(list.ResVerPc(), "rvp");
  EXPECT_EQ(list.resVer(), "rv");
  EXPECT_EQ(list.refer(), "rf");
  EXPECT_EQ(list.srvRoot(), "gs.example.net");
  EXPECT_EQ(list.custom().hideCopyright, 1);
  EXPECT_EQ(list.copyPc1(), "c1");
  EXPECT_EQ(list.copyPc2(), "c2");
  EXPECT_EQ(list.agetipsImage_visible(), 1);
  EXPECT_EQ(list.agetipsImage_cliickTips(), "tips");
  // Whitelist entries are trimmed of surrounding spaces before they are stored.
  EXPECT_EQ(whitelist, (std::vector<std::string>{"10.1.2.3", "10.9.9.9"}));

  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.GetItem(1)->Tag(), 2);
  EXPECT_EQ(list.GetItem(1)->Hide(), 1);
  // GetItem returns nullptr for any index past the last group, including the largest size_t.
  EXPECT_EQ(list.GetItem(3), nullptr);
  EXPECT_EQ(list.GetItem(static_cast<std::size_t>(-1)), nullptr);
  // Servers join their group in document order; the whitelisted player sees B2 (state 5).
  EXPECT_EQ(shape(), "一区:A1,A2; 二区:B1,B2; 空区:");
  // One lookup serves the whole document, even though only B2 needed it.
  EXPECT_EQ(ipLookups, 1);
}

TEST_F(SrvlistTest, ServerValuesAndBuiltHostName) {
  ASSERT_TRUE(load(kList));
  const TServerItem_JSON& b1 = *list.GetItem(1)->GetItem(0);
  EXPECT_EQ(b1.Color(), "#fff");
  // mainsrvid 21 joined with srvRoot gives s21-gs.example.net.
  EXPECT_EQ(b1.Host(), "s21-gs.example.net");
  EXPECT_EQ(b1.GfSrvip(), "");
  EXPECT_EQ(b1.Srvid(), "201");
  EXPECT_EQ(b1.Port(), "7000");
  EXPECT_EQ(b1.beta(), "b");
  EXPECT_EQ(b1.State(), "2");
  EXPECT_EQ(b1.urlsuffix(), "u");
  EXPECT_EQ(b1.ResHost(), "192.0.2.10");
  // ResPort is the text "8001", and ResHost is the address the list was constructed with.
  EXPECT_EQ(b1.ResPort(), "8001");
  EXPECT_EQ(b1.ProxyPort(), "-1");
  EXPECT_EQ(b1.Tag(), 2);
  EXPECT_EQ(b1.MainSrvid(), 21);
  EXPECT_EQ(b1.SrvCosPc(), 2);
  EXPECT_EQ(b1.PcUrlsuffix(), "pc");
  EXPECT_EQ(b1.three_urlsuffix(), "three");
  // Connected and HomePage are not read from the document.
  EXPECT_FALSE(b1.Connected());
  EXPECT_EQ(b1.HomePage(), "");

  const TServerItem_JSON& a1 = *list.GetItem(0)->GetItem(0);
  EXPECT_EQ(a1.Port(), "7100");  // a number where a text is expected
  EXPECT_EQ(a1.State(), "1");
  // Without a proxyport key the text is empty. The flattened TServerItem later turns empty text
  // into -1.
  EXPECT_EQ(a1.ProxyPort(), "");
  const TServerItem_JSON& a2 = *list.GetItem(0)->GetItem(1);
  EXPECT_EQ(a2.GfSrvip(), "127.0.0.5");
  EXPECT_EQ(a2.Host(), "s12-gs.example.net");
}

TEST_F(SrvlistTest, HostNameWithoutRootEndsAtTheDash) {
  // With no srvRoot the host ends at the dash. The text tag "0" still matches group tag 0, and the
  // text mainsrvid "-3" is used as written, giving s-3-.
  ASSERT_TRUE(load(R"({"serverGroup":[{"tag":0}],"serverData":[{"tag":0,"mainsrvid":7}]})"));
  EXPECT_EQ(list.GetItem(0)->GetItem(0)->Host(), "s7-");
  ASSERT_TRUE(load(R"({"serverGroup":[{"tag":0}],"serverData":[{"tag":"0","mainsrvid":"-3"}]})"));
  EXPECT_EQ(list.GetItem(0)->GetItem(0)->Host(), "s-3-");
}

// Documents applied on top of kList: whether the parse ends with an error and the groups and
// servers it leaves.
struct DocumentCase {
  const char* name;
  const char* document;
  bool ok;
  const char* shape;
};

// Empty text succeeds and keeps kList's result, while non-JSON text succeeds but empties the list.
// A missing or null serverGroup fails with no groups, but a non-array serverGroup succeeds with
// none. Errors in serverData, whitelist or custom come after the groups are built and leave them
// empty. Each group rescans serverData, so a shared tag lists a server in both groups, and a null
// element fails only when a walk reaches it. Tags compare as 64-bit integers, so 4294967297 does
// not match 1, while the text "1" and 1.7 do.
const DocumentCase kDocumentCases[] = {
    {"empty text keeps the previous list", "", true, "一区:A1,A2; 二区:B1,B2; 空区:"},
    {"not JSON empties the list", "Service Unavailable", true, ""},
    {"JSON that is not an object lacks serverGroup", "[1,2]", false, ""},
    {"serverGroup missing", R"({"serverData":[]})", false, ""},
    {"serverGroup null counts as missing", R"({"serverGroup":null,"serverData":[]})", false, ""},
    {"serverGroup not an array: no groups, no error", R"({"serverGroup":{},"serverData":[]})",
     true, ""},
    {"serverData missing: error after the groups", R"({"serverGroup":[{"name":"g"}]})", false,
     "g:"},
    {"serverData not an array", R"({"serverGroup":[{"name":"g"}],"serverData":"x"})", false,
     "g:"},
    {"empty serverData gives empty groups", R"({"serverGroup":[{"name":"g"}],"serverData":[]})",
     true, "g:"},
    {"whitelist not an array", R"({"serverGroup":[{"name":"g"}],"whitelist":"1.2.3.4"})", false,
     "g:"},
    {"whitelist null counts as absent",
     R"({"serverGroup":[{"name":"g"}],"whitelist":null,"serverData":[]})", true, "g:"},
    {"custom without agetipsImage",
     R"({"serverGroup":[{"name":"g"}],"custom":{"hideCopyright":1},"serverData":[]})", false,
     "g:"},
    {"custom with agetipsImage not an object",
     R"({"serverGroup":[{"name":"g"}],"custom":{"agetipsImage":[]},"serverData":[]})", false,
     "g:"},
    {"custom not an object", R"({"serverGroup":[{"name":"g"}],"custom":"x","serverData":[]})",
     false, "g:"},
    {"null element stops the first group's walk",
     R"({"serverGroup":[{"name":"g","tag":1},{"name":"h","tag":1}],
         "serverData":[{"tag":1,"srvname":"s1"},null,{"tag":1,"srvname":"s2"}]})",
     false, "g:s1; h:"},
    {"null element without groups is never reached",
     R"({"serverGroup":[],"serverData":[null]})", true, ""},
    {"elements that are not objects are ignored",
     R"({"serverGroup":[{"name":"g","tag":0}],"serverData":[1,"x",[],{"tag":0,"srvname":"s"}]})",
     true, "g:s"},
    {"group elements that are not objects read as empty groups",
     R"({"serverGroup":["x",null,{"name":"g","tag":4}],"serverData":[{"tag":0,"srvname":"s"}]})",
     true, ":s; :s; g:"},
    {"a tag matching two groups joins both",
     R"({"serverGroup":[{"name":"a","tag":1},{"name":"b","tag":2},{"name":"c","tag":1}],
         "serverData":[{"tag":1,"srvname":"x"},{"tag":2,"srvname":"y"},{"tag":1,"srvname":"z"}]})",
     true, "a:x,z; b:y; c:x,z"},
    {"tag null counts as no tag",
     R"({"serverGroup":[{"name":"g","tag":0}],"serverData":[{"tag":null,"srvname":"s"}]})", true,
     "g:"},
    {"tags compare as 64-bit numbers",
     R"({"serverGroup":[{"name":"g","tag":1}],
         "serverData":[{"tag":4294967297,"srvname":"wide"},{"tag":"1","srvname":"text"},
                       {"tag":1.7,"srvname":"float"}]})",
     true, "g:text,float"},
};

// Each case reloads kList first, so every row starts from the same three groups. The parser's
// error text is streamed when the ok comparison fails.
TEST_F(SrvlistTest, DocumentTable) {
  for (const DocumentCase& c : kDocumentCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(load(kList));
    const JsonLoadResult result = load(c.document);
    EXPECT_EQ(result.ok, c.ok) << result.error;
    EXPECT_EQ(shape(), c.shape);
  }
}

TEST_F(SrvlistTest, ValuesBeforeAnErrorAreKept) {
  ASSERT_FALSE(load(R"({"resVer":"kept","serverGroup":[{"name":"g"}],
                        "custom":{"copyright1_pc":"c","agetipsImage":1},"serverData":[]})"));
  EXPECT_EQ(list.resVer(), "kept");
  EXPECT_EQ(list.copyPc1(), "c");
  EXPECT_EQ(shape(), "g:");
}

TEST_F(SrvlistTest, WhitelistOnlyServersNeedTheListedPublicAddress) {
  // "open" has state 2 and is always listed. "vip" (state as the text "5") and "vip2" (the number
  // 5) are listed only when the looked-up address is in the trimmed whitelist.
  const char* doc = R"({"serverGroup":[{"name":"g","tag":0}],"whitelist":%s,
      "serverData":[{"tag":0,"srvname":"open","state":2},{"tag":0,"srvname":"vip","state":"5"},
                    {"tag":0,"srvname":"vip2","state":5}]})";
  const struct {
    const char* whitelist;
    const char* publicIp;
    const char* shape;
    int lookups;
  } cases[] = {
      {R"(["10.1.2.3"])", "10.1.2.3", "g:open,vip,vip2", 1},
      {R"(["  10.1.2.3\t"])", "10.1.2.3", "g:open,vip,vip2", 1},
      {R"(["10.1.2.4"])", "10.1.2.3", "g:open", 1},
      {"[]", "10.1.2.3", "g:open", 1},
      // An address that could not be learned is never admitted, whatever the list holds.
      {R"(["", "  ", null, 0])", "", "g:open", 1},
  };
  // The whitelist and lookup count are reset for each row, so the check after the loop sees only
  // the last row's entries.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.whitelist);
    whitelist.clear();
    ipLookups = 0;
    publicIp = c.publicIp;
    char text[512];
    // The row's whitelist JSON is substituted for %s; 512 bytes hold every row.
    std::snprintf(text, sizeof text, doc, c.whitelist);
    ASSERT_TRUE(load(text));
    EXPECT_EQ(shape(), c.shape);
    // Each row asks exactly once, because each document holds whitelist-only servers in a matching
    // group.
    EXPECT_EQ(ipLookups, c.lookups);
  }
  // Number entries are listed by their decimal text; blank ones are never listed.
  EXPECT_EQ(whitelist, (std::vector<std::string>{"0"}));
}

TEST_F(SrvlistTest, PublicAddressIsNotAskedWithoutWhitelistOnlyServers) {
  // The only state-5 server has tag 1, and no group takes tag 1, so the lookup is never made.
  ASSERT_TRUE(load(R"({"serverGroup":[{"tag":0}],"serverData":[{"tag":0,"state":4},
                      {"tag":1,"state":5}]})"));
  EXPECT_EQ(ipLookups, 0);
}

TEST_F(SrvlistTest, WhitelistOnlyGrowsAcrossDocuments) {
  ASSERT_TRUE(load(kList));
  ASSERT_TRUE(load(kList));
  // Two loads of kList append both entries twice, giving four. Nothing removes duplicates.
  EXPECT_EQ(whitelist.size(), 4u);
  // A later document with the whitelist the player needs admits the server, as the earlier
  // entries stay listed.
  ASSERT_TRUE(load(R"({"serverGroup":[{"tag":0,"name":"g"}],
                      "serverData":[{"tag":0,"state":5,"srvname":"vip"}]})"));
  EXPECT_EQ(shape(), "g:vip");
}

TEST_F(SrvlistTest, WithoutALookupWhitelistOnlyServersStayHidden) {
  // A default-constructed PublicIpLookup yields no address, so the state-5 server stays out
  // although a whitelist is given.
  ASSERT_TRUE(list.InitServerLst(R"({"serverGroup":[{"tag":0,"name":"g"}],"whitelist":["1.1.1.1"],
      "serverData":[{"tag":0,"state":5,"srvname":"vip"}]})",
                                 whitelist, PublicIpLookup()));
  EXPECT_EQ(shape(), "g:");
}

TEST_F(SrvlistTest, CapsBoundWhatOneDocumentBuilds) {
  std::string doc = R"({"serverGroup":[)";
  // Each group is an empty object and so has no tag, which matches the two tag-0 servers. The
  // group count stops at kMaxServerGroups.
  for (std::size_t i = 0; i < kMaxServerGroups + 5; ++i) doc += (i ? "," : "") + std::string("{}");
  doc += R"(],"serverData":[{"tag":0},{"tag":0}]})";
  ASSERT_TRUE(load(doc));
  EXPECT_EQ(list.Count(), kMaxServerGroups);
  // Every group takes both servers until the total is reached.
  std::size_t total = 0;
  for (std::size_t g = 0; g < list.Count(); ++g) total += list.GetItem(g)->Count();
  EXPECT_EQ(total, 2 * kMaxServerGroups);
  static_assert(2 * kMaxServerGroups <= kMaxListedServers);

  // kMaxListedServers tag-0 servers with two matching groups: the first group takes them all and
  // the second gets none, so the cap counts entries across the whole document.
  std::string many = R"({"serverGroup":[{},{}],"serverData":[)";
  for (std::size_t i = 0; i < kMaxListedServers; ++i) many += (i ? "," : "") + std::string("{\"tag\":0}");
  many += "]}";
  ASSERT_TRUE(load(many));
  EXPECT_EQ(list.GetItem(0)->Count(), kMaxListedServers);
  EXPECT_EQ(list.GetItem(1)->Count(), 0u);
}

TEST_F(SrvlistTest, OversizedDocumentIsAnErrorAndKeepsTheList) {
  ASSERT_TRUE(load(kList));
  // A document one byte over kMaxDocumentBytes fails. Unlike non-JSON text, it does not empty the
  // list kList built.
  EXPECT_FALSE(load(std::string(kMaxDocumentBytes + 1, ' ')));
  EXPECT_EQ(shape(), "一区:A1,A2; 二区:B1,B2; 空区:");
}

}  // namespace
}  // namespace servers
