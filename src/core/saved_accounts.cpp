/*
 * Reads and writes the saved-account store kept in one entry of the settings file. Each public
 * call loads the file into an IniFile, and readStore hands the entry to decode, which deciphers it
 * and tries to parse it as is, then with the "}" repair using five pieces down to one.
 * listFromJson turns each parsed entry into a SavedAccount. A write rebuilds the JSON in
 * encodeSavedAccounts, converts it to the ANSI code page (falling back to escapes when characters
 * would be lost), ciphers it, puts it back through writeStore and saves the file. A successful
 * repair is written into the IniFile by readStore, so a caller that saves afterwards also keeps
 * the repair.
 */
#include "core/saved_accounts.h"

#include <cmath>
#include <exception>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text_coding.h"
#include "core/ini_file.h"
#include "base/text.h"
#include "platform/code_page.h"

namespace core {

namespace {

using Json = nlohmann::ordered_json;

constexpr char kSection[] = "UerID";
constexpr char kKey[] = "pams";
// Real stores nest three levels; deeper parts of a hostile store are dropped while parsing.
constexpr int kMaxJsonDepth = 16;
// The first piece count tried by the repair loop in decode; each failed attempt tries one piece
// fewer, down to one.
constexpr std::size_t kRepairPieces = 5;

// Accepts only an optional sign followed by at least one digit: no blanks and no prefix, so " 12"
// and "12abc" give nullopt.
std::optional<std::int32_t> parseDecimal(std::string_view s) {
  std::size_t i = 0;
  bool minus = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) minus = s[i++] == '-';
  // An empty text or a lone sign has no digits.
  if (i == s.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    // The magnitude may reach 2^31 so that INT32_MIN still fits after negation; any further digit
    // stops here before the 64-bit value could overflow.
    if (v > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
  }
  if (minus) v = -v;
  // Only a positive 2^31 fails here: "2147483648" gives nullopt, while "-2147483648" gives
  // -2147483648.
  if (v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return std::int32_t(v);
}

// Integers become their JSON text (42 becomes "42"). A missing key, a float, a boolean, null, an
// array or an object gives an empty text.
std::string textField(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer() || it->is_number_unsigned()) return it->dump();
  return {};
}

// Out-of-range integers are clamped (5000000000 gives 2147483647). In-range finite floats are
// truncated toward zero (3.9 gives 3). Texts are read with parseDecimal, so "12" gives 12 but
// "12abc" gives 0.
std::int32_t intField(const Json& entry, const char* key) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  const auto it = entry.find(key);
  if (it == entry.end()) return 0;
  // Tested before is_number_integer, which is also true for unsigned values; this keeps values
  // above INT64_MAX from being read through int64.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v > std::uint64_t(kMax) ? kMax : std::int32_t(v);
  }
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    return v < kMin ? kMin : v > kMax ? kMax : std::int32_t(v);
  }
  if (it->is_number_float()) {
    const double v = it->get<double>();
    return std::isfinite(v) && v >= kMin && v <= kMax ? std::int32_t(v) : 0;
  }
  if (it->is_string()) return parseDecimal(it->get<std::string>()).value_or(0);
  return 0;
}

// A missing or non-text object-level "Pw" leaves the flag empty. A missing or non-array "Username"
// gives a list with no accounts.
SavedAccountList listFromJson(const Json& doc) {
  SavedAccountList list;
  if (const auto pw = doc.find("Pw"); pw != doc.end() && pw->is_string())
    list.Pw = pw->get<std::string>();
  const auto users = doc.find("Username");
  if (users == doc.end() || !users->is_array()) return list;
  for (const Json& entry : *users) {
    if (!entry.is_object()) continue;
    SavedAccount a;
    a.acount = textField(entry, "acount");
    // An entry whose account name is missing, empty or of an unusable type is dropped here, so the
    // next write no longer contains it.
    if (a.acount.empty()) continue;
    a.Pw = textField(entry, "Pw");
    a.dip = textField(entry, "dip");
    a.gSrvid = textField(entry, "gSrvid");
    a.comBoxId = intField(entry, "comBoxId");
    a.PcSign = intField(entry, "PcSign");
    a.gpId = intField(entry, "gpId");
    list.Username.push_back(std::move(a));
  }
  return list;
}

