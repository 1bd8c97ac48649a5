/*
 * Applies the launcher's mod-list JSON to a TModinfo object. Every top-level value is stored
 * first. Then the first "modData" element fills ModeItemAray, and the first "subMod" element
 * inside it fills the sub-mod values of the shared state. A failure after the top-level values
 * leaves those values replaced and the rest as they were.
 */
#include "servers/mod_info.h"

namespace servers {

JsonLoadResult TModinfo::InitModinfo(std::string_view Source, TUpdateItems& /*UpdateItemList*/,
                                     core::SharedState& shared) {
  if (Source.empty()) return {};
  // The size cap is checked before parsing, so an oversized text changes no field.
  if (Source.size() > kMaxDocumentBytes) return JsonLoadResult::failure("mod list too large");
  const auto parsed = parseDocument(Source);
  // A text that does not parse, or parses to something other than an object, counts as success
  // with nothing changed.
  if (!parsed || !parsed->is_object()) return {};
  const Json& doc = *parsed;

  resURL = textOf(doc, "resURL");
  resVer = textOf(doc, "resVer");
  refer = textOf(doc, "refer");
  resUrl_pc = textOf(doc, "resUrl_pc");
  FPcVersionURL = textOf(doc, "pc_version_url");
  FOutSidePc_urlsuffix = textOf(doc, "pc_urlsuffix");
  FPcVersionURLTime = textOf(doc, "resVer_1stPc");
  CoCosPc_Version_Url = textOf(doc, "cocospc_version_url");
  CoCosPc_Version_Url_Time = textOf(doc, "resVer_1st2dxPc");
  FOutSideCoCosPc_urlsuffix = textOf(doc, "three_urlsuffix");
  // A missing or non-integer key reads as 0 here, and as an empty text for the textOf fields
  // above.
  urlsuffix = int32Of(doc, "urlsuffix");
  currVersion = int32Of(doc, "currVersion");
  reviewVersion = int32Of(doc, "reviewVersion");
  cocospc = int32Of(doc, "cocospc");

  const Json* modData = member(doc, "modData");
  if (modData == nullptr || !modData->is_array())
    return JsonLoadResult::failure("\"modData\" is not an array");
  // An empty array is a success that leaves ModeItemAray as it was.
  if (modData->empty()) return {};

  // Only the first element counts; further ones are other editions this launcher does not serve.
  const Json& first = modData->front();
  ModeItemAray.id = textOf(first, "id");
  ModeItemAray.name = textOf(first, "name");
  ModeItemAray.logo = textOf(first, "logo");
  ModeItemAray.srvlist = textOf(first, "srvlist");
  ModeItemAray.gameid = textOf(first, "gameid");
  ModeItemAray.winURL = textOf(first, "winURL");
  ModeItemAray.noticeURL = textOf(first, "noticeURL");
  ModeItemAray.homeURL = textOf(first, "homeURL");
  ModeItemAray.helpURL = textOf(first, "helpURL");
  ModeItemAray.verifyURL = textOf(first, "verifyURL");

  const Json* subMod = member(first, "subMod");
  if (subMod == nullptr || !subMod->is_array())
    return JsonLoadResult::failure("\"subMod\" is not an array");
  // An empty "subMod" is a success; the sub-mod values in `shared` keep what they held.
  if (subMod->empty()) return {};
  const Json& sub = subMod->front();
  shared.SubModId = textOf(sub, "id");
  // A "logo_mini" that is missing or not an object leaves the logo url and name unchanged while
  // the id is still replaced.
  if (const Json* logo = member(sub, "logo_mini"); logo != nullptr && logo->is_object()) {
    shared.SubModLogoUrl = textOf(*logo, "url");
    shared.SubModLogoName = textOf(*logo, "name");
  }
  return {};
}

}  // namespace servers
