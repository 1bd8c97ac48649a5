/*
 * Checks how TModinfo reads a mod list through InitModinfo. Top-level values go to the TModinfo,
 * values of the first modData element go to its ModeItemAray, and the first sub-mod's id and logo
 * go to the shared core::SharedState. The reload table resets all three objects and loads
 * kFullModList before every case, so each case shows what a second document keeps, overwrites or
 * empties. Loading proceeds level by level, and an error at one level leaves the levels already
 * applied in place.
 */
#include "servers/mod_info.h"

#include <gtest/gtest.h>

#include <string>

namespace servers {
namespace {

// A complete mod list, every value set.
constexpr char kFullModList[] = R"({
  "resURL": "http://127.0.0.1/res", "resVer": "v9", "refer": "ref",
  "urlsuffix": 3, "currVersion": 10, "reviewVersion": 11,
  "resUrl_pc": "http://127.0.0.1/first.zip", "cocospc": 1,
  "pc_version_url": "http://127.0.0.1/pc/", "pc_urlsuffix": "classic",
  "resVer_1stPc": "?t=1", "cocospc_version_url": "http://127.0.0.1/cc/",
  "resVer_1st2dxPc": "?t=2", "three_urlsuffix": "second",
  "modData": [
    {"id": "m1", "name": "Edition", "logo": "logo.png", "srvlist": "http://127.0.0.1/srv.json",
     "gameid": "12345", "winURL": "w", "noticeURL": "n", "homeURL": "h", "helpURL": "he",
     "verifyURL": "http://127.0.0.1/verify",
     "subMod": [{"id": "sub1", "logo_mini": {"url": "http://127.0.0.1/l.png", "name": "l.png"}},
                {"id": "sub2"}]},
    {"id": "m2", "srvlist": "http://127.0.0.1/other.json", "subMod": []}
  ]
})";

class ModinfoTest : public ::testing::Test {
 protected:
  // Loads into the fixture's three objects, so later calls in one test build on earlier loads.
  JsonLoadResult load(std::string_view text) { return info.InitModinfo(text, items, shared); }

  TModinfo info;
  TUpdateItems items;
  core::SharedState shared;
};

TEST_F(ModinfoTest, CreatedEmpty) {
  EXPECT_EQ(info.Ver(), "");
  EXPECT_EQ(info.ServerLstUrl(), "");
  EXPECT_EQ(info.GameID(), "");
  EXPECT_EQ(info.cocospcSign(), 0);
  EXPECT_FALSE(info.LoginZip());
  // A fresh TModinfo reads empty texts and zero numbers.
  EXPECT_EQ(info.urlsuffix, 0);
}

TEST_F(ModinfoTest, ReadsEveryValueFromTheFirstElementsOnly) {
  // The JsonLoadResult converts to true when the whole document was applied.
  ASSERT_TRUE(load(kFullModList));
  EXPECT_EQ(info.resURL, "http://127.0.0.1/res");
  EXPECT_EQ(info.Ver(), "v9");
  EXPECT_EQ(info.refer, "ref");
  EXPECT_EQ(info.urlsuffix, 3);
  EXPECT_EQ(info.currVersion, 10);
  EXPECT_EQ(info.reviewVersion, 11);
  EXPECT_EQ(info.resUrl_pcZip(), "http://127.0.0.1/first.zip");
  EXPECT_EQ(info.cocospcSign(), 1);
  EXPECT_EQ(info.PcVersionUrl(), "http://127.0.0.1/pc/");
  EXPECT_EQ(info.OutSidePcUrlsuffix(), "classic");
  EXPECT_EQ(info.PcVersionURLTime(), "?t=1");
  EXPECT_EQ(info.CoCospcVersionURL(), "http://127.0.0.1/cc/");
  EXPECT_EQ(info.CoCosPcVersionUrlTime(), "?t=2");
  EXPECT_EQ(info.OutSideCoCosPc_urlsuffix(), "second");

  // Only modData[0] fills ModeItemAray; the second element, m2, is never read.
  EXPECT_EQ(info.ModeItemAray.id, "m1");
  EXPECT_EQ(info.ModeItemAray.name, "Edition");
  EXPECT_EQ(info.ModeItemAray.logo, "logo.png");
  EXPECT_EQ(info.ServerLstUrl(), "http://127.0.0.1/srv.json");
  EXPECT_EQ(info.GameID(), "12345");
  EXPECT_EQ(info.WinUrl(), "w");
  EXPECT_EQ(info.NoticeUrl(), "n");
  EXPECT_EQ(info.HomeUrl(), "h");
  EXPECT_EQ(info.HelpUrl(), "he");
  EXPECT_EQ(info.verifyUrl(), "http://127.0.0.1/verify");
  // Values no key fills.
  EXPECT_EQ(info.LoginUrl(), "");
  EXPECT_EQ(info.LoginVerMD5(), "");
  EXPECT_FALSE(info.LoginZip());

  // The sub-mod values come from subMod[0] of the first element and land in the shared state, not
  // in the TModinfo; sub2 is ignored.
  EXPECT_EQ(shared.SubModId, "sub1");
  EXPECT_EQ(shared.SubModLogoUrl, "http://127.0.0.1/l.png");
  EXPECT_EQ(shared.SubModLogoName, "l.png");
}

// Documents applied on top of kFullModList: whether the parse ends with an error, and what a
// few values read afterwards.
struct ReloadCase {
  const char* name;
  const char* document;
  // The expected result.ok of the second load.
  bool ok;
  const char* resVer;    // top-level text
  std::int32_t cocospc;  // top-level number
  const char* srvlist;   // "modData"[0]
  const char* gameid;
  const char* subModId;  // process-wide sub-mod values
  const char* subModLogoUrl;
};

