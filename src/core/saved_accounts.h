#pragma once
// The saved-account store: up to five accounts (with their password when the player asked to
// remember it, and the server chosen with each) kept in the settings file under
// [UerID] pams=, as the DES hex cipher of a compact JSON text in the system ANSI code page:
//   {"Username":[{"acount":..,"Pw":..,"dip":..,"gSrvid":..,"comBoxId":n,"PcSign":n,"gpId":n}]}
// oldest account first. An object-level "Pw" that is not empty asks for every remember-password
// box to be checked.
//
// The store is read from the file on every call, never cached. Every call swallows its failures
// (a store nobody can read is an empty list), never throws and never reports to the player.
// Stores written by older launchers are read as they are. Reading is lenient: an entry that is
// not an object or has no account name is skipped; a field of the wrong type is normalised (a
// number where a text belongs becomes its decimal text, a text where a number belongs its
// decimal value or 0, anything else empty or 0), so one damaged entry never hides the others.
// A write stores the normalised list, which drops the skipped entries. UI thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared_state.h"

namespace core {

struct SavedAccount {
  std::string acount;
  std::string Pw;      // empty unless the password is remembered
  std::string dip;     // resolution text
  std::string gSrvid;  // server id as text
  std::int32_t comBoxId = 0;
  std::int32_t PcSign = 0;
  std::int32_t gpId = 0;
};

struct SavedAccountList {
  std::vector<SavedAccount> Username;  // oldest first
  std::string Pw;                      // object-level flag text; non-empty checks every box

  bool rememberPasswords() const { return !Pw.empty(); }
};

inline constexpr std::size_t kMaxSavedAccounts = 5;
// A store of five accounts is well under a kilobyte of hex; anything near this is damage.
inline constexpr std::size_t kMaxPamsLength = 1024 * 1024;

// --- the cipher form (for tests and the operator tool) ------------------------------------
// The "pams" text of a list. Throws only when the cipher library is unusable.
std::string encodeSavedAccounts(const SavedAccountList& list);
// Deciphers and reads a "pams" text, applying the repair below when it does not parse;
// nullopt when nothing could be read.
std::optional<SavedAccountList> decodeSavedAccounts(std::string_view pams);

// --- the store in the settings file at settingsPath -----------------------------------------
// The saved accounts; empty when there are none or the store cannot be read. A store that does
// not parse is repaired once: cut at each "}", keep the leading pieces (five, or fewer when five
// do not parse), join them with "}" and close with "}]}"; a repair that parses is written back.
SavedAccountList readSavedAccounts(const std::string& settingsPath);

// Saves an account after a successful login: check 1 stores Pw, 2 stores an empty password,
// any other value (or an empty account name) stores nothing. Every entry of that account is updated in place (the list
// order stays); a new account is appended and the oldest ones dropped so the list never holds
// more than five. The server choice comes from `node`. A store that cannot be read is started
// afresh rather than blocking every later save. True when the file was written.
bool SavLoginInfm(const std::string& settingsPath, const std::string& acount, const std::string& Pw,
                  int check, const TLinkServerNode& node);

// Removes the first entry of that account; false (and nothing written) when it is not there.
bool deleteSavedAccount(const std::string& settingsPath, const std::string& acount);

// --- helpers over a read list ---------------------------------------------------------------
// The first entry whose account equals `acount` exactly, or nullptr.
const SavedAccount* findSavedAccount(const SavedAccountList& list, std::string_view acount);
std::vector<std::string> savedAccountNames(const SavedAccountList& list);
// Copies an entry's server choice into the remembered-server record.
void applySavedServer(const SavedAccount& account, TLinkServerNode& node);
// "gSrvid" as a server id: optional sign and decimal digits within 32 bits, else nullopt.
std::optional<std::int32_t> savedServerId(const SavedAccount& account);

}  // namespace core