// A JSON object, or nullopt. The parser is iterative, so only the tree it builds needs a depth
// limit (destroying and printing it recurse).
std::optional<Json> parseObject(std::string_view utf8) {
  try {
    // With allow_exceptions false, a syntax error yields a discarded value, which is checked below
    // rather than caught.
    Json doc = Json::parse(
        utf8.begin(), utf8.end(),
        [](int depth, Json::parse_event_t, Json&) { return depth <= kMaxJsonDepth; },
        /*allow_exceptions=*/false);
    // A top-level array or scalar is refused too, because listFromJson looks members up by name.
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    return doc;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Cuts at each "}", keeps the first `pieces` pieces and closes the list. Working on UTF-8 keeps
// multi-byte characters whole ("}" can be the second byte of a GBK character).
std::string repairText(std::string_view text, std::size_t pieces) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t n = 0; n < pieces; ++n) {
    // The "}" removed by each cut is restored only between pieces. The last kept piece ends
    // without it, and the closing "}]}" supplies that entry's brace and then the ends of the array
    // and the object.
    if (n > 0) out += '}';
    const std::size_t cut = text.find('}', start);
    out.append(text.substr(start, cut == text.npos ? text.npos : cut - start));
    if (cut == text.npos) break;
    start = cut + 1;
  }
  return out + "}]}";
}

// repairedAnsi holds the repaired text converted back to the ANSI code page, ready to be ciphered
// again.
struct Decoded {
  SavedAccountList list;
  std::optional<std::string> repairedAnsi;  // set when the store only parsed after repair
};

std::optional<Decoded> decode(std::string_view pams) {
  // The size check comes first, so an oversized entry is never deciphered.
  if (pams.size() > kMaxPamsLength) return std::nullopt;
  std::string utf8;
  try {
    // Deciphering and code-page conversion happen once; every repair attempt below re-parses this
    // same UTF-8 text.
    utf8 = platform::ansiToUtf8(base::DesDecryptHex(pams, base::kSavedAccountKey));
  } catch (const std::exception&) {
    return std::nullopt;  // not hexadecimal: nothing to repair
  }
  if (auto doc = parseObject(utf8)) return Decoded{listFromJson(*doc), std::nullopt};
  // The classic repair keeps five pieces; keeping fewer also saves the complete leading entries
  // of a store cut off in the middle of a later one.
  for (std::size_t pieces = kRepairPieces; pieces >= 1; --pieces) {
    // For {"Username":[{"acount":"a"},{"acount":"b (cut off), every count from five to two gives
    // ...{"acount":"b}]}, which fails. One piece gives {"Username":[{"acount":"a"}]}, which
    // parses.
    std::string repaired = repairText(utf8, pieces);
    if (auto doc = parseObject(repaired))
      return Decoded{listFromJson(*doc), platform::utf8ToAnsi(repaired)};
  }
  return std::nullopt;
}

// Characters the ANSI code page lacks would turn into '?' (a remembered password would be
// silently wrong), so such a list is written with \u escapes, which every reader understands.
std::string ansiJson(const Json& doc) {
  // Round trip: the compact dump is converted to ANSI and back. If the result differs, an
  // ensure_ascii dump is used, whose ASCII-only text survives the conversion unchanged.
  const std::string plain = doc.dump();
  std::string ansi = platform::utf8ToAnsi(plain);
  if (platform::ansiToUtf8(ansi) != plain) ansi = doc.dump(-1, ' ', /*ensure_ascii=*/true);
  return ansi;
}

// Texts from the UI may hold broken UTF-8, which the JSON writer refuses.
std::string validUtf8(std::string_view s) { return base::utf16ToUtf8(base::utf8ToUtf16(s)); }

// None means no section or an empty entry; Unreadable means an entry that decode could not read.
enum class StoreState { None, Read, Unreadable };

struct Store {
  StoreState state = StoreState::None;
  SavedAccountList list;
  bool repaired = false;  // the repaired store has been put into the IniFile
};

// Takes the IniFile by mutable reference because a successful repair is written into it; saving is
// left to the caller.
Store readStore(IniFile& ini) {
  Store store;
  if (!ini.hasSection(kSection)) return store;
  // A section without a store holds no accounts (there is nothing to repair).
  const std::string pams = ini.readString(kSection, kKey, "");
  if (pams.empty()) return store;
  auto decoded = decode(pams);
  if (!decoded) {
    store.state = StoreState::Unreadable;
    return store;
  }
  store.state = StoreState::Read;
  store.list = std::move(decoded->list);
  if (decoded->repairedAnsi) {
    try {
      // If re-ciphering throws or writeString refuses, repaired stays false, so nothing is saved
      // for the repair, but the repaired list is still returned.
      store.repaired = ini.writeString(
          kSection, kKey, base::DesEncryptHex(*decoded->repairedAnsi, base::kSavedAccountKey));
    } catch (const std::exception&) {
    }
  }
  return store;
}