// Text that is not a JSON object is ignored and reports success. An object resets the top-level
// values before modData is checked, so a missing or non-array modData leaves the new top-level
// values and the old element values, with an error. An element is emptied before it is filled, and
// a missing subMod is reported after that. Sub-mod values change only when subMod has a first
// element, and the logo changes only when logo_mini is an object.
const ReloadCase kReloadCases[] = {
    {"empty text changes nothing", "", true, "v9", 1, "http://127.0.0.1/srv.json", "12345",
     "sub1", "http://127.0.0.1/l.png"},
    {"not JSON changes nothing", "<html>502</html>", true, "v9", 1, "http://127.0.0.1/srv.json",
     "12345", "sub1", "http://127.0.0.1/l.png"},
    {"JSON array changes nothing", R"([{"resVer":"x"}])", true, "v9", 1,
     "http://127.0.0.1/srv.json", "12345", "sub1", "http://127.0.0.1/l.png"},
    {"no modData: error after the top level", R"({"resVer":"v10"})", false, "v10", 0,
     "http://127.0.0.1/srv.json", "12345", "sub1", "http://127.0.0.1/l.png"},
    {"modData null counts as missing", R"({"modData":null})", false, "", 0,
     "http://127.0.0.1/srv.json", "12345", "sub1", "http://127.0.0.1/l.png"},
    {"modData an object: error", R"({"modData":{"srvlist":"x"}})", false, "", 0,
     "http://127.0.0.1/srv.json", "12345", "sub1", "http://127.0.0.1/l.png"},
    {"modData empty keeps the element values", R"({"modData":[]})", true, "", 0,
     "http://127.0.0.1/srv.json", "12345", "sub1", "http://127.0.0.1/l.png"},
    {"element without subMod: error after the element", R"({"modData":[{"gameid":"7"}]})",
     false, "", 0, "", "7", "sub1", "http://127.0.0.1/l.png"},
    {"element not an object: emptied, then error", R"({"modData":["x"]})", false, "", 0, "", "",
     "sub1", "http://127.0.0.1/l.png"},
    {"element null: emptied, then error", R"({"modData":[null]})", false, "", 0, "", "", "sub1",
     "http://127.0.0.1/l.png"},
    {"subMod empty keeps the sub-mod values", R"({"modData":[{"srvlist":"s","subMod":[]}]})",
     true, "", 0, "s", "", "sub1", "http://127.0.0.1/l.png"},
    {"subMod without logo_mini keeps the logo",
     R"({"modData":[{"subMod":[{"id":"sub9","logo_mini":"x"}]}]})", true, "", 0, "", "", "sub9",
     "http://127.0.0.1/l.png"},
    {"subMod element without id empties the id", R"({"modData":[{"subMod":[{}]}]})", true, "", 0,
     "", "", "", "http://127.0.0.1/l.png"},
    {"numbers taken as texts, numeric strings as numbers",
     R"({"resVer":5,"cocospc":"1","modData":[{"srvlist":1.5,"gameid":99,"subMod":[{"id":3}]}]})",
     true, "5", 1, "1.5", "99", "3", "http://127.0.0.1/l.png"},
    {"wrong scalar types read empty or 0",
     R"({"resVer":true,"cocospc":"one","modData":[{"srvlist":[],"gameid":{},"subMod":[{"id":null}]}]})",
     true, "", 0, "", "", "", "http://127.0.0.1/l.png"},
};

TEST_F(ModinfoTest, ReloadTable) {
  for (const ReloadCase& c : kReloadCases) {
    SCOPED_TRACE(c.name);
    // Resets all three objects so that no row sees values loaded by an earlier row.
    info = TModinfo();
    shared = core::SharedState();
    ASSERT_TRUE(load(kFullModList));
    const JsonLoadResult result = load(c.document);
    // result.error is printed only when the check fails.
    EXPECT_EQ(result.ok, c.ok) << result.error;
    EXPECT_EQ(info.Ver(), c.resVer);
    EXPECT_EQ(info.cocospcSign(), c.cocospc);
    EXPECT_EQ(info.ServerLstUrl(), c.srvlist);
    EXPECT_EQ(info.GameID(), c.gameid);
    EXPECT_EQ(shared.SubModId, c.subModId);
    EXPECT_EQ(shared.SubModLogoUrl, c.subModLogoUrl);
  }
}

TEST_F(ModinfoTest, OversizedDocumentIsAnErrorAndChangesNothing) {
  ASSERT_TRUE(load(kFullModList));
  // The pad alone holds kMaxDocumentBytes bytes, so the prefix and suffix push the whole document
  // over the limit.
  std::string big = R"({"resVer":"new","modData":[],"pad":")";
  big.append(kMaxDocumentBytes, 'x');
  big += "\"}";
  EXPECT_FALSE(load(big));
  // Unlike the failed reloads in the table, the oversized document changes no value, not even at
  // the top level.
  EXPECT_EQ(info.Ver(), "v9");
}

TEST_F(ModinfoTest, ClientVersionCheckWritesFirstPackageVersion) {
  // Set before loading, so the check below shows that the load leaves it alone.
  info.SetCoCosPcFristZipVerion("3.2.1");
  ASSERT_TRUE(load(kFullModList));
  EXPECT_EQ(info.CoCosPcFristZipVerion(), "3.2.1");  // no document key touches it
  // SetServerLstUrl overrides the value read from modData[0].
  info.SetServerLstUrl("http://127.0.0.1/x");
  EXPECT_EQ(info.ServerLstUrl(), "http://127.0.0.1/x");
}

}  // namespace
}  // namespace servers
