/*
 * Decides what an update pass does and keeps its small local files. Dotted versions are compared
 * part by part. The hot-update list is fetched on a detached thread with a bounded wait and copied
 * into the server info, skipping items whose MD5 is already in the seen-item list. PlanUpgrade
 * picks whether and from where to download the client. RunUpdatePass fixes the order: the list's
 * header, the second client's version, DoHttp, the full list, the configuration and launcher
 * replacements (either ends the pass), then on-demand, system and background files. The seen-item
 * list and the version record are text files rewritten whole.
 */
#include "update/update_plan.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "base/trace.h"
#include "platform/code_page.h"
#include "platform/file_io.h"
#include "platform/services.h"
#include "servers/json_reading.h"

namespace update {

namespace {

constexpr char kTrace[] = "update plan";

// Keeps empty parts: "1..2." gives "1", "", "2", "". A text without a dot gives one part, and an
// empty text gives a single empty part.
std::vector<std::string_view> splitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

// A part as a decimal number, 0 when it is not one (a value too large for 64 bits saturates,
// which keeps the comparison's order).
std::uint64_t partValue(std::string_view part) {
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    // Any non-digit, such as a sign or a space, makes the whole part 0, so "3a" counts as 0.
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = std::uint64_t(c - '0');
    // The bound is checked before multiplying, so value * 10 + digit never wraps.
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

// Folds only ASCII A–Z; other bytes, UTF-8 included, must match exactly. This lets seen codes
// match in either hexadecimal case.
bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Integers of the hot-update list count only as JSON integers.
bool isExactlyOne(const servers::Json* value) {
  // A 1.0, a string "1" or true all leave the flag false.
  return value && value->is_number_integer() && value->get<std::int64_t>() == 1;
}

std::optional<std::string> readSmallFile(const std::string& pathUtf8) {
  platform::SharedReadFile file;
  if (!file.open(pathUtf8)) return std::nullopt;
  const std::int64_t size = file.size();
  // The size check bounds the allocation. A negative size or one above kMaxDocumentBytes gives
  // nullopt, which callers treat like a missing file.
  if (size < 0 || std::uint64_t(size) > servers::kMaxDocumentBytes) return std::nullopt;
  std::string text(std::size_t(size), '\0');
  if (!file.readExact(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()),
                                              text.size()))) {
    return std::nullopt;
  }
  return text;
}

bool writeWhole(const std::string& pathUtf8, std::string_view bytes) {
  return platform::writeFileAtomically(
      pathUtf8, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size()));
}

}  // namespace

std::string ClientProgramPath(bool CocosClient) {
  const char d = platform::pathDelimiter();
  return CocosClient ? std::string("OrrinCoCos") + d + "CocosPc_release.exe"
                     : std::string("OrrinTamber") + d + "GameClient.exe";
}

// Parts are compared as numbers, not text: "1.2" against "1.10" returns true because 2 < 10.
bool CheckVersionNeedUpate(std::string_view Local, std::string_view Server, bool CocosClient) {
  // The second client kind never asks for an update through this comparison. An empty Local
  // against a non-empty Server always does.
  if (CocosClient) return false;
  if (Local.empty() && !Server.empty()) return true;
  const auto server = splitDots(Server);
  const auto local = splitDots(Local);
  for (std::size_t i = 0; i < server.size(); ++i) {
    // An empty server part, from "1..2" or a trailing dot, asks for nothing.
    if (server[i].empty()) continue;
    const std::uint64_t s = partValue(server[i]);
    // Local parts past its end count as 0, so "1" against "1.0.1" returns true at the third part.
    const std::uint64_t l = i < local.size() ? partValue(local[i]) : 0;
    if (l < s) return true;
  }
  return false;
}

// --- seen-item list -------------------------------------------------------------------------