// encodeSavedAccounts throws only when the cipher library is unusable; the IniFile is then
// unchanged and the result is false.
bool writeStore(IniFile& ini, const SavedAccountList& list) {
  try {
    return ini.writeString(kSection, kKey, encodeSavedAccounts(list));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Every entry gets all seven fields, in this order, because ordered_json keeps insertion order.
// The object-level "Pw" is omitted rather than written empty.
std::string encodeSavedAccounts(const SavedAccountList& list) {
  Json users = Json::array();
  for (const SavedAccount& a : list.Username) {
    Json entry = Json::object();
    entry["acount"] = validUtf8(a.acount);
    entry["Pw"] = validUtf8(a.Pw);
    entry["dip"] = validUtf8(a.dip);
    entry["gSrvid"] = validUtf8(a.gSrvid);
    entry["comBoxId"] = a.comBoxId;
    entry["PcSign"] = a.PcSign;
    entry["gpId"] = a.gpId;
    users.push_back(std::move(entry));
  }
  Json doc = Json::object();
  doc["Username"] = std::move(users);
  if (!list.Pw.empty()) doc["Pw"] = validUtf8(list.Pw);
  return base::DesEncryptHex(ansiJson(doc), base::kSavedAccountKey);
}

// Whether a repair was needed is discarded here, and nothing is written anywhere.
std::optional<SavedAccountList> decodeSavedAccounts(std::string_view pams) {
  auto decoded = decode(pams);
  if (!decoded) return std::nullopt;
  return std::move(decoded->list);
}

SavedAccountList readSavedAccounts(const std::string& settingsPath) {
  IniFile ini;
  // A missing or unreadable file gives an empty list and leaves the file untouched.
  if (ini.load(settingsPath) != IniFile::LoadResult::Loaded) return {};
  Store store = readStore(ini);
  // The result of the save is ignored; the list is returned either way.
  if (store.repaired) ini.save(settingsPath);
  return std::move(store.list);
}

bool SavLoginInfm(const std::string& settingsPath, const std::string& acount, const std::string& Pw,
                  int check, const TLinkServerNode& node) {
  if ((check != 1 && check != 2) || acount.empty()) return false;
  IniFile ini;
  // A missing file is allowed and leads to a new file. An unreadable one is refused so that a file
  // this call could not see is not overwritten.
  if (ini.load(settingsPath) == IniFile::LoadResult::Unreadable) return false;
  SavedAccountList list = readStore(ini).list;  // an unreadable store starts afresh

  SavedAccount entry;
  entry.acount = acount;
  entry.Pw = check == 1 ? Pw : std::string();
  entry.dip = node.ResolutionRatio;
  entry.gSrvid = node.gSrvid;
  entry.comBoxId = node.comBoxInfo;
  entry.PcSign = node.SrvCoCosPc;
  entry.gpId = node.index;

  bool matched = false;
  for (SavedAccount& a : list.Username) {
    if (a.acount != acount) continue;
    a = entry;
    matched = true;
  }
  auto& users = list.Username;
  // A new account at five entries: erasing begin to end-4 drops the oldest one, and the push
  // brings the list back to five. A list of seven from an older file loses three.
  if (!matched) {
    if (users.size() >= kMaxSavedAccounts)
      users.erase(users.begin(), users.end() - std::ptrdiff_t(kMaxSavedAccounts - 1));
    users.push_back(std::move(entry));
  } else if (users.size() > kMaxSavedAccounts) {
    users.erase(users.begin(), users.end() - std::ptrdiff_t(kMaxSavedAccounts));
  }
  // The store goes into the IniFile first. When that fails, the file is never saved.
  return writeStore(ini, list) && ini.save(settingsPath);
}

bool deleteSavedAccount(const std::string& settingsPath, const std::string& acount) {
  IniFile ini;
  if (ini.load(settingsPath) != IniFile::LoadResult::Loaded) return false;
  Store store = readStore(ini);
  auto& users = store.list.Username;
  for (auto it = users.begin(); it != users.end(); ++it) {
    if (it->acount != acount) continue;
    users.erase(it);
    // Returns right after the erase, so the now-invalid iterator is never advanced.
    return writeStore(ini, store.list) && ini.save(settingsPath);
  }
  // Not found: a repair made while reading is still saved, but the result stays false.
  if (store.repaired) ini.save(settingsPath);
  return false;
}

const SavedAccount* findSavedAccount(const SavedAccountList& list, std::string_view acount) {
  for (const SavedAccount& a : list.Username)
    if (a.acount == acount) return &a;
  return nullptr;
}

std::vector<std::string> savedAccountNames(const SavedAccountList& list) {
  std::vector<std::string> names;
  names.reserve(list.Username.size());
  for (const SavedAccount& a : list.Username) names.push_back(a.acount);
  return names;
}

void applySavedServer(const SavedAccount& account, TLinkServerNode& node) {
  node.ResolutionRatio = account.dip;
  node.gSrvid = account.gSrvid;
  node.comBoxInfo = account.comBoxId;
  node.SrvCoCosPc = account.PcSign;
  node.index = account.gpId;
}

// Uses the same strict parser as intField, so "" and " 7" give nullopt.
std::optional<std::int32_t> savedServerId(const SavedAccount& account) {
  return parseDecimal(account.gSrvid);
}

}  // namespace core