TSeenItemList TSeenItemList::Parse(std::string_view text) {
  TSeenItemList list;
  while (!text.empty()) {
    // Splits on CR or LF alone, so a CR LF pair leaves an empty line between them; that line is
    // dropped. Duplicates are kept.
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    if (!line.empty()) list.m_items.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return list;
}

bool TSeenItemList::Contains(std::string_view code) const {
  return std::any_of(m_items.begin(), m_items.end(),
                     [&](const std::string& item) { return equalsNoCase(item, code); });
}

std::string TSeenItemList::Text() const {
  std::string text;
  // Each item ends with CR LF, so Parse reads back the same items.
  for (const auto& item : m_items) text += item + "\r\n";
  return text;
}

TSeenItemList LoadSeenItemList(const std::string& pathUtf8) {
  const auto text = readSmallFile(pathUtf8);
  // A missing, oversized or unreadable file gives an empty list, so every item of the hot-update
  // list counts as new.
  return text ? TSeenItemList::Parse(*text) : TSeenItemList{};
}

bool SaveSeenItemList(const std::string& pathUtf8, const TSeenItemList& list) {
  return writeWhole(pathUtf8, list.Text());
}

// --- hot-update list ------------------------------------------------------------------------

HotUpdateResult ApplyHotUpdateList(std::string_view text, bool HeaderOnly,
                                   servers::TServerInfo& info, TSeenItemList& seen) {
  using servers::member;
  using servers::textOf;
  HotUpdateResult result;
  const auto doc = servers::parseDocument(text);
  // On this error info is untouched and parsed stays false.
  if (!doc || !doc->is_object()) {
    result.error = "the hot-update list is not a JSON object";
    return result;
  }
  const servers::Json& o = *doc;
  // The header is copied before the items are checked, so a later error still leaves it in info,
  // with parsed true.
  info.FirstVer = textOf(o, "FirstVer");
  info.FPathUrl = textOf(o, "FPathUrl");
  info.FPathUrlVer = textOf(o, "FPathUrlVer");
  info.LoginVerURL = textOf(o, "LoginURL");
  info.LoginVerFile = textOf(o, "LoginVerFile");
  info.LoginVerMD5 = textOf(o, "LoginVerMD5");
  info.LoginVerZip = isExactlyOne(member(o, "LoginVerZip"));
  info.DatVerURL = textOf(o, "DatURL");
  info.DatVerFile = textOf(o, "DatVerFile");
  info.DatVerMD5 = textOf(o, "DatVerMD5");
  info.DatVerZip = isExactlyOne(member(o, "DatVerZip"));
  result.parsed = true;

  if (!HeaderOnly) {
    if (const servers::Json* items = member(o, "UpdateItem")) {
      if (!items->is_array()) {
        result.error = "\"UpdateItem\" is not an array";
        return result;
      }
      for (const servers::Json& element : *items) {
        if (!element.is_object()) {
          result.error = "an update item is not an object";
          return result;
        }
        std::string code = textOf(element, "Md5");
        // Skips a code already seen, whether from the file or earlier in this same array. The code
        // is added before the item, so duplicates within one list are appended once.
        if (seen.Contains(code)) continue;
        seen.Add(code);
        servers::TUpdateItem& item = info.UpdateItems().Add();
        item.Code = std::move(code);
        item.Url = textOf(element, "Url");
        item.Path = textOf(element, "Path");
        item.FileName = textOf(element, "FileName");
        item.Zip = isExactlyOne(member(element, "Zip"));
        const servers::Json* type = member(element, "DownType");
        // A missing or non-numeric DownType gives 0. Only the low byte is kept, so 257 becomes 1.
        const std::int64_t t = type && type->is_number() ? servers::int64Of(type) : 0;
        item.DownType = servers::TutDownType(std::uint8_t(t & 0xFF));
        ++result.appended;
      }
      // Stays false when UpdateItem is missing or empty, or with HeaderOnly, so the file is not
      // rewritten.
      result.writeSeenList = !items->empty();
    }
  }
  result.completed = true;
  return result;
}

DoUpdateResult DoUpdate(std::shared_ptr<platform::HttpClient> http, const std::string& url,
                        bool HeaderOnly, servers::TServerInfo& info,
                        const std::string& seenListPath, const HotUpdateWait& wait) {
  // What the fetch shares with the waiter; it outlives this call when the fetch is late.
  struct Mailbox {
    std::mutex lock;
    bool done = false;
    bool failed = false;
    std::string body;
  };
  // The box is shared so the detached thread can still write into it after this call has returned.
  auto box = std::make_shared<Mailbox>();
  std::stop_source cancel;
  platform::HttpRequest request = platform::HttpRequest::get(url);
  request.cancel = cancel.get_token();
  // The thread holds its own copy of the client's shared pointer, keeping the client alive for a
  // late fetch.
  std::thread([http, request = std::move(request), box] {
    base::runGuarded(kTrace, [&] {
      const platform::HttpResult r = http->send(request);
      std::lock_guard<std::mutex> lock(box->lock);
      box->done = true;
      // Any status other than 200 counts as a failure, and its body is not kept.
      box->failed = r.failed() || r.response().status != 200;
      if (!box->failed) box->body = r.response().body;
    });
  }).detach();

  const auto arrived = [box] {
    std::lock_guard<std::mutex> lock(box->lock);
    return box->done;
  };
  DoUpdateResult result;
  std::string body;
  // At most kHotUpdatePolls calls of wait, each given arrived to test. If the fetch never lands,
  // fetchFailed stays false and the body stays empty, so nothing is applied.
  for (int poll = 0; poll < kHotUpdatePolls; ++poll) {
    {
      std::lock_guard<std::mutex> lock(box->lock);
      if (box->done) {
        result.fetchFailed = box->failed;
        body = std::move(box->body);
        break;
      }
    }
    wait(arrived);
  }
  // Asked in every case. A fetch still running is told to stop, and its result goes into a box
  // nobody reads.
  cancel.request_stop();
  if (result.fetchFailed) return result;
  // A body of only whitespace counts as received but is not applied.
  result.received = !body.empty();
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return result;

  TSeenItemList seen = LoadSeenItemList(seenListPath);
  result.applied = ApplyHotUpdateList(body, HeaderOnly, info, seen);
  // When incomplete, the in-memory seen list is not saved, so its new codes are offered again next
  // time. Items appended before the error stay in info.
  if (!result.applied.completed) {
    base::Trace(kTrace, "hot-update list: " + result.applied.error);
    return result;
  }
  if (result.applied.writeSeenList && !SaveSeenItemList(seenListPath, seen)) {
    base::TraceFailure(kTrace, "the seen-item list could not be written");
  }
  return result;
}

// --- second client kind ---------------------------------------------------------------------

std::string NewStyleVersionListUrl(const servers::TModinfo& mod, std::string_view suffix) {
  return mod.CoCospcVersionURL() + std::string(suffix) + "/md5.txt" + mod.CoCosPcVersionUrlTime();
}

std::string NewStylePackageUrl(const servers::TModinfo& mod, std::string_view suffix) {
  return mod.CoCospcVersionURL() + std::string(suffix) + "/Orrincocos.zip" +
         mod.CoCosPcVersionUrlTime();
}

ClientVersionResult ClinetVersionMd5(platform::HttpClient& http, servers::TServerInfo& info,
                                     bool CocosClient) {
  ClientVersionResult result;
  if (!CocosClient) return result;
  const std::string& suffix = info.InnercocosPcUrlsuffix;
  // The text "null" counts as no suffix, like an empty one.
  if (suffix.empty() || suffix == "null") return result;
  const platform::HttpResult r =
      http.send(platform::HttpRequest::get(NewStyleVersionListUrl(info.Modinfo(), suffix)));
  // Even after a failed fetch, called is set and the package address is built. A body that does
  // not parse leaves the stored first zip version unchanged.
  if (r.failed() || r.response().status != 200) {
    result.fetchFailed = true;
    base::Trace(kTrace, "the version list of the second client could not be fetched");
  } else if (const auto doc = servers::parseDocument(r.response().body);
             doc && doc->is_object()) {
    info.Modinfo().SetCoCosPcFristZipVerion(servers::textOf(*doc, "cocospcver"));
  }
  result.called = true;
  result.GameClientUrl = NewStylePackageUrl(info.Modinfo(), suffix);
  return result;
}

// --- version record -------------------------------------------------------------------------

std::optional<TVersionRecord> ParseVersionRecord(std::string_view ansiText) {
  // The record is stored in the ANSI code page and converted to UTF-8 before parsing;
  // VersionRecordText converts back.
  const auto doc = servers::parseDocument(platform::ansiToUtf8(ansiText));
  if (!doc || !doc->is_object()) return std::nullopt;
  return TVersionRecord{servers::textOf(*doc, "version"), servers::textOf(*doc, "FPathVersion"),
                        servers::textOf(*doc, "cocospcver")};
}

std::string VersionRecordText(const TVersionRecord& record) {
  servers::Json o = servers::Json::object();
  o["version"] = record.version;
  o["FPathVersion"] = record.FPathVersion;
  o["cocospcver"] = record.cocospcver;
  // With the replace handler, invalid UTF-8 is replaced instead of throwing. Indent -1 keeps the
  // record on one line.
  return platform::utf8ToAnsi(
             o.dump(-1, ' ', false, servers::Json::error_handler_t::replace)) +
         "\r\n";
}

std::optional<TVersionRecord> LoadVersionRecord(const std::string& pathUtf8) {
  const auto text = readSmallFile(pathUtf8);
  if (!text) return std::nullopt;
  return ParseVersionRecord(*text);
}

bool SaveVersionRecord(const std::string& pathUtf8, const TVersionRecord& record) {
  return writeWhole(pathUtf8, VersionRecordText(record));
}

TVersionRecord RecordVersions(const std::optional<TVersionRecord>& old,
                              const ServerVersions& server, bool CocosClient) {
  // Without an earlier record, all three server versions are taken as they stand.
  if (!old) return {server.FirstVer, server.FPathUrlVer, server.CoCosPcFristZipVer};
  const bool full = CheckVersionNeedUpate(old->version, server.FirstVer, CocosClient);
  // The patch version is taken only when no full update is due, as PlanUpgrade does. cocospcver
  // always follows the server.
  const bool patch =
      !full && CheckVersionNeedUpate(old->FPathVersion, server.FPathUrlVer, CocosClient);
  return {full ? server.FirstVer : old->version, patch ? server.FPathUrlVer : old->FPathVersion,
          server.CoCosPcFristZipVer};
}

// --- planning -------------------------------------------------------------------------------

UpgradePlan PlanUpgrade(const UpgradeInputs& in) {
  UpgradePlan plan;
  std::string lv, lp, lc;
  // Local versions count only with server info and a record. Otherwise they stay empty, so a
  // non-empty FirstVer asks for a full download on the first client kind.
  if (!in.server.empty() && in.record) {
    lv = in.record->version;
    lp = in.record->FPathVersion;
    lc = in.record->cocospcver;
  }
  const bool needFull = CheckVersionNeedUpate(lv, in.server.FirstVer, in.CocosClient);
  if (!in.server.empty()) {
    // A patch is only for the first client kind, with the client present and no full update due.
    if (!in.CocosClient && in.ClientExists && !needFull &&
        CheckVersionNeedUpate(lp, in.server.FPathUrlVer, in.CocosClient)) {
      plan.patch = true;
    } else if (in.CocosClient && in.ClientExists && in.server.CoCosPcFristZipVer != lc) {
      plan.newStyle = true;
    }
  }
  // Nothing to download when the client exists, no repair was asked for and no reason came up. For
  // example, a second-kind client whose cocospcver equals the server's stops here.
  if (in.ClientExists && !in.Repair && !plan.patch && !needFull && !plan.newStyle) return plan;
  plan.download = true;
  // A patch uses FPathUrl. Otherwise the second kind uses GameClientUrl, even for a repair, and
  // the first kind uses FFirstDir.
  plan.url = plan.patch ? in.FPathUrl : in.CocosClient ? in.GameClientUrl : in.FFirstDir;
  return plan;
}

// --- the pass -------------------------------------------------------------------------------

UpdatePassEnd RunUpdatePass(UpdatePassSteps& steps) {
  if (!steps.HotUpdateURL().empty() && !steps.CocosClient()) steps.DoUpdate(true);
  steps.ClinetVersionMd5();
  steps.DoHttp();
  if (!steps.HotUpdateURL().empty() && !steps.CocosClient()) steps.DoUpdate(false);
  // With ||, a true UpdateDatFile keeps UpdateMySelf from running. Either success asks for
  // termination and ends the pass here.
  if (steps.UpdateDatFile() || steps.UpdateMySelf()) {
    steps.RequestTermination();
    return UpdatePassEnd::Terminating;
  }
  steps.ReleaseEmbeddedFilesAndShortcut();
  servers::TUpdateItems& items = steps.UpdateItems();
  for (std::size_t i = 0; i < items.Count(); ++i) {
    const servers::TUpdateItem* item = items.GetItem(i);
    // Only enabled items marked dtDownIfNeed are handed over.
    if (item->Enable && item->DownType == servers::TutDownType::dtDownIfNeed) {
      steps.AddOnDemandFile(*item);
    }
  }
  const bool anySystem = items.CountOfType(servers::TutDownType::dtSystem) > 0;
  const bool anyBackground = items.CountOfType(servers::TutDownType::dtBackground) > 0;
  if (!steps.CocosClient()) {
    if (anySystem) steps.UpdateSysFiles();
    if (anyBackground) steps.UpdateBgFiles();
  }
  // Finished is reported here only when the list holds neither system nor background items,
  // whatever the client kind.
  if (!anySystem && !anyBackground) steps.SetUpdateFinished();
  return UpdatePassEnd::Completed;
}

}  // namespace update
